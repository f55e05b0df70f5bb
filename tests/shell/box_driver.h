#pragma once
// Finds and answers message boxes on the test display with xdotool, as a person would.
#include <sys/types.h>

#include <string>
#include <vector>

namespace box_driver {

// Visible windows titled exactly `title` that belong to process `owner`, or to a child of it
// when `ownedByChild`; polls up to 30 seconds. Empty when none appeared.
std::string WaitForBox(const std::string& title, pid_t owner, bool ownedByChild);

// Presses `key` on the window until `done` holds (the focus may move away between the steps);
// false when it never did.
template <typename Done>
bool Answer(const std::string& window, const std::string& key, Done done);

void PressKey(const std::string& window, const std::string& key);

}  // namespace box_driver

#include "start_folder.h"

template <typename Done>
bool box_driver::Answer(const std::string& window, const std::string& key, Done done) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    PressKey(window, key);
    for (int poll = 0; poll < 50 && !done(); ++poll) {
      struct timespec pause {
        0, 100 * 1000 * 1000
      };
      nanosleep(&pause, nullptr);
    }
    if (done()) return true;
  }
  return false;
}
