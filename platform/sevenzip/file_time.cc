#include "platform/sevenzip/file_time.h"

#include <limits>

namespace sevenzip {
namespace {

constexpr uint64_t kTicksPerSecond = 10000000;
constexpr int64_t kSeconds1601To1970 = 11644473600LL;
// The last whole second a FILETIME can hold, counted from 1970.
constexpr int64_t kLastSecond =
    static_cast<int64_t>(std::numeric_limits<uint64_t>::max() / kTicksPerSecond) - 1 -
    kSeconds1601To1970;

}  // namespace

// A FILETIME is an unsigned count, and archives may store any 64-bit value in
// it: the arithmetic stays unsigned until the count fits a signed second.
timespec FileTimeToTimespec(const FILETIME& time) {
  const uint64_t ticks = (static_cast<uint64_t>(time.high) << 32) | time.low;
  timespec out{};
  out.tv_sec = static_cast<time_t>(static_cast<int64_t>(ticks / kTicksPerSecond) -
                                   kSeconds1601To1970);
  out.tv_nsec = static_cast<long>((ticks % kTicksPerSecond) * 100);
  return out;
}

// Times outside what a FILETIME can hold are clamped to its first and last
// second.
FILETIME TimespecToFileTime(const timespec& time) {
  uint64_t ticks = 0;
  if (time.tv_sec > kLastSecond) {
    ticks = static_cast<uint64_t>(kLastSecond + kSeconds1601To1970) * kTicksPerSecond;
  } else if (time.tv_sec >= -kSeconds1601To1970) {
    ticks = static_cast<uint64_t>(time.tv_sec + kSeconds1601To1970) * kTicksPerSecond +
            static_cast<uint64_t>(time.tv_nsec) / 100;
  }
  return FILETIME{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

}  // namespace sevenzip
