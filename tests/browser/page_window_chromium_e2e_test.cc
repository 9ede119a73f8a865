// A page window on headless Chromium (null back end): its first frame with
// the page's transparency, clicks, keys and the wheel injected on the
// window, notices from a worker and the page's title widgets. Skips without
// the browser program.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "browser/tamwick_ui_window.h"
#include "platform/win/frames.h"
#include "platform/win/win_api.h"
#include "tests/browser/bridge_fixture.h"
#include "tests/support/wait.h"

namespace browser_test {
namespace {

constexpr char kWindowPage[] = "qzres://zip/window_test.html";

// Records the page's "test.*" messages.
class RecordingWindow : public CTamwickUIWindow {
 public:
  RecordingWindow() {
    caption_drag_ = true;
    caption_height_ = 30;
    for (const char* name :
         {"test.click", "test.input", "test.scroll", "test.notice", "test.layout"}) {
      RegisterHandler(name, [this, name](CefRefPtr<CefBrowser>, CefProcessId,
                                         CefRefPtr<CefProcessMessage> message) {
        std::lock_guard<std::mutex> lock(mutex_);
        got_.push_back({name, message->GetArgumentList()->Copy()});
      });
    }
  }
  // The arguments of the messages of that name, in order.
  std::vector<CefRefPtr<CefListValue>> Got(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<CefRefPtr<CefListValue>> out;
    for (const auto& [n, args] : got_)
      if (n == name) out.push_back(args);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, CefRefPtr<CefListValue>>> got_;
};

class PageWindowChromiumTest : public BridgeTest {
 protected:
  void SetUp() override {
    if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "/usr/bin/chromium is missing";
    BridgeTest::SetUp();
    const char* argv[] = {"/opt/tamwick/Tamwick-WOW-Classic"};
    CefSettings settings;
    settings.browser_subprocess_path = TAMWICK_SUBPROCESS_PROGRAM;
    initialized_ = CefInitialize(CefMainArgs(1, const_cast<char**>(argv)), settings, app_.get());
    ASSERT_TRUE(initialized_);
  }
  void TearDown() override {
    if (window_ && window_->GetHWND()) win::DestroyWindow(window_->GetHWND());
    if (window_ && window_->client_handler())
      WaitLong([&] { return !window_->client_handler()->GetBrowser(); });
    window_ = nullptr;
    BridgeTest::TearDown();
  }
  bool WaitLong(const std::function<bool()>& done) {
    return win::testing::RunUntil(done, test_support::kWaitBound);
  }
  win::POINT Screen(int x, int y) {
    win::RECT r;
    win::GetWindowRect(window_->GetHWND(), &r);
    return win::POINT{r.left + x, r.top + y};
  }
  void Click(int x, int y) {
    win::testing::MouseDown(win::testing::Button::kLeft, Screen(x, y));
    win::testing::MouseUp(win::testing::Button::kLeft, Screen(x, y));
  }

