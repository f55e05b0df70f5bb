// A long session of real use through the real program, to show that it stays flat. Each cycle,
// from a page of a keyed package store: 2,000 plugin requests (echo, 200 in flight), 500 pushes
// (pusher), a store WAV and a store video played, sought, paused and dropped, a 5 MiB store
// fetch, a pop-up opened and closed, 20 cookies, 1 MiB of IndexedDB written, read and deleted, a
// 64 KiB console line, and a move to another page and back. After the warm-up cycles and again
// every few measured cycles the page waits, and the idle program tree is sampled: after 10 s of
// idle, the lowest of 8 samples of each process's own memory (Pss_Anon + Pss_Shmem of
// /proc/PID/smaps_rollup) and file-backed memory (RssFile of /proc/PID/status), and its descriptors
// and threads; the processes of the tree; the bytes of the logs folder. The growth per cycle is the
// slope over all those points, the median of the slopes between every two of them: one pair of end
// points alone moves by a few MiB from run to run (the engine's collector, the allocator's free
// lists), and a point that caught a collection pending moves a least-squares slope. The
// least-squares slope with its standard error and the end points' figure are printed beside it.
// Targets, per measured cycle: own memory of the whole tree <= 128 KiB, file-backed memory
// <= 128 KiB; descriptors, threads and processes do not grow; the logs grow by no more than the
// page's own console lines (the 64 KiB line and a few reports). The engine's helper threads end
// after idle times of their own, so the threads are judged as counted after 60 s of idle at the
// first and the last point; the threads whose number changed are named (/proc/PID/task/*/comm).
// With --bare=1 the same cycles (without the plugin requests and pushes) then run in a bare
// WebKitGTK window with no extension of ours, and its growth is printed beside the program's.
// Needs a display (run under xvfb-run). Options: --cycles=N (measured, default 100),
// --warm-up=N (default 10), --every=N (cycles between samples, default 5), --bare=1.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "program_runs.h"
#include "soak_page.h"
#include "support/process_tree.h"
#include "support/temp_folder.h"
#include "wav_bytes.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kKey[] = "E2e-Package-Key1";
constexpr auto kIdle = 10s;
// The engine's helper threads (the collector's and compilers' helpers, the media pools') end
// after an idle time of their own, some of them close to kIdle: the threads are counted again
// after this long idle at the first and the last point.
constexpr auto kLongIdle = 60s;
constexpr int kSamples = 8;
constexpr auto kSampleGap = 500ms;
constexpr double kMemoryTargetKiB = 128;
constexpr double kLogTargetBytes = 64 * 1024 + 1024;

struct Figures {
  long ownKb = 0;    // Pss_Anon + Pss_Shmem
  long shmemKb = 0;  // of it Pss_Shmem (the engine's shared buffers among them)
  long fileKb = 0;   // RssFile
  long fds = 0;
  long threads = 0;
  long processes = 0;
};

long FieldOf(const std::string& text, const std::string& name) {
  const size_t at = text.find("\n" + name + ":");
  return at == std::string::npos ? 0 : std::atol(text.c_str() + at + name.size() + 2);
}

