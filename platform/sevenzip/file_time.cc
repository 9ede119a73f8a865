#include "platform/sevenzip/file_time.h"

namespace sevenzip {
namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksTo1970 = 116444736000000000LL;

}  // namespace

timespec FileTimeToTimespec(const FILETIME& time) {
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(time.high) << 32) | time.low) - kTicksTo1970;
  int64_t seconds = ticks / kTicksPerSecond;
  int64_t rest = ticks % kTicksPerSecond;
  if (rest < 0) {
    rest += kTicksPerSecond;
    --seconds;
  }
  timespec out{};
  out.tv_sec = static_cast<time_t>(seconds);
  out.tv_nsec = static_cast<long>(rest * 100);
  return out;
}

FILETIME TimespecToFileTime(const timespec& time) {
  const uint64_t ticks = static_cast<uint64_t>(
      static_cast<int64_t>(time.tv_sec) * kTicksPerSecond + time.tv_nsec / 100 + kTicksTo1970);
  return FILETIME{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

}  // namespace sevenzip
