// A page window on the x11 back end under Xvfb, its page on the scripted
// engine: xdotool drags the caption strip and the real layered window moves
// by the drag; a drag that starts on a title widget is the page's click.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "browser/client_app.h"
#include "browser/client_render_delegate.h"
#include "browser/tamwick_ui_window.h"
#include "platform/base/settings.h"
#include "platform/cef/cef_app.h"
#include "platform/cef/scripted_engine.h"
#include "platform/win/frames.h"
#include "tests/browser/bridge_fixture.h"
#include "tests/browser/test_pack.h"
#include "tests/platform/win_x11/x11_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
  // A page window on the bridge page, shown and painted with an opaque
  // panel (it is on the screen from its first frame on).
  void ShowPaintedWindow() {
    window_ = new DragWindow();
    ASSERT_TRUE(window_->Create(win::RECT{0, 0, 320, 220}, kBridgePage, nullptr, 0x80030000,
                                0x80000));
    ASSERT_TRUE(Run([&] { return Page() && Page()->alive(); }));
    window_->ShowWindow(win::SW_SHOW);
    Page()->Paint(0xFF2D5A8Cu);
    ASSERT_TRUE(Run([&] { return win::GetWindowFrame(window_->GetHWND()) != nullptr; }));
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
  base::ScopedSettingOverride timeout_setting_{
      base::kEngineTimeoutMs, test_support::ScaledSettingMs(test_support::kWaitBound)};
  CefRefPtr<client_app> app_ = new client_app();
  CefRefPtr<DragWindow> window_;
  bool initialized_ = false;
};

TEST_F(PageWindowX11Test, TheStripDragsTheWindowAndATitleWidgetTakesTheClick) {
  // An opaque panel, and a close button at the strip's right end.
  ASSERT_NO_FATAL_FAILURE(ShowPaintedWindow());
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

// The shown window named `title` among the root's children and their
// children (a window manager's frames); 0 when there is none.
unsigned long WindowNamed(Display* d, const std::string& title) {
  unsigned long found = 0;
  std::function<void(::Window, int)> walk = [&](::Window parent, int depth) {
    ::Window root = 0, up = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, parent, &root, &up, &children, &count)) return;
    for (unsigned int i = 0; i < count && !found; ++i) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
      char* name = nullptr;
      if (XFetchName(d, children[i], &name) && name && title == name) found = children[i];
      if (name) XFree(name);
      if (!found && depth < 2) walk(children[i], depth + 1);
    }
    if (children) XFree(children);
  };
  walk(DefaultRootWindow(d), 1);
  return found;
}

// Where the X window is on the screen.
win::RECT ScreenRect(Display* d, unsigned long window) {
  XWindowAttributes a{};
  int x = 0, y = 0;
  ::Window child = 0;
  if (!XGetWindowAttributes(d, window, &a)) return win::RECT{};
  XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return win::RECT{x, y, x + a.width, y + a.height};
}

// Whether `window` is `ancestor` or lies inside it (a toolkit may give the
// keyboard to a child window of its own).
bool Within(Display* d, unsigned long window, unsigned long ancestor) {
  for (int depth = 0; window && depth < 8; ++depth) {
    if (window == ancestor) return true;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, window, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (parent == root) return false;
    window = parent;
  }
  return false;
}

