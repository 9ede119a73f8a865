// The main page's messages about windows, views, settings, login, the page's
// own keys and statistics, through the main window harness: the scripted
// main page sends them and records what comes back.
#include "client/wow_main_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "browser/client_app.h"
#include "browser/client_handler.h"
#include "browser/popup_window.h"
#include "browser/splash_window.h"
#include "client/wow_config_manager.h"
#include "foundation/local_info.h"
#include "platform/base/edition.h"
#include "platform/base/json_compat.h"
#include "platform/base/log.h"
#include "platform/base/program_version.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "platform/cef/cef_process_message.h"
#include "platform/win/win_api.h"
#include "tests/support/child_helper.h"
#include "tests/support/main_window_harness.h"
#include "tests/support/temp_dir.h"

namespace client_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::PageMessage;
using test_support::PageValue;

// The 93 names the main window registers, in its order.
const std::vector<std::string>& ExpectedNames() {
  // Built once on first call, as a function-local static. Order matters: the table test compares
  // this list with CWowMainWindow::PageMessageNames() using vector equality, which checks both
  // order and content.
  static const std::vector<std::string> names = {
      "initBaseData", "switch_showhide", "min", "min_to_tray", "ShowMainWindow", "exit",
      "exitalert_show", "exitalert_exit", "showDropMenu", "GetSelfInfo", "GetConfig",
      "SetConfig", "get_login_info", "set_login_info", "GetProfileString",
      "SetProfileString", "GetProfileInt", "SetProfileInt", "config_show", "config_exit",
      "switch_config_original", "login_show", "login_exit", "login_success",
      "login_state_change", "MainToSplashMsg", "exitSplash", "MainToPopupMsg", "exitPopup",
      "SingleAddon_GetAllInstalledInfo", "SingleAddon_GetInstallStatus",
      "SingleAddon_Install", "SingleAddon_Update", "SingleAddon_Delete",
      "SingleAddon_SetUsingStatus", "SingleAddon_Cancel", "SingleAddon_Installed_Update",
      "SingleAddon_Installed_Delete", "SingleAddon_Installed_SetUsingStatus",
      "SingleAddon_ReloadPluginsData", "BaseAddon_GetBaseAddonsInfo",
      "BaseAddon_SetBaseAddonsState", "BaseAddon_ReloadViewData", "BaseAddon_exit",
      "wtf_show", "wtf_exit", "GetWTFAccountFolders", "WTFConfig_Import", "WTFConfig_Export",
      "WTFConfig_DownLoad", "WTFConfig_UpLoad", "CheckUpdate", "MenuCheckUpdate",
      "Update_Start", "Update_Cancel", "Obsolete_Set", "Xunyou", "IsInstallOriginal",
      "InstallOriginal", "UnInstallOriginal", "InstallOriginal_Cancel",
      "IsInstallModelReplace", "InstallModelReplace", "RoleBind_ShowBindWnd",
      "RoleBind_AddIgnore", "RoleBind_RemoveAllIgnore", "startActivityLoading",
      "endActivityLoading", "startLoading", "endLoading", "start_game", "changelog_show",
      "changelog_exit", "FuncStatistics", "font_show", "font_exit", "GetFonts", "AddAllFonts",
      "DelAllFonts", "AddMainFont", "DelMainFont", "AddFightFont", "DelFightFont",
      "AddChatFont", "DelChatFont", "FeedBack_Show", "close_feedback_wnd", "submit_feedback",
      "enter_feedback_bbs", "click_jump_url", "exitClient", "to_classic", "to_retail"};
  return names;
}

// Adds the bridge prefix, so Full("min") becomes "qz.action.min". Every name sent from or to the
// page carries it, except the base's "qz.action.reg_title_widget_rc", which is written out in
// full.
std::string Full(const std::string& name) { return "qz.action." + name; }

// Replies carry UTF-16 strings in the s member. JSON texts are turned into UTF-8 before they are
// parsed or compared.
std::string Text(const PageValue& value) { return base::UTF16ToUTF8(value.s); }

// Adds request/reply helpers to the harness. Each test starts with a main window already made,
// unless a subclass clears create_on_setup_ as RelayTest does, and then calls CreateMainWindow
// itself.
class MainWindowMessagesTest : public test_support::MainWindowHarness {
 protected:
  // Sends `name` from the page and waits for its reply [true]: every message
  // the page sent before it has been handled by then.
  void Barrier() {
    // endLoading is used because it answers [true] no matter what its arguments or state are, as
    // LoadingAndJumpReplies checks.
    const std::string name = Full("endLoading");
    Listen(name);
    // Counting first means an earlier endLoading reply cannot satisfy this wait. For example, with
    // 2 already recorded the wait needs a third.
    const size_t before = messages(name).size();
    ASSERT_TRUE(SendFromPage(name));
    ASSERT_TRUE(WaitForMessage(name, nullptr, before + 1));
    // Tasks the handlers posted to the UI loop before the reply ran too.
    ASSERT_TRUE(RunOnUi([] {}));
  }

  // Sends `name` with `args` and waits for the reply of the same name.
  PageMessage Ask(const std::string& name, std::vector<PageValue> args = {}) {
    // Listening before sending, so that a fast reply is recorded rather than lost.
    Listen(name);
    const size_t before = messages(name).size();
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void. On failure the test goes on with an empty reply, and the caller's comparison then
    // fails.
    EXPECT_TRUE(SendFromPage(name, std::move(args)));
    // Stays default-constructed if the wait times out, so the caller sees empty args.
    PageMessage reply;
    EXPECT_TRUE(WaitForMessage(name, &reply, before + 1)) << name;
    return reply;
  }

