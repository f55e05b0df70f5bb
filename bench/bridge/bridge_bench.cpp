// The page bridge measured from a page of the real program, with the echo, pusher and flood
// test plugins: 10,000 sequential requests (median, 99th percentile, requests per second), a
// burst of 10,000 requests in flight, 100,000 pushed messages, one 16 MiB answer. In the same
// run, interleaved with the sequential requests in blocks of 500, a bare message ping-pong
// between the same web process and the same UI process gives the floor (bench_extension.cpp).
// Then a million requests four times over (at most 10,000 outstanding), the program's resident
// memory sampled after each round. Targets: median round trip at most 0.7 times the bare
// ping-pong's, 99th percentile at most 1.5 times the bare median; the burst of 10,000 within
// 100 ms; at least 1,000,000 pushed messages per second reach the page; the page's main loop
// never stalls longer than 5 ms during the floods (50 ms during the million-request loop);
// nothing lost; memory back on a plateau.
#include <signal.h>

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
  folder.Write("bench.html", bridge_bench::kPage);
  std::filesystem::copy_file(ORV_BENCH_EXTENSION, folder.File("web-extension/libbridge_bench.so"));
  folder.WriteSettings({{"HomeUrl", {{"URL", "\\bench.html"}}},
                        {"ShellConfig", {{"WindowMaximize", "0"}, {"MsgSize", "20"}}}});
  e2e::Program program(folder, display);
  std::map<std::string, std::string> reports;
  for (int round = 1; round <= 4; ++round) {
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
  std::printf("median ratio %.2f (target <= 0.7); per block of 500: %s\n",
              bareMedian > 0 ? ourMedian / bareMedian : -1, reports["ratios"].c_str());
  std::printf("p99 / bare median %.2f (target <= 1.5)\n",
              bareMedian > 0 ? ourP99 / bareMedian : -1);
  std::printf(
      "burst %.1f ms (target <= 100); bare ping burst %.1f ms; longest stall %.2f ms "
      "(target <= 5)\n",
      Field(reports["burst"], "ms"), Field(reports["bareburst"], "ms"),
      Field(reports["burst"], "stall_ms"));
  std::printf(
      "pushed %.0f/s (target >= 1000000), delivered %.0f of 1000000, %.0f out of order, "
      "longest stall %.2f ms (target <= 5)\n",
      Field(reports["push"], "per_s"), Field(reports["push"], "delivered"),
      Field(reports["push"], "wrong"), Field(reports["push"], "stall_ms"));
  for (int round = 1; round <= 4; ++round) {
    const std::string& report = reports["round" + std::to_string(round)];
    std::printf(
        "1M requests, round %d: answered %.0f, program resident %.1f MiB, longest stall "
        "%.2f ms (target < 50)\n",
        round, Field(report, "answered"), Field(report, "rss_mib"), Field(report, "stall_ms"));
  }
  std::printf("16 MiB answer: %.0f chars in %.1f ms\n", Field(reports["big"], "chars"),
              Field(reports["big"], "ms"));
  return 0;
}
