// A second start's request reaching the client's real main window (marked by
// its creation), through the single-instance channel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "client/single_instance.h"
#include "client/tray_icon.h"
#include "platform/win/win_api.h"
#include "tests/support/main_window_harness.h"

namespace {

using namespace std::chrono_literals;
using Answer = client::SingleInstance::Answer;

class SingleInstanceMainWindowTest : public test_support::MainWindowHarness {
 protected:
  Answer Signal() {
    client::SingleInstance second(name_);
    auto answer = std::async(std::launch::async, [&second] {
      return second.SignalRunningInstance(client::SingleInstance::kSignalTimeout);
    });
    EXPECT_TRUE(WaitFor([&] { return answer.wait_for(0ms) == std::future_status::ready; }, 30s));
    return answer.get();
  }

  const std::string name_ = "tamwick-main-window-instance-test-" + std::to_string(::getpid());
};

// The window answers whether it came up: yes while it runs (from the tray it
// shows and becomes active), "no window" once it is closing, and again "no
// window" when it is gone.
TEST_F(SingleInstanceMainWindowTest, AnswersWhetherTheMainWindowCameUp) {
  client::SingleInstance first(name_);
  ASSERT_TRUE(first.Bind());
  ASSERT_TRUE(RunOnUi([w = window()] { w->ExitSplash(); }));
  ASSERT_TRUE(window()->tray_icon());
  ASSERT_TRUE(RunOnUi([h = hwnd()] { client::HideToTray(h); }));
  ASSERT_FALSE(win::IsWindowVisible(hwnd()));
  EXPECT_EQ(Signal(), Answer::kBroughtUp);
  EXPECT_TRUE(win::IsWindowVisible(hwnd()));
  EXPECT_EQ(win::GetForegroundWindow(), hwnd());

  window()->SetClosingFlag(true);
  EXPECT_EQ(Signal(), Answer::kNoWindow);
  window()->SetClosingFlag(false);

  ASSERT_TRUE(CloseMainWindow());
  EXPECT_EQ(Signal(), Answer::kNoWindow);
}

}  // namespace
