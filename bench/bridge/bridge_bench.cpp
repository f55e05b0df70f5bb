// The page bridge measured from a page of the real program, with the echo, pusher and flood
// test plugins: 10,000 sequential requests (median, 99th percentile, requests per second), a
// burst of 10,000 requests in flight, 100,000 pushed messages, one 16 MiB answer. In the same
// run, on the same private display, a bare message ping-pong between a web process and its UI
// process (a web view of this program with a web extension that only pings) gives the floor.
// Targets: median round trip at most 1.5 times the bare ping-pong's; the burst under 1 s; at
// least 100,000 pushed messages per second; nothing lost.
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "bench_page.h"
#include "harness.h"

namespace {

using namespace std::chrono_literals;

std::map<std::string, std::string> g_bare;

double Field(const std::string& report, const std::string& key) {
  const size_t at = report.find(key + "=");
  return at == std::string::npos ? -1 : std::atof(report.c_str() + at + key.size() + 1);
}

std::map<std::string, std::string> MeasureOurs(const e2e::Display& display) {
  e2e::ProgramFolder folder;
  folder.Write("bench.html", bridge_bench::kPage);
  std::filesystem::copy_file(ORV_CLOCK_EXTENSION, folder.File("web-extension/libbench_clock.so"));
  folder.WriteSettings({{"HomeUrl", {{"URL", "\\bench.html"}}},
                        {"ShellConfig", {{"WindowMaximize", "0"}, {"MsgSize", "20"}}}});
  e2e::Program program(folder, display);
  std::map<std::string, std::string> reports;
  if (!folder.WaitForPageReport("BENCH done ", 300s)) {
    std::fprintf(stderr, "the bench page did not finish\n%s\n", folder.EngineLog().c_str());
  }
  for (const char* name : {"sequential", "burst", "push", "big"}) {
    reports[name] = folder.WaitForPageReport(std::string("BENCH ") + name + " ", 1s).value_or("");
  }
  program.Signal(SIGTERM);
  program.Wait();
  return reports;
}

gboolean OnBareMessage(WebKitWebView*, WebKitUserMessage* message, gpointer) {
  const std::string name = webkit_user_message_get_name(message);
  if (name == "Ping") {
    webkit_user_message_send_reply(message, webkit_user_message_new("Pong", nullptr));
  } else if (name == "Result") {
    g_bare["pingpong"] = g_variant_get_string(webkit_user_message_get_parameters(message), nullptr);
    gtk_main_quit();
  }
  return TRUE;
}

void MeasureBare() {
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_web_extensions_directory(context, ORV_PINGPONG_DIR);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  g_signal_connect(view, "user-message-received", G_CALLBACK(OnBareMessage), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<html><body>ping</body></html>", nullptr);
  g_timeout_add_seconds(120, [](gpointer) { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  gtk_main();
  gtk_widget_destroy(window);
  g_object_unref(context);
}

}  // namespace

int main() {
  e2e::Display display;
  if (!display.ok()) {
    std::fprintf(stderr, "no Xvfb display\n");
    return 1;
  }
  setenv("DISPLAY", display.name().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  gtk_init(nullptr, nullptr);
  MeasureBare();
  const auto ours = MeasureOurs(display);

  const std::string& bare = g_bare["pingpong"];
  std::printf("bare ping-pong (web process -> UI -> web process): %s\n", bare.c_str());
  for (const auto& [name, report] : ours) std::printf("bridge %-10s %s\n", name.c_str(), report.c_str());

  const double bareMedian = Field(bare, "median_us");
  const double ourMedian = Field(ours.at("sequential"), "median_us");
  std::printf("median ratio %.2f (target <= 1.5)\n", bareMedian > 0 ? ourMedian / bareMedian : -1);
  std::printf("burst %.1f ms (target < 1000)\n", Field(ours.at("burst"), "ms"));
  std::printf("pushed %.0f/s (target >= 100000), delivered %.0f of 100000, %.0f out of order\n",
              Field(ours.at("push"), "per_s"), Field(ours.at("push"), "delivered"),
              Field(ours.at("push"), "wrong"));
  std::printf("16 MiB answer: %.0f chars in %.1f ms\n", Field(ours.at("big"), "chars"),
              Field(ours.at("big"), "ms"));
  return 0;
}
