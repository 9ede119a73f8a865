// How much longer than their written bound the tests' waits may take: the
// environment variable TAMWICK_TEST_TIME_SCALE, a number from 1 to 100
// (default 1; anything else reads as 1). A wait for what a test expects ends
// as soon as it holds, so stretching its bound costs nothing on a fast
// machine; the factor is for machines and builds (sanitizers) slower than
// the bounds assume. Only test code reads it: the programs never do.
#pragma once

#include <chrono>

namespace base {

double TestTimeScale();
// `bound` times TestTimeScale().
std::chrono::milliseconds ScaleTestBound(std::chrono::milliseconds bound);

}  // namespace base