long CountEntries(const std::string& folder) {
  long count = 0;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

// The program, its web processes, its network process, by their names.
std::string KindOf(pid_t pid) {
  std::string name = bench::ReadFile("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  if (name.rfind("WebKitWebProc", 0) == 0) return "web";
  if (name.rfind("WebKitNetwork", 0) == 0) return "network";
  if (name == "Marovane") return "program";
  if (name.rfind("bench_bare_soak", 0) == 0) return "window";
  return name;
}

Figures Read(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  const std::string rollup = "\n" + bench::ReadFile(base + "/smaps_rollup");
  Figures f;
  f.shmemKb = FieldOf(rollup, "Pss_Shmem");
  f.ownKb = FieldOf(rollup, "Pss_Anon") + f.shmemKb;
  const std::string status = "\n" + bench::ReadFile(base + "/status");
  // Resident, not proportional: a library's share would move with every other process on the
  // machine that maps it.
  f.fileKb = FieldOf(status, "RssFile");
  f.fds = CountEntries(base + "/fd");
  f.threads = FieldOf(status, "Threads");
  f.processes = 1;
  return f;
}

// How many threads of each name (/proc/PID/task/*/comm) a kind of process has.
using ThreadNames = std::map<std::string, long>;

ThreadNames ThreadsOf(pid_t pid) {
  ThreadNames names;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* dir = opendir(tasks.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::string name = bench::ReadFile(tasks + "/" + entry->d_name + "/comm");
      while (!name.empty() && name.back() == '\n') name.pop_back();
      if (!name.empty()) ++names[name];
    }
    closedir(dir);
  }
  return names;
}

struct Checkpoint {
  std::map<std::string, Figures> byKind;
  std::map<std::string, ThreadNames> threadsByKind;  // at each process's fewest threads
  // After kLongIdle (at the first and the last point only): the tree's threads, and by name.
  long lateThreads = -1;
  std::map<std::string, ThreadNames> lateThreadsByKind;
  Figures tree;
  long logBytes = 0;
};

long FolderBytes(const fs::path& folder) {
  long bytes = 0;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
    if (entry.is_regular_file(error)) bytes += static_cast<long>(entry.file_size(error));
  }
  return bytes;
}

// The lowest thread count of each process over a few samples, with the names at it.
void CountLateThreads(pid_t root, Checkpoint& point) {
  std::map<pid_t, std::pair<long, ThreadNames>> fewest;
  for (int i = 0; i < kSamples; ++i) {
    if (i > 0) std::this_thread::sleep_for(kSampleGap);
    for (pid_t pid : proc_tree::ProcessTree(root)) {
      ThreadNames names = ThreadsOf(pid);
      long count = 0;
      for (const auto& entry : names) count += entry.second;
      auto [at, fresh] = fewest.emplace(pid, std::make_pair(count, names));
      if (!fresh && count < at->second.first) at->second = {count, std::move(names)};
    }
  }
  point.lateThreads = 0;
  for (const auto& [pid, countAndNames] : fewest) {
    point.lateThreads += countAndNames.first;
    for (const auto& [name, count] : countAndNames.second)
      point.lateThreadsByKind[KindOf(pid)][name] += count;
  }
}

// After the idle spell, the lowest of the samples of each process.
Checkpoint Sample(pid_t root, const fs::path& logs, bool late) {
  const auto idleFrom = Clock::now();
  std::this_thread::sleep_for(kIdle);
  std::map<pid_t, Figures> lowest;
  std::map<pid_t, ThreadNames> names;
  for (int i = 0; i < kSamples; ++i) {
    if (i > 0) std::this_thread::sleep_for(kSampleGap);
    for (pid_t pid : proc_tree::ProcessTree(root)) {
      const Figures f = Read(pid);
      auto [at, fresh] = lowest.emplace(pid, f);
      if (fresh || f.threads < at->second.threads) names[pid] = ThreadsOf(pid);
      if (fresh) continue;
      Figures& low = at->second;
      if (f.ownKb < low.ownKb) low.shmemKb = f.shmemKb;
      low.ownKb = std::min(low.ownKb, f.ownKb);
      low.fileKb = std::min(low.fileKb, f.fileKb);
      low.fds = std::min(low.fds, f.fds);
      low.threads = std::min(low.threads, f.threads);
    }
  }
  Checkpoint point;
  for (const auto& [pid, f] : lowest) {
    for (const auto& [name, count] : names[pid]) point.threadsByKind[KindOf(pid)][name] += count;
    for (Figures* sum : {&point.byKind[KindOf(pid)], &point.tree}) {
      sum->ownKb += f.ownKb;
      sum->shmemKb += f.shmemKb;
      sum->fileKb += f.fileKb;
      sum->fds += f.fds;
      sum->threads += f.threads;
      sum->processes += 1;
    }
  }
  point.logBytes = FolderBytes(logs);
  if (late) {
    std::this_thread::sleep_until(idleFrom + kLongIdle);
    CountLateThreads(root, point);
  }
  return point;
}