  // The start-up load, as the main page asks for it (no info package is
  // served: it ends in its error notice, with the settings manager made).
  CefRefPtr<CWowConfigManager> LoadSettings() {
    // The load needs no reply name. Its end is recognised by the notice whose type is
    // "initBaseData", given up to 20 s.
    EXPECT_TRUE(SendFromPage(Full("initBaseData")));
    EXPECT_TRUE(WaitForNoticeMatching(
        [](const Json::Value& notice) { return notice["type"].asString() == "initBaseData"; },
        nullptr, 20s));
    // The manager exists only after the load. The every-name test asserts it is null beforehand.
    CefRefPtr<CWowConfigManager> settings = window()->settings_manager();
    EXPECT_TRUE(settings);
    return settings;
  }

  // Paths under it are used to read the enciphered fields and to write raw profile sections.
  fs::path LocalInfo() const { return GetLocalInfoPath(); }
};

// ---- The table ----

TEST_F(MainWindowMessagesTest, TableHoldsTheNamesAndMatchesThemExactly) {
  // Built from the literal list so that a renamed, added or reordered entry in the window's table
  // shows up here.
  std::vector<std::string> expected;
  for (const std::string& name : ExpectedNames()) expected.push_back(Full(name));
  // Guards the literal list itself before it is compared.
  ASSERT_EQ(expected.size(), 93u);
  EXPECT_EQ(CWowMainWindow::PageMessageNames(), expected);

  // The window's table: the 93 and the base's one, each taken; a name that
  // differs in letter case, or is unknown, is left to others.
  std::vector<std::string> table = CWowMainWindow::PageMessageNames();
  // The one name handled by the window's base, making 94 in all.
  table.push_back("qz.action.reg_title_widget_rc");
  CefRefPtr<ClientHandler> client = window()->client_handler();
  ASSERT_TRUE(client);
  CefRefPtr<CefBrowser> browser = client->GetBrowser();
  ASSERT_TRUE(browser);
  // Delivers a bare message straight to the handler as if the renderer had sent it. The result
  // says whether any handler claimed the name.
  auto handled = [&](const std::string& name) {
    return client->OnProcessMessageReceived(browser, PID_RENDERER,
                                            CefProcessMessage::Create(name));
  };
  // Printed so the full table can be read from the test output.
  std::cout << "The main window's message table (" << table.size() << " names):\n";
  for (const std::string& name : table) {
    std::cout << "  " << name << "\n";
    // Only names whose handler has no lasting effect are delivered here.
    if (name == Full("GetSelfInfo") || name == Full("startLoading") ||
        name == "qz.action.reg_title_widget_rc") {
      EXPECT_TRUE(handled(name)) << name;
    }
  }
  // 93 plus the base's one.
  EXPECT_EQ(table.size(), 94u);
  // A set of the same size shows that no name appears twice.
  EXPECT_EQ(std::set<std::string>(table.begin(), table.end()).size(), 94u);
  // Case variants, a name without the prefix, and one with a trailing space: matching is exact, so
  // none of these is claimed.
  for (const char* other : {"qz.action.getselfinfo", "qz.action.GETSELFINFO",
                            "qz.action.startloading", "qz.action.NoSuchMessage", "GetSelfInfo",
                            "qz.action.GetSelfInfo "})
    EXPECT_FALSE(handled(other)) << other;
}

// Every name, with no arguments, before the start-up load: the page gets
// only the answers that need nothing (replies, view notices); the handlers
// that need the settings manager answer nothing.
TEST_F(MainWindowMessagesTest, EveryNameWithoutArgumentsBeforeTheStartUpLoad) {
  // All replies are listened for before anything is sent, so none is missed.
  for (const std::string& name : ExpectedNames()) Listen(Full(name));
  // The reply name of click_jump_url, which does not answer under its own name.
  Listen(Full("open_url_with_browser"));
  // Precondition: no start-up load yet, so the handlers that need the settings manager have
  // nothing to work with.
  ASSERT_FALSE(window()->settings_manager());
  for (const std::string& name : ExpectedNames()) {
    // The load and the two that close the client come last.
    if (name == "initBaseData" || name == "exit" || name == "exitClient") continue;
    ASSERT_TRUE(SendFromPage(Full(name))) << name;
  }
  // Messages are handled in order, so once the barrier returns, every name above has been handled.
  Barrier();
  // Handlers that handed work to the file thread have finished by now, so their effects can be
  // checked.
  ASSERT_TRUE(DrainFileThread());
  // None of the names sent above closed the main window.
  ASSERT_TRUE(win::IsWindow(hwnd()));

  // The names expected to answer even without settings, with exact arguments: empty or zero
  // defaults for the profile reads, true for the loading names, and an empty address for a jump
  // with no argument.
  const std::map<std::string, std::vector<PageValue>> replies = {
      {"GetProfileString", {PageValue::String("")}},
      {"GetProfileInt", {PageValue::Int(0)}},
      {"startActivityLoading", {PageValue::Bool(true)}},
      {"endActivityLoading", {PageValue::Bool(true)}},
      {"startLoading", {PageValue::Bool(true)}},
      {"open_url_with_browser", {PageValue::String("")}},
  };
  // The names this file answers; the add-on and update names answer by
  // their own rules.
  const std::vector<std::string> own = {
      "switch_showhide", "min", "min_to_tray", "ShowMainWindow", "exitalert_show",
      "exitalert_exit", "showDropMenu", "GetSelfInfo", "GetConfig", "SetConfig",
      "get_login_info", "set_login_info", "GetProfileString", "SetProfileString",
      "GetProfileInt", "SetProfileInt", "config_show", "config_exit", "switch_config_original",
      "login_show", "login_exit", "login_success", "login_state_change", "MainToSplashMsg",
      "MainToPopupMsg", "exitPopup", "startActivityLoading", "endActivityLoading",
      "startLoading", "changelog_show", "changelog_exit", "FuncStatistics", "FeedBack_Show",
      "close_feedback_wnd", "submit_feedback", "enter_feedback_bbs", "click_jump_url",
      "to_classic", "to_retail", "open_url_with_browser"};
  // Each name in this list must either send exactly its expected reply, or send nothing at all.
  for (const std::string& name : own) {
    // Replies can come from other threads after the barrier's own reply.
    if (name == "GetSelfInfo" || replies.count(name)) {
      EXPECT_TRUE(WaitForMessage(Full(name))) << name;
    }
    const std::vector<PageMessage> got = messages(Full(name));
    // Only counted here, since its content depends on the program file. SelfInfoTest checks the
    // content.
    if (name == "GetSelfInfo") {
      EXPECT_EQ(got.size(), 1u);
      continue;
    }
    const auto it = replies.find(name);
    // A name with no entry in replies must have stayed silent, even after the barrier and the
    // waits above.
    if (it == replies.end()) {
      EXPECT_TRUE(got.empty()) << name << " answered";
      continue;
    }
    // Exactly one reply, since each name was sent once.
    ASSERT_EQ(got.size(), 1u) << name;
    EXPECT_EQ(got[0].args, it->second) << name;
  }
  // The empty-argument view messages: "login_success" with "" and
  // "submit_feedback" with false.
  Json::Value notice;
  ASSERT_TRUE(WaitForNotice("login_result", &notice));
  EXPECT_EQ(notice["val"], Json::Value(""));
  ASSERT_TRUE(WaitForNotice("feedback_result", &notice));
  EXPECT_EQ(notice["val"], Json::Value(false));
  EXPECT_TRUE(opened_urls().size() == 1u);  // the feedback page, from the setting

  // The load, then the message that closes the client.
  LoadSettings();
  // The handle is kept, because after closing there is no live window left to ask.
  const win::HWND main = hwnd();
  ASSERT_TRUE(SendFromPage(Full("exit")));
  // The close may finish asynchronously, so the test polls until the handle is no longer a window.
  EXPECT_TRUE(WaitFor([&] { return !win::IsWindow(main); }));
}

