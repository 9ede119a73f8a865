#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "client/wow_thread.h"
#include "platform/process/proc_reader.h"
#include "platform/process/spawn.h"
#include "tests/support/child_helper.h"
#include "tests/support/recording_sink.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using platform::ProcessEntry;
using test_support::kWaitBound;
using test_support::Scaled;

constexpr char kHelper[] = TAMWICK_RECORD_HELPER;

// The parent pid of a live process; -1 when it is gone.
int ParentOf(int pid) {
  std::string text;
  if (!platform::ReadSmallFile(("/proc/" + std::to_string(pid) + "/stat").c_str(), &text))
    return -1;
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // ") S <ppid> ..."
  return std::atoi(text.c_str() + close + 4);
}

// The real poller with a short interval, passing on only this test's own
// children, so that nothing else running on the machine can disturb it.
class OwnChildrenSource : public platform::ProcessStartSource {
 public:
  bool Begin(std::vector<ProcessEntry>* baseline) override {
    if (!real_.Begin(baseline)) return false;
    Filter(baseline);
    return true;
  }
  bool Next(std::vector<ProcessEntry>* changed) override {
    if (!real_.Next(changed)) return false;
    Filter(changed);
    std::lock_guard<std::mutex> lock(mutex_);
    ++polls_;
    for (const ProcessEntry& entry : *changed) passed_.push_back(entry);
    cv_.notify_all();
    return true;
  }
  void Stop() override { real_.Stop(); }

  // Waits (bounded) for `count` more polls after this call.
  bool WaitForPolls(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    const size_t target = polls_ + count;
    return cv_.wait_for(lock, Scaled(kWaitBound), [&] { return polls_ >= target; });
  }
  // Waits (bounded) until a poll passed on `pid` under the name `name`.
  bool WaitForName(int pid, const std::string& name) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, Scaled(kWaitBound), [&] {
      for (const ProcessEntry& entry : passed_)
        if (entry.pid == pid && entry.name == name) return true;
      return false;
    });
  }

 private:
  static void Filter(std::vector<ProcessEntry>* entries) {
    std::erase_if(*entries, [](const ProcessEntry& e) { return ParentOf(e.pid) != ::getpid(); });
  }

  platform::ProcessStartPoller real_{20ms};
  std::mutex mutex_;
  std::condition_variable cv_;
  size_t polls_ = 0;
  std::vector<ProcessEntry> passed_;
};

class WowThreadProcTest : public testing::Test {
 protected:
  void TearDown() override {
    if (watcher_) {
      watcher_->Stop();
      watcher_->Release();
    }
  }

  void Watch() {
    auto source = std::make_unique<OwnChildrenSource>();
    source_ = source.get();
    watcher_ = new CWowThread(&sink_, std::move(source));
    watcher_->AddRef();
    // The baseline is taken once the first poll came.
    ASSERT_TRUE(source_->WaitForPolls(1));
  }

  // Starts the record helper under the name `argv0` through a shell that
  // first runs `before_exec` (a shell command) and then replaces itself.
  // The helper holds until `hold` is released.
  std::unique_ptr<platform::ChildProcess> StartAs(const std::string& argv0,
                                                  test_support::HoldPipe& hold,
                                                  test_support::ReadyPipe& ready,
                                                  const std::string& before_exec = ":") {
    test_support::ScopedEnvironmentVariable hold_env("TAMWICK_HELPER_HOLD_FD",
                                                     std::to_string(hold.child_fd()));
    test_support::ScopedEnvironmentVariable ready_env("TAMWICK_HELPER_READY_FD",
                                                      std::to_string(ready.child_fd()));
    test_support::ScopedEnvironmentVariable name_env("TAMWICK_TEST_ARGV0", argv0);
    test_support::ScopedEnvironmentVariable helper_env("TAMWICK_TEST_HELPER", kHelper);
    platform::SpawnRequest request;
    request.program = "/bin/bash";
    request.arguments = {"-c", before_exec +
                                   "; exec -a \"$TAMWICK_TEST_ARGV0\" \"$TAMWICK_TEST_HELPER\""};
    auto child = platform::StartProcess(request);
    ready.CloseChildEnd();
    return child;
  }

  test_support::RecordingSink sink_;
  OwnChildrenSource* source_ = nullptr;
  CWowThread* watcher_ = nullptr;
};

TEST_F(WowThreadProcTest, AStartedGameIsReportedOnceWithItsFlag) {
  Watch();
  test_support::HoldPipe hold32, hold64;
  test_support::ReadyPipe ready32, ready64;
  auto game32 = StartAs("C:\\Games\\World of Warcraft\\_classic_\\Wow.exe", hold32, ready32);
  ASSERT_TRUE(game32);
  ASSERT_TRUE(ready32.Wait(kWaitBound));
  ASSERT_TRUE(sink_.WaitForCalls("OnGameProcessStarted", 1, kWaitBound));

  auto game64 = StartAs("WOW-64.EXE", hold64, ready64);
  ASSERT_TRUE(game64);
  ASSERT_TRUE(ready64.Wait(kWaitBound));
  ASSERT_TRUE(sink_.WaitForCalls("OnGameProcessStarted", 2, kWaitBound));
  // Later polls see both again and report nothing more.
  ASSERT_TRUE(source_->WaitForPolls(3));
  EXPECT_EQ(sink_.GameProcessFlags(), (std::vector<int32_t>{1, 0}));
  hold32.Release();
  hold64.Release();
  EXPECT_TRUE(game32->WaitForExit(Scaled(kWaitBound)));
  EXPECT_TRUE(game64->WaitForExit(Scaled(kWaitBound)));
}

TEST_F(WowThreadProcTest, AGameRunningBeforeTheWatchIsNotReported) {
  test_support::HoldPipe hold;
  test_support::ReadyPipe ready;
  auto game = StartAs("Wow.exe", hold, ready);
  ASSERT_TRUE(game);
  ASSERT_TRUE(ready.Wait(kWaitBound));
  Watch();
  ASSERT_TRUE(source_->WaitForPolls(3));
  EXPECT_TRUE(sink_.GameProcessFlags().empty());
  hold.Release();
  EXPECT_TRUE(game->WaitForExit(Scaled(kWaitBound)));
}

TEST_F(WowThreadProcTest, AShellThatBecomesTheGameIsReportedOnce) {
  Watch();
  test_support::HoldPipe go;
  test_support::HoldPipe hold;
  test_support::ReadyPipe ready;
  // The shell waits for `go` to end before it replaces itself.
  auto game = StartAs("Wow.exe", hold, ready,
                      "read -r -u " + std::to_string(go.child_fd()) + " _ || true");
  ASSERT_TRUE(game);
  ASSERT_TRUE(source_->WaitForName(game->pid(), "bash"));
  go.Release();
  ASSERT_TRUE(ready.Wait(kWaitBound));
  ASSERT_TRUE(sink_.WaitForCalls("OnGameProcessStarted", 1, kWaitBound));
  ASSERT_TRUE(source_->WaitForPolls(3));
  EXPECT_EQ(sink_.GameProcessFlags(), std::vector<int32_t>{1});
  hold.Release();
  EXPECT_TRUE(game->WaitForExit(Scaled(kWaitBound)));
}

}  // namespace
