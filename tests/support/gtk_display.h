#pragma once
// GTK's display for tests that show windows in their own process, on the display the suite
// runs under (xvfb-run's). That server resets whenever its last client leaves and refuses
// connections meanwhile, so the opening is tried again until a generous deadline.
#include <gtk/gtk.h>

#include <chrono>
#include <thread>

inline bool OpenGtkDisplay(std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!gtk_init_check(nullptr, nullptr)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}
