// Drop-down menu latency: the main window (null window back end) with its own
// page in headless Chromium, through the client tests' harness. The page's
// menu button is clicked (by the page's own script) and the time runs until
// the menu window is shown with its page painted, ten times each
//   - with no menu made ahead: each opening starts a browser for its page;
//   - with the menu made ahead after the splash exit and after each opening.
// Reports median and worst of each. Goal: within 300 ms of the click with
// the menu made ahead, on a quiet machine.
// Not a test: ./dev.sh bench runs it (it skips without the browser program).
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "browser/client_handler.h"
#include "browser/popup_window.h"
#include "platform/win/frames.h"
#include "platform/win/win_api.h"
#include "tests/support/main_window_harness.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 10;

// Whether the window is shown with a painted page: some pixel of its last
// frame is opaque.
bool ShownPainted(CefRefPtr<CPopupWindow> popup) {
  if (!popup || !popup->GetHWND() || !win::IsWindowVisible(popup->GetHWND())) return false;
  auto frame = win::GetWindowFrame(popup->GetHWND());
  if (!frame) return false;
  for (std::size_t i = 3; i < frame->pixels.size(); i += 4)
    if (frame->pixels[i] == 255) return true;
  return false;
}

void Report(const char* what, std::vector<double> ms) {
  if (ms.empty()) {
    std::printf("%-40s no measurement\n", what);
    return;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-40s median %7.1f ms   worst %7.1f ms   (%zu openings)\n", what,
              ms[ms.size() / 2], ms.back(), ms.size());
}

class MenuLatency : public test_support::MainWindowHarness {
 protected:
  MenuLatency() { chromium_subprocess_ = TAMWICK_SUBPROCESS_PROGRAM; }
  void SetUp() override {
    if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "/usr/bin/chromium is missing";
    MainWindowHarness::SetUp();
  }

  // Clicks the menu button in the page and gives the milliseconds until the
  // menu is shown painted; then closes it.
  std::optional<double> OpenOnce() {
    CefRefPtr<CPopupWindow> before = window()->popup_window();
    const auto start = Clock::now();
    EvalInPage("document.getElementById('menu-button').click()");
    CefRefPtr<CPopupWindow> menu;
    const bool shown = WaitFor(
        [&] {
          menu = window()->popup_window();
          return menu && menu != before && ShownPainted(menu);
        },
        20s);
    if (!shown) return std::nullopt;
    const double ms =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    win::PostMessageW(menu->GetHWND(), win::WM_CLOSE, 0, 0);
    const win::HWND hwnd = menu->GetHWND();
    WaitFor([&] { return !win::IsWindow(hwnd); });
    return ms;
  }
};

TEST_F(MenuLatency, FromTheClickToTheShownMenu) {
  window()->ShowWindow(win::SW_SHOW);
  // The page's script has run (its controls answer clicks).
  ASSERT_TRUE(WaitFor([&] { return page_context() != 0 && EvalInPage("!!window.mainPage") == "true"; },
                      20s));

  std::vector<double> cold;
  for (int i = 0; i < kRuns; ++i) {
    if (auto ms = OpenOnce()) cold.push_back(*ms);
  }
  Report("drop-down menu, a browser per opening", cold);

  // The splash exit makes one ahead a moment later (the layer's clock is the
  // harness's own); each opening makes the next.
  ASSERT_TRUE(RunOnUi([&] { window()->ExitSplash(); }));
  std::vector<double> ready;
  for (int i = 0; i < kRuns; ++i) {
    clock().Advance(5s);
    const bool made = WaitFor(
        [&] {
          CefRefPtr<CPopupWindow> next = window()->prepared_drop_menu();
          auto frame = next && next->GetHWND() ? win::GetWindowFrame(next->GetHWND()) : nullptr;
          return frame != nullptr;
        },
        20s);
    if (!made) break;
    if (auto ms = OpenOnce()) ready.push_back(*ms);
  }
  Report("drop-down menu, made ahead", ready);
}

}  // namespace
