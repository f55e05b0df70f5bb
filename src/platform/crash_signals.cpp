#include "platform/crash_signals.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>

// glibc's own name of sigaction(); an executable may interpose the public name.
extern "C" int __sigaction(  // NOLINT(bugprone-reserved-identifier): glibc's, on purpose
    int signal, const struct sigaction* action, struct sigaction* previous);

namespace platform {
namespace {

constexpr size_t kAlternateStackSize = size_t{256} * 1024;

CrashHandler g_handler = nullptr;
struct sigaction g_previous[_NSIG];
bool g_keepPrevious = false;

// The last fault handed on per thread: a handler that returns without repairing anything makes
// the same fault come straight back.
std::atomic<long> g_lastFaultThread{0};
std::atomic<uintptr_t> g_lastFaultAddress{0};
std::atomic<uintptr_t> g_lastFaultInstruction{0};

void InstallAlternateStack() {
  void* memory = mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAlternateStackSize;
  if (sigaltstack(&stack, nullptr) != 0) munmap(memory, kAlternateStackSize);
}

uintptr_t InstructionPointer(void* context) {
  if (context == nullptr) return 0;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

bool IsHandler(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO)
             ? action.sa_sigaction != nullptr
             : action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

void CallAction(const struct sigaction& action, int signal, siginfo_t* info, void* context) {
  if (action.sa_flags & SA_SIGINFO) {
    action.sa_sigaction(signal, info, context);
  } else {
    action.sa_handler(signal);
  }
}

bool StillOurs(int signal) {
  struct sigaction current {};
  if (SystemSigaction(signal, nullptr, &current) != 0) return false;
  return (current.sa_flags & SA_SIGINFO) && current.sa_sigaction == g_handler;
}

// True when this thread's previous handed-on fault was the same one; remembers this one.
bool SameFaultAgain(siginfo_t* info, void* context) {
  const long thread = syscall(SYS_gettid);
  const auto address = reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr);
  const uintptr_t instruction = InstructionPointer(context);
  const bool again = g_lastFaultThread.load() == thread && g_lastFaultAddress.load() == address &&
                     g_lastFaultInstruction.load() == instruction;
  g_lastFaultThread.store(thread);
  g_lastFaultAddress.store(address);
  g_lastFaultInstruction.store(instruction);
  return again;
}

}  // namespace

bool IsCrashSignal(int signal) {
  return std::find(std::begin(kCrashSignals), std::end(kCrashSignals), signal) !=
         std::end(kCrashSignals);
}

int SystemSigaction(int signal, const struct sigaction* action, struct sigaction* previous) {
  return __sigaction(signal, action, previous);
}

void InstallCrashHandlers(CrashHandler handler, bool keepPrevious) {
  InstallAlternateStack();
  g_handler = handler;
  g_keepPrevious = keepPrevious;
  struct sigaction action {};
  action.sa_sigaction = handler;
  // The mask stays empty: a fault inside the handler must reach it again, to end the process.
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int signal : kCrashSignals) {
    struct sigaction previous {};
    SystemSigaction(signal, &action, &previous);
    if (keepPrevious && previous.sa_sigaction != handler) g_previous[signal] = previous;
  }
}

bool PreviousHandlerTookSignal(int signal, siginfo_t* info, void* context) {
  if (!g_keepPrevious || signal <= 0 || signal >= _NSIG) return false;
  const struct sigaction previous = g_previous[signal];
  if (!IsHandler(previous)) return false;
  CallAction(previous, signal, info, context);
  if (!StillOurs(signal)) return false;
  const bool sentSignal = info == nullptr || info->si_code <= 0;
  if (sentSignal) return false;
  return !SameFaultAgain(info, context);
}

void ReraiseWithDefaultAction(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  SystemSigaction(signal, &action, nullptr);
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, signal);
  pthread_sigmask(SIG_UNBLOCK, &mask, nullptr);
  raise(signal);
  // A signal whose default action does not end the process (SIGTRAP under a debugger that let
  // it pass) still must not return into the faulting code.
  _exit(128 + signal);
}

}  // namespace platform
