/*
 * Drives a WebKit view from the test thread by spinning the default main loop. The constructor
 * registers the orva scheme on a fresh ephemeral context and shows the view in a real window. Load
 * waits on the load-changed and load-failed signals, and Run calls an async JavaScript function
 * and turns its result into JSON text. Both wait through RunUntil, whose 60 s cap only catches a
 * hung engine. Signal handlers and the script callback reach the waiting caller through small
 * state structs passed as user data.
 */
#include "scheme_view.h"

#include <gtk/gtk.h>

#include "common/program_layout.h"
#include "scheme/client_scheme_handler_factory.h"
#include "settings/shell_settings.h"

namespace schemetest {
namespace {

// Lives on Load's stack; both handlers are disconnected before Load returns, so they never touch
// it afterwards. Only `finished` ends the wait, and `failed` is read once it has.
struct LoadState {
  bool finished = false;
  bool failed = false;
};

// Loading and committing events are ignored; the wait ends on the finished event alone.
void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<LoadState*>(data)->finished = true;
}

// Handled, as the program handles it: the engine's own error page would load later and be
// cut off by the next load, which would then report that as its failure.
gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer data) {
  static_cast<LoadState*>(data)->failed = true;
  return TRUE;
}

struct RunState {
  bool done = false;
  std::string result;
};

// A null value means the function threw or could not run, and its message follows the "error: "
// prefix. A value with no JSON text gives a null string and reads "undefined".
void OnRun(GObject* view, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<RunState*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    state->result = std::string("error: ") + (error != nullptr ? error->message : "");
    g_clear_error(&error);
  } else {
    char* json = jsc_value_to_json(value, 0);
    state->result = json != nullptr ? json : "undefined";
    g_free(json);
    g_object_unref(value);
  }
  state->done = true;
}

}  // namespace

SchemeView::SchemeView(const std::string& programFolder) {
  // Ephemeral, so each view starts with no stored website data from an earlier one.
  context_ = webkit_web_context_new_ephemeral();
  content_ = webkit_user_content_manager_new();
  // The layout and the package key both come from the program folder's shell.ini, so the folder
  // must be filled before the view is made.
  Orv::Adapter::ClientSchemeHandlerFactory::Register(context_,
                                                     common::ProgramLayout::Of(programFolder),
                                                     ShellSettings(programFolder).GetPackageKey());
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                       "user-content-manager", content_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // Lets the media tests play without a user gesture.
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  // A real window: the engine does not load media for a view that is not in one.
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(window_);
}

// Destroying the window takes the view inside it along; then the references to the content manager
// and the context are dropped.
SchemeView::~SchemeView() {
  gtk_widget_destroy(window_);
  g_object_unref(content_);
  g_object_unref(context_);
}

// Returns false both on a reported failure and on a timeout, when `finished` never became true.
bool SchemeView::Load(const std::string& uri) {
  LoadState state;
  const gulong changed = g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), &state);
  const gulong failed = g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), &state);
  webkit_web_view_load_uri(view_, uri.c_str());
  RunUntil([&] { return state.finished; });
  g_signal_handler_disconnect(view_, changed);
  g_signal_handler_disconnect(view_, failed);
  return state.finished && !state.failed;
}

std::string SchemeView::Run(const std::string& body) {
  auto* state = new RunState;  // left to a late callback when the script never ends
  // -1 means the body is NUL-terminated; no arguments, world name or source URI are given.
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1, nullptr, nullptr, nullptr,
                                                 nullptr, OnRun, state);
  if (!RunUntil([&] { return state->done; })) return "timeout";
  std::string result = std::move(state->result);
  delete state;
  return result;
}

}  // namespace schemetest