std::string RedVideo(const e2e::Display& display, const std::string& file) {
  const e2e::ToolResult made = display.Run(
      {"/usr/bin/gst-launch-1.0", "-q", "videotestsrc", "num-buffers=120", "pattern=solid-color",
       "foreground-color=0xffff0000", "!", "video/x-raw,width=64,height=48,framerate=30/1", "!",
       "vp8enc", "!", "webmmux", "!", "filesink", "location=" + file});
  return made.exitCode == 0 ? bench::ReadFile(file) : std::string();
}

// The cycle's site, in `source`.
bool MakeSite(const e2e::Display& display, const TempFolder& source, int lastCycle,
              const std::string& sampled) {
  const std::string video = RedVideo(display, source.File("red.webm"));
  if (video.empty()) return false;
  fs::create_directories(source.File("media"));
  fs::create_directories(source.File("gate"));
  source.Write("media/red.webm", video);
  source.Write("media/tone.wav", schemetest::WavBytes(2));
  source.Write("data.bin", std::string(5u << 20, 'd'));
  source.Write("a.html", soak_page::CyclePage(lastCycle, sampled));
  source.Write("b.html", soak_page::kBackPage);
  source.Write("popup.html", soak_page::kPopupPage);
  fs::remove(source.File("red.webm"));
  return true;
}

bool PackStore(const e2e::Display& display, const e2e::ProgramFolder& folder,
               const TempFolder& source) {
  TempFolder keyFolder("orv-soak-key");
  keyFolder.Write("key", std::string(kKey) + "\n");
  fs::create_directories(folder.File("packages"));
  const e2e::ToolResult packed = display.Run({ORV_PACKER, "--key-file=" + keyFolder.File("key"),
                                              source.path(), folder.File("packages/soak.wpk")});
  if (packed.exitCode != 0) std::fprintf(stderr, "packing failed: %s\n", packed.output.c_str());
  return packed.exitCode == 0;
}

int OptionOr(int argc, char** argv, const std::string& name, int fallback) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], name.c_str(), name.size()) == 0) {
      return std::atoi(argv[i] + name.size());
    }
  }
  return fallback;
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

void PrintGrowth(const char* what, double perCycle, const char* unit, double target) {
  std::printf("%-44s %+9.1f %s per cycle (target <= %.0f) %s\n", what, perCycle, unit, target,
              Verdict(perCycle <= target));
}

struct Slope {
  double perCycle = 0;      // the median of the slopes between every two points (Theil-Sen)
  double leastSquares = 0;  // and the least-squares slope, with its standard error
  double error = 0;
};

// The slope of y over x: a point that caught the engine with more held than usual (one
// collection pending) moves the least-squares slope, not the median of all pairs' slopes.
Slope SlopeOf(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = static_cast<double>(x.size());
  double mx = 0, my = 0;
  for (size_t i = 0; i < x.size(); ++i) mx += x[i] / n, my += y[i] / n;
  double sxx = 0, sxy = 0;
  for (size_t i = 0; i < x.size(); ++i)
    sxx += (x[i] - mx) * (x[i] - mx), sxy += (x[i] - mx) * (y[i] - my);
  Slope s;
  if (sxx <= 0) return s;
  s.leastSquares = sxy / sxx;
  double residuals = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double r = y[i] - my - s.leastSquares * (x[i] - mx);
    residuals += r * r;
  }
  if (n > 2) s.error = std::sqrt(residuals / (n - 2) / sxx);
  std::vector<double> pairs;
  for (size_t i = 0; i < x.size(); ++i) {
    for (size_t j = i + 1; j < x.size(); ++j) {
      if (x[j] != x[i]) pairs.push_back((y[j] - y[i]) / (x[j] - x[i]));
    }
  }
  std::sort(pairs.begin(), pairs.end());
  const size_t half = pairs.size() / 2;
  s.perCycle = pairs.size() % 2 ? pairs[half] : (pairs[half - 1] + pairs[half]) / 2;
  return s;
}

void PrintCount(const char* what, long from, long to) {
  std::printf("%-44s %ld -> %ld (target: no growth) %s\n", what, from, to, Verdict(to <= from));
}

