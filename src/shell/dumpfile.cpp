#include "shell/dumpfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "platform/crash_dump.h"
#include "platform/crash_signals.h"
#include "platform/logging.h"
#include "platform/program_folder.h"
#include "platform/self_run.h"
#include "platform/signal_guard.h"
#include "platform/signal_safe_text.h"
#include "platform/write_all.h"
#include "shell/process_name.h"

namespace dumpfile {
namespace {

constexpr char kRecordFile[] = "dumplog";
constexpr char kDumpFolder[] = "/Marovane";
constexpr char kDumpFile[] = "/dumpfile.dmp";
constexpr char16_t kRendererName[] = u"--type=renderer";
constexpr const char* kLogSource = "dumpfile.cpp";
constexpr int kLogLine = 133;

using Text = platform::SignalSafeText<2048>;

bool g_showNotice = false;
// The thread handling a crash; 0 while none does.
std::atomic<long> g_handlingThread{0};

long CurrentThread() { return syscall(SYS_gettid); }

// The thread that set crash handling up: the one that runs the program's loop.
long g_mainThread = 0;

int HoldSignal() { return SIGRTMAX - 2; }

// Holds the main thread while another thread handles a crash: the program must end through the
// crash handling, not by the main thread ending it meanwhile. A stray signal changes nothing.
void HoldWhileCrashing(int) {
  if (g_handlingThread.load() == 0) return;
  for (;;) pause();
}

// Only when nothing else uses the signal: then no thread is held.
void PrepareHold() {
  struct sigaction current {};
  if (platform::SystemSigaction(HoldSignal(), nullptr, &current) != 0 ||
      (current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = HoldWhileCrashing;
  action.sa_flags = SA_RESTART;
  if (platform::SystemSigaction(HoldSignal(), &action, nullptr) == 0)
    g_mainThread = CurrentThread();
}

void HoldMainThread() {
  if (g_mainThread != 0 && CurrentThread() != g_mainThread) {
    syscall(SYS_tgkill, getpid(), g_mainThread, HoldSignal());
  }
}

// processName as UTF-8, without allocating.
void AppendProcessName(Text& text) {
  const std::u16string& name = shell::processName;
  for (size_t i = 0; i < name.size(); ++i) {
    uint32_t c = name[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
        name[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (name[++i] - 0xDC00);
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    char bytes[4];
    int count = 0;
    if (c < 0x80) {
      bytes[count++] = static_cast<char>(c);
    } else if (c < 0x800) {
      bytes[count++] = static_cast<char>(0xC0 | (c >> 6));
      bytes[count++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      bytes[count++] = static_cast<char>(0xE0 | (c >> 12));
      bytes[count++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[count++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      bytes[count++] = static_cast<char>(0xF0 | (c >> 18));
      bytes[count++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      bytes[count++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[count++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    text.Append(std::string_view(bytes, static_cast<size_t>(count)));
  }
}

// "2026-1-5 9:3:7|dump|0|4242|--type=renderer" and CR LF, the record file's line end.
void AppendRecord(unsigned lastError, pid_t pid) {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  Text line;
  line.AppendUnsigned(static_cast<uint64_t>(local.tm_year) + 1900).Append("-");
  line.AppendUnsigned(static_cast<uint64_t>(local.tm_mon) + 1).Append("-");
  line.AppendUnsigned(static_cast<uint64_t>(local.tm_mday)).Append(" ");
  line.AppendUnsigned(static_cast<uint64_t>(local.tm_hour)).Append(":");
  line.AppendUnsigned(static_cast<uint64_t>(local.tm_min)).Append(":");
  line.AppendUnsigned(static_cast<uint64_t>(local.tm_sec)).Append("|dump|");
  line.AppendUnsigned(lastError).Append("|").AppendUnsigned(static_cast<uint64_t>(pid));
  line.Append("|");
  AppendProcessName(line);
  line.Append("\r\n");
  // Another user may have planted a FIFO or a link in a shared current folder: such a record
  // file must neither stop the crash handling nor redirect the write.
  const int fd =
      open(kRecordFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return;
  }
  // One write: records of other processes stay whole.
  platform::WriteAll(fd, line.data(), line.size());
  close(fd);
}

void WriteErrorLine(unsigned lastError, pid_t pid) {
  char prefix[512];
  const size_t length = platform::logging::FormatPrefixInto(
      prefix, sizeof prefix, platform::logging::LOG_ERROR, kLogSource, kLogLine);
  Text line;
  line.Append(std::string_view(prefix, length));
  line.Append("【dumpfile::RecordDumpLog】进程崩溃，");
  AppendProcessName(line);
  line.Append("|进程ID:").AppendUnsigned(static_cast<uint64_t>(pid));
  line.Append(", 异常码：").AppendUnsigned(lastError).Append("\n");
  platform::logging::AppendLineFromSignalHandler(line.data(), line.size());
}

// Claims the crash handling for this thread. A fault of this same thread while it handles one
// ends the process at once; any other thread waits for the handling thread to end it.
void EnterOnce(int signal) {
  long expected = 0;
  const long self = CurrentThread();
  if (g_handlingThread.compare_exchange_strong(expected, self)) return;
  if (expected == self) platform::ReraiseWithDefaultAction(signal);
  for (;;) pause();
}

void PrepareDump() {
  const std::string cache = platform::UserCacheFolder();
  if (!cache.empty() && cache[0] == '/') {
    platform::PrepareCrashDump(cache + kDumpFolder + kDumpFile);
  }
}

}  // namespace

void RecordDumpLog(int lastError) {
  const pid_t pid = getpid();
  const auto error = static_cast<unsigned>(lastError);
  AppendRecord(error, pid);
  WriteErrorLine(error, pid);
}

void TopLevelExceptionFilter(int signal, siginfo_t* info, void* context) {
  const int lastError = errno;
  if (platform::PreviousHandlerTookSignal(signal, info, context)) {
    errno = lastError;
    return;
  }
  EnterOnce(signal);
  HoldMainThread();
  RecordDumpLog(lastError);
  if (g_showNotice && shell::processName.empty()) platform::RunSelfAndWait();
  Text name;
  AppendProcessName(name);
  platform::WriteCrashDump(signal, info, context, name.data());
  platform::ReraiseWithDefaultAction(signal);
}

void DisableSetUnhandledExceptionFilter() { platform::EngageSignalGuard(); }

void InstallWebProcessCrashHandlers() {
  shell::processName = kRendererName;
  detail::InstallHandlers(detail::CrashingProcess::kWebProcess);
}

namespace detail {

void InstallHandlers(CrashingProcess process) {
  tzset();  // loads the time zone now: the handler's local time then reads no file
  PrepareDump();
  // The browser process's main thread runs the window; a web process's engine owns its threads.
  if (process == CrashingProcess::kMainProgram) PrepareHold();
  g_showNotice = process == CrashingProcess::kMainProgram;
  if (g_showNotice) platform::PrepareSelfRun(kCrashNoticeMarker);
  platform::InstallCrashHandlers(&TopLevelExceptionFilter, process == CrashingProcess::kWebProcess);
}

}  // namespace detail
}  // namespace dumpfile
