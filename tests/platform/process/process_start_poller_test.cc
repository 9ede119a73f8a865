#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/process/proc_reader.h"
#include "platform/process/process_start_poller.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using platform::ProcessEntry;

ProcessEntry Entry(int pid, uint64_t start, std::string name, std::string exe,
                   std::string comm) {
  ProcessEntry entry;
  entry.pid = pid;
  entry.start_time = start;
  entry.name = std::move(name);
  entry.exe_name = std::move(exe);
  entry.comm = std::move(comm);
  return entry;
}

std::vector<int> Pids(const std::vector<ProcessEntry>& entries) {
  std::vector<int> pids;
  for (const ProcessEntry& entry : entries) pids.push_back(entry.pid);
  return pids;
}

TEST(ProcStatTest, ReadsNameStateAndStartTimeAfterTheLastParenthesis) {
  // The name may hold ") " itself; field 5 is the process group, 9 the
  // flags, 14 and 15 the processor time, 22 the start time.
  const std::string fields = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654 20 21";
  auto stat = platform::ParseProcStat("42 (a) b (c)" + fields);
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->comm, "a) b (c");
  EXPECT_EQ(stat->state, 'S');
  EXPECT_EQ(stat->group, 2);
  EXPECT_FALSE(stat->kernel_thread);
  EXPECT_EQ(stat->cpu_time, 23u);
  EXPECT_EQ(stat->start_time, 987654u);
  // A kernel thread's flags (kthreadd's, PF_KTHREAD among them).
  auto kthread = platform::ParseProcStat(
      "2 (kthreadd) S 0 0 0 0 -1 2129984 0 0 0 0 0 0 0 0 20 0 1 0 5 0 0");
  ASSERT_TRUE(kthread);
  EXPECT_TRUE(kthread->kernel_thread);

  EXPECT_FALSE(platform::ParseProcStat("42 (cut) S 1 2 3"));
  EXPECT_FALSE(platform::ParseProcStat("42 no parenthesis"));
  EXPECT_FALSE(platform::ParseProcStat("42 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 9x"));
}

TEST(ProcStatTest, TheProcessListCarriesTheStartTime) {
  std::string text;
  ASSERT_TRUE(platform::ReadSmallFile("/proc/self/stat", &text));
  const auto own = platform::ParseProcStat(text);
  ASSERT_TRUE(own);
  const auto entries = platform::ListProcesses();
  const auto self = std::find_if(entries.begin(), entries.end(),
                                 [](const auto& e) { return e.pid == ::getpid(); });
  ASSERT_NE(self, entries.end());
  EXPECT_EQ(self->start_time, own->start_time);
  EXPECT_GT(self->start_time, 0u);
}

TEST(ProcessSnapshotTrackerTest, ReportsNewKeysAndChangedNamesOnly) {
  platform::ProcessSnapshotTracker tracker;
  tracker.Reset({Entry(10, 100, "init", "systemd", "systemd"),
                 Entry(20, 200, "Wow.exe", "wine64-preloader", "Wow.exe")});

  // Nothing changed: nothing reported; the baseline's game is never new.
  EXPECT_TRUE(tracker.Update({Entry(10, 100, "init", "systemd", "systemd"),
                              Entry(20, 200, "Wow.exe", "wine64-preloader", "Wow.exe")})
                  .empty());

  // A new pid, and pid 10 used again by a later process.
  auto changed = tracker.Update({Entry(10, 900, "init", "systemd", "systemd"),
                                 Entry(20, 200, "Wow.exe", "wine64-preloader", "Wow.exe"),
                                 Entry(30, 300, "bash", "bash", "bash")});
  EXPECT_EQ(Pids(changed), (std::vector<int>{10, 30}));

  // One key renamed step by step as a game starts under Wine: every step is
  // a change, and the last names are the ones reported.
  const ProcessEntry steps[] = {Entry(30, 300, "sh", "dash", "sh"),
                                Entry(30, 300, "wine64", "wine64", "wine64"),
                                Entry(30, 300, "Wow.exe", "wine64-preloader", "Wow.exe")};
  for (const ProcessEntry& step : steps) {
    changed = tracker.Update({Entry(10, 900, "init", "systemd", "systemd"),
                              Entry(20, 200, "Wow.exe", "wine64-preloader", "Wow.exe"), step});
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].name, step.name);
  }
  // Ended processes are forgotten.
  EXPECT_TRUE(tracker.Update({Entry(10, 900, "init", "systemd", "systemd")}).empty());
  EXPECT_EQ(tracker.size(), 1u);
  EXPECT_EQ(tracker.Find(20, 200), nullptr);
}

