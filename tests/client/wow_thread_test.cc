/*
 * Tests the game-process watcher in two parts: the pure rule that turns a process entry into a
 * flag, and the watcher thread driven by a scripted process source. FakeSource gives Begin a fixed
 * baseline, then hands over batches the test pushes, one per Next call, blocking until a batch
 * arrives or Stop is called. Watcher holds one reference to the CWowThread built on that source.
 * Each test pushes batches, waits until the source is drained and the recording sink has seen the
 * expected calls, then stops the thread and checks the reported flags.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "client/wow_thread.h"
#include "tests/support/recording_sink.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using platform::ProcessEntry;

// exe and comm default to empty, so a case can give only the name.
ProcessEntry Entry(int pid, uint64_t start, std::string name, std::string exe = "",
                   std::string comm = "") {
  ProcessEntry entry;
  entry.pid = pid;
  entry.start_time = start;
  entry.name = std::move(name);
  entry.exe_name = std::move(exe);
  entry.comm = std::move(comm);
  return entry;
}

// Flag 1 stands for Wow.exe and 0 for Wow-64.exe, matched in any letter case, from the name or,
// when the name is empty, from comm. Suffixed, prefixed, bare, empty and overlong names give
// std::nullopt.
TEST(WowThreadTest, GameProcessNames) {
  const std::string long_name(300, 'w');
  struct Case {
    ProcessEntry entry;
    std::optional<int32_t> flag;
  } cases[] = {
      {Entry(1, 1, "Wow.exe"), 1},
      {Entry(1, 1, "WOW.EXE"), 1},
      {Entry(1, 1, "wow-64.EXE"), 0},
      // argv[0] as Wine shows it: a Windows path, of which the base name counts.
      {Entry(1, 1, "Wow.exe", "wine64-preloader", "Wow.exe"), 1},
      {Entry(1, 1, "", "", "Wow-64.exe"), 0},  // the short name alone
      {Entry(1, 1, "wow.exe.bak"), std::nullopt},
      {Entry(1, 1, "mywow.exe"), std::nullopt},
      {Entry(1, 1, "wow"), std::nullopt},
      {Entry(1, 1, ""), std::nullopt},
      {Entry(1, 1, long_name, long_name), std::nullopt},
      {Entry(1, 1, "wow.exe" + long_name), std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CWowThread::GameProcessFlag(c.entry), c.flag) << c.entry.name << "|" << c.entry.comm;
}

// Hands the watcher the batches a test pushes, one per Next.
class FakeSource : public platform::ProcessStartSource {
 public:
  // readable sets what Begin returns, so a test can model a process table that cannot be read.
  FakeSource(std::vector<ProcessEntry> baseline, bool readable = true)
      : baseline_(std::move(baseline)), readable_(readable) {}

  bool Begin(std::vector<ProcessEntry>* baseline) override {
    *baseline = baseline_;
    return readable_;
  }
  // Counts every call, including the one left waiting once the queue is empty, so next_calls shows
  // whether the watcher polled at all.
  bool Next(std::vector<ProcessEntry>* changed) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++next_calls_;
    cv_.wait(lock, [this] { return stopped_ || !batches_.empty(); });
    // After Stop, Next returns false even with batches still queued, which ends the watcher's
    // loop.
    if (stopped_) return false;
    *changed = std::move(batches_.front());
    batches_.pop_front();
    // Wakes WaitDrained, which waits on the same condition variable for the queue to empty.
    cv_.notify_all();
    return true;
  }
  void Stop() override {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    cv_.notify_all();
  }

  void Push(std::vector<ProcessEntry> batch) {
    std::lock_guard<std::mutex> lock(mutex_);
    batches_.push_back(std::move(batch));
    cv_.notify_all();
  }
  size_t next_calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return next_calls_;
  }
  // Waits (bounded) until the watcher took every pushed batch and asked for
  // the next one.
  bool WaitDrained() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, test_support::Scaled(test_support::kWaitBound),
                        [this] { return batches_.empty(); });
  }

 private:
  const std::vector<ProcessEntry> baseline_;
  const bool readable_;
  std::mutex mutex_;
  std::condition_variable cv_;
  // Pending batches in push order; Next takes them from the front.
  std::deque<std::vector<ProcessEntry>> batches_;
  size_t next_calls_ = 0;
  bool stopped_ = false;
};

// Keeps a raw pointer to the source, which the thread owns after construction, and drops the one
// reference it took when the test ends.
struct Watcher {
  Watcher(test_support::RecordingSink* sink, std::unique_ptr<FakeSource> fake) : source(fake.get()) {
    thread = new CWowThread(sink, std::move(fake));
    thread->AddRef();
  }
  ~Watcher() { thread->Release(); }
  FakeSource* source;
  CWowThread* thread;
};

// The expected flags are 0, 1, 1: pid 7 as WoW-64.exe, pid 8 once it takes the game name, and pid
// 7 again with a new start time.
TEST(WowThreadTest, ReportsEachGameProcessOnceInOrder) {
  test_support::RecordingSink sink;
  // A game of the baseline is never reported, whatever it does later.
  Watcher watcher(&sink, std::make_unique<FakeSource>(std::vector<ProcessEntry>{
                             Entry(5, 50, "Wow.exe"), Entry(6, 60, "bash")}));
  // pid 5 comes back with its baseline start time and counts as the same process.
  watcher.source->Push({Entry(5, 50, "Wow.exe", "", "Wow.exe"), Entry(7, 70, "WoW-64.exe")});
  // One key renamed as Wine starts the game: reported when it gets the name.
  watcher.source->Push({Entry(8, 80, "sh", "dash", "sh")});
  watcher.source->Push({Entry(8, 80, "wine64", "wine64", "wine64")});
  watcher.source->Push({Entry(8, 80, "Wow.exe", "wine64-preloader", "wine64-preload")});
  watcher.source->Push({Entry(8, 80, "Wow.exe", "wine64-preloader", "Wow.exe")});
  // pid 7 used again by a new game process.
  watcher.source->Push({Entry(7, 71, "wow.exe")});
  // Waiting for the drain and then for three reports makes sure every batch was handled before
  // Stop, so the flag list is complete.
  ASSERT_TRUE(watcher.source->WaitDrained());
  ASSERT_TRUE(sink.WaitForCalls("OnGameProcessStarted", 3, 10s));
  watcher.thread->Stop();
  EXPECT_EQ(sink.GameProcessFlags(), (std::vector<int32_t>{0, 1, 1}));
}

// Stop must return within the bound while the thread blocks in Next. A second Stop must be
// harmless, and a batch pushed after Stop must never produce a report.
TEST(WowThreadTest, StopEndsTheWatchAndNothingIsReportedAfterIt) {
  test_support::RecordingSink sink;
  Watcher watcher(&sink, std::make_unique<FakeSource>(std::vector<ProcessEntry>{}));
  const auto started = std::chrono::steady_clock::now();
  watcher.thread->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  watcher.thread->Stop();  // again: nothing more to do
  watcher.source->Push({Entry(9, 90, "Wow.exe")});
  EXPECT_TRUE(sink.GameProcessFlags().empty());
}

// Begin reports the table as unreadable, so the thread ends before its first Next and the pushed
// batch is never taken.
TEST(WowThreadTest, AnUnreadableProcessTableEndsTheThread) {
  test_support::RecordingSink sink;
  Watcher watcher(&sink, std::make_unique<FakeSource>(std::vector<ProcessEntry>{}, false));
  watcher.source->Push({Entry(9, 90, "Wow.exe")});
  // Stop waits for the thread: by then it has ended without one poll.
  watcher.thread->Stop();
  EXPECT_EQ(watcher.source->next_calls(), 0u);
  EXPECT_TRUE(sink.GameProcessFlags().empty());
}

}  // namespace
