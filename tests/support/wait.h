// The tests' waits. A test waits for the condition it is about to check,
// never for a time: a bound only ends a wait that is not going to succeed,
// so bounds are generous (a CI machine may run the suite beside three times
// as many busy processes as it has cores). Every bound goes through one
// factor, TAMWICK_TEST_TIME_SCALE (base::TestTimeScale): the helpers here,
// the shared fixtures' waits (child processes' ready pipes, the recording
// sink, the loopback server) and win::testing::RunUntil apply it
// themselves; a test that waits on anything else (an event, a child
// process's end, an engine call) passes its bound through Scaled().
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/base/test_time_scale.h"

namespace test_support {

// One wait for something a test expects: a page's answer, a window, a file.
inline constexpr std::chrono::milliseconds kWaitBound{30000};
// A wait for a whole program, browser or display server to come up or end.
inline constexpr std::chrono::milliseconds kStartBound{60000};

// `bound` times the factor.
inline std::chrono::milliseconds Scaled(std::chrono::milliseconds bound) {
  return base::ScaleTestBound(bound);
}
// The same in milliseconds, for calls that take a bound as a number.
inline int ScaledMs(std::chrono::milliseconds bound) {
  return static_cast<int>(Scaled(bound).count());
}
// The same as a setting's value (the engine's "engine_timeout_ms" in tests).
inline std::string ScaledSettingMs(std::chrono::milliseconds bound) {
  return std::to_string(ScaledMs(bound));
}

// Looks at `done` every few milliseconds until it holds (true) or the scaled
// `bound` has passed (false). Off the window layer's UI thread; on it,
// win::testing::RunUntil runs the loop while it waits.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = kWaitBound);

}  // namespace test_support
