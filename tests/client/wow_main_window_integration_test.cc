// The main window's life cycle, notices, page messages, tray, menus and sink
// on the scripted engine and the null back end, through the main window
// harness.
#include "client/wow_main_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "addons/role_bind.h"
#include "browser/client_handler.h"
#include "browser/popup_window.h"
#include "browser/splash_window.h"
#include "client/program_icon.h"
#include "client/tray_icon.h"
#include "client/wow_config_manager.h"
#include "platform/base/edition.h"
#include "platform/base/json_compat.h"
#include "platform/base/paths.h"
#include "platform/base/program_files.h"
#include "platform/base/utf.h"
#include "platform/win/frames.h"
#include "platform/win/win_api.h"
#include "tests/support/main_window_harness.h"

namespace client_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::PageMessage;
using test_support::PageValue;

// Counts the WM_TIMERs of each id that reach the window.
class TimerCountingWindow : public CWowMainWindow {
 public:
  // Counts by wParam before anything else runs, then always hands the message to the base class,
  // so counting never changes how the window behaves. Ids other than the two tray timers are
  // counted nowhere.
  win::LRESULT OnWindowMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam,
                               bool& handled) override {
    if (message == win::WM_TIMER) {
      if (wParam == client::CTrayIcon::kClickTimer) ++click_timers;
      if (wParam == client::CTrayIcon::kAnimationTimer) ++animation_timers;
    }
    return CWowMainWindow::OnWindowMessage(message, wParam, lParam, handled);
  }
  // Atomic so the test body can read a count while the window's message handling increments it.
  std::atomic<int> click_timers{0};
  std::atomic<int> animation_timers{0};
};

// Main window harness whose created window is the timer-counting subclass, plus small helpers for
// the layer clock, tray clicks and window rectangles.
class MainWindowTest : public test_support::MainWindowHarness {
 protected:
  // The harness builds its window through this hook, so timers_ and the harness share the one
  // object; timers_ keeps the subclass type so tests read the counters without a cast.
  CefRefPtr<CWowMainWindow> MakeMainWindow() override {
    timers_ = new TimerCountingWindow();
    return timers_;
  }
  // Drops the fixture's reference first, so the harness's own teardown is not left with an extra
  // holder of the window.
  void TearDown() override {
    timers_ = nullptr;
    test_support::MainWindowHarness::TearDown();
  }
  // Moves the layer's clock on and runs what became due.
  void Advance(std::chrono::milliseconds by) {
    clock().Advance(by);
    win::testing::RunPending();
  }
  // Returns whether the tray host delivered the message to the icon with kIconId.
  bool TrayClick(win::UINT mouse_message) {
    return tray_host()->Click(client::CTrayIcon::kIconId, mouse_message);
  }
  win::RECT Rect(win::HWND w) {
    // Zero-initialised, so a failed GetWindowRect yields an empty rectangle rather than garbage.
    win::RECT r{};
    win::GetWindowRect(w, &r);
    return r;
  }

  CefRefPtr<TimerCountingWindow> timers_;
};

// The splash page paints, so that its window has a picture.
class PaintedSplashTest : public MainWindowTest {
 protected:
  // Creation is deferred so SetUp can register the splash page first; a window created in the
  // harness's SetUp would load the splash before the painting page existed.
  PaintedSplashTest() { create_on_setup_ = false; }
  void SetUp() override {
    MainWindowTest::SetUp();
    cef_layer::ScriptedEngine::RegisterPage(
        "qzres:///zip/splash.html",
        [](cef_layer::ScriptedDocument& page) { page.Paint(0xFF204060u); });
    // Created only after registration, so the splash loads the page that paints.
    ASSERT_TRUE(CreateMainWindow());
  }
};

TEST_F(PaintedSplashTest, CreatedHiddenAndCentredWithMarkerSplashAndBootReport) {
  // Expected geometry is 1210 x 732 centred in the 1920 x 1040 work area: left = (1920 - 1210) / 2
  // = 355, top = (1040 - 732) / 2 = 154.
  const win::RECT r = Rect(hwnd());
  EXPECT_EQ(r.right - r.left, 1210);
  EXPECT_EQ(r.bottom - r.top, 732);
  EXPECT_EQ(r.left, (1920 - 1210) / 2);
  EXPECT_EQ(r.top, (1040 - 732) / 2);
  EXPECT_FALSE(win::IsWindowVisible(hwnd()));
  // The instance marker property holds the window's own handle.
  EXPECT_EQ(win::GetPropW(hwnd(), CWowMainWindow::kInstanceMarker),
            reinterpret_cast<win::HANDLE>(hwnd()));
  CefRefPtr<CSplashWindow> splash = window()->splash_window();
  ASSERT_TRUE(splash);
  ASSERT_TRUE(splash->GetHWND());
  EXPECT_TRUE(win::IsWindowVisible(splash->GetHWND()));
  // The boot report goes out through the file thread, so that thread is drained before waiting for
  // the server to see it; a start reports open=1 with the MAC text.
  ASSERT_TRUE(DrainFileThread());
  ASSERT_TRUE(WaitFor([&] { return server().Requests().size() >= 1; }));
  EXPECT_EQ(server().Requests()[0].target,
            std::string("/api/boot?game=wowk3&open=1&mac=") + kMacText);

  // Pictures of both windows, the main one shown.
  window()->ShowWindow(win::SW_SHOW);
  // A frame exists only once the window has painted, so the PNG is written after waiting for it.
  ASSERT_TRUE(WaitFor([&] { return win::GetWindowFrame(hwnd()) != nullptr; }));
  EXPECT_FALSE(WritePng(hwnd(), "main_window.png").empty());
  ASSERT_TRUE(WaitFor([&] { return win::GetWindowFrame(splash->GetHWND()) != nullptr; }));
  EXPECT_FALSE(WritePng(splash->GetHWND(), "splash_window.png").empty());
}

