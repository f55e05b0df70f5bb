// The page bridge measured from a page of the real program, with the echo, pusher and flood
// test plugins: 10,000 sequential requests (median, 99th percentile, requests per second), a
// burst of 10,000 requests in flight, 100,000 pushed messages, one 16 MiB answer. In the same
// run, interleaved with the sequential requests in blocks of 500, a bare message ping-pong
// between the same web process and the same UI process gives the floor (bench_extension.cpp).
// Then a million requests four times over (at most 10,000 outstanding), the program's resident
// memory sampled after each round. Targets: median round trip at most 0.5 times the bare
// ping-pong's, 99th percentile at most 1.5 times the bare median; the burst of 10,000 no slower
// than the bare burst of the same run and within 100 ms on a quiet machine; at least 1,000,000
// pushed messages per second reach the page, none lost or out of order; no main-loop turn of
// the web process spends more than 5 ms delivering answers during the floods (the extension's
// own timing; the longest gap between the page's turns is printed beside it, and stays under
// 50 ms during the million-request loop); memory back on a plateau; a 16 MiB answer within
// 150 ms.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench_page.h"
#include "harness.h"

namespace {

using namespace std::chrono_literals;

double Field(const std::string& report, const std::string& key) {
  const size_t at = report.find(key + "=");
  return at == std::string::npos ? -1 : std::atof(report.c_str() + at + key.size() + 1);
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

double LoadAverage() {
  std::ifstream load("/proc/loadavg");
  double minute = -1;
  load >> minute;
  return minute;
}

// Resident memory of a process in MiB, from /proc.
double ResidentMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;
  }
  return -1;
}

std::map<std::string, std::string> Measure(const e2e::Display& display) {
  e2e::ProgramFolder folder;
  // BRIDGE_BENCH_QUICK set: no million-request rounds (for quick looks while working).
  const bool quick = std::getenv("BRIDGE_BENCH_QUICK") != nullptr;
  std::string page = bridge_bench::kPage;
  if (quick) page.replace(page.find("<script>"), 8, "<script>var quickRun = true;");
  folder.Write("bench.html", page);
  std::filesystem::copy_file(ORV_BENCH_EXTENSION, folder.File("web-extension/libbridge_bench.so"));
  folder.WriteSettings({{"HomeUrl", {{"URL", "\\bench.html"}}},
                        {"ShellConfig", {{"WindowMaximize", "0"}, {"MsgSize", "20"}}}});
  e2e::Program program(folder, display);
  std::map<std::string, std::string> reports;
  for (int round = 1; round <= (quick ? 0 : 4); ++round) {
    const std::string name = "round" + std::to_string(round);
    reports[name] = folder.WaitForPageReport("BENCH " + name + " ", 300s).value_or("");
    reports[name] += " rss_mib=" + std::to_string(ResidentMiB(program.pid()));
  }
  if (!folder.WaitForPageReport("BENCH done ", 300s)) {
    std::fprintf(stderr, "the bench page did not finish\n%s\n", folder.EngineLog().c_str());
  }
  for (const char* name : {"sequential", "bare", "ratios", "burst", "bareburst", "push", "big"}) {
    reports[name] = folder.WaitForPageReport(std::string("BENCH ") + name + " ", 1s).value_or("");
  }
  program.Signal(SIGTERM);
  program.Wait();
  return reports;
}

}  // namespace

