// The calendar time record of the Windows interfaces the system was written
// against (all fields 0 means "no time"), and its conversion from Unix time.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>

struct SYSTEMTIME {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;      // 1 = January
  uint16_t wDayOfWeek = 0;  // 0 = Sunday
  uint16_t wDay = 0;
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;

  friend bool operator==(const SYSTEMTIME&, const SYSTEMTIME&) = default;
};

namespace base {

// The UTC calendar time of `time`; all zero when it cannot be converted.
SYSTEMTIME SystemTimeFromUnixTime(std::time_t time);
// The same in the machine's local time zone (or the test's fixed offset).
SYSTEMTIME LocalSystemTimeFromUnixTime(std::time_t time);

// Seconds since 1970-01-01 00:00 UTC with their fraction: the system clock,
// or the test clock while one is set. Any thread.
double UnixTimeNow();
// Tests: a fixed clock; std::nullopt restores the system clock.
void SetUnixTimeForTesting(std::optional<double> now);
// Tests: local time is UTC plus this fixed offset (a zone without daylight
// saving); std::nullopt restores the machine's zone.
void SetLocalTimeOffsetForTesting(std::optional<std::chrono::seconds> offset);

}  // namespace base
