#pragma once
// Stream-style logging into one file that every process of the program appends to.
//
//   LOG(INFO) << "【OrvCore::OnTaskAction】" << text;
//
// A line is "[MMDD/HHMMSS:SEVERITY:file.cpp(123)] message\n" in local time; control characters
// in the message are escaped, so one statement is always one line. Each line reaches
// the file with one write() on a descriptor opened with O_APPEND, so lines of concurrent
// processes never overlap. A statement keeps errno unchanged. FATAL ends the process with a
// breakpoint trap after its line is written. Thread-safe.
#include <sstream>
#include <string>
#include <string_view>

namespace platform::logging {

// TRACE is below the program's usual minimum (INFO): per-request lines, written when asked for.
enum Severity : int { LOG_TRACE = -1, LOG_INFO = 0, LOG_WARNING = 1, LOG_ERROR = 2, LOG_FATAL = 3 };

struct Settings {
  std::string file;                        // the log file; its folder is never created
  std::string fallbackFile = "debug.log";  // used when `file` cannot be opened
};

// Sets the destination and opens it (a failure is silent; lines wait for a later open).
void Initialize(const Settings& settings);
// Closes the file; a later line opens it again.
void CloseLogFile();
void SetMinSeverity(int severity);
int MinSeverity();
// Path of the file lines currently go to, empty when none is open.
std::string CurrentLogFile();

// The line prefix without the message, for `severity` written from `file`:`line` now.
std::string FormatPrefix(int severity, std::string_view file, int line);

// `text` with every control character written as an escape ("\n", "\r", "\t", "\x1b"), so a
// logged value can never start a line of its own. Other bytes pass unchanged.
std::string EscapeControls(std::string_view text);

// For a crash handler, which can neither allocate nor take the log's lock: the prefix built into
// `buffer` (cut to `size` - 1 bytes, NUL-terminated; gives its length), and a whole line appended
// to the file the log writes to (false when no file was ever open). Async-signal-safe once the
// time zone is loaded (any log line or tzset() loads it).
size_t FormatPrefixInto(char* buffer, size_t size, int severity, const char* file, int line);
bool AppendLineFromSignalHandler(const char* line, size_t size);

class LogMessage {
 public:
  LogMessage(const char* file, int line, int severity);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  std::ostream& stream() { return stream_; }

 private:
  int severity_;
  int savedErrno_;
  size_t prefixSize_;
  std::ostringstream stream_;
};

// Lets the LOG macro be an expression of type void in both branches of ?:.
struct LogVoidify {
  void operator&(std::ostream&) {}
};

}  // namespace platform::logging

// Wide (UTF-16) pieces go into the line as UTF-8.
std::ostream& operator<<(std::ostream& out, const std::u16string& text);
std::ostream& operator<<(std::ostream& out, const char16_t* text);

#define ORV_LOG_SEVERITY_TRACE ::platform::logging::LOG_TRACE
#define ORV_LOG_SEVERITY_INFO ::platform::logging::LOG_INFO
#define ORV_LOG_SEVERITY_WARNING ::platform::logging::LOG_WARNING
#define ORV_LOG_SEVERITY_ERROR ::platform::logging::LOG_ERROR
#define ORV_LOG_SEVERITY_FATAL ::platform::logging::LOG_FATAL

// Writes a line at a numeric severity (plugins log with 0..3) from a given source position.
#define LOG_FROM(file, line, severity)            \
  (severity) < ::platform::logging::MinSeverity() \
      ? (void)0                                   \
      : ::platform::logging::LogVoidify() &       \
            ::platform::logging::LogMessage((file), (line), (severity)).stream()

// Writes a line at a numeric severity from this statement's position.
#define LOG_AT(severity) LOG_FROM(__FILE__, __LINE__, (severity))

#define LOG(severity) LOG_AT(ORV_LOG_SEVERITY_##severity)

// Writes a line from a fixed source position. Some lines of the program log are known by their
// position (tools that split the shared daily file look for the banners there), so they keep it
// wherever the code moves.
#define LOG_AT_POSITION(source, line, severity) \
  LOG_FROM((source), (line), ORV_LOG_SEVERITY_##severity)
