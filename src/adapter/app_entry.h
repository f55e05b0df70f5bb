#pragma once
// Entering the application from its server: a load of the main frame that a page of another
// origin started (an http(s) address) and that its server redirected into one of the
// application's package pages, the last step of a sign-in for instance, or a link of such a page
// into one. The engine refuses both ("orva" is kept from other origins), so the program loads
// that page itself. Only package pages: never a local file or any other route. Main thread only.
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace Orv::Adapter {

// Whether `uri` is a page of the package route (orva://package/<store>.wpk/...) read from a store,
// not one of its local files.
bool IsPackagePageUri(const std::string& uri);
// A link of the view's page into "orva" that the engine refused (the web process's click
// listener sends it): the view loads it when the page is of another origin and `uri` is a package
// page. Whether it was loaded.
bool EnterFromLink(WebKitWebView* view, const std::string& uri);
// Takes over the view's redirects from other origins into package pages. Before the view's
// other "load-failed" handlers: a load taken over is no failure.
void WatchAppEntry(WebKitWebView* view);

}  // namespace Orv::Adapter