// Waits for each sampled cycle's idle report in `output()` (where the page's console lines go),
// samples the idle tree of `root`, and lets the page go on with `go(cycle)`. Nothing when the page
// reports an error or does not reach a cycle.
std::optional<std::vector<Checkpoint>> Drive(pid_t root, const std::vector<int>& sampled,
                                             int warmUp, const fs::path& logs,
                                             const std::function<std::string()>& output,
                                             const std::function<void(int)>& go,
                                             double* measuredSeconds) {
  std::vector<Checkpoint> points;
  for (int at : sampled) {
    const auto started = Clock::now();
    const std::string marker = "SOAK idle-" + std::to_string(at) + " ";
    std::string text;
    for (auto end = Clock::now() + 900s; Clock::now() < end; std::this_thread::sleep_for(200ms)) {
      text = output();
      if (text.find(marker) != std::string::npos || text.find("SOAK error ") != std::string::npos) {
        break;
      }
    }
    if (text.find(marker) == std::string::npos) {
      const size_t error = text.find("SOAK error ");
      std::fprintf(stderr, "the page did not reach cycle %d: %s\n", at,
                   error == std::string::npos
                       ? "no error reported"
                       : text.substr(error, text.find('\n', error) - error).c_str());
      return std::nullopt;
    }
    if (at > warmUp)
      *measuredSeconds += std::chrono::duration<double>(Clock::now() - started).count();
    points.push_back(Sample(root, logs, at == sampled.front() || at == sampled.back()));
    go(at);
  }
  for (auto end = Clock::now() + 60s; Clock::now() < end; std::this_thread::sleep_for(200ms)) {
    if (output().find("SOAK done ") != std::string::npos) return points;
  }
  std::fprintf(stderr, "the page did not finish\n");
  return std::nullopt;
}

template <typename Value>
Slope SlopeOver(const std::vector<int>& sampled, const std::vector<Checkpoint>& points,
                Value value) {
  std::vector<double> x(sampled.begin(), sampled.end());
  std::vector<double> y;
  for (const Checkpoint& point : points) y.push_back(static_cast<double>(value(point)));
  return SlopeOf(x, y);
}

// The threads, by name, whose number changed from the first point to the last, with their
// number at every point (`late`: after the long idle, first and last point only).
void PrintThreadChanges(const std::vector<int>& sampled, const std::vector<Checkpoint>& points,
                        bool late) {
  const auto threadsOf = [late](const Checkpoint& point) -> const auto& {
    return late ? point.lateThreadsByKind : point.threadsByKind;
  };
  std::vector<const Checkpoint*> shown;
  std::vector<int> cycles;
  for (size_t i = 0; i < points.size(); ++i) {
    if (late && i != 0 && i + 1 != points.size()) continue;
    shown.push_back(&points[i]);
    cycles.push_back(sampled[i]);
  }
  std::map<std::string, ThreadNames> named;  // kind -> every name seen at any point
  for (const Checkpoint* point : shown)
    for (const auto& [kind, names] : threadsOf(*point))
      for (const auto& entry : names) named[kind][entry.first] = 0;
  bool any = false;
  for (const auto& [kind, names] : named) {
    for (const auto& entry : names) {
      const auto count = [&, &name = entry.first](const Checkpoint& point) {
        const auto k = threadsOf(point).find(kind);
        if (k == threadsOf(point).end()) return 0L;
        const auto n = k->second.find(name);
        return n == k->second.end() ? 0L : n->second;
      };
      if (count(*shown.front()) == count(*shown.back())) continue;
      if (!any) {
        std::printf("threads whose number changed, by name, after %s idle (at cycles",
                    late ? "60 s" : "10 s");
        for (int at : cycles) std::printf(" %d", at);
        std::printf("):\n");
        any = true;
      }
      std::printf("  %-8s %-18s", kind.c_str(), entry.first.c_str());
      for (const Checkpoint* point : shown) std::printf(" %ld", count(*point));
      std::printf("\n");
    }
  }
}

