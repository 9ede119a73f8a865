/*
 * Checks the conversion of Unix time to SYSTEMTIME in UTC and under a fixed local offset, and the
 * test clock behind UnixTimeNow. Each override is cleared with std::nullopt before the test ends.
 */
#include "platform/base/system_time.h"

#include <gtest/gtest.h>

namespace {

TEST(SystemTimeTest, TestClockAndFixedLocalOffset) {
  // 2026-12-14 12:00:00 UTC, a Monday.
  const std::time_t noon = 1797249600;
  const SYSTEMTIME utc = base::SystemTimeFromUnixTime(noon);
  EXPECT_EQ(utc.wYear, 2026);
  EXPECT_EQ(utc.wMonth, 12);
  EXPECT_EQ(utc.wDay, 14);
  EXPECT_EQ(utc.wDayOfWeek, 1);
  EXPECT_EQ(utc.wHour, 12);

  base::SetLocalTimeOffsetForTesting(std::chrono::hours(13));
  const SYSTEMTIME east = base::LocalSystemTimeFromUnixTime(noon);
  // Plus 13 hours takes 12:00 to 01:00 on the next day, so both the day and the weekday move on by
  // one.
  EXPECT_EQ(east.wDay, 15);
  EXPECT_EQ(east.wDayOfWeek, 2);
  EXPECT_EQ(east.wHour, 1);
  base::SetLocalTimeOffsetForTesting(std::chrono::hours(-11));
  const SYSTEMTIME west = base::LocalSystemTimeFromUnixTime(noon);
  EXPECT_EQ(west.wDay, 14);
  // Minus 11 hours takes 12:00 to 01:00 on the same day.
  EXPECT_EQ(west.wHour, 1);
  base::SetLocalTimeOffsetForTesting(std::nullopt);

  base::SetUnixTimeForTesting(1234.5);
  EXPECT_EQ(base::UnixTimeNow(), 1234.5);
  base::SetUnixTimeForTesting(std::nullopt);
  EXPECT_GT(base::UnixTimeNow(), 1.7e9);
}

}  // namespace
