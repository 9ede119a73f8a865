// The main window's life cycle, notices, page messages and sink on the
// scripted engine and the null back end, through the main window harness.
#include "client/wow_main_window.h"

#include <gtest/gtest.h>

#include "browser/splash_window.h"
#include "platform/base/utf.h"
#include "platform/win/win_api.h"
#include "tests/support/main_window_harness.h"

namespace client_test {
namespace {

using test_support::PageMessage;
using test_support::PageValue;

class MainWindowTest : public test_support::MainWindowHarness {};

TEST_F(MainWindowTest, CreatedHiddenAndCentredWithMarkerSplashAndBootReport) {
  win::RECT r{};
  ASSERT_TRUE(win::GetWindowRect(hwnd(), &r));
  EXPECT_EQ(r.right - r.left, 1210);
  EXPECT_EQ(r.bottom - r.top, 732);
  EXPECT_EQ(r.left, (1920 - 1210) / 2);
  EXPECT_EQ(r.top, (1040 - 732) / 2);
  EXPECT_FALSE(win::IsWindowVisible(hwnd()));
  EXPECT_EQ(win::GetPropW(hwnd(), CWowMainWindow::kInstanceMarker),
            reinterpret_cast<win::HANDLE>(hwnd()));
  CefRefPtr<CSplashWindow> splash = window()->splash_window();
  ASSERT_TRUE(splash);
  ASSERT_TRUE(splash->GetHWND());
  EXPECT_TRUE(win::IsWindowVisible(splash->GetHWND()));
  ASSERT_TRUE(DrainFileThread());
  ASSERT_TRUE(WaitFor([&] { return server().Requests().size() >= 1; }));
  EXPECT_EQ(server().Requests()[0].target,
            std::string("/api/boot?game=wowk3&open=1&mac=") + kMacText);
}

TEST_F(MainWindowTest, NoticesAndTypedMessagesReachTheMainPage) {
  window()->SetUpdateProgress(37);
  Json::Value notice;
  ASSERT_TRUE(WaitForNotice("update_SetUpdateProgress", &notice));
  EXPECT_EQ(notice["type"].asString(), "update");
  EXPECT_TRUE(notice["val"].isInt());
  EXPECT_EQ(notice["val"].asInt(), 37);

  window()->PushProgress(L"插件", 10, 20, 0, 2);
  PageMessage progress;
  ASSERT_TRUE(WaitForMessage("qz.action.onSetProgress", &progress));
  ASSERT_EQ(progress.args.size(), 5u);
  EXPECT_EQ(progress.args[0].type, PageValue::Type::kString);
  EXPECT_EQ(base::UTF16ToUTF8(progress.args[0].s), "插件");
  for (size_t i = 1; i < 5; ++i) EXPECT_EQ(progress.args[i].type, PageValue::Type::kInt) << i;
  EXPECT_EQ(progress.args[1].i, 10);
  EXPECT_EQ(progress.args[4].i, 2);
}

}  // namespace
}  // namespace client_test