int main() {
  e2e::Display display;
  if (!display.ok()) {
    std::fprintf(stderr, "no Xvfb display\n");
    return 1;
  }
  auto reports = Measure(display);
  for (const auto& [name, report] : reports)
    std::printf("%-10s %s\n", name.c_str(), report.c_str());

  const double bareMedian = Field(reports["bare"], "median_us");
  const double ourMedian = Field(reports["sequential"], "median_us");
  const double ourP99 = Field(reports["sequential"], "p99_us");
  const double medianRatio = bareMedian > 0 ? ourMedian / bareMedian : -1;
  std::printf("median ratio %.2f (target <= 0.5) %s; per block of 500: %s\n", medianRatio,
              Verdict(medianRatio >= 0 && medianRatio <= 0.5), reports["ratios"].c_str());
  const double p99Ratio = bareMedian > 0 ? ourP99 / bareMedian : -1;
  std::printf("p99 / bare median %.2f (target <= 1.5) %s\n", p99Ratio,
              Verdict(p99Ratio >= 0 && p99Ratio <= 1.5));
  const double burst = Field(reports["burst"], "ms");
  const double bareBurst = Field(reports["bareburst"], "ms");
  std::printf(
      "burst %.1f ms (target <= 1.0 x bare ping burst %.1f ms, and <= 100 on a quiet machine; "
      "load %.1f on %ld cores) %s\n",
      burst, bareBurst, LoadAverage(), sysconf(_SC_NPROCESSORS_ONLN),
      Verdict(burst >= 0 && burst <= bareBurst && burst <= 100));
  const double burstTurn = Field(reports["burst"], "turn_ms");
  std::printf(
      "burst: longest turn delivering answers %.2f ms (target <= 5) %s (%.2f ms on the "
      "processor); longest gap between the page's turns %.2f ms (holds the page's own loop of "
      "10,000 calls)\n",
      burstTurn, Verdict(burstTurn >= 0 && burstTurn <= 5), Field(reports["burst"], "turn_cpu_ms"),
      Field(reports["burst"], "stall_ms"));
  const double pushed = Field(reports["push"], "per_s");
  const double delivered = Field(reports["push"], "delivered");
  const double wrong = Field(reports["push"], "wrong");
  std::printf(
      "pushed %.0f/s (target >= 1000000) %s, delivered %.0f of 1000000, %.0f out of order "
      "(target: none lost or out of order) %s\n",
      pushed, Verdict(pushed >= 1000000), delivered, wrong,
      Verdict(delivered == 1000000 && wrong == 0));
  const double pushTurn = Field(reports["push"], "turn_ms");
  std::printf(
      "pushes: longest turn delivering answers %.2f ms (target <= 5) %s (%.2f ms on the "
      "processor); longest gap between the page's turns %.2f ms\n",
      pushTurn, Verdict(pushTurn >= 0 && pushTurn <= 5), Field(reports["push"], "turn_cpu_ms"),
      Field(reports["push"], "stall_ms"));
  double firstMiB = 0;
  double mostMiB = 0;
  const bool rounds = reports.count("round1") != 0;
  if (!rounds) std::printf("1M requests: not run (BRIDGE_BENCH_QUICK)\n");
  for (int round = 1; rounds && round <= 4; ++round) {
    const std::string& report = reports["round" + std::to_string(round)];
    const double stall = Field(report, "stall_ms");
    const double mib = Field(report, "rss_mib");
    if (round == 1) firstMiB = mib;
    mostMiB = std::max(mostMiB, mib);
    std::printf(
        "1M requests, round %d: answered %.0f, program resident %.1f MiB, longest stall %.2f ms "
        "(target < 50) %s; longest turn delivering answers %.2f ms (%.2f on the processor)\n",
        round, Field(report, "answered"), mib, stall,
        Verdict(Field(report, "answered") == 1000000 && stall >= 0 && stall < 50),
        Field(report, "turn_ms"), Field(report, "turn_cpu_ms"));
  }
  if (rounds) {
    std::printf(
        "1M requests: program resident at most %.1f MiB after round 1's %.1f (target: a plateau, "
        "within 16 MiB) %s\n",
        mostMiB, firstMiB, Verdict(firstMiB > 0 && mostMiB - firstMiB <= 16));
  }
  const double bigMs = Field(reports["big"], "ms");
  std::printf("16 MiB answer: %.0f chars in %.1f ms (target <= 150) %s\n",
              Field(reports["big"], "chars"), bigMs,
              Verdict(Field(reports["big"], "chars") == 16777216 && bigMs >= 0 && bigMs <= 150));
  return 0;
}