// ---- Notices ----

struct SenderCase {
  // Both the notice's "name" member and the SCOPED_TRACE label.
  const char* name;
  const char* type;
  // Calls the sender under test on the window.
  std::function<void(CWowMainWindow*)> send;
  // Expected "val"; its Json type is compared as well as its value.
  Json::Value val;
};

TEST_F(MainWindowTest, EverySenderBuildsItsNotice) {
  const SenderCase cases[] = {
      {"exitalert_window", "exitalert", [](CWowMainWindow* w) { w->NotifyExitAlertWindow(true); },
       Json::Value(true)},
      {"config_window", "config", [](CWowMainWindow* w) { w->NotifyConfigWindow(false); },
       Json::Value(false)},
      {"login_window", "login", [](CWowMainWindow* w) { w->NotifyLoginWindow(true); },
       Json::Value(true)},
      {"base_addon_exit", "base_addon", [](CWowMainWindow* w) { w->NotifyBaseAddonExit(false); },
       Json::Value(false)},
      {"update_SetUpdateProgress", "update", [](CWowMainWindow* w) { w->SetUpdateProgress(37); },
       Json::Value(37)},
      {"update_SetUpdateNotes", "update",
       [](CWowMainWindow* w) { w->SetUpdateNotes(L"修复了若干问题\n\"ok\""); },
       Json::Value("修复了若干问题\n\"ok\"")},
      {"changelog_window", "changelog", [](CWowMainWindow* w) { w->NotifyChangelogWindow(true); },
       Json::Value(true)},
      {"font_window", "font", [](CWowMainWindow* w) { w->NotifyFontWindow(false); },
       Json::Value(false)},
      {"feedback_window", "feedback", [](CWowMainWindow* w) { w->NotifyFeedbackWindow(true); },
       Json::Value(true)},
  };
  // Cases run in array order, so notice_texts() fills in the same order, which the indexed check
  // below relies on.
  for (const SenderCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.send(window().get());
    Json::Value notice;
    ASSERT_TRUE(WaitForNotice(c.name, &notice));
    // getMemberNames lists keys sorted, so this proves the notice carries exactly these three
    // members and nothing else.
    EXPECT_EQ(notice.getMemberNames(), (std::vector<std::string>{"name", "type", "val"}));
    EXPECT_EQ(notice["type"].asString(), c.type);
    EXPECT_EQ(notice["val"].type(), c.val.type());
    EXPECT_EQ(notice["val"], c.val);
  }
  // The styled text itself: members ordered by name, three-space indents.
  EXPECT_EQ(notice_texts()[4],
            "{\n   \"name\" : \"update_SetUpdateProgress\",\n   \"type\" : \"update\",\n"
            "   \"val\" : 37\n}\n");
  // An empty role list still yields a "roles" member, written as an empty array.
  window()->NotifyBindRoles({});
  ASSERT_TRUE(WaitForNotice("RoleBind_NotifyBindRoles"));
  EXPECT_EQ(notice_texts().back(),
            "{\n   \"name\" : \"RoleBind_NotifyBindRoles\",\n   \"roles\" : [],\n"
            "   \"type\" : \"RoleBind\"\n}\n");
}

TEST_F(MainWindowTest, BoundCharactersGoOutInOrderWithEveryMember) {
  // The first character sets every member, the second only four; the second's empty Class shows
  // that unset text members still go out, as "".
  BindCharacterInfo first;
  first.Region = L"CN";
  first.Realm = L"阿拉希盆地";
  first.Name = L"影子";
  first.Gender = 3;
  first.Faction = L"1";
  first.Class = L"MAGE";
  first.Race = L"Human";
  first.Guild = L"";
  first.Level = 60;
  first.VCode = L"abc";
  BindCharacterInfo second;
  second.Region = L"US";
  second.Realm = L"Stormrage";
  second.Name = L"Tom";
  second.Level = 12;
  window()->NotifyBindRoles({first, second});
  Json::Value notice;
  ASSERT_TRUE(WaitForNotice("RoleBind_NotifyBindRoles", &notice));
  EXPECT_EQ(notice["type"].asString(), "RoleBind");
  const Json::Value& roles = notice["roles"];
  ASSERT_TRUE(roles.isArray());
  ASSERT_EQ(roles.size(), 2u);
  // Every member appears, in sorted key order, even the empty Guild.
  EXPECT_EQ(roles[0].getMemberNames(),
            (std::vector<std::string>{"Class", "Faction", "Gender", "Guild", "Level", "Name",
                                      "Race", "Realm", "Region", "VCode"}));
  EXPECT_EQ(roles[0]["Realm"].asString(), "阿拉希盆地");
  EXPECT_EQ(roles[0]["Name"].asString(), "影子");
  // Gender and Level must arrive as JSON integers, not as text.
  EXPECT_TRUE(roles[0]["Gender"].isInt());
  EXPECT_EQ(roles[0]["Gender"].asInt(), 3);
  EXPECT_EQ(roles[0]["Faction"].asString(), "1");
  EXPECT_EQ(roles[0]["Guild"].asString(), "");
  EXPECT_TRUE(roles[0]["Level"].isInt());
  EXPECT_EQ(roles[0]["Level"].asInt(), 60);
  EXPECT_EQ(roles[1]["Name"].asString(), "Tom");
  EXPECT_EQ(roles[1]["Class"].asString(), "");
  EXPECT_EQ(roles[1]["Level"].asInt(), 12);
}

