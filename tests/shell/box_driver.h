#pragma once
// Finds and answers message boxes on a test display with xdotool, as a person would. Every wait
// ends by the test's one deadline (e2e::TimeLeft).
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "harness.h"

namespace box_driver {

// The visible window titled exactly `title` on `display` that belongs to process `owner`, or to
// a child of it when `ownedByChild`, waited for. Empty when none appeared.
std::string WaitForBox(const e2e::Display& display, const std::string& title, pid_t owner,
                       bool ownedByChild);

// Presses `key` on the window until `done` holds (the focus may move away between the steps, so
// the key is pressed again now and then); false when it never did.
template <typename Done>
bool Answer(const e2e::Display& display, const std::string& window, const std::string& key,
            Done done);

void PressKey(const e2e::Display& display, const std::string& window, const std::string& key);

}  // namespace box_driver

template <typename Done>
bool box_driver::Answer(const e2e::Display& display, const std::string& window,
                        const std::string& key, Done done) {
  using namespace std::chrono_literals;
  while (e2e::TimeLeft() > 0ms) {
    PressKey(display, window, key);
    if (e2e::Eventually(done, std::min<std::chrono::milliseconds>(5s, e2e::TimeLeft()))) {
      return true;
    }
  }
  return done();
}
