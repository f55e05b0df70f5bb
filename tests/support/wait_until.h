#pragma once
// Polling for a condition another thread brings about, with a generous deadline in place of a
// fixed wait.
#include <chrono>
#include <thread>

// Waits until `done` holds; false after `timeout`.
template <typename Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