TEST_F(MainWindowTest, PageMessagesCarryTypedArgumentsAndNeedABrowser) {
  // PushProgress sends one string followed by four ints, in argument order.
  window()->PushProgress(L"插件", 10, 20, 0, 2);
  PageMessage progress;
  ASSERT_TRUE(WaitForMessage("qz.action.onSetProgress", &progress));
  ASSERT_EQ(progress.args.size(), 5u);
  EXPECT_EQ(progress.args[0].type, PageValue::Type::kString);
  EXPECT_EQ(base::UTF16ToUTF8(progress.args[0].s), "插件");
  for (size_t i = 1; i < 5; ++i) EXPECT_EQ(progress.args[i].type, PageValue::Type::kInt) << i;
  EXPECT_EQ(progress.args[1].i, 10);
  EXPECT_EQ(progress.args[2].i, 20);
  EXPECT_EQ(progress.args[3].i, 0);
  EXPECT_EQ(progress.args[4].i, 2);

  // Any list: nested values are copied, the caller's list stays its own.
  Listen("t.args");
  CefRefPtr<CefListValue> args = CefListValue::Create();
  args->SetBool(0, true);
  args->SetDouble(1, 2.5);
  CefRefPtr<CefListValue> inner = CefListValue::Create();
  inner->SetString(0, "x");
  args->SetList(2, inner);
  args->SetNull(3);
  window()->SendPageMessageArgs("t.args", args);
  // Changing the caller's list after sending must not reach the page: the message still carries
  // true at index 0.
  args->SetInt(0, 9);
  PageMessage got;
  ASSERT_TRUE(WaitForMessage("t.args", &got));
  ASSERT_EQ(got.args.size(), 4u);
  EXPECT_EQ(got.args[0], PageValue::Bool(true));
  EXPECT_EQ(got.args[1], PageValue::Double(2.5));
  EXPECT_EQ(got.args[2], PageValue::Array({PageValue::String("x")}));
  EXPECT_EQ(got.args[3].type, PageValue::Type::kNull);

  // The sink's one-text form, through the forwarder.
  Listen("t.text");
  // The forwarder's one-text form becomes a single string argument.
  MainWindowSinkForwarder::Get()->SendPageMessage("t.text", CefString("文字"));
  ASSERT_TRUE(WaitForMessage("t.text", &got));
  ASSERT_EQ(got.args.size(), 1u);
  EXPECT_EQ(base::UTF16ToUTF8(got.args[0].s), "文字");

  // A null list sends no arguments.
  Listen("t.none");
  // A null list is accepted and gives a message with no arguments.
  window()->SendPageMessageArgs("t.none", nullptr);
  ASSERT_TRUE(WaitForMessage("t.none", &got));
  EXPECT_TRUE(got.args.empty());
}

TEST_F(MainWindowTest, UpdateProgressIsAPercentageOfTheTotal) {
  const struct {
    int32_t done, total;
    // A negative value means the case only bounds the result to the 0..100 range.
    int expected;  // -1: anything from 0 to 100
  } cases[] = {{3, 7, 42}, {7, 7, 100}, {0, 0, 0}, {5, 0, 0}, {0, 7, 0}, {-1, 7, -1},
               {1, -1, 0}, {2147483647, 2147483647, 100}};
  // Every case yields a notice with the same name, so index picks the nth of them.
  size_t index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.done) + "/" + std::to_string(c.total));
    // Called as the update code would call it, with raw counts.
    window()->OnUpdateProgress(c.done, c.total);
    Json::Value notice;
    ASSERT_TRUE(WaitForNotice("update_SetUpdateProgress", &notice, index++));
    ASSERT_TRUE(notice["val"].isInt());
    if (c.expected >= 0) {
      EXPECT_EQ(notice["val"].asInt(), c.expected);
    } else {
      EXPECT_GE(notice["val"].asInt(), 0);
      EXPECT_LE(notice["val"].asInt(), 100);
    }
  }
}

// ---- Second start, tray ----

TEST_F(MainWindowTest, ASecondStartBringsTheWindowUpUntilClose) {
  // The tray icon is created on the UI thread, as the window expects.
  ASSERT_TRUE(RunOnUi([&] { window()->CreateTrayIcon(); }));
  win::COPYDATASTRUCT bring_up;
  bring_up.dwData = CWowMainWindow::kBringUpCode;
  win::COPYDATASTRUCT other;
  // Any code other than kBringUpCode must be ignored.
  other.dwData = 0x803;

  // Another code or no data: nothing.
  EXPECT_FALSE(window()->OnCopyData(0, reinterpret_cast<win::LPARAM>(&other)));
  // A null COPYDATASTRUCT pointer must also be refused without a crash.
  EXPECT_FALSE(window()->OnCopyData(0, 0));
  EXPECT_FALSE(win::IsWindowVisible(hwnd()));

  // Hidden: shown and active, through the window message too.
  win::SendMessageW(hwnd(), win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&bring_up));
  EXPECT_TRUE(win::IsWindowVisible(hwnd()));
  EXPECT_EQ(win::GetActiveWindow(), hwnd());

  // Minimised: restored.
  win::ShowWindow(hwnd(), win::SW_MINIMIZE);
  ASSERT_TRUE(win::IsIconic(hwnd()));
  // Returns true when it brings the window up.
  EXPECT_TRUE(window()->OnCopyData(0, reinterpret_cast<win::LPARAM>(&bring_up)));
  EXPECT_FALSE(win::IsIconic(hwnd()));

  // Closing: refused.
  window()->SetClosingFlag(true);
  EXPECT_FALSE(window()->OnCopyData(0, reinterpret_cast<win::LPARAM>(&bring_up)));
  window()->SetClosingFlag(false);
  EXPECT_TRUE(window()->OnCopyData(0, reinterpret_cast<win::LPARAM>(&bring_up)));
  ASSERT_TRUE(CloseMainWindow());
  EXPECT_FALSE(window()->OnCopyData(0, reinterpret_cast<win::LPARAM>(&bring_up)));
}

