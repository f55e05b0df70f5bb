// The benchmark's bare web-process extension: once its page exists, it sends "Ping" to the UI
// process and waits for the reply, 10,000 times one after another and then 10,000 at once,
// and sends the timings back as "Result". Nothing of the program is in between.
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Both phases use this count. The sorted sequential round trips give the median at index 5000 and
// the 99th percentile at index 9900.
constexpr int kRounds = 10000;

// State of the single measurement, reached by every callback through g_run. micros holds the
// sequential round trips in microseconds, and started is the send time of the ping in flight.
// burstLeft counts the burst replies still owed.
struct Run {
  WebKitWebPage* page = nullptr;
  std::vector<double> micros;
  gint64 started = 0;
  int burstLeft = 0;
  gint64 burstStarted = 0;
  std::string report;
};

Run g_run;

// No user data is passed, so every callback works only on g_run.
void SendPing(GAsyncReadyCallback done) {
  webkit_web_page_send_message_to_view(g_run.page, webkit_user_message_new("Ping", nullptr),
                                       nullptr, done, nullptr);
}

// Completes a send and drops any reply. Errors are discarded, so a failed ping still counts as a
// round trip.
void Finish(GObject* page, GAsyncResult* result) {
  if (WebKitUserMessage* reply =
          webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, nullptr)) {
    g_object_unref(reply);
  }
}

void OnBurstReply(GObject* page, GAsyncResult* result, gpointer) {
  Finish(page, result);
  // Only the last burst reply reports. burst_ms spans from the first burst send to that reply.
  if (--g_run.burstLeft > 0) return;
  const double burstMs = static_cast<double>(g_get_monotonic_time() - g_run.burstStarted) / 1000;
  g_run.report += " burst_ms=" + std::to_string(burstMs);
  webkit_web_page_send_message_to_view(
      g_run.page, webkit_user_message_new("Result", g_variant_new_string(g_run.report.c_str())),
      nullptr, nullptr, nullptr);
}

void OnSequentialReply(GObject* page, GAsyncResult* result, gpointer) {
  Finish(page, result);
  const gint64 now = g_get_monotonic_time();
  g_run.micros.push_back(static_cast<double>(now - g_run.started));
  if (static_cast<int>(g_run.micros.size()) < kRounds) {
    // The clock restarts after the push_back, so the bookkeeping stays out of the next round trip.
    g_run.started = g_get_monotonic_time();
    SendPing(OnSequentialReply);
    return;
  }
  std::sort(g_run.micros.begin(), g_run.micros.end());
  g_run.report = "median_us=" + std::to_string(g_run.micros[kRounds / 2]) +
                 " p99_us=" + std::to_string(g_run.micros[kRounds * 99 / 100]);
  // burstLeft is set before the loop sends, because replies decrement it.
  g_run.burstLeft = kRounds;
  g_run.burstStarted = g_get_monotonic_time();
  for (int i = 0; i < kRounds; ++i) SendPing(OnBurstReply);
}

void OnDocumentLoaded(WebKitWebPage* page, gpointer) {
  // Only the first loaded document starts a run. Later loads and pages are ignored, so g_run.page
  // stays the first page.
  if (g_run.page) return;
  g_run.page = page;
  g_run.started = g_get_monotonic_time();
  SendPing(OnSequentialReply);
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "document-loaded", G_CALLBACK(OnDocumentLoaded), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
}
