/*
 * Writes a text crash dump from inside a signal handler. PrepareCrashDump runs first, outside any
 * handler: it copies the path and its folder into fixed buffers and calls backtrace once. After
 * that, WriteCrashDump only reads those buffers, builds each section in SignalSafeText buffers
 * held on the stack, and writes with plain system calls. It creates the folder, opens, locks and
 * empties the file, then appends the header, registers, backtrace and memory map in that order.
 */
#include "platform/crash_dump.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/signal_safe_text.h"
#include "platform/write_all.h"

namespace platform {
namespace {

// These are fixed arrays rather than strings, so the handler reads them without allocating. An
// empty g_path means dumps are off.
char g_path[PATH_MAX];
char g_folder[PATH_MAX];

constexpr int kMaxFrames = 128;

template <size_t N>
void WriteText(int fd, const SignalSafeText<N>& text) {
  WriteAll(fd, text.data(), text.size());
}

void WriteHeader(int fd, int signal, const siginfo_t* info, const char* processName) {
  SignalSafeText<1024> text;
  text.Append("crash dump\nsignal: ").AppendUnsigned(static_cast<uint64_t>(signal));
  text.Append(" (").Append(sigabbrev_np(signal) ? sigabbrev_np(signal) : "?").Append(")\n");
  if (info != nullptr) {
    text.Append("code: ");
    // AppendUnsigned writes no sign, so a negative code is written as '-' followed by its
    // magnitude.
    if (info->si_code < 0) text.Append("-");
    text.AppendUnsigned(static_cast<uint64_t>(info->si_code < 0 ? -info->si_code : info->si_code));
    text.Append("\naddress: ").AppendHex(reinterpret_cast<uintptr_t>(info->si_addr));
    text.Append("\nsender: ").AppendUnsigned(static_cast<uint64_t>(info->si_pid));
  }
  text.Append("\nprocess: ").AppendUnsigned(static_cast<uint64_t>(getpid()));
  text.Append("\nthread: ").AppendUnsigned(static_cast<uint64_t>(syscall(SYS_gettid)));
  text.Append("\nprocess name: ").Append(processName ? processName : "").Append("\n");
  WriteText(fd, text);
}

void WriteRegisters(int fd, const void* context) {
  SignalSafeText<2048> text;
  text.Append("registers:\n");
#if defined(__x86_64__)
  // The names follow the order of the gregs indexes, from REG_R8 to REG_CR2.
  static constexpr const char* kNames[NGREG] = {
      "r8",  "r9",     "r10",    "r11", "r12",    "r13",     "r14", "r15",
      "rdi", "rsi",    "rbp",    "rbx", "rdx",    "rax",     "rcx", "rsp",
      "rip", "eflags", "csgsfs", "err", "trapno", "oldmask", "cr2"};
  if (context != nullptr) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    for (int i = 0; i < NGREG; ++i) {
      text.Append(kNames[i]).Append(" ");
      text.AppendHex(static_cast<uint64_t>(uc->uc_mcontext.gregs[i])).Append("\n");
    }
  }
#elif defined(__aarch64__)
  if (context != nullptr) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    // The loop covers x0 to x30; sp and pc follow, since ucontext keeps them apart.
    for (int i = 0; i < 31; ++i) {
      text.Append("x").AppendUnsigned(static_cast<uint64_t>(i)).Append(" ");
      text.AppendHex(uc->uc_mcontext.regs[i]).Append("\n");
    }
    text.Append("sp ").AppendHex(uc->uc_mcontext.sp).Append("\npc ");
    text.AppendHex(uc->uc_mcontext.pc).Append("\n");
  }
#else
  (void)context;
#endif
  WriteText(fd, text);
}

void WriteBacktrace(int fd) {
  WriteAll(fd, "backtrace:\n", 11);
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  // backtrace_symbols_fd writes straight to the descriptor instead of allocating the strings that
  // backtrace_symbols returns.
  backtrace_symbols_fd(frames, count, fd);
}

void WriteMemoryMap(int fd) {
  WriteAll(fd, "memory map:\n", 12);
  const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps < 0) return;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(maps, buffer, sizeof buffer);
    // Interrupted reads are retried. End of file or any other error ends the copy, keeping what
    // was already written.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    WriteAll(fd, buffer, static_cast<size_t>(n));
  }
  close(maps);
}

// mkdir -p, private.
void MakeFolders(const char* folder) {
  char partial[PATH_MAX];
  size_t length = 0;
  for (const char* c = folder; *c != '\0' && length + 1 < sizeof partial; ++c) {
    // Each '/' after the first character closes a prefix, and that prefix is created. For /a/b/c
    // the calls are /a, /a/b and then /a/b/c. Folders that already exist make mkdir fail, and that
    // failure is ignored.
    if (*c == '/' && length > 0) {
      partial[length] = '\0';
      mkdir(partial, 0700);
    }
    partial[length++] = *c;
  }
  partial[length] = '\0';
  mkdir(partial, 0700);
}

bool CopyInto(char* target, const std::string& text) {
  if (text.size() >= PATH_MAX) return false;
  std::memcpy(target, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

void PrepareCrashDump(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || !CopyInto(g_folder, path.substr(0, slash)) ||
      !CopyInto(g_path, path)) {
    // A path without a '/' or too long for the buffers turns dumps off.
    g_path[0] = '\0';
  }
  // The first backtrace() loads the unwinder (dlopen, malloc): never in a handler.
  void* frames[4];
  backtrace(frames, 4);
}

bool WriteCrashDump(int signal, const siginfo_t* info, const void* context,
                    const char* processName) {
  if (g_path[0] == '\0') return false;
  MakeFolders(g_folder);
  // There is no O_TRUNC here: the file is emptied only once the lock below is held. O_NOFOLLOW
  // refuses a symbolic link as the last component.
  const int fd = open(g_path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // One writer at a time: another process's dump in progress is left whole.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  if (ftruncate(fd, 0) != 0) {
    close(fd);
    return false;
  }
  WriteHeader(fd, signal, info, processName);
  WriteRegisters(fd, context);
  WriteBacktrace(fd);
  WriteMemoryMap(fd);
  WriteAll(fd, "end of dump\n", 12);
  close(fd);
  return true;
}

}  // namespace platform