TEST_F(MainWindowTest, TheTrayIconShowsTheProgramIconAndItsClicksArrive) {
  ASSERT_TRUE(RunOnUi([&] { window()->CreateTrayIcon(); }));
  // A second call must not add the icon again; exactly one NIM_ADD is checked below.
  ASSERT_TRUE(RunOnUi([&] { window()->CreateTrayIcon(); }));  // once only
  win::NOTIFYICONDATAW icon;
  ASSERT_TRUE(tray_host()->GetIcon(client::CTrayIcon::kIconId, &icon));
  EXPECT_EQ(icon.hWnd, hwnd());
  EXPECT_EQ(icon.uCallbackMessage, 0x801u);
  EXPECT_EQ(std::wstring(icon.szTip), client::kTrayTitle);
  EXPECT_EQ(std::wstring(icon.szInfoTitle), client::kTrayTitle);
  EXPECT_EQ(std::wstring(icon.szInfo), L"");
  // The same handle that LoadProgramIcon returns, so tray and program share one icon.
  EXPECT_EQ(icon.hIcon, client::LoadProgramIcon());
  std::vector<win::BYTE> png;
  ASSERT_TRUE(win::GetIconImage(icon.hIcon, &png));
  // More than 8 bytes, so the image holds more than a bare PNG signature.
  EXPECT_GT(png.size(), 8u);
  int adds = 0;
  for (const auto& call : tray_host()->calls()) adds += call.message == win::NIM_ADD;
  EXPECT_EQ(adds, 1);

  // Press: timer 3, stopped once it fired.
  ASSERT_TRUE(TrayClick(win::WM_LBUTTONDOWN));
  // A button press marks 1 and starts the click timer.
  ASSERT_TRUE(WaitFor([&] { return window()->tray_icon()->click_mark() == 1; }));
  // One double-click interval fires the timer once; a further three intervals add nothing, so the
  // timer is stopped once it has fired.
  Advance(std::chrono::milliseconds(win::GetDoubleClickTime()));
  EXPECT_EQ(timers_->click_timers, 1);
  Advance(std::chrono::milliseconds(win::GetDoubleClickTime() * 3));
  EXPECT_EQ(timers_->click_timers, 1);

  // Release: the hidden window comes back; a double click marks 0.
  ASSERT_TRUE(TrayClick(win::WM_LBUTTONUP));
  ASSERT_TRUE(WaitFor([&] { return win::IsWindowVisible(hwnd()) != 0; }));
  win::ShowWindow(hwnd(), win::SW_HIDE);
  // Hidden again first, so showing the window is the double click's doing; it also resets the mark
  // to 0.
  ASSERT_TRUE(TrayClick(win::WM_LBUTTONDBLCLK));
  ASSERT_TRUE(WaitFor([&] { return window()->tray_icon()->click_mark() == 0; }));
  EXPECT_TRUE(win::IsWindowVisible(hwnd()));
  // Messages the icon does not use change nothing.
  ASSERT_TRUE(TrayClick(win::WM_LBUTTONDOWN + 0x100));
  ASSERT_TRUE(TrayClick(win::WM_RBUTTONUP));
  ASSERT_TRUE(WaitFor([&] { return window()->popup_window() != nullptr; }));
}

// By the taskbar's edge next to the cursor, off the icon and inside the work
// area (0, 0, 1920, 1040 here, the taskbar below it).
TEST_F(MainWindowTest, TheTrayMenuOpensByTheTaskbarEdge) {
  const struct {
    const char* edge_name;
    win::UINT edge;
    win::POINT cursor;
    std::optional<win::RECT> icon;
    // The menu is always 128 x 246. Left edge: at the cursor, 5 above it (500, 495). Right: 128 to
    // the left (372, 495). Bottom mid-screen: 500 - 246 + 23 = 277. On the icon: pushed to 1920 -
    // 128 = 1792 and 1040 - 246 = 794. An edge value of 7: x stays 1500, y = 794.
    win::POINT at;  // the menu's top-left corner (the menu is 128 x 246)
  } cases[] = {
      {"left", win::ABE_LEFT, {500, 500}, std::nullopt, {500, 495}},
      {"right", win::ABE_RIGHT, {500, 500}, std::nullopt, {500 - 128, 495}},
      {"bottom, mid-screen", win::ABE_BOTTOM, {500, 500}, std::nullopt, {500, 500 - 246 + 23}},
      // On the icon in the taskbar: above the taskbar, inside the screen.
      {"bottom, on the icon", win::ABE_BOTTOM, {1910, 1060}, win::RECT{1896, 1048, 1920, 1072},
       {1920 - 128, 1040 - 246}},
      {"none", 7, {1500, 900}, std::nullopt, {1500, 1040 - 246}},
  };
  CefRefPtr<CPopupWindow> before;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edge_name);
    // The pending move must be run before the window reads the cursor; the asserts confirm the
    // position took.
    win::testing::MouseMove(c.cursor);
    win::testing::RunPending();
    win::POINT now{};
    ASSERT_TRUE(win::GetCursorPos(&now));
    ASSERT_EQ(now.x, c.cursor.x);
    ASSERT_EQ(now.y, c.cursor.y);
    // nullopt means the tray host reports no icon rectangle.
    tray_host()->SetIconRect(c.icon);
    win::testing::SetTaskbar(win::RECT{0, 1040, 1920, 1080}, c.edge);
    ASSERT_TRUE(RunOnUi([&] { window()->ShowTrayMenu(); }));
    CefRefPtr<CPopupWindow> popup = window()->popup_window();
    ASSERT_TRUE(popup);
    // Each ShowTrayMenu makes a new popup, never reusing the previous one.
    EXPECT_NE(popup.get(), before.get());
    ASSERT_TRUE(popup->GetHWND());
    const win::RECT r = Rect(popup->GetHWND());
    EXPECT_EQ(r.left, c.at.x);
    EXPECT_EQ(r.top, c.at.y);
    EXPECT_EQ(r.right - r.left, 128);
    EXPECT_EQ(r.bottom - r.top, 246);
    EXPECT_TRUE(win::IsWindowVisible(popup->GetHWND()));
    // The tray menu is a top-level window with no parent, unlike the drop menu.
    EXPECT_EQ(win::GetParent(popup->GetHWND()), nullptr);
    // The browser starts asynchronously, so this waits until the main frame has the tray menu
    // page.
    ASSERT_TRUE(WaitFor([&] {
      auto client = popup->client_handler();
      auto browser = client ? client->GetBrowser() : nullptr;
      return browser && browser->GetMainFrame() &&
             browser->GetMainFrame()->GetURL().ToString().find("systraypopmenuwnd.html") !=
                 std::string::npos;
    }));
    before = popup;
  }
}