// Each kind of process's figures from the first to the last point, and the own memory at every
// point.
void PrintProcesses(const std::vector<int>& sampled, const std::vector<Checkpoint>& points) {
  const Checkpoint& from = points.front();
  const Checkpoint& to = points.back();
  std::printf("own memory (KiB) at cycles  ");
  for (int at : sampled) std::printf(" %7d", at);
  std::printf("\n  tree                     ");
  for (const Checkpoint& point : points) std::printf(" %7ld", point.tree.ownKb);
  for (const auto& kindAndFigures : to.byKind) {
    std::printf("\n  %-24s ", kindAndFigures.first.c_str());
    for (const Checkpoint& point : points) {
      const auto it = point.byKind.find(kindAndFigures.first);
      std::printf(" %7ld", it == point.byKind.end() ? 0L : it->second.ownKb);
    }
  }
  std::printf("\n");
  PrintThreadChanges(sampled, points, false);
  PrintThreadChanges(sampled, points, true);
  for (const auto& [kind, f] : to.byKind) {
    const auto before = from.byKind.find(kind);
    const Figures b = before == from.byKind.end() ? Figures{} : before->second;
    const auto of = [&kind](long Figures::*field) {
      return [&kind, field](const Checkpoint& point) {
        const auto it = point.byKind.find(kind);
        return it == point.byKind.end() ? 0L : it->second.*field;
      };
    };
    std::printf(
        "  %-8s own memory %7ld -> %7ld KiB (%+.1f KiB per cycle, of it shared %+.1f), "
        "file-backed %+.1f, descriptors %ld -> %ld, threads %ld -> %ld, processes %ld -> %ld\n",
        kind.c_str(), b.ownKb, f.ownKb, SlopeOver(sampled, points, of(&Figures::ownKb)).perCycle,
        SlopeOver(sampled, points, of(&Figures::shmemKb)).perCycle,
        SlopeOver(sampled, points, of(&Figures::fileKb)).perCycle, b.fds, f.fds, b.threads,
        f.threads, b.processes, f.processes);
  }
}

double WebSlope(const std::vector<int>& sampled, const std::vector<Checkpoint>& points) {
  return SlopeOver(sampled, points,
                   [](const Checkpoint& point) {
                     const auto it = point.byKind.find("web");
                     return it == point.byKind.end() ? 0L : it->second.ownKb;
                   })
      .perCycle;
}

// The same cycles in a bare WebKitGTK window (no extension of ours, the site over http, no plugin
// requests or pushes), with the program's allocator setting; nothing when it fails.
std::optional<std::vector<Checkpoint>> RunBare(const e2e::Display& display, const TempFolder& site,
                                               const std::vector<int>& sampled, int warmUp) {
  TempFolder data("orv-soak-bare-data");
  const std::string output = data.File("console.txt");
  const char* arenas = std::getenv("MALLOC_ARENA_MAX");
  const std::vector<std::string> environment =
      display.Environment({std::string("MALLOC_ARENA_MAX=") + (arenas ? arenas : "2")});
  const pid_t pid = bench::Start({BARE_WINDOW, site.path(), data.File("engine"), "a.html?c=1"}, "",
                                 output, &environment);
  if (pid <= 0) return std::nullopt;
  double seconds = 0;
  const auto points = Drive(
      pid, sampled, warmUp, data.File("no-logs"), [&] { return bench::ReadFile(output); },
      [&](int at) { site.Write("gate/go-" + std::to_string(at), ""); }, &seconds);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  kill(-pid, SIGKILL);  // its engine processes, if any is still ending
  return points;
}

}  // namespace

