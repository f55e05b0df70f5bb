/*
 * Formats log lines and appends them to one file. LogMessage collects a prefix plus the streamed
 * message, and its destructor escapes the message and writes the line under the lock of a
 * never-destroyed LogState. EnsureOpen opens the file lazily, falling back to fallbackFile, and
 * publishes a kept copy of each new path through an atomic pointer, so a signal handler can reopen
 * the file without the lock. The minimum severity is a separate relaxed atomic that the LOG macro
 * checks before any message is built.
 */
#include "platform/logging.h"

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/signal_safe_text.h"
#include "platform/text_encoding.h"
#include "platform/write_all.h"

namespace platform::logging {
namespace {

constexpr const char* kSeverityNames[] = {"INFO", "WARNING", "ERROR", "FATAL"};

struct LogState {
  std::mutex lock;
  Settings settings;
  bool initialized = false;
  int fd = -1;
  std::string openPath;
  std::vector<std::unique_ptr<char[]>> openedPaths;
};

LogState& State() {
  static LogState* state = new LogState;  // never destroyed: logging works during exit
  return *state;
}

std::atomic<int> g_minSeverity{LOG_INFO};

// Path of the last file the log opened, for writers that cannot take the lock. Every copy is
// kept (in the never-destroyed state): a crash handler may still be reading an older one.
std::atomic<const char*> g_lastOpenedPath{nullptr};

// Caller holds the lock.
void RememberOpenedPath(LogState& state, const std::string& path) {
  const char* last = g_lastOpenedPath.load();
  // Reopening the same file, as after CloseLogFile, adds no new copy.
  if (last != nullptr && path == last) return;
  auto copy = std::make_unique<char[]>(path.size() + 1);
  std::memcpy(copy.get(), path.c_str(), path.size() + 1);
  // Stored only after the copy is complete, so a reader sees either the old path or a whole new
  // one.
  g_lastOpenedPath.store(copy.get());
  state.openedPaths.push_back(std::move(copy));
}

int OpenForAppend(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

// Caller holds the lock.
bool EnsureOpen(LogState& state) {
  if (state.fd >= 0) return true;
  // Before Initialize there are no settings, so lines written then are dropped.
  if (!state.initialized) return false;
  state.fd = OpenForAppend(state.settings.file);
  state.openPath = state.settings.file;
  if (state.fd < 0 && !state.settings.fallbackFile.empty()) {
    state.fd = OpenForAppend(state.settings.fallbackFile);
    state.openPath = state.settings.fallbackFile;
  }
  // openPath stays empty on failure so CurrentLogFile reports no file; each later line tries to
  // open again.
  if (state.fd < 0) state.openPath.clear();
  if (state.fd >= 0) RememberOpenedPath(state, state.openPath);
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
  platform::WriteAll(state.fd, line.data(), line.size());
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

size_t FormatPrefixInto(char* buffer, size_t size, int severity, const char* file, int line) {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  const char* name = "UNKNOWN";
  if (severity == LOG_TRACE) name = "TRACE";
  // Any other severity gets UNKNOWN; the range check keeps kSeverityNames from being read out of
  // bounds.
  if (severity >= LOG_INFO && severity <= LOG_FATAL) name = kSeverityNames[severity];
  platform::SignalSafeText<512> prefix;
  prefix.Append("[").AppendPadded(static_cast<uint64_t>(local.tm_mon) + 1, 2);
  prefix.AppendPadded(static_cast<uint64_t>(local.tm_mday), 2).Append("/");
  prefix.AppendPadded(static_cast<uint64_t>(local.tm_hour), 2);
  prefix.AppendPadded(static_cast<uint64_t>(local.tm_min), 2);
  prefix.AppendPadded(static_cast<uint64_t>(local.tm_sec), 2).Append(":");
  prefix.Append(name).Append(":").Append(BaseName(file)).Append("(");
  prefix.AppendUnsigned(static_cast<uint64_t>(line < 0 ? 0 : line)).Append(")] ");
  if (size == 0) return 0;
  // One byte is left for the NUL: with size 10 and a 30-byte prefix, 9 bytes are copied.
  const size_t length = prefix.size() < size ? prefix.size() : size - 1;
  for (size_t i = 0; i < length; ++i) buffer[i] = prefix.data()[i];
  buffer[length] = '\0';
  return length;
}

std::string FormatPrefix(int severity, std::string_view file, int line) {
  char buffer[512];
  // Copied because FormatPrefixInto needs a NUL-terminated string, and a string_view need not be
  // one.
  const std::string fileName(file);
  return std::string(buffer,
                     FormatPrefixInto(buffer, sizeof buffer, severity, fileName.c_str(), line));
}

std::string EscapeControls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, so UTF-8 text is kept; ESC (0x1b) becomes "\x1b" from its
    // nibbles 1 and b.
    if (byte >= 0x20 && byte != 0x7f) {
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\t') {
      escaped += "\\t";
    } else {
      escaped += "\\x";
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0xf];
    }
  }
  return escaped;
}

bool AppendLineFromSignalHandler(const char* line, size_t size) {
  // A descriptor of our own: the log's may be closed and its number reused meanwhile.
  const char* path = g_lastOpenedPath.load();
  // False before the first successful open; afterwards this is the last path opened, even if the
  // log has been closed since.
  if (path == nullptr) return false;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  platform::WriteAll(fd, line, size);
  close(fd);
  return true;
}

LogMessage::LogMessage(const char* file, int line, int severity)
    : severity_(severity), savedErrno_(errno) {
  stream_ << FormatPrefix(severity, file, line);
  // Recorded so the destructor escapes only what was streamed after the prefix.
  prefixSize_ = static_cast<size_t>(stream_.tellp());
}

LogMessage::~LogMessage() {
  const std::string text = stream_.str();
  std::string line = text.substr(0, prefixSize_);
  line += EscapeControls(std::string_view(text).substr(prefixSize_));
  line += '\n';
  WriteLine(line);
  if (severity_ >= LOG_FATAL) {
    // abort follows in case the trap is ignored or its handler returns.
    raise(SIGTRAP);
    abort();
  }
  // Restored last, since the file open and the write may change errno.
  errno = savedErrno_;
}

}  // namespace platform::logging

std::ostream& operator<<(std::ostream& out, const std::u16string& text) {
  // A piece that fails to convert writes nothing, and the stream stays usable.
  return out << platform::EncodeFromUtf16(text, "UTF-8").value_or(std::string());
}

std::ostream& operator<<(std::ostream& out, const char16_t* text) {
  return text == nullptr ? out : out << std::u16string(text);
}
