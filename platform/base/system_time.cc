#include "platform/base/system_time.h"

namespace base {

namespace {

SYSTEMTIME FromCalendarTime(const std::tm& calendar) {
  if (calendar.tm_year + 1900 < 1601 || calendar.tm_year + 1900 > 30827) return {};
  SYSTEMTIME result;
  result.wYear = static_cast<uint16_t>(calendar.tm_year + 1900);
  result.wMonth = static_cast<uint16_t>(calendar.tm_mon + 1);
  result.wDayOfWeek = static_cast<uint16_t>(calendar.tm_wday);
  result.wDay = static_cast<uint16_t>(calendar.tm_mday);
  result.wHour = static_cast<uint16_t>(calendar.tm_hour);
  result.wMinute = static_cast<uint16_t>(calendar.tm_min);
  result.wSecond = static_cast<uint16_t>(calendar.tm_sec);
  return result;
}

}  // namespace

SYSTEMTIME SystemTimeFromUnixTime(std::time_t time) {
  std::tm utc{};
  if (::gmtime_r(&time, &utc) == nullptr) return {};
  return FromCalendarTime(utc);
}

SYSTEMTIME LocalSystemTimeFromUnixTime(std::time_t time) {
  std::tm local{};
  if (::localtime_r(&time, &local) == nullptr) return {};
  return FromCalendarTime(local);
}

}  // namespace base
