// The main window as the client runs it, on the scripted engine and the null
// window back end, for the client's tests:
//  - a fresh program folder with the resource pack, the registry store and
//    the autostart folder; a game tree (game_root()/_classic_ and _retail_,
//    each with WTF/Config.wtf, Interface/AddOns and Wow.exe);
//  - every server setting pointed at one loopback server (server()), so that
//    nothing reaches another host; a fixed hardware address for the
//    statistics reports; opened web pages recorded (opened_urls()); a
//    recording tray host (tray_host());
//  - the main window made as the application object makes it: new
//    CWowMainWindow, Create at (0, 0, 1210, 732) on "qzres:///zip/index.html"
//    (style 0x80030000, ex style 0x80000), centred on the work area, SW_HIDE;
//  - a scripted main page that records the notices it gets (parsed JSON) and
//    the messages of the names it listens to (typed arguments), and sends
//    page messages when the test asks.
//
// The test's thread is the UI thread: every wait runs the UI loop (bounded).
//
//   class MyTest : public test_support::MainWindowHarness {};
//   TEST_F(MyTest, X) {
//     window()->NotifyConfigWindow(true);
//     Json::Value notice;
//     ASSERT_TRUE(WaitForNotice("config_window", &notice));
//     SendFromPage("qz.action.GetConfig", {});
//     ASSERT_TRUE(WaitForMessage("qz.action.GetConfig"));  // Listen() first
//   }
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "client/wow_main_window.h"
#include "platform/base/settings.h"
#include "platform/cef/page_value.h"
#include "platform/cef/scripted_engine.h"
#include "platform/win/testing.h"
#include "platform/win/tray_host.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

class client_app;

namespace test_support {

namespace fs = std::filesystem;
using cef_layer::PageValue;

// A message the main page received: its name and typed arguments.
struct PageMessage {
  std::string name;
  std::vector<PageValue> args;
};

class MainWindowHarness : public testing::Test {
 public:
  static constexpr char kMainPage[] = "qzres:///zip/index.html";
  static constexpr char kNoticeName[] = "qz.action.onJsMsg";
  // The hardware address the statistics reports carry ("001A2B3C4D5E").
  static constexpr char kMacText[] = "001A2B3C4D5E";

 protected:
  MainWindowHarness();
  ~MainWindowHarness() override;

  // Builds the environment and, unless a derived constructor cleared
  // create_on_setup_, the main window (waiting for its page).
  void SetUp() override;
  // Closes what is still open, waits for the browsers to go and shuts the
  // layer down.
  void TearDown() override;

  // Makes and creates the main window as the application object does and
  // waits for its main page; false when it did not come.
  bool CreateMainWindow();
  // Makes the window CreateMainWindow creates; a test may give a subclass.
  virtual CefRefPtr<CWowMainWindow> MakeMainWindow() { return new CWowMainWindow(); }
  // Runs the window's Close on the UI loop and waits until its browser went.
  bool CloseMainWindow();
  // Drops the harness's reference to the window (the destructor runs once
  // no one else holds one).
  void ReleaseMainWindow() { window_ = nullptr; }

  CefRefPtr<CWowMainWindow> window() const { return window_; }
  win::HWND hwnd() const { return window_ ? window_->GetHWND() : nullptr; }

  // Puts a component or window into the main window's member of its type
  // (null empties it), as the start-up data load would.
  void Install(CefRefPtr<CWowConfigManager> value);
  void Install(CefRefPtr<CWowInfoManager> value);
  void Install(CefRefPtr<CSingleAddOnManager> value);
  void Install(CefRefPtr<CBaseAddOnManager> value);
  void Install(CefRefPtr<CXunyou> value);
  void Install(CefRefPtr<COriginal> value);
  void Install(CefRefPtr<CModelReplace> value);
  void Install(CefRefPtr<CWowWTFConfigManager> value);
  void Install(CefRefPtr<CGameStart> value);
  void Install(CefRefPtr<CRoleBind> value);
  void Install(CefRefPtr<CWowThread> value);
  void Install(CefRefPtr<CFontManager> value);
  void Install(CefRefPtr<CBindCharacterWindow> value);
  // A settings manager on the program folder's settings file, with the main
  // window as its sink; installed and returned.
  CefRefPtr<CWowConfigManager> InstallSettings();
  // Serves an info package of `values` (and the release-notes page) at the
  // loopback server, loads it into a new info manager and installs that;
  // null when it did not load.
  CefRefPtr<CWowInfoManager> InstallInfo(
      const std::vector<std::pair<std::string, std::string>>& values);