TEST(ProcessStartPollerTest, StopWakesAWaitingNextAtOnce) {
  platform::ProcessStartPoller poller(std::chrono::hours(1));
  std::vector<ProcessEntry> baseline;
  ASSERT_TRUE(poller.Begin(&baseline));
  EXPECT_FALSE(baseline.empty());
  const auto started = std::chrono::steady_clock::now();
  std::thread stopper([&] { poller.Stop(); });
  std::vector<ProcessEntry> changed;
  EXPECT_FALSE(poller.Next(&changed));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_FALSE(poller.Next(&changed));
}

TEST(ProcessStartPollerTest, AnUnreadableTableCannotBegin) {
  test_support::ScopedTempDir dir;
  platform::ProcessStartPoller poller(0ms, dir.path() / "missing");
  std::vector<ProcessEntry> baseline;
  EXPECT_FALSE(poller.Begin(&baseline));
}

// A process read in the middle of its exec has its new name in stat but no
// arguments yet: its names are read again on the next poll, though its
// stat name did not change since, and it is reported then.
TEST(ProcessStartPollerTest, AProcessReadMidExecIsReadAgain) {
  test_support::ScopedTempDir proc;
  const std::filesystem::path folder = proc.path() / "4321";
  std::filesystem::create_directories(folder);
  auto write = [&](const std::string& file, const std::string& text) {
    test_support::WriteFile(folder / file, text);
  };
  platform::ProcessStartPoller poller(0ms, proc.path());
  ASSERT_TRUE(poller.Begin(nullptr));
  write("stat", "4321 (process_record_) S 1 4321 4321 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 777 0 0");
  write("cmdline", "");
  std::vector<ProcessEntry> changed;
  ASSERT_TRUE(poller.Next(&changed));
  ASSERT_EQ(Pids(changed), std::vector<int>{4321});
  EXPECT_EQ(changed[0].name, "");

  write("cmdline", std::string("Wow.exe\0", 8));
  ASSERT_TRUE(poller.Next(&changed));
  ASSERT_EQ(Pids(changed), std::vector<int>{4321});
  EXPECT_EQ(changed[0].name, "Wow.exe");
  // Once it has a name, the same stat name keeps it without a new read.
  ASSERT_TRUE(poller.Next(&changed));
  EXPECT_TRUE(changed.empty());
}

// A kernel thread has no names, ever: they are not read again at every poll.
TEST(ProcessStartPollerTest, AKernelThreadIsNotReadAgain) {
  test_support::ScopedTempDir proc;
  const std::filesystem::path folder = proc.path() / "2";
  test_support::WriteFile(folder / "stat",
                          "2 (kthreadd) S 0 0 0 0 -1 2129984 0 0 0 0 0 0 0 0 20 0 1 0 5 0 0");
  test_support::WriteFile(folder / "cmdline", "");
  platform::ProcessStartPoller poller(0ms, proc.path());
  std::vector<ProcessEntry> baseline;
  ASSERT_TRUE(poller.Begin(&baseline));
  ASSERT_EQ(Pids(baseline), std::vector<int>{2});
  // Were it read again, this made-up name would show as a change.
  test_support::WriteFile(folder / "cmdline", std::string("Wow.exe\0", 8));
  std::vector<ProcessEntry> changed;
  ASSERT_TRUE(poller.Next(&changed));
  EXPECT_TRUE(changed.empty());
}

}  // namespace
