// The "orva" scheme against its targets, in one run with a real web view (needs a display):
// a 64 MiB store file fetched by a page vs the store reader alone vs the same bytes as a file:
// URL, 1,000 files of 10 KiB and the longest main-loop stall while the large file is served.
// (Store media plays only in the real program: the media benchmark plays it.)
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "packages/file_manager.h"
#include "scheme/rpk_password.h"
#include "scheme_test_support.h"
#include "scheme_view.h"

namespace {

// Measures a page's fetch of a 64 MiB packaged file through the orva scheme against the store
// reader called directly and against the same bytes read over a file: URL, then times 1,000 small
// packaged files and records the longest main-loop stall. main builds a program folder holding
// both the package and loose copies, times FileManager alone, then loads pages in a SchemeView and
// runs scripts whose JSON results come back through Run. StallMeter brackets only the large
// fetches, and its timer ticks only while the GTK main loop is being iterated. kLarge is 64 << 20
// = 67,108,864 bytes.
constexpr size_t kLarge = 64u << 20;

// Elapsed time from `since` to now on the steady clock, as a double in seconds.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The longest gap between ticks of a 1 ms timer on the GTK main loop.
struct StallMeter {
  gint64 last = 0;
  gint64 longest = 0;
  guint source = 0;
  void Start() {
    last = g_get_monotonic_time();
    // Resets the peak so a second Start does not carry an earlier run's stall.
    longest = 0;
    source = g_timeout_add(
        1,
        [](gpointer data) -> gboolean {
          auto* meter = static_cast<StallMeter*>(data);
          const gint64 now = g_get_monotonic_time();
          // Gaps are in microseconds: ticks at 1 ms and then 51 ms record 50,000.
          meter->longest = std::max(meter->longest, now - meter->last);
          meter->last = now;
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  double StopMs() {
    // Removes the timer before reporting so it stops reading this object; 50,000 µs becomes 50.0
    // ms.
    g_source_remove(source);
    return static_cast<double>(longest) / 1000.0;
  }
};

nlohmann::json Run(schemetest::SchemeView& view, const std::string& body) {
  const std::string text = view.Run(body);
  // Parses without throwing; on bad text it prints the script's output and returns the discarded
  // value.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) fprintf(stderr, "script failed: %s\n", text.c_str());
  return parsed;
}

}  // namespace

int main() {
  // gtk_init_check returns false instead of aborting when no display is available.
  if (!gtk_init_check(nullptr, nullptr)) {
    fprintf(stderr, "scheme_bench needs a display (run it under xvfb-run)\n");
    return 1;
  }
  schemetest::ProgramFolder program;
  // The same bytes go into the package and into a loose big.bin, so all three paths read identical
  // content.
  const std::string large = fixture::PatternBytes(kLarge, 1);
  std::vector<std::pair<std::string, std::string>> files = {{"big.bin", large},
                                                            {"index.html", "<p>bench</p>"}};
  for (int i = 0; i < 1000; ++i) {
    // Stored under names with a backslash, while the page below fetches them with '/'.
    files.emplace_back("small\\" + std::to_string(i) + ".bin", fixture::PatternBytes(10240, i));
  }
  program.Package("bench.wpk", files);
  program.WriteFile("big.bin", large);
  program.WriteFile("file.html", "<p>file</p>");

  // The store reader alone: the same file, opened and keyed beforehand as the page's would be.
  FileManager* manager = FileManager::GetInstance();
  const std::string store = program.File("packages/bench.wpk");
  manager->GetFileSize(schemetest::kPackageKey, store.c_str(), "index.html");
  // Best of three reads; starting at 1e9 lets the first read's time replace it.
  double readerSeconds = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    char* buffer = nullptr;
    const int got = manager->ReadFileContent(schemetest::kPackageKey, store.c_str(), "big.bin",
                                             static_cast<uint32_t>(kLarge), buffer);
    readerSeconds = std::min(readerSeconds, Seconds(start));
    // The reader's buffer is released here after each read.
    delete[] buffer;
    if (got != static_cast<int>(kLarge)) fprintf(stderr, "short store read: %d\n", got);
  }

  schemetest::SchemeView view(program.path());
  view.Load("orva://package/bench.wpk/index.html");
  StallMeter stall;
  stall.Start();
  // Best of three fetches, so a first-fetch warm-up does not decide the figure.
  const auto orva = Run(view, R"(
    let best = 1e9, size = 0;
    for (let i = 0; i < 3; ++i) {
      const t = performance.now();
      size = (await (await fetch('orva://package/bench.wpk/big.bin')).arrayBuffer()).byteLength;
      best = Math.min(best, performance.now() - t);
    }
    return {ms: best, size};)");
  const double stallMs = stall.StopMs();
  // Fifty batches of 20 concurrent fetches; a full run totals 1,000 × 10,240 = 10,240,000 bytes.
  const auto small = Run(view, R"(
    const t = performance.now();
    let bytes = 0;
    for (let i = 0; i < 1000; i += 20) {
      const batch = [];
      for (let j = i; j < i + 20; ++j)
        batch.push(fetch('orva://package/bench.wpk/small/' + j + '.bin').then(r => r.arrayBuffer()));
      for (const b of await Promise.all(batch)) bytes += b.byteLength;
    }
    return {ms: performance.now() - t, bytes};)");

  WebKitSettings* settings = webkit_web_view_get_settings(view.view());
  // Lets the file: page's XMLHttpRequest read big.bin beside it.
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  view.Load("file://" + program.File("file.html"));
  const auto file = Run(view, R"(
    const get = () => new Promise((done, fail) => {
      const x = new XMLHttpRequest();
      x.open('GET', 'big.bin'); x.responseType = 'arraybuffer';
      x.onload = () => done(x.response.byteLength); x.onerror = () => fail(new Error('xhr'));
      x.send();
    });
    let best = 1e9, size = 0;
    for (let i = 0; i < 3; ++i) {
      const t = performance.now(); size = await get(); best = Math.min(best, performance.now() - t);
    }
    return {ms: best, size};)");

  const double orvaSeconds = orva.value("ms", 0.0) / 1000.0;
  // 67,108,864 / 1,048,576 gives 64 MiB for the throughput figures.
  const double mib = static_cast<double>(kLarge) / 1048576.0;
  printf("64 MiB store file, store reader alone: %.0f ms (%.0f MiB/s)\n", readerSeconds * 1000,
         mib / readerSeconds);
  printf("64 MiB store file, orva fetch:         %.0f ms (%.0f MiB/s), %s bytes\n",
         orvaSeconds * 1000, mib / orvaSeconds,
         orva.value("size", nlohmann::json(0)).dump().c_str());
  printf("64 MiB as a file: URL:                 %.0f ms (%.0f MiB/s)\n", file.value("ms", 0.0),
         mib / (file.value("ms", 1.0) / 1000.0));
  // Above 1 means orva beat the reader: reader 0.10 s and orva 0.125 s give 0.80.
  printf("orva / store reader:                   %.2f (target >= 0.7)\n",
         readerSeconds / orvaSeconds);
  printf("longest main-loop stall while served:  %.1f ms (target <= 50)\n", stallMs);
  printf("1,000 files of 10 KiB through orva:    %.0f ms\n", small.value("ms", 0.0));
  return 0;
}
