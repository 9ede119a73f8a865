/*
 * Reads the test time factor from the environment on each call and multiplies millisecond bounds
 * by it, truncating toward zero.
 */
#include "platform/base/test_time_scale.h"

#include <cstdlib>
#include <string>

namespace base {

double TestTimeScale() {
  const char* text = std::getenv("TAMWICK_TEST_TIME_SCALE");
  if (!text || !*text) return 1.0;
  char* end = nullptr;
  const double factor = std::strtod(text, &end);
  // Trailing text, NaN or a value outside 1..100 all fall back to 1.
  if (*end != '\0' || !(factor >= 1.0 && factor <= 100.0)) return 1.0;
  return factor;
}

std::chrono::milliseconds ScaleTestBound(std::chrono::milliseconds bound) {
  return std::chrono::milliseconds(
      static_cast<std::chrono::milliseconds::rep>(static_cast<double>(bound.count()) * TestTimeScale()));
}

}  // namespace base
