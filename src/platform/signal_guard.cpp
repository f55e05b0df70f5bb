/*
 * One process-wide atomic flag; once EngageSignalGuard sets it, nothing here clears it.
 */
#include "platform/signal_guard.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<bool> g_engaged{false};

}  // namespace

void EngageSignalGuard() { g_engaged.store(true); }

bool SignalGuardEngaged() { return g_engaged.load(); }

}  // namespace platform
