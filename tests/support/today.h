#pragma once
// Today's local date as the daily log names it ("2025-3-5"), made with strftime, independently
// of the code under test.
#include <ctime>
#include <string>

inline std::string TodayAsLogDate() {
  const time_t now = time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  const std::string padded(text, strftime(text, sizeof text, "%Y-%m-%d", &local));
  std::string date;
  for (size_t i = 0; i < padded.size(); ++i) {
    const bool leadingZero = padded[i] == '0' && i > 0 && padded[i - 1] == '-';
    if (!leadingZero) date += padded[i];
  }
  return date;
}