TEST_F(MainWindowTest, TheDropMenuOpensBelowThePointAndEachOpeningReplacesThePopup) {
  const win::RECT main = Rect(hwnd());
  // Arguments are x, y, width, height of the anchor in the main window; the menu opens at x, below
  // the anchor: top = 10 + 24 = 34. The width of 80 does not size the menu, which stays 128.
  ASSERT_TRUE(RunOnUi([&] { window()->ShowDropMenu(190, 10, 80, 24); }));
  CefRefPtr<CPopupWindow> first = window()->popup_window();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->GetHWND());
  win::RECT r = Rect(first->GetHWND());
  EXPECT_EQ(r.left, main.left + 190);
  EXPECT_EQ(r.top, main.top + 34);
  EXPECT_EQ(r.right - r.left, 128);
  EXPECT_EQ(r.bottom - r.top, 246);
  EXPECT_TRUE(win::IsWindowVisible(first->GetHWND()));
  // Owned by the main window, unlike the tray menu.
  EXPECT_EQ(win::GetParent(first->GetHWND()), hwnd());

  // A second opening lets the first popup go (and with it its window)
  // before the second is made.
  const win::HWND first_hwnd = first->GetHWND();
  // The test lets go of its own reference so that the window's replacement of the popup is what
  // frees it and its HWND.
  first = nullptr;
  ASSERT_TRUE(RunOnUi([&] { window()->ShowDropMenu(10, 0, 80, 24); }));
  CefRefPtr<CPopupWindow> second = window()->popup_window();
  ASSERT_TRUE(second);
  EXPECT_FALSE(win::IsWindow(first_hwnd));
  EXPECT_NE(second->GetHWND(), first_hwnd);
  r = Rect(second->GetHWND());
  // The second anchor (10, 0, 80, 24) gives left + 10 and top 0 + 24 = 24.
  EXPECT_EQ(r.left, main.left + 10);
  EXPECT_EQ(r.top, main.top + 24);

  // The tray menu takes the popup member over.
  ASSERT_TRUE(RunOnUi([&] { window()->ShowTrayMenu(); }));
  CefRefPtr<CPopupWindow> tray = window()->popup_window();
  ASSERT_TRUE(tray);
  EXPECT_NE(tray.get(), second.get());
  EXPECT_EQ(win::GetParent(tray->GetHWND()), nullptr);
}

// A browser takes a while to start: a drop-down menu is made ahead, hidden
// with its page, a moment after the splash exit and after each opening; the
// next opening shows that one at once, replacing the popup as any opening
// does. It goes with the main window.
TEST_F(MainWindowTest, TheDropMenuIsMadeAheadAndShownAtOnce) {
  const win::RECT main = Rect(hwnd());
  ASSERT_TRUE(RunOnUi([&] { window()->ExitSplash(); }));
  // ExitSplash alone does not make it; preparation waits on the layer clock.
  EXPECT_FALSE(window()->prepared_drop_menu()) << "the main window paints first";
  // 1500 ms on the layer clock makes the menu due; WaitFor then lets it be built.
  clock().Advance(std::chrono::milliseconds(1500));
  ASSERT_TRUE(WaitFor([&] { return window()->prepared_drop_menu() != nullptr; }));
  CefRefPtr<CPopupWindow> ready = window()->prepared_drop_menu();
  ASSERT_TRUE(ready->GetHWND());
  // Made ahead hidden, owned by the main window, and loading the drop menu page so it is ready
  // when shown.
  EXPECT_FALSE(win::IsWindowVisible(ready->GetHWND()));
  EXPECT_EQ(win::GetParent(ready->GetHWND()), hwnd());
  ASSERT_TRUE(WaitFor([&] {
    auto client = ready->client_handler();
    auto browser = client ? client->GetBrowser() : nullptr;
    return browser && browser->GetMainFrame() &&
           browser->GetMainFrame()->GetURL().ToString().find("maindropmenu.html") !=
               std::string::npos;
  }));

  // The opening takes the prepared menu: it becomes popup_window(), the prepared slot is emptied,
  // and it is placed exactly as a freshly made one (left + 190, top + 34).
  ASSERT_TRUE(RunOnUi([&] { window()->ShowDropMenu(190, 10, 80, 24); }));
  EXPECT_EQ(window()->popup_window().get(), ready.get());
  EXPECT_FALSE(window()->prepared_drop_menu());
  const win::RECT r = Rect(ready->GetHWND());
  EXPECT_EQ(r.left, main.left + 190);
  EXPECT_EQ(r.top, main.top + 34);
  EXPECT_TRUE(win::IsWindowVisible(ready->GetHWND()));

  // The next one is made once this one has had its moment.
  clock().Advance(std::chrono::milliseconds(1500));
  ASSERT_TRUE(WaitFor([&] { return window()->prepared_drop_menu() != nullptr; }));
  CefRefPtr<CPopupWindow> next = window()->prepared_drop_menu();
  EXPECT_NE(next.get(), ready.get());
  const win::HWND shown = ready->GetHWND();
  // Dropping the test's reference lets the replaced popup, and its window, go on the next opening.
  ready = nullptr;
  ASSERT_TRUE(RunOnUi([&] { window()->ShowDropMenu(10, 0, 80, 24); }));
  EXPECT_EQ(window()->popup_window().get(), next.get());
  EXPECT_FALSE(win::IsWindow(shown)) << "the menu shown before went";
  next = nullptr;
  // A menu made ahead whose window went (destroyed with its owner, say) is
  // not used: a new one is made for the opening.
  clock().Advance(std::chrono::milliseconds(1500));
  ASSERT_TRUE(WaitFor([&] { return window()->prepared_drop_menu() != nullptr; }));
  const win::HWND gone = window()->prepared_drop_menu()->GetHWND();
  ASSERT_TRUE(RunOnUi([&] { win::DestroyWindow(gone); }));
  ASSERT_TRUE(RunOnUi([&] { window()->ShowDropMenu(10, 0, 80, 24); }));
  ASSERT_TRUE(window()->popup_window());
  EXPECT_NE(window()->popup_window()->GetHWND(), gone);
  EXPECT_TRUE(win::IsWindowVisible(window()->popup_window()->GetHWND()));
}

