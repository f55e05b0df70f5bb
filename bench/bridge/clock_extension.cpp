// Gives the benchmark's pages `benchClock()`: the monotonic clock in milliseconds with
// microsecond resolution (the engine rounds performance.now() to whole milliseconds).
#include <webkit2/webkit-web-extension.h>

namespace {

double Now() { return static_cast<double>(g_get_monotonic_time()) / 1000.0; }

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* clock = jsc_value_new_function(context, "benchClock", G_CALLBACK(Now), nullptr,
                                           nullptr, G_TYPE_DOUBLE, 0);
  jsc_context_set_value(context, "benchClock", clock);
  g_object_unref(clock);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(OnWindowObjectCleared), nullptr);
}
