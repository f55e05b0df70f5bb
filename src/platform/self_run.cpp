/*
 * Runs this executable anew as a helper from a context where little may be done, such as a crash
 * handler. PrepareSelfRun copies the executable path and marker name into static buffers at start,
 * so RunSelfAndWait needs no allocation later. RunSelfAndWait copies environ without any old
 * marker, adds "name=pid" of this process, forks with _Fork, execs /proc/self/exe in the child and
 * waits. On the helper's side, StartedAsSelfRunHelper compares the marker with the parent's pid.
 */
#include "platform/self_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/program_folder.h"
#include "platform/signal_safe_text.h"

extern char** environ;

namespace platform {
namespace {

// Environment entries past the first 4096 are not passed on to the helper.
constexpr size_t kMaxEnvironment = 4096;
constexpr size_t kMaxMarkerName = 64;

char g_executable[PATH_MAX];
char g_markerName[kMaxMarkerName];

bool IsMarker(const char* entry) {
  const size_t length = std::strlen(g_markerName);
  return std::strncmp(entry, g_markerName, length) == 0 && entry[length] == '=';
}

[[noreturn]] void ExecHelper(char** environment) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);  // the mask survives exec; the helper starts clean
  char* argv[] = {g_executable, nullptr};
  execve("/proc/self/exe", argv, environment);
  _exit(127);
}

}  // namespace

void PrepareSelfRun(const std::string& markerName) {
  const std::string path = ExecutablePath();
  // A path or name that does not fit leaves the buffers unchanged; unprepared, g_executable is
  // empty and RunSelfAndWait returns false.
  if (path.size() < sizeof g_executable && markerName.size() < sizeof g_markerName) {
    std::memcpy(g_executable, path.c_str(), path.size() + 1);
    std::memcpy(g_markerName, markerName.c_str(), markerName.size() + 1);
  }
}

bool RunSelfAndWait() {
  if (g_executable[0] == '\0') return false;
  static SignalSafeText<kMaxMarkerName + 24> marker;
  marker = {};
  marker.Append(g_markerName).Append("=").AppendUnsigned(static_cast<uint64_t>(getpid()));
  static char* environment[kMaxEnvironment + 2];
  size_t count = 0;
  for (char** entry = environ; entry != nullptr && *entry != nullptr && count < kMaxEnvironment;
       ++entry) {
    if (!IsMarker(*entry)) environment[count++] = *entry;
  }
  environment[count++] = const_cast<char*>(marker.data());
  environment[count] = nullptr;

  // _Fork runs no fork handlers, which makes it usable here.
  const pid_t child = _Fork();
  if (child < 0) return false;
  if (child == 0) ExecHelper(environment);
  int status = 0;
  // The wait is repeated through signal interruptions; the helper's exit status is not looked at,
  // so true only means it was started.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

bool StartedAsSelfRunHelper(const std::string& markerName) {
  const char* value = std::getenv(markerName.c_str());
  // Only an exact match with getppid counts, so a variable inherited through some other process
  // gives false.
  const bool helper = value != nullptr && std::string_view(value) == std::to_string(getppid());
  unsetenv(markerName.c_str());
  return helper;
}

}  // namespace platform