int main(int argc, char** argv) {
  const int warmUp = OptionOr(argc, argv, "--warm-up=", 10);
  const int cycles = OptionOr(argc, argv, "--cycles=", 100);
  const int every = std::max(1, OptionOr(argc, argv, "--every=", 5));
  const bool bare = OptionOr(argc, argv, "--bare=", 0) != 0;
  const int lastCycle = warmUp + cycles;
  std::vector<int> sampled;
  for (int at = warmUp; at < lastCycle; at += every) sampled.push_back(at);
  sampled.push_back(lastCycle);
  std::string sampledList;
  for (int at : sampled) {
    if (!sampledList.empty()) sampledList += ',';
    sampledList += std::to_string(at);
  }

  e2e::Display display;
  if (!display.ok()) {
    std::fprintf(stderr, "no Xvfb display\n");
    return 1;
  }
  e2e::ProgramFolder folder;
  TempFolder site("orv-soak-site");
  if (!MakeSite(display, site, lastCycle, sampledList) || !PackStore(display, folder, site)) {
    std::fprintf(stderr, "the store could not be made\n");
    return 1;
  }
  folder.WriteSettings({{"HomeUrl", {{"URL", "orva://package/soak.wpk/a.html?c=1"}}},
                        {"ShellConfig", {{"PackageKey", kKey}, {"WindowMaximize", "0"}}}});
  const char* arenas = std::getenv("MALLOC_ARENA_MAX");
  std::printf("soak: %d cycles measured after %d warm-up cycles, sampled every %d%s%s\n", cycles,
              warmUp, every, arenas ? ", MALLOC_ARENA_MAX=" : "", arenas ? arenas : "");
  std::fflush(stdout);

  double measuredSeconds = 0;
  std::optional<std::vector<Checkpoint>> run;
  {
    e2e::Program program(folder, display);
    run = Drive(
        program.pid(), sampled, warmUp, folder.File("logs"), [&] { return folder.EngineLog(); },
        [&](int at) { folder.Write("plugins/gate/go-" + std::to_string(at), ""); },
        &measuredSeconds);
    program.Signal(SIGTERM);
    program.Wait();
  }
  if (!run) return 1;
  const std::vector<Checkpoint>& points = *run;
  const Checkpoint& from = points.front();
  const Checkpoint& to = points.back();
  std::printf("cycle time %.2f s (measured cycles)\n", measuredSeconds / cycles);
  PrintProcesses(sampled, points);
  const Slope own = SlopeOver(sampled, points, [](const Checkpoint& p) { return p.tree.ownKb; });
  std::printf(
      "own memory of the tree per cycle: %+.1f KiB by the end points alone, %+.1f +- %.1f by "
      "least squares, %+.1f by the median of slopes (the figure below)\n",
      double(to.tree.ownKb - from.tree.ownKb) / cycles, own.leastSquares, own.error, own.perCycle);
  if (bare) {
    std::fflush(stdout);
    const auto barePoints = RunBare(display, site, sampled, warmUp);
    if (!barePoints) return 1;
    std::printf(
        "beside it, a bare WebKitGTK window (no extension of ours; the same cycle over "
        "http without the plugin requests and pushes):\n");
    PrintProcesses(sampled, *barePoints);
    const Slope bareOwn =
        SlopeOver(sampled, *barePoints, [](const Checkpoint& p) { return p.tree.ownKb; });
    std::printf(
        "web process own memory per cycle: program %+.1f KiB, bare window %+.1f KiB; tree: "
        "program %+.1f, bare window %+.1f (median of slopes)\n",
        WebSlope(sampled, points), WebSlope(sampled, *barePoints), own.perCycle, bareOwn.perCycle);
  }
  PrintGrowth("own memory of the tree (Pss_Anon+Pss_Shmem)", own.perCycle, "KiB", kMemoryTargetKiB);
  PrintGrowth(
      "file-backed memory of the tree (RssFile)",
      SlopeOver(sampled, points, [](const Checkpoint& p) { return p.tree.fileKb; }).perCycle, "KiB",
      kMemoryTargetKiB);
  PrintCount("descriptors of the tree", from.tree.fds, to.tree.fds);
  std::printf("%-44s %ld -> %ld (not judged: the engine's helpers may not have ended yet)\n",
              "threads of the tree after 10 s idle", from.tree.threads, to.tree.threads);
  PrintCount("threads of the tree after 60 s idle", from.lateThreads, to.lateThreads);
  PrintCount("processes of the tree", from.tree.processes, to.tree.processes);
  PrintGrowth("logs", double(to.logBytes - from.logBytes) / cycles, "bytes", kLogTargetBytes);
  return 0;
}