// Each name is tried on a fresh window.
TEST_F(MainWindowMessagesTest, ExitAndExitClientCloseAtOnce) {
  for (const char* name : {"qz.action.exit", "qz.action.exitClient"}) {
    SCOPED_TRACE(name);
    // The first name closes the window, so a new one is made for the second.
    if (!window() || !win::IsWindow(hwnd())) {
      ASSERT_TRUE(CreateMainWindow());
    }
    const win::HWND main = hwnd();
    // Held across the close, so the test can check that its browser was released.
    CefRefPtr<ClientHandler> client = window()->client_handler();
    ASSERT_TRUE(SendFromPage(name));
    // Both conditions are needed: the native window destroyed and the browser gone.
    EXPECT_TRUE(WaitFor([&] { return !win::IsWindow(main) && !client->GetBrowser(); }));
    // The window object reports itself as closing afterwards.
    EXPECT_TRUE(window()->IsClosing());
  }
}

// ---- Windows ----

TEST_F(MainWindowMessagesTest, ShowHideMinimizeAndRestore) {
  // With a tray icon present, the tray button and the switch hide the window instead of minimising
  // it. The second half of the test shows the difference.
  ASSERT_TRUE(RunOnUi([this] {
    window()->CreateTrayIcon();
    window()->ShowWindow(win::SW_SHOW);
  }));
  ASSERT_TRUE(win::IsWindowVisible(hwnd()));

  // Two switches in a row hide the window and then bring it back.
  ASSERT_TRUE(SendFromPage(Full("switch_showhide")));
  EXPECT_TRUE(WaitFor([&] { return !win::IsWindowVisible(hwnd()); })) << "hidden to the tray";
  ASSERT_TRUE(SendFromPage(Full("switch_showhide")));
  EXPECT_TRUE(WaitFor([&] { return win::IsWindowVisible(hwnd()); })) << "back";

  ASSERT_TRUE(SendFromPage(Full("min")));
  EXPECT_TRUE(WaitFor([&] { return win::IsIconic(hwnd()); }));
  // ShowMainWindow restores the window both from minimised (here) and from hidden (below).
  ASSERT_TRUE(SendFromPage(Full("ShowMainWindow")));
  EXPECT_TRUE(WaitFor([&] { return win::IsWindowVisible(hwnd()) && !win::IsIconic(hwnd()); }));

  ASSERT_TRUE(SendFromPage(Full("min_to_tray")));
  EXPECT_TRUE(WaitFor([&] { return !win::IsWindowVisible(hwnd()); }));
  ASSERT_TRUE(SendFromPage(Full("ShowMainWindow")));
  EXPECT_TRUE(WaitFor([&] { return win::IsWindowVisible(hwnd()) && !win::IsIconic(hwnd()); }));

  // No tray on the desktop: the tray button and the switch minimise, and the
  // switch brings the window back.
  tray_host()->SetTrayPresent(false);
  // With no tray the window stays visible and is only minimised.
  ASSERT_TRUE(SendFromPage(Full("min_to_tray")));
  EXPECT_TRUE(WaitFor([&] { return win::IsIconic(hwnd()); }));
  EXPECT_TRUE(win::IsWindowVisible(hwnd()));
  ASSERT_TRUE(SendFromPage(Full("switch_showhide")));
  EXPECT_TRUE(WaitFor([&] { return win::IsWindowVisible(hwnd()) && !win::IsIconic(hwnd()); }));
  // Without a tray, the switch toggles between minimised and restored, rather than between hidden
  // and shown.
  ASSERT_TRUE(SendFromPage(Full("switch_showhide")));
  EXPECT_TRUE(WaitFor([&] { return win::IsIconic(hwnd()); }));
  EXPECT_TRUE(win::IsWindowVisible(hwnd()));
  ASSERT_TRUE(SendFromPage(Full("switch_showhide")));
  EXPECT_TRUE(WaitFor([&] { return win::IsWindowVisible(hwnd()) && !win::IsIconic(hwnd()); }));
}

