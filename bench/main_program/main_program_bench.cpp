// Start and memory of the main program against a bare WebKitGTK window on the same page.
// The program loads its start page from a keyed package store through "orva", as a user's
// program does; it is also started once per round on the page as a plain file, to show what the
// store's road costs. The bare window loads the page as a file (it has no "orva"). The three are
// started in turn; a run lasts from just before the process starts to the page's load event (the
// page reports Date.now() from its load handler: through console.log, which the program writes
// to its engine log, and as its title, which the bare window prints), and the resident memory of
// the process and all its helper processes is taken once the page has loaded.
// Needs a display (run under xvfb-run). Targets: start from the store within 1.05 times the bare
// window, memory within 1.1 times.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "program_runs.h"

namespace {

namespace fs = std::filesystem;
using bench::Median;

constexpr int kRounds = 21;
constexpr double kStartTarget = 1.05;
constexpr double kMemoryTarget = 1.1;
constexpr char kMarker[] = "BENCH-LOADED ";

struct Sample {
  int64_t startMs = -1;
  long rssKb = 0, pssKb = 0;
  int processes = 0;
};

Sample RunOnce(const std::vector<std::string>& command, const std::string& folder,
               const std::string& output, const std::string& loadFile) {
  Sample sample;
  fs::remove(loadFile);
  const int64_t started = bench::NowMs();
  const pid_t pid = bench::Start(command, folder, output);
  if (pid <= 0) return sample;
  if (const std::optional<int64_t> loaded = bench::WaitForMarker(loadFile, kMarker, 60'000)) {
    sample.startMs = *loaded - started;
    // Let the engine settle, as a person would look at the page.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int p : bench::ProcessTree(pid)) {
      const std::string base = "/proc/" + std::to_string(p);
      sample.rssKb += bench::Field(base + "/status", "VmRSS");
      sample.pssKb += bench::Field(base + "/smaps_rollup", "Pss");
      ++sample.processes;
    }
  }
  bench::Stop(pid);
  return sample;
}

std::vector<long> StartTimes(const std::vector<Sample>& samples) {
  std::vector<long> times;
  for (const Sample& s : samples) times.push_back(static_cast<long>(s.startMs));
  return times;
}

void Report(const char* what, const std::vector<Sample>& program, const std::vector<Sample>& bare,
            long Sample::*field, double target) {
  std::vector<long> p, b;
  for (const Sample& s : program) p.push_back(s.*field);
  for (const Sample& s : bare) b.push_back(s.*field);
  const double ratio = static_cast<double>(Median(p)) / static_cast<double>(Median(b));
  std::printf("%-22s Marovane %8ld  bare window %8ld  ratio %.2f (target <= %.2f) %s\n", what,
              Median(p), Median(b), ratio, target, ratio <= target ? "met" : "MISSED");
}

}  // namespace

int main() {
  const std::optional<bench::PackedSite> made =
      bench::MakePackedSite("main-bench",
                            "<html><body><h1>Marovane</h1><p>benchmark page</p><script>"
                            "addEventListener('load', () => {"
                            "  const report = 'BENCH-LOADED ' + Date.now();"
                            "  console.log(report);"      // the program's engine log
                            "  document.title = report;"  // the bare window's output
                            "});"
                            "</script></body></html>",
                            "start.wpk");
  if (!made) return 1;
  const fs::path& folder = made->folder;
  const fs::path page = made->site / "page.html";
  const std::string& engineLog = made->engineLog;
  const std::string bareOutput = (folder / "bare.out").string();
  const std::vector<std::string> program{(folder / "Marovane").string()};

  std::vector<Sample> fromStore, fromFile, bare;
  for (int round = 0; round < kRounds; ++round) {
    bench::WriteSettings(folder, "orva://package/start.wpk/page.html");
    fromStore.push_back(RunOnce(program, folder.string(), "/dev/null", engineLog));
    bench::WriteSettings(folder, "\\site\\page.html");
    fromFile.push_back(RunOnce(program, folder.string(), "/dev/null", engineLog));
    bare.push_back(
        RunOnce({BARE_WINDOW, "file://" + page.string()}, folder.string(), bareOutput, bareOutput));
    if (fromStore.back().startMs < 0 || fromFile.back().startMs < 0 || bare.back().startMs < 0) {
      std::fprintf(stderr,
                   "round %d: a page did not load (Marovane from the store %lld ms, from a file "
                   "%lld ms, bare %lld ms) in %s\n",
                   round, static_cast<long long>(fromStore.back().startMs),
                   static_cast<long long>(fromFile.back().startMs),
                   static_cast<long long>(bare.back().startMs), folder.c_str());
      return 1;
    }
  }
  std::printf("main program vs bare WebKitGTK window, %d starts each, medians\n", kRounds);
  const long bareStart = Median(StartTimes(bare));
  const long storeStart = Median(StartTimes(fromStore));
  const long fileStart = Median(StartTimes(fromFile));
  const double storeRatio = static_cast<double>(storeStart) / static_cast<double>(bareStart);
  std::printf("%-22s Marovane %8ld  bare window %8ld  ratio %.2f (target <= %.2f) %s\n",
              "start to load (ms)", storeStart, bareStart, storeRatio, kStartTarget,
              storeRatio <= kStartTarget ? "met" : "MISSED");
  std::printf(
      "%-22s Marovane %8ld  bare window %8ld  ratio %.2f (no target: the page as a plain file)\n",
      "  same page from file:", fileStart, bareStart,
      static_cast<double>(fileStart) / static_cast<double>(bareStart));
  Report("resident memory (kB)", fromStore, bare, &Sample::rssKb, kMemoryTarget);
  Report("proportional set (kB)", fromStore, bare, &Sample::pssKb, kMemoryTarget);
  std::printf("processes: Marovane %d, bare window %d\n", fromStore.back().processes,
              bare.back().processes);
  fs::remove_all(folder);
  return 0;
}
