// An X server of a test's (or a benchmark's) own, for runs without a display.
#pragma once

#include <memory>
#include <string>

namespace platform {
class ChildProcess;
}

namespace test_support {

// An Xvfb of its own on a free display number (set in `display`, e.g.
// ":8"); null when none starts within a bound.
std::unique_ptr<platform::ChildProcess> StartXvfb(std::string* display);

}  // namespace test_support