TEST_F(MainWindowTest, BalloonsAndHidingRunOnTheUiThread) {
  // No tray icon yet: nothing in the tray, from any thread; the page hears
  // the text all the same (many desktops show no balloons, or no tray).
  std::thread early([] {
    MainWindowSinkForwarder::Get()->ShowBalloon(L"tip", L"下载迅游模块出现错误。", L"title");
  });
  early.join();
  // An empty UI task flushes anything the balloon call posted, so the empty call list is final.
  ASSERT_TRUE(RunOnUi([] {}));
  EXPECT_TRUE(tray_host()->calls().empty());
  Json::Value told;
  // With no tray icon the text still reaches the page as a "tray" notice.
  ASSERT_TRUE(WaitForNotice("tray_balloon", &told));
  EXPECT_EQ(told["type"].asString(), "tray");
  EXPECT_EQ(told["val"].asString(), "下载迅游模块出现错误。");

  ASSERT_TRUE(RunOnUi([&] { window()->CreateTrayIcon(); }));
  // Calls so far, so the balloon's own icon change can be told apart.
  const size_t calls = tray_host()->calls().size();
  std::thread worker([] {
    MainWindowSinkForwarder::Get()->ShowBalloon(L"加速器", L"已连接", L"提示");
  });
  // ShowBalloon from another thread only posts the work: right after join the tray is untouched;
  // the change appears when the UI loop runs.
  worker.join();
  // Posted: the icon changes when the UI loop runs.
  EXPECT_EQ(tray_host()->calls().size(), calls);
  ASSERT_TRUE(WaitFor([&] { return tray_host()->calls().size() > calls; }));
  win::NOTIFYICONDATAW icon;
  ASSERT_TRUE(tray_host()->GetIcon(client::CTrayIcon::kIconId, &icon));
  // The tip takes the first argument, the balloon text the second and its title the third; the
  // icon stays the program icon.
  EXPECT_EQ(std::wstring(icon.szTip), L"加速器");
  EXPECT_EQ(std::wstring(icon.szInfo), L"已连接");
  EXPECT_EQ(std::wstring(icon.szInfoTitle), L"提示");
  EXPECT_EQ(icon.hIcon, client::LoadProgramIcon());

  window()->ShowWindow(win::SW_SHOW);
  // Also posted: still visible right after join, hidden once the UI loop runs the task.
  std::thread hider([] { MainWindowSinkForwarder::Get()->MinimizeToTray(); });
  hider.join();
  EXPECT_TRUE(win::IsWindowVisible(hwnd()));
  ASSERT_TRUE(WaitFor([&] { return !win::IsWindowVisible(hwnd()); }));
}

// ---- Sink operations on components ----

TEST_F(MainWindowTest, TheGamePathFallsBackToTheProgramWithoutStoringIt) {
  // With no settings installed the path is the program folder plus the edition's client program
  // name, for each edition.
  for (base::ClientEdition edition : {base::ClientEdition::kClassic, base::ClientEdition::kRetail}) {
    base::SetCurrentEdition(edition);
    EXPECT_EQ(window()->GetGamePathOrDefault(),
              base::WideFromPath(base::ProgramFolder() /
                                 std::string(base::ClientProgramName(edition))));
  }
  base::SetCurrentEdition(base::ClientEdition::kClassic);
  // Settings installed but holding no game path: the fallback is returned but not written back, so
  // the stored path stays "".
  CefRefPtr<CWowConfigManager> settings = InstallSettings();
  EXPECT_EQ(window()->GetGamePathOrDefault(),
            base::WideFromPath(program_folder() / "Tamwick-WOW-Classic"));
  std::wstring stored;
  settings->GetGamePath(stored);
  EXPECT_EQ(stored, L"");
  ASSERT_TRUE(settings->SetGamePath(base::WideFromPath(game_executable())));
  // Once a path is stored it wins, and the forwarder answers the same as the window.
  EXPECT_EQ(MainWindowSinkForwarder::Get()->GetGamePathOrDefault(),
            base::WideFromPath(game_executable()));
}

