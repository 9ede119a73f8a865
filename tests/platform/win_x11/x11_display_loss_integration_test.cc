// The display going away under the window layer: the windows' connection
// and the tray's notice it on their own threads, and the program hears of it
// once, on its UI loop, instead of Xlib ending the process.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/base/settings.h"
#include "platform/process/spawn.h"
#include "platform/win/testing.h"
#include "platform/win/tray_host.h"
#include "platform/win/ui_loop.h"
#include "platform/win/win_api.h"
#include "tests/support/child_helper.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb.h"
#include "x11_fixture.h"

namespace {

using namespace std::chrono_literals;

TEST(X11DisplayLossTest, TheLossReachesTheUiLoopOnceAndTheLayerShutsDown) {
  std::string display;
  std::unique_ptr<platform::ChildProcess> xvfb = test_support::StartXvfb(&display);
  if (!xvfb) GTEST_SKIP() << "no Xvfb";
  test_support::ScopedEnvironmentVariable on_it("DISPLAY", display);
  {
    base::ScopedSettingOverride backend("window_backend", "x11");
    ASSERT_TRUE(win::Initialize());
  }
  ASSERT_TRUE(win::GetTrayHost()) << "the tray host's connection is part of the case";
  win::WNDCLASSEXW wc;
  wc.lpfnWndProc = win::DefWindowProcW;
  wc.lpszClassName = L"LossTestWindow";
  ASSERT_NE(win::RegisterClassExW(&wc), 0);
  win::HWND hwnd =
      win::CreateWindowExW(0, L"LossTestWindow", L"loss", win::WS_POPUP | win::WS_VISIBLE, 10, 10,
                           200, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(hwnd);
  int calls = 0;
  bool on_ui_thread = false;
  win::SetDisplayLostHandler([&] {
    ++calls;
    on_ui_thread = win::IsUIThread();
    win::DestroyWindow(hwnd);  // what a close does: the windows go
  });

  ::kill(xvfb->pid(), SIGKILL);
  ASSERT_TRUE(xvfb->WaitForExit(test_support::Scaled(test_support::kStartBound)));
  EXPECT_TRUE(win::testing::RunUntil([&] { return calls > 0; }, 20s));
  // Later calls on the dead connection neither end the process nor report again.
  win::testing::RunUntil([] { return false; }, 300ms);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(on_ui_thread);
  EXPECT_FALSE(win::IsWindow(hwnd));
  win::SetDisplayLostHandler(nullptr);
  win::Shutdown();
  EXPECT_FALSE(win::IsInitialized());
}

}  // namespace
