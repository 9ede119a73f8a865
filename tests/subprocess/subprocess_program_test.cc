/*
 * Runs the subprocess program with several argument lists and checks the exit status of each.
 * RunProgram starts the program with its standard streams nulled, waits a scaled ten seconds and
 * reduces every outcome to an exit code. An expected status of -1 appears in no case, so a start
 * failure, a timeout or a signal death fails the test.
 */
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/cef/cef_app.h"
#include "platform/process/spawn.h"
#include "tests/support/wait.h"

namespace {

// The program's exit status for `arguments`; -1 when it did not end in time.
int RunProgram(std::vector<std::string> arguments) {
  platform::SpawnRequest request;
  request.program = TAMWICK_SUBPROCESS_PROGRAM;
  request.arguments = std::move(arguments);
  request.null_standard_streams = true;
  auto child = platform::StartProcess(request);
  // A failed start and a timeout both give -1.
  if (!child || !child->WaitForExit(test_support::Scaled(std::chrono::seconds(10)))) return -1;
  int status = child->wait_status();
  // A child killed by a signal has no exit status, so it also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SubprocessProgramTest, RunsOnlyRolesOfItsOwnLayer) {
  // This hash matches the program's own layer, while the "0000" case uses a hash that does not
  // match and is expected to exit 0.
  const std::string hash = std::string("--api-hash=") + cef_api_hash(0);
  struct Case {
    std::vector<std::string> arguments;
    int status;
  } cases[] = {
      {{}, 255},                                          // by hand: no role
      {{"--type=qz-engine", "--api-hash=0000"}, 0},       // another layer
      {{"--type=renderer", hash}, 1},                     // a role it does not have
      {{"--type=qz-engine", hash, "--engine-path=/nonexistent/chromium"}, 1},
      {{"--type=qz-engine", hash, "--engine-path=/bin/true", "--", "ignored"}, 0},
  };
  for (const auto& c : cases) {
    // Each failure is labelled with the last argument of its case, or "(none)" when the case has
    // no arguments.
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.back());
    EXPECT_EQ(RunProgram(c.arguments), c.status);
  }
}

}  // namespace
