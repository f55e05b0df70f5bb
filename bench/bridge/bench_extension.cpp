// Loaded beside the program's own extension in the benchmark's copy of the program folder. It
// gives the benchmark's page
//   benchClock()                  the monotonic clock in milliseconds with microsecond
//                                 resolution (the engine rounds performance.now() to whole ms);
//   benchPingPong(n, done)        n bare messages to the program, one after another, each waiting
//                                 for the engine's reply; done(text) gets the round trips in us,
//                                 comma-separated;
//   benchPingBurst(n, done)       n bare messages at once; done(ms) when every reply is back;
//   benchDeliveryTurn()           the longest main-loop turn the program's extension spent
//                                 delivering answers since the last call, in ms (its own timing);
//   benchDeliveryTurnCpu()        the most processor time one of those turns took, in ms.
// The program handles no "BenchPing", so its engine answers each one itself: the floor under
// the bridge, between the same web process and the same UI process, with nothing of ours in
// between.
#include <webkit2/webkit-web-extension.h>

#include <string>

#include "web_extension/delivery_turns.h"

namespace {

constexpr char kPingMessage[] = "BenchPing";

WebKitWebExtension* g_extension = nullptr;
double turn_cpu_ms = -1;  // of the turn figures last read

double LongestDeliveryTurnCpu() { return turn_cpu_ms; }

double LongestDeliveryTurn() {
  auto* turns = static_cast<Orv::WebProcess::DeliveryTurns*>(
      g_object_get_data(G_OBJECT(g_extension), Orv::WebProcess::kDeliveryTurnsKey));
  if (turns == nullptr) return -1;
  const double ms = static_cast<double>(turns->longestMicros) / 1000.0;
  turn_cpu_ms = static_cast<double>(turns->longestCpuMicros) / 1000.0;
  turns->longestMicros = 0;
  turns->longestCpuMicros = 0;
  return ms;
}

double Now() { return static_cast<double>(g_get_monotonic_time()) / 1000.0; }

struct Run {
  WebKitWebPage* page;
  JSCValue* done;
  int left;
  gint64 started;
  std::string micros;
};

void SendPing(Run* run, GAsyncReadyCallback replied) {
  webkit_web_page_send_message_to_view(run->page, webkit_user_message_new(kPingMessage, nullptr),
                                       nullptr, replied, run);
}

void TakeReply(GObject* page, GAsyncResult* result) {
  GError* error = nullptr;  // the unhandled-message answer
  if (WebKitUserMessage* reply =
          webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &error)) {
    g_object_unref(reply);
  }
  g_clear_error(&error);
}

template <typename T>
void Finish(Run* run, GType type, T value) {
  g_object_unref(jsc_value_function_call(run->done, type, value, G_TYPE_NONE));
  g_object_unref(run->done);
  delete run;
}

void OnSequentialReply(GObject* page, GAsyncResult* result, gpointer data) {
  TakeReply(page, result);
  auto* run = static_cast<Run*>(data);
  run->micros += std::to_string(g_get_monotonic_time() - run->started) + ",";
  if (--run->left == 0) {
    run->micros.pop_back();
    Finish(run, G_TYPE_STRING, run->micros.c_str());
    return;
  }
  run->started = g_get_monotonic_time();
  SendPing(run, OnSequentialReply);
}

void OnBurstReply(GObject* page, GAsyncResult* result, gpointer data) {
  TakeReply(page, result);
  auto* run = static_cast<Run*>(data);
  if (--run->left > 0) return;
  Finish(run, G_TYPE_DOUBLE, static_cast<double>(g_get_monotonic_time() - run->started) / 1000);
}

Run* StartRun(int count, JSCValue* done, gpointer page) {
  if (count <= 0 || !jsc_value_is_function(done)) return nullptr;
  return new Run{
      WEBKIT_WEB_PAGE(page), JSC_VALUE(g_object_ref(done)), count, g_get_monotonic_time(), {}};
}

void PingPong(int count, JSCValue* done, gpointer page) {
  if (Run* run = StartRun(count, done, page)) SendPing(run, OnSequentialReply);
}

void PingBurst(int count, JSCValue* done, gpointer page) {
  Run* run = StartRun(count, done, page);
  for (int i = 0; run && i < count; ++i) SendPing(run, OnBurstReply);
}

void Install(JSCContext* context, const char* name, GCallback function, gpointer page) {
  JSCValue* value = jsc_value_new_function(context, name, function, page, nullptr, G_TYPE_NONE, 2,
                                           G_TYPE_INT, JSC_TYPE_VALUE);
  jsc_context_set_value(context, name, value);
  g_object_unref(value);
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                           gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* clock = jsc_value_new_function(context, "benchClock", G_CALLBACK(Now), nullptr, nullptr,
                                           G_TYPE_DOUBLE, 0);
  jsc_context_set_value(context, "benchClock", clock);
  g_object_unref(clock);
  JSCValue* turn =
      jsc_value_new_function(context, "benchDeliveryTurn", G_CALLBACK(LongestDeliveryTurn), nullptr,
                             nullptr, G_TYPE_DOUBLE, 0);
  jsc_context_set_value(context, "benchDeliveryTurn", turn);
  g_object_unref(turn);
  JSCValue* turnCpu =
      jsc_value_new_function(context, "benchDeliveryTurnCpu", G_CALLBACK(LongestDeliveryTurnCpu),
                             nullptr, nullptr, G_TYPE_DOUBLE, 0);
  jsc_context_set_value(context, "benchDeliveryTurnCpu", turnCpu);
  g_object_unref(turnCpu);
  Install(context, "benchPingPong", G_CALLBACK(PingPong), page);
  Install(context, "benchPingBurst", G_CALLBACK(PingBurst), page);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_extension = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(OnWindowObjectCleared), nullptr);
}
