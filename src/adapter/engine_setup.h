#pragma once
// The engine's process-wide set-up in the main program: the web context (cache, language, proxy,
// web-process extension and what it is handed), the settings every browser shares, and the
// engine's own log. Main thread only.
#include <string>

#include "common/program_layout.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitSettings WebKitSettings;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebsitePolicies WebKitWebsitePolicies;

namespace Orv::Adapter {

// Lets the engine's media player take "orva" URIs (an environment variable its web processes read
// when they start), and keeps adaptive streaming (HLS, DASH) off whatever the inherited
// environment says: a playlist of another origin must not lead the player to "orva" media.
// Changes the environment: call before any other thread runs.
void AllowOrvaMedia();
// Builds the web context for the program laid out in `layout`; `startupConfig` goes to every
// web process. Made once; later calls give the same context.
WebKitWebContext* CreateWebContext(const common::ProgramLayout& layout,
                                   const std::string& startupConfig);
// The settings and the content manager every browser of the program shares.
WebKitSettings* BrowserSettings();
WebKitUserContentManager* ContentManager();
// The website policies of every browser of the program: media may start with sound without a
// gesture, as the application's pages expect. Made on first use, kept until the process ends.
WebKitWebsitePolicies* WebsitePolicies();
// Origins of the application's servers (shell.ini), which its pages may reach across origins:
// "scheme://host[:port]/*" each, as the engine's allowlist takes them.
const char* const* CorsAllowlist();
// The start URL as the engine takes it: a path of the program folder becomes a file URI; any
// other text is converted from the locale's encoding and escaped where a URL needs it (a text
// the encoding cannot convert gives an empty URL).
std::string StartUri(const std::string& url);
// Drops the engine's process-wide objects; the web processes end with them.
void ShutDownEngine();

}  // namespace Orv::Adapter
