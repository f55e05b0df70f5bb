#pragma once
// A real web view with the "orva" scheme registered on a fresh context, for the window tests
// and the benchmark: load a URL, run a script (its promise awaited) and take its JSON result.
#include <webkit2/webkit2.h>

#include <string>

namespace schemetest {

class SchemeView {
 public:
  // Needs gtk_init done. Registers the scheme for `programFolder` on a new ephemeral context.
  explicit SchemeView(const std::string& programFolder);
  ~SchemeView();
  SchemeView(const SchemeView&) = delete;
  SchemeView& operator=(const SchemeView&) = delete;

  // Loads `uri` and waits for it to finish; false when it failed or took over 60 s.
  bool Load(const std::string& uri);
  // Runs `body` as an async function in the main frame and gives its result as JSON text
  // ("error: ..." when it threw, "timeout" after 60 s).
  std::string Run(const std::string& body);

  WebKitWebView* view() const { return view_; }

 private:
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
};

// Runs the default main loop until `done()` holds or 60 s passed (a hung engine, not a limit).
template <typename Done>
bool RunUntil(Done done) {
  const gint64 end = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
  return done();
}

}  // namespace schemetest