// The account name is written only when saving is on, the name is non-empty and it has no quote;
// in all other cases Config.wtf stays byte for byte as it was.
TEST_F(MainWindowTest, TheSavedAccountGoesIntoTheGamesConfiguration) {
  CefRefPtr<CWowConfigManager> settings = InstallSettings();
  const std::string original = "SET gxApi \"D3D11\"\r\n";
  const struct {
    const char* name;
    fs::path executable;  // relative to the game root
    bool save;
    std::wstring account;
    bool written;
  } cases[] = {
      {"in _classic_", "_classic_/Wow.exe", true, L"Alice", true},
      {"in _retail_", "_retail_/Wow.exe", true, L"Alice", true},
      {"in _CLASSIC_", "_CLASSIC_/Wow.exe", true, L"Alice", true},
      {"at the root", "Wow.exe", true, L"Alice", true},
      {"saving off", "_classic_/Wow.exe", false, L"Alice", false},
      {"no name", "_classic_/Wow.exe", true, L"", false},
      {"a name with a quote", "_classic_/Wow.exe", true, L"Al\"ice", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One game tree per case: a root holding the edition folder as spelt.
    const fs::path root = game_root() / "cases" / c.name;
    // The config lives in _CLASSIC_ only when the executable sits in that folder as spelt; the
    // _retail_ and root cases also expect it under _classic_.
    const fs::path edition_folder =
        c.executable.has_parent_path() && c.executable.parent_path() == "_CLASSIC_"
            ? root / "_CLASSIC_"
            : root / "_classic_";
    test_support::WriteFile(edition_folder / "WTF" / "Config.wtf", original);
    test_support::WriteFile(root / c.executable, "game");
    ASSERT_TRUE(settings->SetGamePath(base::WideFromPath(root / c.executable)));
    ASSERT_TRUE(settings->SetBool("account_save", c.save));
    ASSERT_TRUE(settings->SetString("account_name", c.account));
    MainWindowSinkForwarder::Get()->WriteAccountName();
    const std::string text = test_support::ReadFile(edition_folder / "WTF" / "Config.wtf");
    if (c.written) {
      // rfind at position 0 checks the original text is kept as a prefix, with the account line
      // added after it.
      EXPECT_EQ(text.rfind(original, 0), 0u) << text;
      EXPECT_NE(text.find("SET accountName \"Alice\""), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, original);
    }
  }
}

TEST_F(MainWindowTest, CharacterChecksReachTheBindingAndComeBackAsANotice) {
  CefRefPtr<CWowConfigManager> settings = InstallSettings();
  // The binding is built on the same executable as the stored game path and reports through the
  // forwarder.
  ASSERT_TRUE(settings->SetGamePath(base::WideFromPath(game_executable())));
  CefRefPtr<CRoleBind> binding(
      new CRoleBind(base::WideFromPath(game_executable()), MainWindowSinkForwarder::Get()));
  Install(binding);
  // Scanned before the saved-variables file exists, so the later check finds that character as
  // new.
  MainWindowSinkForwarder::Get()->RescanCharacters();
  const fs::path file = game_root() / "_classic_" / "WTF" / "Account" / "ACC" / "阿拉希" /
                        "影子" / "SavedVariables" / "tamwick.lua";
  test_support::WriteFile(file,
                          "Tamwick_Character = {\r\n\t[\"Region\"] = \"CN\",\r\n"
                          "\t[\"Realm\"] = \"阿拉希\",\r\n\t[\"Name\"] = \"影子\",\r\n"
                          "\t[\"Gender\"] = 2,\r\n\t[\"Level\"] = 60,\r\n}\r\n");
  // Run from another thread, as at game start; the new character comes back as one role in a
  // notice.
  std::thread game_start([] { MainWindowSinkForwarder::Get()->CheckNewCharacters(); });
  game_start.join();
  Json::Value notice;
  ASSERT_TRUE(WaitForNotice("RoleBind_NotifyBindRoles", &notice));
  ASSERT_EQ(notice["roles"].size(), 1u);
  EXPECT_EQ(notice["roles"][0]["Name"].asString(), "影子");
  EXPECT_EQ(notice["roles"][0]["Level"].asInt(), 60);
}

TEST_F(MainWindowTest, WithoutComponentsTheSinkDoesNothing) {
  // No binding, updater or settings installed: every call below must do nothing.
  IWowMainWindowSink* sink = MainWindowSinkForwarder::Get();
  sink->RescanCharacters();
  sink->CheckNewCharacters();
  sink->ApplyOriginalOnStart();
  sink->WriteAccountName();
  // Both a non-zero and a zero process id are accepted.
  sink->OnGameProcessStarted(1);
  sink->OnGameProcessStarted(0);
  EXPECT_FALSE(sink->IsUpdateCancelled());
  // Config.wtf keeps its original text, so WriteAccountName wrote nothing.
  EXPECT_EQ(test_support::ReadFile(config_wtf()), "SET gxApi \"D3D11\"\r\n");
  // An empty UI task flushes anything posted, so the empty notice list is final.
  ASSERT_TRUE(RunOnUi([] {}));
  EXPECT_TRUE(notices().empty());
}

// ---- Closing ----

TEST_F(MainWindowTest, CloseReportsRemovesTheIconAndDestroysTheWindowOnce) {
  ASSERT_TRUE(RunOnUi([&] { window()->CreateTrayIcon(); }));
  ASSERT_TRUE(DrainFileThread());
  // The start report is the one request before closing.
  ASSERT_TRUE(WaitFor([&] { return server().Requests().size() == 1; }));
  ASSERT_TRUE(RunOnUi([&] { window()->ShowTrayMenu(); }));
  CefRefPtr<CPopupWindow> menu = window()->popup_window();
  ASSERT_TRUE(menu && menu->GetHWND());
  const win::HWND menu_hwnd = menu->GetHWND();
  const win::HWND main = hwnd();
  CefRefPtr<CSplashWindow> splash = window()->splash_window();

  // Close runs on the UI thread and finishes its main work there at once: by return the window is
  // closing, its HWND is destroyed and the tray icon is gone.
  ASSERT_TRUE(RunOnUi([&] {
    window()->Close();
    EXPECT_TRUE(window()->IsClosing());
    EXPECT_FALSE(win::IsWindow(main));
    win::NOTIFYICONDATAW icon;
    EXPECT_FALSE(tray_host()->GetIcon(client::CTrayIcon::kIconId, &icon));
    // A second Close adds no report and no second NIM_DELETE, as the counts below show.
    window()->Close();  // runs once
  }));
  // The instance marker is gone with the window.
  EXPECT_EQ(win::GetPropW(main, CWowMainWindow::kInstanceMarker), nullptr);
  ASSERT_TRUE(DrainFileThread());
  ASSERT_TRUE(WaitFor([&] { return server().Requests().size() >= 2; }));
  ASSERT_EQ(server().Requests().size(), 2u);
  // The close report carries open=0, the start one open=1.
  EXPECT_EQ(server().Requests()[1].target,
            std::string("/api/boot?game=wowk3&open=0&mac=") + kMacText);
  int deletes = 0;
  for (const auto& call : tray_host()->calls()) deletes += call.message == win::NIM_DELETE;
  EXPECT_EQ(deletes, 1);
  // The ownerless tray menu and the splash go too; every browser closes.
  ASSERT_TRUE(WaitFor([&] { return !win::IsWindow(menu_hwnd); }));
  ASSERT_TRUE(WaitFor([] { return ClientHandler::BrowserCount() == 0; }));
  EXPECT_GE(quits(), 1);
  // The window let its page windows and settings go.
  EXPECT_FALSE(window()->splash_window());
  EXPECT_FALSE(window()->popup_window());
  EXPECT_FALSE(window()->settings_manager());
}

// Destroyed when its last reference goes; the forwarder then answers alone.
class ReleasedWindowTest : public MainWindowTest {};

TEST_F(ReleasedWindowTest, TheDestructorRunsAndLaterSinkCallsDoNothing) {
  // Icon, settings and a drop menu exist first, so the destructor has all of them to release.
  ASSERT_TRUE(RunOnUi([&] { window()->CreateTrayIcon(); }));
  InstallSettings();
  ASSERT_TRUE(RunOnUi([&] { window()->ShowDropMenu(0, 0, 10, 10); }));
  ASSERT_TRUE(CloseMainWindow());
  ASSERT_TRUE(WaitFor([] { return ClientHandler::BrowserCount() == 0; }));
  ASSERT_TRUE(DrainFileThread());
  // Only the harness holds the window now.
  timers_ = nullptr;
  CWowMainWindow* const raw = window().get();
  // Other holders let go asynchronously, so this waits until one reference remains.
  ASSERT_TRUE(WaitFor([&] { return raw->HasOneRef(); }));
  ReleaseMainWindow();
  IWowMainWindowSink* sink = MainWindowSinkForwarder::Get();
  // With no window the forwarder reports the update as cancelled and falls back to the program
  // folder path; every other call below must do nothing.
  EXPECT_TRUE(sink->IsUpdateCancelled());
  EXPECT_EQ(sink->GetGamePathOrDefault(),
            base::WideFromPath(program_folder() / "Tamwick-WOW-Classic"));
  sink->SendJsMessage("{}");
  sink->SetUpdateProgress(1);
  sink->SetUpdateNotes(L"n");
  sink->PushProgress(L"a", 1, 2, 0, 1);
  sink->NotifyBindRoles({});
  sink->RescanCharacters();
  sink->CheckNewCharacters();
  sink->ApplyOriginalOnStart();
  sink->WriteAccountName();
  sink->OnGameProcessStarted(1);
  sink->ShowBalloon(L"a", L"b", L"c");
  sink->MinimizeToTray();
  sink->ShowTrayMenu();
  sink->SendPageMessage("x", CefString("y"));
  // Anything the calls posted runs here, so the empty notice list is final.
  win::testing::RunPending();
  EXPECT_TRUE(notices().empty());
}

// ---- Threads ----

TEST_F(MainWindowTest, NoticesAndSinkCallsFromFourThreadsDuringPageMessages) {
  // Settings allow writing the account name, so the WriteAccountName calls below have work to do.
  CefRefPtr<CWowConfigManager> settings = InstallSettings();
  ASSERT_TRUE(settings->SetGamePath(base::WideFromPath(game_executable())));
  ASSERT_TRUE(settings->SetBool("account_save", true));
  ASSERT_TRUE(settings->SetString("account_name", L"Alice"));
  std::atomic<int> expected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      IWowMainWindowSink* sink = MainWindowSinkForwarder::Get();
      // 4 threads × 25 calls; each residue of (t + i) % 5 comes up 5 times per thread, so residue
      // 3 gives 20 calls without a notice and the rest 80 with one.
      for (int i = 0; i < 25; ++i) {
        switch ((t + i) % 5) {
          case 0:
            sink->SetUpdateProgress(i);
            ++expected;
            break;
          case 1:
            sink->PushProgress(L"a", i, 100, 0, 1);
            ++expected;
            break;
          case 2:
            sink->NotifyBindRoles({});
            ++expected;
            break;
          case 3:
            sink->WriteAccountName();
            sink->GetGamePathOrDefault();
            sink->IsUpdateCancelled();
            break;
          default:
            sink->SetUpdateNotes(L"t");
            ++expected;
            break;
        }
      }
    });
  }
  // Meanwhile the page sends messages and the UI thread answers them.
  for (int i = 0; i < 20; ++i) {
    // The page keeps sending messages that the UI thread answers while the threads run.
    SendFromPage("qz.action.reg_title_widget_rc", {PageValue::Array({})});
    win::testing::RunPending();
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(expected, 80);
  // Progress pushes arrive as page messages, the other three kinds as notices, so both are summed.
  auto count = [&] {
    size_t n = messages("qz.action.onSetProgress").size();
    for (const Json::Value& notice : notices()) {
      const std::string name = notice.get("name", "").asString();
      n += name == "update_SetUpdateProgress" || name == "update_SetUpdateNotes" ||
           name == "RoleBind_NotifyBindRoles";
    }
    return n;
  };
  // Every notice and message arrives, and each notice parses.
  ASSERT_TRUE(WaitFor([&] { return count() == static_cast<size_t>(expected.load()); }));
  for (const Json::Value& notice : notices()) EXPECT_TRUE(notice.isObject());
  // The account line is written even with the calls made from several threads.
  EXPECT_NE(test_support::ReadFile(config_wtf()).find("SET accountName \"Alice\""),
            std::string::npos);
}

}  // namespace
}  // namespace client_test
