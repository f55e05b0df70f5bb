// Start and memory of the main program against a bare WebKitGTK window on the same local page.
// Each is started alternately; a run lasts from just before the process starts to the page's
// load event (the page reports Date.now() from its load handler: through console.log, which the
// program writes to its engine log, and as its title, which the bare window prints), and the
// resident memory of the program and all its helper processes is taken once the page has loaded.
// Needs a display (run under xvfb-run). Targets: start within 1.2 times the bare window, memory
// within 1.1 times.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int kRounds = 12;
constexpr char kMarker[] = "BENCH-LOADED ";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

pid_t Start(const std::vector<std::string>& command, const std::string& folder,
            const std::string& output) {
  std::vector<char*> argv;
  for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The load time the page wrote into `file`, waited for.
std::optional<int64_t> WaitForLoad(const std::string& file) {
  const int64_t end = NowMs() + 60'000;
  while (NowMs() < end) {
    const std::string text = ReadFile(file);
    const size_t at = text.find(kMarker);
    if (at != std::string::npos) return std::atoll(text.c_str() + at + sizeof kMarker - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::nullopt;
}

int ParentOf(int pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  int parent = -1;
  if (close != std::string::npos) std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent);
  return parent;
}

std::vector<int> ProcessTree(int root) {
  std::vector<int> all;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      if (std::atoi(entry->d_name) > 0) all.push_back(std::atoi(entry->d_name));
    }
    closedir(proc);
  }
  std::vector<int> tree{root};
  for (size_t i = 0; i < tree.size(); ++i) {
    for (int pid : all) {
      if (ParentOf(pid) == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

// Kilobytes of a "Name:  N kB" line of a /proc file.
long Field(const std::string& path, const std::string& name) {
  const std::string text = ReadFile(path);
  const size_t at = text.find(name + ":");
  return at == std::string::npos ? 0 : std::atol(text.c_str() + at + name.size() + 1);
}

struct Sample {
  int64_t startMs = -1;
  long rssKb = 0, pssKb = 0;
  int processes = 0;
};

Sample RunOnce(const std::vector<std::string>& command, const std::string& folder,
               const std::string& output, const std::string& loadFile) {
  Sample sample;
  fs::remove(loadFile);
  const int64_t started = NowMs();
  const pid_t pid = Start(command, folder, output);
  if (pid <= 0) return sample;
  if (const std::optional<int64_t> loaded = WaitForLoad(loadFile)) {
    sample.startMs = *loaded - started;
    // Let the engine settle, as a person would look at the page.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int p : ProcessTree(pid)) {
      const std::string base = "/proc/" + std::to_string(p);
      sample.rssKb += Field(base + "/status", "VmRSS");
      sample.pssKb += Field(base + "/smaps_rollup", "Pss");
      ++sample.processes;
    }
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  kill(-pid, SIGKILL);  // helper processes still ending
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return sample;
}

template <typename T>
T Median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? T{} : values[values.size() / 2];
}

}  // namespace

// The engine log of the program started today: logs/cef_<year-month-day>.log.
std::string EngineLogName() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return "cef_" + std::to_string(local.tm_year + 1900) + "-" + std::to_string(local.tm_mon + 1) +
         "-" + std::to_string(local.tm_mday) + ".log";
}

void Report(const char* what, const std::vector<Sample>& program, const std::vector<Sample>& bare,
            long Sample::*field, double target) {
  std::vector<long> p, b;
  for (const Sample& s : program) p.push_back(s.*field);
  for (const Sample& s : bare) b.push_back(s.*field);
  const double ratio = static_cast<double>(Median(p)) / static_cast<double>(Median(b));
  std::printf("%-22s Marovane %8ld  bare window %8ld  ratio %.2f (target <= %.1f) %s\n", what,
              Median(p), Median(b), ratio, target, ratio <= target ? "met" : "MISSED");
}

int main() {
  const fs::path folder =
      fs::temp_directory_path() / ("orv-main-bench-" + std::to_string(getpid()));
  fs::create_directories(folder / "logs");
  fs::copy(ORV_PROGRAM_DIR, folder, fs::copy_options::recursive | fs::copy_options::skip_existing);
  const fs::path page = folder / "page.html";
  std::ofstream(page) << "<html><body><h1>Marovane</h1><p>benchmark page</p><script>"
                         "addEventListener('load', () => {"
                         "  const report = 'BENCH-LOADED ' + Date.now();"
                         "  console.log(report);"      // the program's engine log
                         "  document.title = report;"  // the bare window's output
                         "});"
                         "</script></body></html>";
  std::ofstream(folder / "shell.ini")
      << "[HomeUrl]\nURL=\\page.html\n[ShellConfig]\nWindowMaximize=0\nAutoUpgrade=0\n";
  const std::string engineLog = (folder / "logs" / EngineLogName()).string();
  const std::string bareOutput = (folder / "bare.out").string();

  std::vector<Sample> program, bare;
  for (int round = 0; round < kRounds; ++round) {
    program.push_back(
        RunOnce({(folder / "Marovane").string()}, folder.string(), "/dev/null", engineLog));
    bare.push_back(
        RunOnce({BARE_WINDOW, "file://" + page.string()}, folder.string(), bareOutput, bareOutput));
    if (program.back().startMs < 0 || bare.back().startMs < 0) {
      std::fprintf(stderr, "round %d: a page did not load (Marovane %lld ms, bare %lld ms) in %s\n",
                   round, static_cast<long long>(program.back().startMs),
                   static_cast<long long>(bare.back().startMs), folder.c_str());
      return 1;
    }
  }
  std::printf("main program vs bare WebKitGTK window, %d starts each, medians\n", kRounds);
  std::vector<long> ps, bs;
  for (const Sample& s : program) ps.push_back(static_cast<long>(s.startMs));
  for (const Sample& s : bare) bs.push_back(static_cast<long>(s.startMs));
  const double ratio = static_cast<double>(Median(ps)) / static_cast<double>(Median(bs));
  std::printf("%-22s Marovane %8ld  bare window %8ld  ratio %.2f (target <= 1.2) %s\n",
              "start to load (ms)", Median(ps), Median(bs), ratio, ratio <= 1.2 ? "met" : "MISSED");
  Report("resident memory (kB)", program, bare, &Sample::rssKb, 1.1);
  Report("proportional set (kB)", program, bare, &Sample::pssKb, 1.1);
  std::printf("processes: Marovane %d, bare window %d\n", program.back().processes,
              bare.back().processes);
  fs::remove_all(folder);
  return 0;
}