  base::ScopedSettingOverride chromium_{base::kBrowserEngine, "chromium"};
  base::ScopedSettingOverride timeout_{base::kEngineTimeoutMs,
      test_support::ScaledSettingMs(test_support::kWaitBound)};
  CefRefPtr<RecordingWindow> window_;
};

TEST_F(PageWindowChromiumTest, APageWindowShowsTakesInputAndNotices) {
  window_ = new RecordingWindow();
  ASSERT_TRUE(window_->Create(win::RECT{0, 0, 400, 300}, kWindowPage, nullptr, 0x80030000,
                              0x80000));
  window_->ShowWindow(win::SW_SHOW);
  ASSERT_TRUE(WaitLong([&] { return !window_->Got("test.layout").empty(); }));
  // A frame transparent outside the panel and opaque on it arrives (the very
  // first may come before the page's transparent background took effect).
  ASSERT_TRUE(WaitLong([&] {
    auto f = win::GetWindowFrame(window_->GetHWND());
    return f && f->width == 400 && f->pixels[(150 * 400 + 200) * 4 + 3] == 255 &&
           f->pixels[(5 * 400 + 5) * 4 + 3] == 0;
  }));
  auto frame = win::GetWindowFrame(window_->GetHWND());
  EXPECT_EQ(frame->pixels[(5 * 400 + 5) * 4 + 3], 0);
  const auto png = std::filesystem::path(testing::TempDir()) / "page_window_chromium.png";
  EXPECT_TRUE(win::WriteWindowFramePng(window_->GetHWND(), png));

  auto layout = window_->Got("test.layout")[0];
  const int press_x = layout->GetInt(0), press_y = layout->GetInt(1);
  const int text_x = layout->GetInt(2), text_y = layout->GetInt(3);
  const int box_x = layout->GetInt(4), box_y = layout->GetInt(5);

  // A click, then a double click: detail 1, then 1 and 2.
  Click(press_x, press_y);
  ASSERT_TRUE(WaitLong([&] { return window_->Got("test.click").size() == 1; }));
  EXPECT_EQ(window_->Got("test.click")[0]->GetInt(0), 1);
  window_layer_.clock().Advance(std::chrono::seconds(2));
  Click(press_x, press_y);
  window_layer_.clock().Advance(std::chrono::milliseconds(100));
  Click(press_x, press_y);
  ASSERT_TRUE(WaitLong([&] { return window_->Got("test.click").size() == 3; }));
  EXPECT_EQ(window_->Got("test.click")[2]->GetInt(0), 2);

  // Typing into the input, Latin and Chinese.
  window_layer_.clock().Advance(std::chrono::seconds(2));
  Click(text_x, text_y);
  for (const wchar_t* c : {L"a", L"b", L"c"}) {
    win::testing::KeyDown('A' + (c[0] - L'a'), 0x1E, false, c);
    win::testing::KeyUp('A' + (c[0] - L'a'), 0x1E);
  }
  win::testing::KeyDown(0xE5, 0, false, L"中文");
  win::testing::KeyUp(0xE5);
  ASSERT_TRUE(WaitLong([&] {
    auto inputs = window_->Got("test.input");
    return !inputs.empty() && inputs.back()->GetString(0).ToString() == "abc中文";
  })) << [&] {
    std::string all;
    for (auto& i : window_->Got("test.input")) all += "[" + i->GetString(0).ToString() + "]";
    return all;
  }();

  // The wheel scrolls the box.
  win::testing::MouseMove(Screen(box_x, box_y));
  win::testing::MouseWheel(-120, Screen(box_x, box_y));
  ASSERT_TRUE(WaitLong([&] { return !window_->Got("test.scroll").empty(); }));

  // A notice from a worker arrives unchanged.
  const std::string text = "{\n   \"name\" : \"n\",\n   \"type\" : \"t\",\n   \"val\" : \"值\"\n}\n";
  std::thread worker([&] { window_->SendJsMessage(text); });
  worker.join();
  ASSERT_TRUE(WaitLong([&] { return !window_->Got("test.notice").empty(); }));
  EXPECT_EQ(window_->Got("test.notice")[0]->GetString(0).ToString(), text);

  // The close button is a title widget; the band beside it drags.
  ASSERT_TRUE(WaitLong([&] { return window_->title_widget_rects().size() == 1; }));
  const win::POINT close = Screen(358, 14), band = Screen(200, 14);
  EXPECT_EQ(win::SendMessageW(window_->GetHWND(), win::WM_NCHITTEST, 0,
                              win::MAKELPARAM(close.x, close.y)),
            win::HTCLIENT);
  EXPECT_EQ(win::SendMessageW(window_->GetHWND(), win::WM_NCHITTEST, 0,
                              win::MAKELPARAM(band.x, band.y)),
            win::HTCAPTION);
}

}  // namespace
}  // namespace browser_test
