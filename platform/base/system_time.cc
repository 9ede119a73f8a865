/*
 * Turns Unix times into Windows-style SYSTEMTIME fields, in UTC or local time, and reads the
 * current Unix time. Tests can pin the current time, and replace the local zone with a fixed
 * offset, through one mutex-guarded TestClock.
 */
#include "platform/base/system_time.h"

#include <mutex>

namespace base {

namespace {

SYSTEMTIME FromCalendarTime(const std::tm& calendar) {
  // Years outside 1601 to 30827, the range SYSTEMTIME covers, give a value-initialized result with
  // every field zero.
  if (calendar.tm_year + 1900 < 1601 || calendar.tm_year + 1900 > 30827) return {};
  SYSTEMTIME result;
  result.wYear = static_cast<uint16_t>(calendar.tm_year + 1900);
  // tm counts months from 0 and years from 1900, so both are shifted; the day of the week keeps
  // tm's 0 for Sunday.
  result.wMonth = static_cast<uint16_t>(calendar.tm_mon + 1);
  result.wDayOfWeek = static_cast<uint16_t>(calendar.tm_wday);
  result.wDay = static_cast<uint16_t>(calendar.tm_mday);
  result.wHour = static_cast<uint16_t>(calendar.tm_hour);
  result.wMinute = static_cast<uint16_t>(calendar.tm_min);
  result.wSecond = static_cast<uint16_t>(calendar.tm_sec);
  return result;
}

struct TestClock {
  std::mutex mutex;
  std::optional<double> now;
  std::optional<std::chrono::seconds> local_offset;
};

TestClock& Clock() {
  static TestClock clock;
  return clock;
}

}  // namespace

SYSTEMTIME SystemTimeFromUnixTime(std::time_t time) {
  std::tm utc{};
  if (::gmtime_r(&time, &utc) == nullptr) return {};
  return FromCalendarTime(utc);
}

SYSTEMTIME LocalSystemTimeFromUnixTime(std::time_t time) {
  std::optional<std::chrono::seconds> offset;
  {
    std::lock_guard<std::mutex> lock(Clock().mutex);
    offset = Clock().local_offset;
  }
  if (offset) {
    std::tm shifted{};
    // With an offset, local time is the UTC reading of the shifted instant: an offset of 3600 s
    // turns time 0 into hour 1 of the same day.
    const std::time_t moved = time + static_cast<std::time_t>(offset->count());
    if (::gmtime_r(&moved, &shifted) == nullptr) return {};
    return FromCalendarTime(shifted);
  }
  std::tm local{};
  if (::localtime_r(&time, &local) == nullptr) return {};
  return FromCalendarTime(local);
}

double UnixTimeNow() {
  {
    std::lock_guard<std::mutex> lock(Clock().mutex);
    // A pinned time is returned as is and never advances.
    if (Clock().now) return *Clock().now;
  }
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since_epoch).count();
}

void SetUnixTimeForTesting(std::optional<double> now) {
  std::lock_guard<std::mutex> lock(Clock().mutex);
  Clock().now = now;
}

void SetLocalTimeOffsetForTesting(std::optional<std::chrono::seconds> offset) {
  std::lock_guard<std::mutex> lock(Clock().mutex);
  Clock().local_offset = offset;
}

}  // namespace base
