/*
 * Starts Xvfb with -displayfd aimed at a pipe and reads the display number it writes there, one
 * byte at a time up to a newline, within the scaled start bound.
 */
#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "platform/process/spawn.h"
#include "tests/support/wait.h"

namespace test_support {

std::unique_ptr<platform::ChildProcess> StartXvfb(std::string* display) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  // pipe2 made both ends close-on-exec; this clears the flag on the write end only, so Xvfb
  // inherits that end but not the read end.
  fcntl(fds[1], F_SETFD, 0);
  platform::SpawnRequest request;
  request.program = "Xvfb";
  request.search_path = true;
  // Xvfb reports the display number it took through -displayfd.
  request.arguments = {"-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                       "-nolisten", "tcp", "-noreset"};
  request.null_standard_streams = true;
  platform::SetInheritedByChildrenForTesting(fds[1], true);
  auto xvfb = platform::StartProcess(request);
  platform::SetInheritedByChildrenForTesting(fds[1], false);
  // The parent's copy of the write end is closed, so read sees end-of-file as soon as Xvfb closes
  // or dies, and the loop does not wait out the bound.
  close(fds[1]);
  std::string number;
  const auto give_up =
      std::chrono::steady_clock::now() + test_support::Scaled(test_support::kStartBound);
  while (xvfb) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char c;
    if (read(fds[0], &c, 1) != 1) break;
    if (c == '\n') break;
    number.push_back(c);
  }
  close(fds[0]);
  // No digits means Xvfb failed or was too slow; it is killed and reaped so that no server
  // outlives the call.
  if (number.empty()) {
    if (xvfb) {
      kill(xvfb->pid(), SIGKILL);
      xvfb->WaitForExit(std::chrono::seconds(5));
    }
    return nullptr;
  }
  *display = ":" + number;
  return xvfb;
}

}  // namespace test_support
