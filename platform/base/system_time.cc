#include "platform/base/system_time.h"

namespace base {

SYSTEMTIME SystemTimeFromUnixTime(std::time_t time) {
  std::tm utc{};
  if (::gmtime_r(&time, &utc) == nullptr || utc.tm_year + 1900 < 1601 ||
      utc.tm_year + 1900 > 30827) {
    return {};
  }
  SYSTEMTIME result;
  result.wYear = static_cast<uint16_t>(utc.tm_year + 1900);
  result.wMonth = static_cast<uint16_t>(utc.tm_mon + 1);
  result.wDayOfWeek = static_cast<uint16_t>(utc.tm_wday);
  result.wDay = static_cast<uint16_t>(utc.tm_mday);
  result.wHour = static_cast<uint16_t>(utc.tm_hour);
  result.wMinute = static_cast<uint16_t>(utc.tm_min);
  result.wSecond = static_cast<uint16_t>(utc.tm_sec);
  return result;
}

}  // namespace base