// The tray goes away while the window is in it: the window comes back
// minimised. With no window manager either, nothing could bring a minimised
// window back: the tray button and the minimise button leave it on the screen.
TEST_F(MainWindowMessagesTest, TheWindowStaysWithinReachWithoutATrayOrAWindowManager) {
  ASSERT_TRUE(RunOnUi([this] {
    window()->CreateTrayIcon();
    window()->ShowWindow(win::SW_SHOW);
  }));
  // The window is hidden in the tray first, so that taking the tray away hits the hidden case.
  ASSERT_TRUE(SendFromPage(Full("min_to_tray")));
  ASSERT_TRUE(WaitFor([&] { return !win::IsWindowVisible(hwnd()); }));
  tray_host()->SetTrayPresent(false);
  // Visible and iconic together: the window was put back on the screen in minimised form rather
  // than left hidden.
  EXPECT_TRUE(WaitFor([&] { return win::IsWindowVisible(hwnd()) && win::IsIconic(hwnd()); }));
  ASSERT_TRUE(SendFromPage(Full("ShowMainWindow")));
  ASSERT_TRUE(WaitFor([&] { return win::IsWindowVisible(hwnd()) && !win::IsIconic(hwnd()); }));

  // The test hook stands for no window manager. Per the test's comment, nothing could then restore
  // a minimised window.
  win::testing::SetMinimizedWindowsListed(false);
  // Grows by one each round, so each wait needs this round's exitalert notice, not one left over
  // from an earlier round.
  size_t handled = 0;
  for (const char* name : {"min_to_tray", "min", "switch_showhide"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(SendFromPage(Full(name)));
    // Messages are handled in order: once this one's notice came, so had
    // the one before.
    ASSERT_TRUE(SendFromPage(Full("exitalert_show")));
    ASSERT_TRUE(WaitForNotice("exitalert_window", nullptr, handled++));
    // After each of the three messages, the window must still be shown and not minimised.
    EXPECT_TRUE(win::IsWindowVisible(hwnd()));
    EXPECT_FALSE(win::IsIconic(hwnd()));
  }
}

TEST_F(MainWindowMessagesTest, DropMenuOpensOnlyForARectangleAndClosesOnExitPopup) {
  ASSERT_TRUE(RunOnUi([this] { window()->ShowWindow(win::SW_SHOW); }));
  struct Case {
    const char* what;
    std::vector<PageValue> args;
  };
  // Only an array as the first argument opens the menu. Each of these shapes is refused.
  const Case refused[] = {
      {"no arguments", {}},
      {"a number first", {PageValue::Int(3)}},
      {"a text first", {PageValue::String("300,10,80,24")}},
  };
  for (const Case& c : refused) {
    ASSERT_TRUE(SendFromPage(Full("showDropMenu"), c.args));
    // Once the barrier returns, the refused message has been handled, so an absent popup means it
    // was really refused.
    Barrier();
    EXPECT_FALSE(window()->popup_window()) << c.what;
  }

  // The rectangle's four numbers are 300, 10, 80 and 24.
  ASSERT_TRUE(SendFromPage(Full("showDropMenu"),
                           {PageValue::Array({PageValue::Int(300), PageValue::Int(10),
                                              PageValue::Int(80), PageValue::Int(24)})}));
  ASSERT_TRUE(WaitFor([&] {
    CefRefPtr<CPopupWindow> popup = window()->popup_window();
    return popup && popup->GetHWND() && win::IsWindowVisible(popup->GetHWND());
  }));
  const win::HWND popup = window()->popup_window()->GetHWND();
  // Given in client coordinates and turned into screen coordinates below. The top, 34, is 10 + 24,
  // the bottom edge of the rectangle the page passed.
  win::POINT expected{190, 34};
  ASSERT_TRUE(win::ClientToScreen(hwnd(), &expected));
  win::RECT rect{};
  ASSERT_TRUE(win::GetWindowRect(popup, &rect));
  EXPECT_EQ(rect.left, expected.x);
  EXPECT_EQ(rect.top, expected.y);

  // exitPopup destroys the popup's native window.
  ASSERT_TRUE(SendFromPage(Full("exitPopup")));
  EXPECT_TRUE(WaitFor([&] { return !win::IsWindow(popup); }));
  // With the popup's window gone, the messages for it do nothing.
  ASSERT_TRUE(SendFromPage(Full("exitPopup")));
  ASSERT_TRUE(SendFromPage(Full("MainToPopupMsg"), {PageValue::String("x")}));
  Barrier();
}

// The popup and splash pages record the notices the main page relays to them.
class RelayTest : public MainWindowMessagesTest {
 protected:
  // The pages have to be registered before the main window makes them, so the fixture must not
  // create the window on setup.
  RelayTest() { create_on_setup_ = false; }

  // Shared between the page's callback and the test thread. The mutex guards texts.
  struct Received {
    std::mutex mutex;
    std::vector<PageValue> texts;
    // Atomic, since it is written on the page's thread and polled from the test.
    std::atomic<bool> ready{false};  // the page's callback is registered
  };

  // The shared_ptr is captured by the lambdas, so the record outlives any call the page makes
  // after the test lets go of its copy.
  void RecordNoticesOf(const std::string& url, std::shared_ptr<Received> received) {
    cef_layer::ScriptedEngine::RegisterPage(url, [received](cef_layer::ScriptedDocument& page) {
      page.CallNative(client_app::kExtensionName, "setMessageCallback",
                      {PageValue::String("qz.action.onJsMsg"),
                       page.MakeFunction([received](const std::vector<PageValue>& args) {
                         std::lock_guard<std::mutex> lock(received->mutex);
                         // Records the first item of the second argument's array. Calls of any
                         // other shape are ignored.
                         if (args.size() == 2 && !args[1].items.empty())
                           received->texts.push_back(args[1].items[0]);
                         return PageValue::Undefined();
                       })});
      // Set only after the callback is registered. Texts sent before this point would reach no
      // callback.
      received->ready = true;
    });
  }

  // Takes the lock so the count is read consistently against the page's thread.
  static size_t Count(const std::shared_ptr<Received>& received) {
    std::lock_guard<std::mutex> lock(received->mutex);
    return received->texts.size();
  }
  // Requires at least one text. Callers wait on Count first.
  static PageValue Last(const std::shared_ptr<Received>& received) {
    std::lock_guard<std::mutex> lock(received->mutex);
    return received->texts.back();
  }
};

TEST_F(RelayTest, TextsReachTheSplashAndPopupPagesUnchanged) {
  auto splash = std::make_shared<Received>();
  auto popup = std::make_shared<Received>();
  RecordNoticesOf("qzres:///zip/splash.html", splash);
  RecordNoticesOf("qzres:///zip/maindropmenu.html", popup);
  ASSERT_TRUE(CreateMainWindow());

  // No popup yet: nothing to send to.
  ASSERT_TRUE(SendFromPage(Full("MainToPopupMsg"), {PageValue::String("early")}));
  Barrier();

  // Non-ASCII text and escaped CR LF inside a JSON text check that the relay passes the string
  // through byte for byte.
  const std::string text = "{\"type\":\"splash\",\"val\":\"正在加载 \\r\\n 50%\"}";
  // Sending before the callback is registered would lose the text.
  ASSERT_TRUE(WaitFor([&] { return splash->ready.load(); }));
  ASSERT_TRUE(SendFromPage(Full("MainToSplashMsg"), {PageValue::String(text)}));
  ASSERT_TRUE(WaitFor([&] { return Count(splash) == 1; }));
  EXPECT_EQ(Last(splash), PageValue::String(text));

  // The window is shown first, as in the drop-menu test.
  ASSERT_TRUE(RunOnUi([this] { window()->ShowWindow(win::SW_SHOW); }));
  // A one-item array is enough to open the popup, since only the first argument's type is checked.
  ASSERT_TRUE(SendFromPage(Full("showDropMenu"), {PageValue::Array({PageValue::Int(1)})}));
  ASSERT_TRUE(WaitFor([&] { return popup->ready.load(); }));
  ASSERT_TRUE(SendFromPage(Full("MainToPopupMsg"), {PageValue::String("菜单")}));
  ASSERT_TRUE(WaitFor([&] { return Count(popup) == 1; }));
  EXPECT_EQ(Last(popup), PageValue::String("菜单"));

  // Once the splash's window has gone, nothing reaches its page.
  CefRefPtr<CSplashWindow> splash_window = window()->splash_window();
  ASSERT_TRUE(splash_window);
  const win::HWND splash_hwnd = splash_window->GetHWND();
  // Destroyed on the UI thread, where the window lives.
  ASSERT_TRUE(RunOnUi([splash_hwnd] { win::DestroyWindow(splash_hwnd); }));
  // Waits until the splash's handler has let its browser go, or has no handler at all.
  ASSERT_TRUE(WaitFor([&] {
    CefRefPtr<ClientHandler> client = splash_window->client_handler();
    return !client || !client->GetBrowser();
  }));
  ASSERT_TRUE(SendFromPage(Full("MainToSplashMsg"), {PageValue::String("late")}));
  Barrier();
  // Still 1: "late" never reached the splash page.
  EXPECT_EQ(Count(splash), 1u);
}

// ---- Views ----

TEST_F(MainWindowMessagesTest, ViewMessagesComeBackAsTheirNotices) {
  struct Expected {
    std::string type;
    std::string name;
    // Because a null value stands for "no value member", the expected notice then has two members
    // instead of three.
    Json::Value val;  // null: no value member
  };
  struct Case {
    std::string message;
    std::vector<PageValue> args;
    std::vector<Expected> notices;
  };
  // A default-constructed Json::Value is null.
  const Json::Value none;
  const std::vector<Case> cases = {
      {"exitalert_show", {}, {{"exitalert", "exitalert_window", true}}},
      {"exitalert_exit", {}, {{"exitalert", "exitalert_window", false}}},
      {"config_show", {}, {{"config", "config_window", true}}},
      {"config_exit", {}, {{"config", "config_window", false}}},
      {"switch_config_original", {}, {{"config", "switch_config_original", none}}},
      // The dialogs that post to a server are told where first.
      {"login_show",
       {},
       {{"login", "login_url", server().BaseUrl() + "/passport_login.php"},
        {"login", "login_window", true}}},
      {"login_exit", {}, {{"login", "login_window", false}}},
      {"login_success",
       {PageValue::String("{\"user\":\"玩家\"}\n")},
       {{"login", "login_result", "{\"user\":\"玩家\"}\n"}, {"login", "login_window", false}}},
      {"login_state_change", {}, {{"login", "login_state_change", none}}},
      {"changelog_show", {}, {{"changelog", "changelog_window", true}}},
      {"changelog_exit", {}, {{"changelog", "changelog_window", false}}},
      {"FeedBack_Show",
       {},
       {{"feedback", "feedback_url", server().BaseUrl() + "/feedback.php"},
        {"feedback", "feedback_window", true}}},
      {"close_feedback_wnd", {}, {{"feedback", "feedback_window", false}}},
      {"submit_feedback", {PageValue::Bool(true)}, {{"feedback", "feedback_result", true}}},
      {"submit_feedback", {PageValue::Bool(false)}, {{"feedback", "feedback_result", false}}},
      {"submit_feedback", {PageValue::Int(1)}, {{"feedback", "feedback_result", false}}},
  };
  std::cout << "The view notices as the main page received them:\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Each case is checked against only its own notices.
    ClearReceived();
    ASSERT_TRUE(SendFromPage(Full(c.message), c.args));
    // The barrier after this wait catches any extra notice beyond the expected count.
    ASSERT_TRUE(WaitFor([&] { return notices().size() >= c.notices.size(); }));
    Barrier();
    const std::vector<Json::Value> got = notices();
    const std::vector<std::string> texts = notice_texts();
    // Exact count and order. login_show, for instance, sends its URL notice before its window
    // notice.
    ASSERT_EQ(got.size(), c.notices.size());
    for (size_t i = 0; i < got.size(); ++i) {
      std::cout << "-- " << c.message << " --\n" << texts[i];
      const Expected& e = c.notices[i];
      ASSERT_TRUE(got[i].isObject()) << texts[i];
      EXPECT_EQ(got[i]["type"], Json::Value(e.type));
      EXPECT_EQ(got[i]["name"], Json::Value(e.name));
      if (e.val.isNull()) {
        EXPECT_EQ(got[i].size(), 2u) << texts[i];
      } else {
        EXPECT_EQ(got[i].size(), 3u) << texts[i];
        // The type is checked separately, so the string "true" and the bool true cannot pass for
        // each other.
        EXPECT_EQ(got[i]["val"].type(), e.val.type()) << texts[i];
        EXPECT_EQ(got[i]["val"], e.val) << texts[i];
      }
    }
  }
}

