/*
 * Polls the condition every 5 milliseconds until it holds or the scaled bound passes, then checks
 * it once more at the deadline.
 */
#include "tests/support/wait.h"

#include <thread>

namespace test_support {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto give_up = std::chrono::steady_clock::now() + Scaled(bound);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= give_up) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace test_support