  // ---- The environment ----
  const fs::path& program_folder() const { return program_folder_; }
  // The game root; the game path of a test is usually game_executable().
  const fs::path& game_root() const { return game_root_; }
  // game_root()/_classic_/Wow.exe (retail edition: _retail_).
  fs::path game_executable() const;
  // The edition folder's Config.wtf.
  fs::path config_wtf() const;
  HttpTestServer& server() { return *server_; }
  // The tray host the shell's notification calls reach (set for the test).
  const std::shared_ptr<win::RecordingTrayHost>& tray_host() const { return tray_host_; }
  win::ManualClock& clock() { return layer_->clock(); }
  // The URLs the system's web browser was asked to open.
  std::vector<std::string> opened_urls();
  // The number of times the browser layer asked the message loop to quit
  // (the last browser closed).
  int quits() const { return quits_->load(); }

  // ---- The main page ----
  // The live main document; null while there is none.
  std::shared_ptr<cef_layer::ScriptedDocument> page();
  // Records the messages named `name` from now on (also in later documents).
  // The notices and "qz.action.onSetProgress" are always recorded.
  void Listen(const std::string& name);
  // The page calls sendMessage(name, args).
  bool SendFromPage(const std::string& name, std::vector<PageValue> args = {});
  // What the page received so far (notices parsed; raw texts kept).
  std::vector<Json::Value> notices();
  std::vector<std::string> notice_texts();
  std::vector<PageMessage> messages(const std::string& name = "");
  void ClearReceived();
  // Waits for a notice whose "name" is `name` (or that `match` accepts),
  // not counting the first `skip` such notices; its parsed value in `out`.
  bool WaitForNotice(const std::string& name, Json::Value* out = nullptr, size_t skip = 0,
                     std::chrono::milliseconds bound = kWaitBound);
  bool WaitForNoticeMatching(const std::function<bool(const Json::Value&)>& match,
                             Json::Value* out = nullptr,
                             std::chrono::milliseconds bound = kWaitBound);
  // Waits for the `count`th message named `name` (Listen first); the last
  // of them in `out`.
  bool WaitForMessage(const std::string& name, PageMessage* out = nullptr, size_t count = 1,
                      std::chrono::milliseconds bound = kWaitBound);

  // ---- Threads ----
  // Runs the UI loop until `done` holds (true) or `bound` (scaled) passed
  // (false).
  bool WaitFor(const std::function<bool()>& done,
               std::chrono::milliseconds bound = kWaitBound);
  // Posts `task` to the UI loop and runs the loop until it ran. UI thread.
  bool RunOnUi(std::function<void()> task);
  // Posts a marker to the file thread and waits until it ran: the tasks
  // posted there before it are done.
  bool DrainFileThread(std::chrono::milliseconds bound = kWaitBound);

  // ---- Pictures ----
  // Writes the last frame of `window` as testing::TempDir()/`name` (a PNG);
  // the path, or empty when there was no frame.
  fs::path WritePng(win::HWND window, const std::string& name);

  // Cleared by a derived constructor: SetUp then makes no main window.
  bool create_on_setup_ = true;
  // Set by a derived constructor: the main page is the pack's own index.html
  // in headless Chromium, started through this sub-process program; page(),
  // Listen and SendFromPage then have no scripted page to work on.
  std::string chromium_subprocess_;
  // With Chromium: the main page's script context (0 before there is one)
  // and the value of an expression in it, as text.
  int64_t page_context() const;
  // The splash (which lies over the page's middle) has gone, window and
  // browser. Counting browsers would not tell: a drop-down menu is kept
  // ready beside the main page once the splash goes.
  bool SplashGone();
  std::string EvalInPage(const std::string& expression);

 public:
  // What the main page received (internal).
  class Recorder;

 private:
  void RegisterMainPage();

  std::unique_ptr<ScopedTempDir> temp_;
  fs::path program_folder_;
  fs::path saved_program_folder_;
  fs::path game_root_;
  std::unique_ptr<win::testing::ScopedWindowLayer> layer_;
  std::unique_ptr<HttpTestServer> server_;
  std::shared_ptr<win::RecordingTrayHost> tray_host_;
  std::vector<std::unique_ptr<base::ScopedSettingOverride>> overrides_;
  std::shared_ptr<Recorder> recorder_;
  std::shared_ptr<std::atomic<int>> quits_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::mutex> opened_mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> opened_ = std::make_shared<std::vector<std::string>>();
  CefRefPtr<client_app> app_;
  CefRefPtr<CWowMainWindow> window_;
  bool initialized_ = false;
};

}  // namespace test_support