// ---- Page services ----

TEST_F(MainWindowMessagesTest, LoadingAndJumpReplies) {
  // Each loading name answers [true], with or without arguments.
  for (const char* name :
       {"startActivityLoading", "endActivityLoading", "startLoading", "endLoading"}) {
    EXPECT_EQ(Ask(Full(name)).args, std::vector<PageValue>{PageValue::Bool(true)}) << name;
    // Arguments change nothing.
    EXPECT_EQ(Ask(Full(name), {PageValue::Bool(false)}).args,
              std::vector<PageValue>{PageValue::Bool(true)})
        << name;
  }

  const std::string jump = Full("open_url_with_browser");
  Listen(jump);
  struct Case {
    std::vector<PageValue> args;
    std::string sent;
  };
  // Only http(s) addresses are passed back, and the scheme is matched regardless of case. Anything
  // else, including a missing or non-text argument, comes back as "".
  const Case cases[] = {
      {{PageValue::String("https://bbs.example.invalid/t?id=1&x=中")},
       "https://bbs.example.invalid/t?id=1&x=中"},
      {{}, ""},
      {{PageValue::Int(7)}, ""},
      // The news document comes from a server: only web addresses go back.
      {{PageValue::String("javascript:opener.bridge.send('x')")}, ""},
      {{PageValue::String("file:///etc/passwd")}, ""},
      {{PageValue::String("HTTP://news.example.invalid/1")}, "HTTP://news.example.invalid/1"},
  };
  // Cumulative, since every reply collects under the one jump name.
  size_t count = 0;
  for (const Case& c : cases) {
    ASSERT_TRUE(SendFromPage(Full("click_jump_url"), c.args));
    PageMessage got;
    ASSERT_TRUE(WaitForMessage(jump, &got, ++count));
    EXPECT_EQ(got.args, std::vector<PageValue>{PageValue::String(c.sent)});
  }
  EXPECT_TRUE(messages(Full("click_jump_url")).empty()) << "no reply of its own name";
  EXPECT_TRUE(opened_urls().empty()) << "the page opens it, not the client";
}