// The desktop's file chooser for a page window, on a desktop without a
// window manager and with one: over the window and in front of it, with the
// keyboard (so Escape closes it), opening at home for a path of another
// system (the screenshot); the window has the keyboard back afterwards.
TEST_F(PageWindowX11Test, TheFileChooserIsADialogOfThePageWindowAndTakesTheKeyboard) {
  if (!x11_test::RunTool("sh", {"-c", "command -v yad"})) GTEST_SKIP() << "no yad";
  constexpr char kTitle[] = "TamwickFileChooserTest";
  test_support::ScopedTempDir home, shots;
  test_support::WriteFile(home.path() / "家目录里的文件.txt", "a");
  // The chooser (a child process) finds its home here for the test's length.
  struct Home {
    explicit Home(const std::string& path) : old(std::getenv("HOME") ? std::getenv("HOME") : "") {
      setenv("HOME", path.c_str(), 1);
    }
    ~Home() { setenv("HOME", old.c_str(), 1); }
    std::string old;
  } scoped_home(home.path().string());
  for (const bool manager : {false, true}) {
    SCOPED_TRACE(manager ? "with a window manager" : "without a window manager");
    std::optional<x11_test::ScopedWindowManager> wm;
    if (manager) {
      wm.emplace();
      if (!wm->ok()) {
        ADD_FAILURE() << "no window manager (openbox) started";
        break;
      }
    }
    ASSERT_NO_FATAL_FAILURE(ShowPaintedWindow());
    ASSERT_TRUE(Run([&] { return XMapped(window_->GetHWND()); }));
    // Without a window manager the window takes the keyboard itself; with
    // one, where the keyboard goes is the manager's choice.
    if (!manager) {
      ASSERT_TRUE(WaitForFocus(window_->GetHWND()));
    }

    std::mutex mutex;
    std::optional<std::string> chosen;
    Page()->Query(client_renderer::kQueryFunction,
                  std::string("OpenFile:") + kTitle + "|C:\\|.txt", false,
                  [&](const std::u16string& text) {
                    std::lock_guard<std::mutex> lock(mutex);
                    chosen = CefString(text).ToString();
                  },
                  [&](int, const std::u16string&) {
                    std::lock_guard<std::mutex> lock(mutex);
                    chosen = "cancelled";
                  });
    unsigned long dialog = 0;
    // A program's start: on a busy machine its first window can take long.
    ASSERT_TRUE(Run([&] { return (dialog = WindowNamed(display_, kTitle)) != 0; },
                    std::chrono::seconds(60)));
    // In front of the window, with the keyboard.
    ::Window owner = 0;
    EXPECT_TRUE(Run([&] {
      return XGetTransientForHint(display_, dialog, &owner) && owner == XOf(window_->GetHWND());
    })) << owner;
    ::Window focus = 0;
    EXPECT_TRUE(Run([&] {
      int revert = 0;
      XGetInputFocus(display_, &focus, &revert);
      return Within(display_, focus, dialog);
    })) << std::hex << focus << " " << dialog;
    // Centred on the window (a window manager's frame may move it a little).
    const int slack = manager ? 40 : 2;
    win::RECT page{}, over{};
    EXPECT_TRUE(Run([&] {
      page = ScreenRect(display_, XOf(window_->GetHWND()));
      over = ScreenRect(display_, dialog);
      return std::abs((over.left + over.right) / 2 - (page.left + page.right) / 2) <= slack &&
             std::abs((over.top + over.bottom) / 2 - (page.top + page.bottom) / 2) <= slack;
    })) << page.left << "," << page.top << " " << page.right << "," << page.bottom << " / "
        << over.left << "," << over.top << " " << over.right << "," << over.bottom;
    const std::string name =
        std::string("file_chooser_over_window") + (manager ? "_wm" : "") + ".png";
    const auto png = shots.path() / name;
    // Kept once the chooser has drawn its folder.
    ASSERT_TRUE(x11_test::SettledScreenshot(png, [] { win::testing::RunPending(); }));
    x11_test::KeepScreenshot(png, name);

    // A key pressed now goes to the chooser: Escape closes it, and the page
    // hears the cancel.
    ASSERT_TRUE(x11_test::Xdo({"key", "Escape"}));
    ASSERT_TRUE(Run(
        [&] {
          std::lock_guard<std::mutex> lock(mutex);
          return chosen.has_value();
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(*chosen, "cancelled");
    if (!manager) {
      EXPECT_TRUE(WaitForFocus(window_->GetHWND()));
    }
    win::DestroyWindow(window_->GetHWND());
    ASSERT_TRUE(Run([&] { return !window_->client_handler()->GetBrowser(); }));
    window_ = nullptr;
  }
}

}  // namespace
}  // namespace browser_test
