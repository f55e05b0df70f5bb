// The C library's signal-installing functions, as the main program's executable defines them
// (see signal_guard.h). Exported from the executable (orv_signal_guard's link options), so that
// shared libraries, also those opened with dlopen later, bind to these.
#include <csignal>
#include <cstring>

#include "platform/crash_signals.h"
#include "platform/signal_guard.h"

namespace {

bool Refused(int signal) {
  return platform::SignalGuardEngaged() && platform::IsCrashSignal(signal);
}

void ReportNoHandler(struct sigaction* previous) {
  if (previous == nullptr) return;
  std::memset(previous, 0, sizeof *previous);
  previous->sa_handler = SIG_DFL;
}

// BSD semantics (glibc's signal()): the handler stays, interrupted calls restart. System V
// semantics: the handler is used once and may interrupt itself.
enum class Semantics { kBsd, kSystemV };

sighandler_t InstallHandler(int signal, sighandler_t handler, Semantics semantics) {
  if (Refused(signal)) return SIG_DFL;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  if (semantics == Semantics::kBsd) {
    sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
  } else {
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
  }
  struct sigaction previous {};
  if (platform::SystemSigaction(signal, &action, &previous) != 0) return SIG_ERR;
  return previous.sa_handler;
}

}  // namespace

extern "C" {

int sigaction(int signal, const struct sigaction* action, struct sigaction* previous) noexcept {
  if (!Refused(signal)) return platform::SystemSigaction(signal, action, previous);
  ReportNoHandler(previous);
  return 0;
}

sighandler_t signal(int signal, sighandler_t handler) noexcept {
  return InstallHandler(signal, handler, Semantics::kBsd);
}
sighandler_t bsd_signal(int signal, sighandler_t handler) noexcept {
  return InstallHandler(signal, handler, Semantics::kBsd);
}
sighandler_t sysv_signal(int signal, sighandler_t handler) noexcept {
  return InstallHandler(signal, handler, Semantics::kSystemV);
}
sighandler_t __sysv_signal(int signal, sighandler_t handler) noexcept {
  return InstallHandler(signal, handler, Semantics::kSystemV);
}

}  // extern "C"