TEST_F(MainWindowMessagesTest, FeedbackForumAndFunctionStatistics) {
  // The setting holds only within this test's scope.
  base::ScopedSettingOverride page(base::kFeedbackPage, server().Url("/forum/feedback?from=client"));
  ASSERT_TRUE(SendFromPage(Full("enter_feedback_bbs")));
  ASSERT_TRUE(WaitFor([&] { return !opened_urls().empty(); }));
  EXPECT_EQ(opened_urls(),
            std::vector<std::string>{server().Url("/forum/feedback?from=client")});

  // A negative tag is passed through as it stands, for example "tag=-3".
  for (int tag : {-3, 12}) {
    ASSERT_TRUE(SendFromPage(Full("FuncStatistics"), {PageValue::Int(tag)}));
    const std::string target = "/api/game_func?type=open&tag=" + std::to_string(tag);
    // Polls the local server's request log for the exact target, including the query.
    EXPECT_TRUE(WaitFor([&] {
      for (const auto& request : server().Requests())
        if (request.target == target) return true;
      return false;
    })) << target;
  }
}

TEST(FeedbackPageSettingTest, DefaultStaysUnderTheReservedDomain) {
  const std::string address = base::GetSetting(base::kFeedbackPage);
  EXPECT_EQ(address.rfind("http://", 0), 0u) << address;
  const std::string host = address.substr(7, address.find('/', 7) - 7);
  // ".invalid" is 8 characters long. The host must be longer than that and end with it.
  EXPECT_TRUE(host.size() > 8 && host.compare(host.size() - 8, 8, ".invalid") == 0) << host;
}

// ---- Self information ----

class SelfInfoTest : public MainWindowMessagesTest {
 protected:
  // Clears the version so that later tests see none set.
  void TearDown() override {
    base::SetProgramProductVersion("");
    MainWindowMessagesTest::TearDown();
  }
};

