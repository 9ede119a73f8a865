// A page window on the x11 back end under Xvfb, its page on the scripted
// engine: xdotool drags the caption strip and the real layered window moves
// by the drag; a drag that starts on a title widget is the page's click.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "browser/client_app.h"
#include "browser/tamwick_ui_window.h"
#include "platform/base/settings.h"
#include "platform/cef/cef_app.h"
#include "platform/cef/scripted_engine.h"
#include "platform/win/frames.h"
#include "tests/browser/bridge_fixture.h"
#include "tests/browser/test_pack.h"
#include "tests/platform/win_x11/x11_fixture.h"
#include "tests/support/temp_dir.h"

namespace browser_test {
namespace {

using cef_layer::PageValue;

class DragWindow : public CTamwickUIWindow {
 public:
  DragWindow() {
    caption_drag_ = true;
    caption_height_ = 35;
    min_track_width_ = max_track_width_ = 320;
    min_track_height_ = max_track_height_ = 220;
  }
  win::LRESULT OnWindowMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam,
                               bool& handled) override {
    if (message == win::WM_ENTERSIZEMOVE) ++drags_started;
    if (message == win::WM_EXITSIZEMOVE) ++drags_ended;
    return CTamwickUIWindow::OnWindowMessage(message, wParam, lParam, handled);
  }
  int drags_started = 0;
  int drags_ended = 0;
};

class PageWindowX11Test : public x11_test::X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!x11_test::RunTool("xdotool", {"version"})) GTEST_SKIP() << "no xdotool";
    ASSERT_TRUE(pack_.ok()) << pack_.error();
    cef_layer::ScriptedEngine::ClearPages();
    const char* argv[] = {"/opt/tamwick/Tamwick-WOW-Classic"};
    CefMainArgs args(1, const_cast<char**>(argv));
    CefSettings settings;
    settings.no_sandbox = true;
    initialized_ = CefInitialize(args, settings, app_.get());
    ASSERT_TRUE(initialized_);
  }
  void TearDown() override {
    if (window_ && window_->GetHWND()) win::DestroyWindow(window_->GetHWND());
    window_ = nullptr;
    if (initialized_) CefShutdown();
    cef_layer::ScriptedEngine::ClearPages();
    X11Test::TearDown();
  }
  std::shared_ptr<cef_layer::ScriptedDocument> Page() {
    auto browser = window_->client_handler()->GetBrowser();
    auto* engine = cef_layer::ScriptedEngine::Current();
    return browser && engine ? engine->Document(browser->GetIdentifier()) : nullptr;
  }
  bool WindowAt(int left, int top) {
    return Run([&] {
      win::RECT r, g = XGeometry(window_->GetHWND());
      win::GetWindowRect(window_->GetHWND(), &r);
      return r.left == left && r.top == top && g.left == left && g.top == top;
    });
  }

  TestPack pack_;
  base::ScopedSettingOverride engine_setting_{base::kBrowserEngine, "scripted"};
  base::ScopedSettingOverride timeout_setting_{base::kEngineTimeoutMs, "3000"};
  CefRefPtr<client_app> app_ = new client_app();
  CefRefPtr<DragWindow> window_;
  bool initialized_ = false;
};

TEST_F(PageWindowX11Test, TheStripDragsTheWindowAndATitleWidgetTakesTheClick) {
  window_ = new DragWindow();
  ASSERT_TRUE(window_->Create(win::RECT{0, 0, 320, 220}, kBridgePage, nullptr, 0x80030000,
                              0x80000));
  ASSERT_TRUE(Run([&] { return Page() && Page()->alive(); }));
  window_->ShowWindow(win::SW_SHOW);
  // An opaque panel, and a close button at the strip's right end. The window
  // is on the screen (and has the focus) from its first frame on.
  Page()->Paint(0xFF2D5A8Cu);
  ASSERT_TRUE(Run([&] { return win::GetWindowFrame(window_->GetHWND()) != nullptr; }));
  ASSERT_TRUE(WaitForFocus(window_->GetHWND()));
  Page()->CallNative(client_app::kExtensionName, "sendMessage",
                     {PageValue::String("qz.action.reg_title_widget_rc"),
                      PageValue::Array({PageValue::Array({PageValue::Array(
                          {PageValue::Int(280), PageValue::Int(5), PageValue::Int(30),
                           PageValue::Int(25)})})})});
  ASSERT_TRUE(Run([&] { return window_->title_widget_rects().size() == 1; }));

  win::RECT start;
  win::GetWindowRect(window_->GetHWND(), &start);
  const auto at = [](long v) { return std::to_string(v); };
  ASSERT_TRUE(x11_test::Xdo({"mousemove", at(start.left + 100), at(start.top + 10), "mousedown", "1"}));
  ASSERT_TRUE(Run([&] { return window_->drags_started == 1; }));
  ASSERT_TRUE(x11_test::Xdo({"mousemove", at(start.left + 160), at(start.top + 50)}));
  EXPECT_TRUE(WindowAt(start.left + 60, start.top + 40));
  ASSERT_TRUE(x11_test::Xdo({"mousemove", at(start.left + 170), at(start.top + 60), "mouseup", "1"}));
  EXPECT_TRUE(WindowAt(start.left + 70, start.top + 50));
  ASSERT_TRUE(Run([&] { return window_->drags_ended == 1; }));

  test_support::ScopedTempDir shots;
  const auto png = shots.path() / "page_window_dragged.png";
  ASSERT_TRUE(x11_test::Screenshot(png));
  x11_test::KeepScreenshot(png, "page_window_dragged.png");

  // From the title widget: the page gets the press, the window stays.
  win::RECT moved;
  win::GetWindowRect(window_->GetHWND(), &moved);
  ASSERT_TRUE(x11_test::Xdo({"mousemove", at(moved.left + 290), at(moved.top + 10), "mousedown", "1",
                   "mousemove", at(moved.left + 250), at(moved.top + 80), "mouseup", "1"}));
  ASSERT_TRUE(Run([&] {
    int clicks = 0;
    for (const auto& in : Page()->ReceivedInput())
      if (in.kind == cef_layer::InputRecord::Kind::kMouse &&
          in.mouse.kind == cef_layer::MouseInput::Kind::kClick)
        ++clicks;
    return clicks == 2;
  }));
  EXPECT_TRUE(WindowAt(moved.left, moved.top));
  EXPECT_EQ(window_->drags_started, 1);
}

}  // namespace
}  // namespace browser_test
