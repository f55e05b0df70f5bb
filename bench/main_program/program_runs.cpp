/*
 * Runs whole-program benchmarks: it prepares a temporary copy of the program folder, starts the
 * program as a child process, watches its output and /proc files, and ends it again.
 * MakePackedSite builds the folder with MakeProgramFolder, writes the page, then calls Pack, which
 * spawns the packer through Start and waits for its exit status. A benchmark then starts the
 * program with Start, polls its output file with WaitForMarker, and ends it and its helpers with
 * Stop, which relies on the process group that Start creates. CountWithPerf brackets the timed
 * part when perf is driving the run.
 */
#include "program_runs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <thread>

#include "settings/package_key.h"

// Passed to the child when Start gets no environment, so the child inherits this process's
// variables.
extern char** environ;

namespace bench {

namespace fs = std::filesystem;

// A file that cannot be opened also reads as empty, because the stream yields no characters.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A /proc file of a process that ended while it is read fails with ESRCH, which the stream
  // reports by throwing: it reads as empty.
  try {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

pid_t Start(const std::vector<std::string>& command, const std::string& folder,
            const std::string& output, const std::vector<std::string>* environment) {
  std::vector<char*> argv;
  // posix_spawn takes non-const pointers; they point into `command`, which outlives the call.
  for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (environment) {
    for (const std::string& entry : *environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Without a group set, the child leads a new group whose id equals its pid; Stop signals that
  // group as -pid.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so command[0] must be a path to the executable.
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(),
                  environment ? envp.data() : environ) != 0)
    pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::optional<int64_t> WaitForMarker(const std::string& file, const std::string& marker,
                                     int64_t timeoutMs) {
  const int64_t end = NowMs() + timeoutMs;
  while (NowMs() < end) {
    const std::string text = ReadFile(file);
    const size_t at = text.find(marker);
    // atoll reads the digits right after the marker: "ready:1234\n" with marker "ready:" gives
    // 1234. A marker followed by no digits gives 0.
    if (at != std::string::npos) return std::atoll(text.c_str() + at + marker.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::nullopt;
}

long Field(const std::string& path, const std::string& name) {
  const std::string text = ReadFile(path);
  // The first "name:" in the text counts: "VmRSS:   5120 kB" gives 5120, because atol skips the
  // spaces. A missing line gives 0.
  const size_t at = text.find(name + ":");
  return at == std::string::npos ? 0 : std::atol(text.c_str() + at + name.size() + 1);
}

void CountWithPerf(bool on) {
  const char* fifos = std::getenv("ORV_BENCH_PERF_CONTROL");
  if (fifos == nullptr || std::strchr(fifos, ',') == nullptr) return;
  // Splits at the first comma: "ctl,ack" gives control "ctl" and acknowledgement "ack".
  const std::string control(fifos, std::strchr(fifos, ','));
  const std::string ack = std::strchr(fifos, ',') + 1;
  // Opening a FIFO blocks until its other end is open, so these calls wait for perf.
  const int out = open(control.c_str(), O_WRONLY | O_CLOEXEC);
  const int in = open(ack.c_str(), O_RDONLY | O_CLOEXEC);
  if (out >= 0 && in >= 0) {
    const std::string command = on ? "enable\n" : "disable\n";
    if (write(out, command.data(), command.size()) == static_cast<ssize_t>(command.size())) {
      char reply[8];
      // Waits for perf's reply and retries when a signal interrupts, so counting has switched
      // before this returns.
      while (read(in, reply, sizeof reply) < 0 && errno == EINTR) {
      }
    }
  }
  if (out >= 0) close(out);
  if (in >= 0) close(in);
}

void Stop(pid_t pid) {
  // SIGTERM lets the program end itself; waitpid then reaps it before its whole group is killed.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  kill(-pid, SIGKILL);  // helper processes still ending
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

std::string EngineLogName() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Month and day are not padded: month 3, day 7 appear as "-3-7".
  return "cef_" + std::to_string(local.tm_year + 1900) + "-" + std::to_string(local.tm_mon + 1) +
         "-" + std::to_string(local.tm_mday) + ".log";
}

fs::path MakeProgramFolder(const std::string& name) {
  const fs::path folder =
      fs::temp_directory_path() / ("orv-" + name + "-" + std::to_string(getpid()));
  fs::create_directories(folder / "logs");
  fs::copy(ORV_PROGRAM_DIR, folder, fs::copy_options::recursive | fs::copy_options::skip_existing);
  return folder;
}

bool Pack(const fs::path& site, const fs::path& store) {
  const fs::path keyFile = site.parent_path() / "package.key";
  // The key goes into an owner-only file rather than onto the packer's command line. The file is
  // removed whatever the packer's result.
  std::ofstream(keyFile) << ORV_PACKAGE_KEY << "\n";
  fs::permissions(keyFile, fs::perms::owner_read | fs::perms::owner_write);
  const std::string option = "--key-file=" + keyFile.string();
  const pid_t pid = Start({ORV_PACKER, option, site.string(), store.string()},
                          site.parent_path().string(), "/dev/null");
  int status = -1;
  if (pid > 0) waitpid(pid, &status, 0);
  fs::remove(keyFile);
  // Success requires that the packer started, exited normally, and returned status 0.
  return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void WriteSettings(const fs::path& folder, const std::string& url) {
  std::ofstream(folder / "shell.ini")
      << "[HomeUrl]\nURL=" << url << "\n[ShellConfig]\nWindowMaximize=0\nAutoUpgrade=0\n";
}

std::optional<PackedSite> MakePackedSite(
    const std::string& name, const std::string& page, const std::string& store,
    const std::function<bool(const fs::path& site)>& addFiles) {
  PackedSite made;
  made.folder = MakeProgramFolder(name);
  made.site = made.folder / "site";
  fs::create_directories(made.site);
  std::ofstream(made.site / "page.html") << page;
  // When addFiles fails, this returns without a message on stderr.
  if (addFiles && !addFiles(made.site)) return std::nullopt;
  if (!Pack(made.site, made.folder / "packages" / store)) {
    std::fprintf(stderr, "the page could not be packed into %s\n", store.c_str());
    return std::nullopt;
  }
  made.engineLog = (made.folder / "logs" / EngineLogName()).string();
  return made;
}

}  // namespace bench