TEST_F(SelfInfoTest, Md5OfThisBuildsProgramFileAndTheVersion) {
  base::SetProgramProductVersion("5.3.0.1");
  const fs::path program = program_folder() / "Tamwick-WOW-Classic";
  test_support::WriteFile(program, "abc");
  // The other build's file does not count.
  test_support::WriteFile(program_folder() / "Tamwick-WOW", "other");
  PageMessage reply = Ask(Full("GetSelfInfo"));
  ASSERT_EQ(reply.args.size(), 1u);
  // StyledJsonText-style output with a three-space indent and a trailing newline is compared
  // exactly.
  EXPECT_EQ(Text(reply.args[0]),
            "{\n   \"Md5\" : \"900150983cd24fb0d6963f7d28e17f72\",\n"
            "   \"Version\" : \"5.3.0.1\"\n}\n");

  // After switching the edition, the digest changes while the version stays the same.
  base::SetCurrentEdition(base::ClientEdition::kRetail);
  reply = Ask(Full("GetSelfInfo"));
  EXPECT_EQ(Text(reply.args[0]),
            "{\n   \"Md5\" : \"795f3202b17cb6bc3d4b771d8c6c9eaf\",\n"
            "   \"Version\" : \"5.3.0.1\"\n}\n");
  base::SetCurrentEdition(base::ClientEdition::kClassic);

  // Missing file (a folder in its place reads as missing too), no version.
  fs::remove(program);
  // A folder with the program's name must read as a missing file: empty Md5, not an error.
  fs::create_directories(program);
  base::SetProgramProductVersion("");
  reply = Ask(Full("GetSelfInfo"));
  // With an empty version the reply holds the fixed text "unknow version", spelled exactly as
  // here.
  EXPECT_EQ(Text(reply.args[0]), "{\n   \"Md5\" : \"\",\n   \"Version\" : \"unknow version\"\n}\n");
}

// ---- Settings and login ----

TEST_F(MainWindowMessagesTest, ConfigRoundTripAndItsPush) {
  // GetConfig and SetConfig need the settings manager, which only the load creates.
  CefRefPtr<CWowConfigManager> settings = LoadSettings();
  const std::string push = "qz.action.onSetConfig";
  Listen(push);
  PageMessage reply = Ask(Full("GetConfig"));
  ASSERT_EQ(reply.args.size(), 1u);
  Json::Value document;
  ASSERT_TRUE(base::ParseJsonText(Text(reply.args[0]), &document));
  // The default value, which the test flips below.
  EXPECT_EQ(document["autoupdate"], Json::Value(true));

  document["autoupdate"] = false;
  const size_t pushes = messages(push).size();
  // SetConfig sends no reply of its own name. Its result comes back as the onSetConfig push
  // counted below.
  ASSERT_TRUE(SendFromPage(Full("SetConfig"), {PageValue::String(base::StyledJsonText(document))}));
  PageMessage pushed;
  ASSERT_TRUE(WaitForMessage(push, &pushed, pushes + 1));
  Json::Value pushed_document;
  ASSERT_TRUE(base::ParseJsonText(Text(pushed.args[0]), &pushed_document));
  EXPECT_EQ(pushed_document["autoupdate"], Json::Value(false));

  reply = Ask(Full("GetConfig"));
  ASSERT_TRUE(base::ParseJsonText(Text(reply.args[0]), &document));
  EXPECT_EQ(document["autoupdate"], Json::Value(false));
  // The text returned is exactly the manager's current text, not merely an equal document.
  EXPECT_EQ(Text(reply.args[0]), settings->GetConfigText().ToString());
}

TEST_F(MainWindowMessagesTest, LoginFieldsRoundTripWithoutReachingTheLogs) {
  LoadSettings();
  // The digits "4711" are also searched for on their own, so a partial leak of the name would show
  // up too.
  const std::string name = "玩家甲name-4711";
  const std::string token = "tok-9f8e7d6c5b4a-secret";
  ASSERT_TRUE(SendFromPage(Full("set_login_info"), {PageValue::String(name),
                                                    PageValue::String(token),
                                                    PageValue::Bool(true)}));
  // Messages are handled in order, so the earlier set has been applied before this get is
  // answered.
  PageMessage reply = Ask(Full("get_login_info"));
  EXPECT_EQ(reply.args, (std::vector<PageValue>{PageValue::String(name), PageValue::String(token),
                                                PageValue::Bool(true)}));
  // A number where the name belongs stores an empty name.
  ASSERT_TRUE(SendFromPage(Full("set_login_info"),
                           {PageValue::Int(5), PageValue::String(token), PageValue::Bool(false)}));
  reply = Ask(Full("get_login_info"));
  EXPECT_EQ(reply.args, (std::vector<PageValue>{PageValue::String(""), PageValue::String(token),
                                                PageValue::Bool(false)}));

  // A refused write (a NUL in the token) still writes no secret anywhere.
  ASSERT_TRUE(SendFromPage(Full("set_login_info"),
                           {PageValue::String(name), PageValue::String(std::string("a\0b", 3)),
                            PageValue::Bool(true)}));
  // The refused write is handled before the logs are read.
  Barrier();
  for (const fs::path& log : {base::LogFilePath(), program_folder() / "console.log"}) {
    // A log that does not exist counts as empty.
    const std::string text = fs::exists(log) ? test_support::ReadFile(log) : std::string();
    EXPECT_EQ(text.find(name), std::string::npos) << log;
    EXPECT_EQ(text.find("4711"), std::string::npos) << log;
    EXPECT_EQ(text.find(token), std::string::npos) << log;
  }
  // The stored fields are enciphered.
  const std::string stored = test_support::ReadFile(LocalInfo());
  EXPECT_EQ(stored.find(token), std::string::npos);
}

// ---- The page's own keys ----

