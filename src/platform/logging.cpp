#include "platform/logging.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "platform/text_encoding.h"

namespace logging {
namespace {

constexpr const char* kSeverityNames[] = {"INFO", "WARNING", "ERROR", "FATAL"};

struct LogState {
  std::mutex lock;
  Settings settings;
  bool initialized = false;
  int fd = -1;
  std::string openPath;
};

LogState& State() {
  static LogState* state = new LogState;  // never destroyed: logging works during exit
  return *state;
}

std::atomic<int> g_minSeverity{LOG_INFO};

int OpenForAppend(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

// Caller holds the lock.
bool EnsureOpen(LogState& state) {
  if (state.fd >= 0) return true;
  if (!state.initialized) return false;
  state.fd = OpenForAppend(state.settings.file);
  state.openPath = state.settings.file;
  if (state.fd < 0 && !state.settings.fallbackFile.empty()) {
    state.fd = OpenForAppend(state.settings.fallbackFile);
    state.openPath = state.settings.fallbackFile;
  }
  if (state.fd < 0) state.openPath.clear();
  return state.fd >= 0;
}

void CloseLocked(LogState& state) {
  if (state.fd >= 0) close(state.fd);
  state.fd = -1;
  state.openPath.clear();
}

void WriteLine(const std::string& line) {
  LogState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!EnsureOpen(state)) return;
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(state.fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string_view BaseName(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

void Initialize(const Settings& settings) {
  LogState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  CloseLocked(state);
  state.settings = settings;
  state.initialized = true;
  EnsureOpen(state);
}

void CloseLogFile() {
  LogState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  CloseLocked(state);
}

void SetMinSeverity(int severity) { g_minSeverity.store(severity, std::memory_order_relaxed); }

int MinSeverity() { return g_minSeverity.load(std::memory_order_relaxed); }

std::string CurrentLogFile() {
  LogState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.openPath;
}

std::string FormatPrefix(int severity, std::string_view file, int line) {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char stamp[32];
  snprintf(stamp, sizeof stamp, "[%02d%02d/%02d%02d%02d:", local.tm_mon + 1, local.tm_mday,
           local.tm_hour, local.tm_min, local.tm_sec);
  const char* name = severity >= LOG_INFO && severity <= LOG_FATAL ? kSeverityNames[severity]
                                                                   : "UNKNOWN";
  std::string prefix = stamp;
  prefix += name;
  prefix += ':';
  prefix += BaseName(file);
  prefix += '(' + std::to_string(line) + ")] ";
  return prefix;
}

LogMessage::LogMessage(const char* file, int line, int severity)
    : severity_(severity), savedErrno_(errno) {
  stream_ << FormatPrefix(severity, file, line);
}

LogMessage::~LogMessage() {
  stream_ << '\n';
  WriteLine(stream_.str());
  if (severity_ >= LOG_FATAL) {
    raise(SIGTRAP);
    abort();
  }
  errno = savedErrno_;
}

}  // namespace logging

std::ostream& operator<<(std::ostream& out, const std::u16string& text) {
  return out << platform::EncodeFromUtf16(text, "UTF-8").value_or(std::string());
}

std::ostream& operator<<(std::ostream& out, const char16_t* text) {
  return text == nullptr ? out : out << std::u16string(text);
}
