/*
 * Starts the record helper while a zero-interval poller runs, keeps the helper alive on a hold
 * pipe and waits for its ready byte, then checks that the poller reports it as new in exactly one
 * poll with its names and a start time, and never again, not even after it ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "platform/process/process_start_poller.h"
#include "platform/process/spawn.h"
#include "tests/support/child_helper.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;

constexpr char kHelper[] = TAMWICK_RECORD_HELPER;

size_t CountPid(const std::vector<platform::ProcessEntry>& entries, int pid) {
  return std::count_if(entries.begin(), entries.end(),
                       [pid](const auto& e) { return e.pid == pid; });
}

TEST(ProcessStartPollerIntegrationTest, AStartedChildIsNewOnceAndEndedOnesAreForgotten) {
  platform::ProcessStartPoller poller(0ms);
  std::vector<platform::ProcessEntry> seen;
  ASSERT_TRUE(poller.Begin(&seen));

  test_support::HoldPipe hold;
  test_support::ReadyPipe ready;
  test_support::ScopedEnvironmentVariable hold_env("TAMWICK_HELPER_HOLD_FD",
                                                   std::to_string(hold.child_fd()));
  test_support::ScopedEnvironmentVariable ready_env("TAMWICK_HELPER_READY_FD",
                                                    std::to_string(ready.child_fd()));
  platform::SpawnRequest request;
  request.program = kHelper;
  auto child = platform::StartProcess(request);
  ASSERT_TRUE(child);
  ready.CloseChildEnd();
  // The ready byte is written by the helper's own code, so its names are readable before the first
  // poll.
  ASSERT_TRUE(ready.Wait(10s));

  ASSERT_TRUE(poller.Next(&seen));
  ASSERT_EQ(CountPid(seen, child->pid()), 1u);
  const auto entry = *std::find_if(seen.begin(), seen.end(),
                                   [&](const auto& e) { return e.pid == child->pid(); });
  EXPECT_EQ(entry.name, "process_record_helper");
  EXPECT_EQ(entry.exe_name, "process_record_helper");
  EXPECT_GT(entry.start_time, 0u);

  // Already known and unchanged, the child is not reported on the next poll.
  ASSERT_TRUE(poller.Next(&seen));
  EXPECT_EQ(CountPid(seen, child->pid()), 0u);

  // Releasing the hold lets the helper's read loop end, so it exits.
  hold.Release();
  ASSERT_TRUE(child->WaitForExit(test_support::Scaled(10s)));
  ASSERT_TRUE(poller.Next(&seen));
  EXPECT_EQ(CountPid(seen, child->pid()), 0u);
}

}  // namespace