TEST_F(MainWindowMessagesTest, ProfileKeysReadWriteAndRefuseStructure) {
  // The file's folder must exist before the profile writes can create the file.
  fs::create_directories(LocalInfo().parent_path());
  // A key never written answers the defaults: "" for text and 0 for numbers.
  EXPECT_EQ(Ask(Full("GetProfileString"), {PageValue::String("never")}).args,
            std::vector<PageValue>{PageValue::String("")});
  EXPECT_EQ(Ask(Full("GetProfileInt"), {PageValue::String("never")}).args,
            std::vector<PageValue>{PageValue::Int(0)});

  ASSERT_TRUE(SendFromPage(Full("SetProfileInt"), {PageValue::String("count"), PageValue::Int(-5)}));
  ASSERT_TRUE(SendFromPage(Full("SetProfileString"),
                           {PageValue::String("tab"), PageValue::String("插件 页")}));
  Barrier();
  // Numbers are stored as text in the fixed section, so -5 is kept as "-5".
  EXPECT_EQ(GetLocalInfoString(L"Tamwick", L"count", L"").ToString(), "-5");
  EXPECT_EQ(Ask(Full("GetProfileInt"), {PageValue::String("count")}).args,
            std::vector<PageValue>{PageValue::Int(-5)});
  // Key lookup ignores case: "TAB" finds the value written under "tab".
  EXPECT_EQ(Ask(Full("GetProfileString"), {PageValue::String("TAB")}).args,
            std::vector<PageValue>{PageValue::String("插件 页")});

  // A section written as "tamwick" is the same section.
  test_support::WriteFile(LocalInfo(), "[tamwick]\r\nlower=7\r\n[Guest]\r\nlower=9\r\n");
  EXPECT_EQ(Ask(Full("GetProfileString"), {PageValue::String("lower")}).args,
            std::vector<PageValue>{PageValue::String("7")});
  EXPECT_EQ(Ask(Full("GetProfileInt"), {PageValue::String("LOWER")}).args,
            std::vector<PageValue>{PageValue::Int(7)});

  // Keys and values that would change the file's structure change nothing.
  const std::string before = test_support::ReadFile(LocalInfo());
  struct Bad {
    const char* what;
    std::string key;
    std::string value;
  };
  const Bad bad[] = {
      {"key with =", "a=b", "1"},
      {"key with a section", "x\r\n[Guest]", "1"},
      {"value with a section", "x", "1\r\n[Guest]\r\nlower=0"},
      {"value with LF", "x", "1\nlower=0"},
      {"key starting [", "[Guest]", "1"},
      {"key starting ;", ";c", "1"},
      {"empty key", "", "1"},
      {"NUL in the value", "x", std::string("1\0lower=0", 9)},
  };
  for (const Bad& b : bad) {
    ASSERT_TRUE(SendFromPage(Full("SetProfileString"),
                             {PageValue::String(b.key), PageValue::String(b.value)}));
    // Entries whose value is plain "1" are also tried as number writes, which only take a key.
    if (b.value == "1") {
      ASSERT_TRUE(
          SendFromPage(Full("SetProfileInt"), {PageValue::String(b.key), PageValue::Int(1)}));
    }
  }
  Barrier();
  EXPECT_EQ(test_support::ReadFile(LocalInfo()), before);
  // Reading such keys answers the defaults.
  for (const char* key : {"", ";c", "[Guest]", "a=b", "lower\r\n"}) {
    EXPECT_EQ(Ask(Full("GetProfileString"), {PageValue::String(key)}).args,
              std::vector<PageValue>{PageValue::String("")})
        << key;
    EXPECT_EQ(Ask(Full("GetProfileInt"), {PageValue::String(key)}).args,
              std::vector<PageValue>{PageValue::Int(0)})
        << key;
  }
}

// ---- The hand-over to the other build ----

TEST_F(MainWindowMessagesTest, ToClassicStartsTheOtherProgramThenCloses) {
  const fs::path program = program_folder() / "Tamwick-WOW-Classic";
  // The helper program, copied under the other build's name, records how it was started.
  fs::copy_file(TAMWICK_RECORD_HELPER, program);
  const fs::path record = program_folder() / "record";
  test_support::ScopedEnvironmentVariable record_env("TAMWICK_HELPER_RECORD", record.string());
  // The child signals through this pipe that it has started and written its record.
  test_support::ReadyPipe ready;
  test_support::ScopedEnvironmentVariable ready_env("TAMWICK_HELPER_READY_FD",
                                                    std::to_string(ready.child_fd()));
  const win::HWND main = hwnd();
  ASSERT_TRUE(SendFromPage(Full("to_classic")));
  // The start happens on this (the UI) thread: run its loop while waiting.
  ASSERT_TRUE(WaitFor([&] { return ready.Wait(0ms); }, 30s));
  const auto seen = test_support::ReadHelperRecord(record);
  ASSERT_TRUE(seen);
  // The program is started with its own path as the only argument.
  EXPECT_EQ(seen->argv, std::vector<std::string>{program.string()});
  EXPECT_TRUE(WaitFor([&] { return !win::IsWindow(main); }));
  EXPECT_TRUE(window()->IsClosing());
}

TEST_F(MainWindowMessagesTest, ToRetailWithTheProgramMissingKeepsTheClient) {
  // The other build missing, or a folder in its place: the client stays and
  // answers the next start's bring-up.
  for (bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "folder" : "missing");
    // A folder in the program's place is treated like a missing program.
    if (folder) fs::create_directories(program_folder() / "Tamwick-WOW");
    ASSERT_TRUE(SendFromPage(Full("to_retail")));
    Barrier();
    ASSERT_TRUE(win::IsWindow(hwnd()));
    EXPECT_FALSE(window()->IsClosing());
    // OnCopyData with kBringUpCode returns true: the window still handles what a second start
    // sends.
    win::COPYDATASTRUCT data{};
    data.dwData = CWowMainWindow::kBringUpCode;
    EXPECT_TRUE(window()->OnCopyData(0, reinterpret_cast<win::LPARAM>(&data)));
  }
}

}  // namespace
}  // namespace client_test
