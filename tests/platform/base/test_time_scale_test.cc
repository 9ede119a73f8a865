/*
 * Checks how the time-scale environment variable becomes a factor. Values from the table between 1
 * and 100 are used as given, and a leading space is allowed. Anything below 1, above 100, with
 * trailing text, or not finite reads as 1. ScaleTestBound multiplies a bound by that factor, so 2
 * s with 2.5 becomes 5000 ms.
 */
#include "platform/base/test_time_scale.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/child_helper.h"

namespace {

TEST(TestTimeScaleTest, TheFactorStretchesBoundsAndNonsenseReadsAsOne) {
  struct Case {
    const char* value;
    double factor;
  } cases[] = {
      {"", 1.0},    {"2.5", 2.5}, {"4", 4.0},  {"100", 100.0}, {"0.5", 1.0}, {"0", 1.0},
      {"-3", 1.0},  {"101", 1.0}, {"3x", 1.0}, {"nan", 1.0},   {"inf", 1.0}, {" 2", 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    test_support::ScopedEnvironmentVariable scale("TAMWICK_TEST_TIME_SCALE", c.value);
    EXPECT_EQ(base::TestTimeScale(), c.factor);
    EXPECT_EQ(base::ScaleTestBound(std::chrono::seconds(2)),
              std::chrono::milliseconds(static_cast<long>(2000 * c.factor)));
  }
}

}  // namespace
