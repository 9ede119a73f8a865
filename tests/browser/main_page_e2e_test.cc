// The main page in headless Chromium (null back end), in a page window that
// stands in for the main window: it records every page message under the
// main window's 93 names and answers as the main window does, from a small
// script the test can change. Clicks go in as window input at element
// centres, state is read back with the engine's evaluate, and a PNG of each
// screen goes to the test output folder. One browser for the whole walk;
// every wait is bounded. Skips without the browser program.
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "browser/client_app.h"
#include "browser/tamwick_ui_window.h"
#include "platform/base/json_compat.h"
#include "platform/base/settings.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_stream.h"
#include "platform/cef/chromium_engine.h"
#include "platform/cef/runtime.h"
#include "platform/win/frames.h"
#include "platform/win/win_api.h"
#include "tests/browser/bridge_fixture.h"
#include "tests/support/http_test_server.h"
#include "tests/support/main_page_points.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace browser_test {
namespace {

constexpr char kMainPage[] = "qzres://zip/index.html";
constexpr int kWidth = 1210, kHeight = 732;

// The main window's message names.
const char* const kNames[] = {
    "initBaseData", "switch_showhide", "min", "min_to_tray", "ShowMainWindow", "exit",
    "exitalert_show", "exitalert_exit", "showDropMenu", "GetSelfInfo", "GetConfig", "SetConfig",
    "get_login_info", "set_login_info", "GetProfileString", "SetProfileString", "GetProfileInt",
    "SetProfileInt", "config_show", "config_exit", "switch_config_original", "login_show",
    "login_exit", "login_success", "login_state_change", "MainToSplashMsg", "exitSplash",
    "MainToPopupMsg", "exitPopup", "SingleAddon_GetAllInstalledInfo",
    "SingleAddon_GetInstallStatus", "SingleAddon_Install", "SingleAddon_Update",
    "SingleAddon_Delete", "SingleAddon_SetUsingStatus", "SingleAddon_Cancel",
    "SingleAddon_Installed_Update", "SingleAddon_Installed_Delete",
    "SingleAddon_Installed_SetUsingStatus", "SingleAddon_ReloadPluginsData",
    "BaseAddon_GetBaseAddonsInfo", "BaseAddon_SetBaseAddonsState", "BaseAddon_ReloadViewData",
    "BaseAddon_exit", "wtf_show", "wtf_exit", "GetWTFAccountFolders", "WTFConfig_Import",
    "WTFConfig_Export", "WTFConfig_DownLoad", "WTFConfig_UpLoad", "CheckUpdate",
    "MenuCheckUpdate", "Update_Start", "Update_Cancel", "Obsolete_Set", "Xunyou",
    "IsInstallOriginal", "InstallOriginal", "UnInstallOriginal", "InstallOriginal_Cancel",
    "IsInstallModelReplace", "InstallModelReplace", "RoleBind_ShowBindWnd", "RoleBind_AddIgnore",
    "RoleBind_RemoveAllIgnore", "startActivityLoading", "endActivityLoading", "startLoading",
    "endLoading", "start_game", "changelog_show", "changelog_exit", "FuncStatistics", "font_show",
    "font_exit", "GetFonts", "AddAllFonts", "DelAllFonts", "AddMainFont", "DelMainFont",
    "AddFightFont", "DelFightFont", "AddChatFont", "DelChatFont", "FeedBack_Show",
    "close_feedback_wnd", "submit_feedback", "enter_feedback_bbs", "click_jump_url", "exitClient",
    "to_classic", "to_retail"};

constexpr char kDefaults[] =
    "{ \"app_name\": \"Tamwick-WOW-Classic\",\"autoupdate\": true,\"autoupdate_once\": false,"
    "\"launch_with_windows\": true,\"min_to_tray_with_windows\": true,\"close_alert\": true,"
    "\"closetype\": \"min_to_tray\",\"showtype_start_game\": \"min_to_tray\","
    "\"show_changelog\": true,\"game_path\": \"\",\"isolation\": \"notify_isolation\","
    "\"account_save\": false,\"account_name\": \"\",\"original\": false,\"modelreplace\": false}";

std::string Notice(const std::string& type, const std::string& name) {
  Json::Value v(Json::objectValue);
  v["type"] = type;
  v["name"] = name;
  return base::StyledJsonText(v);
}
template <typename T>
std::string Notice(const std::string& type, const std::string& name, const char* member,
                   const T& value) {
  Json::Value v(Json::objectValue);
  v["type"] = type;
  v["name"] = name;
  v[member] = Json::Value(value);
  return base::StyledJsonText(v);
}

// The text of `entry` in the resource pack `pack`; empty when unreadable.
std::string PackEntry(const std::filesystem::path& pack, const std::string& entry) {
  CefRefPtr<CefStreamReader> file = CefStreamReader::CreateForFile(pack.string());
  CefRefPtr<CefZipReader> zip = file ? CefZipReader::Create(file) : nullptr;
  if (!zip || !zip->MoveToFile(entry, true) ||
      !zip->OpenFile(base::GetSetting(base::kResourcePackPassword)))
    return "";
  std::string text;
  char buffer[4096];
  for (int n; (n = zip->ReadFile(buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  return text;
}

Json::Value ParseJson(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(text);
  if (!Json::parseFromStream(builder, in, &v, &errors)) return Json::Value();
  return v;
}

// The application object, remembering the main frame's script context.
class MainContextApp : public client_app {
 public:
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override {
    client_app::OnContextCreated(browser, frame, context);
    if (frame->IsMain()) context_ = context->id();
  }
  int64 context() const { return context_.load(); }

 private:
  std::atomic<int64> context_{0};
};

// The stand-in main window: records the page's messages and answers them
// from a script of handlers that the test may change.
class FakeMainWindow : public CTamwickUIWindow {
 public:
  using Answer = std::function<void(CefRefPtr<CefListValue>)>;

  FakeMainWindow() {
    caption_drag_ = true;
    caption_height_ = 72;
    for (const char* name : kNames) {
      const std::string full = std::string("qz.action.") + name;
      RegisterHandler(full, [this, name](CefRefPtr<CefBrowser>, CefProcessId,
                                         CefRefPtr<CefProcessMessage> message) {
        CefRefPtr<CefListValue> args = message->GetArgumentList()->Copy();
        Answer answer;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          got_.push_back({name, args});
          auto it = answers_.find(name);
          if (it != answers_.end()) answer = it->second;
        }
        if (answer) answer(args);
      });
    }
    Script();
  }

  void Reply(const std::string& name, const std::function<void(CefRefPtr<CefListValue>)>& fill) {
    CefRefPtr<ClientHandler> handler = client_handler();
    CefRefPtr<CefBrowser> browser = handler ? handler->GetBrowser() : nullptr;
    if (!browser) return;
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("qz.action." + name);
    if (fill) fill(m->GetArgumentList());
    browser->SendProcessMessage(PID_RENDERER, m);
  }
  void ReplyText(const std::string& name, const std::string& text) {
    Reply(name, [&](CefRefPtr<CefListValue> a) { a->SetString(0, text); });
  }
  void ReplyBool(const std::string& name, bool value) {
    Reply(name, [&](CefRefPtr<CefListValue> a) { a->SetBool(0, value); });
  }
  void SetAnswer(const std::string& name, Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (answer)
      answers_[name] = std::move(answer);
    else
      answers_.erase(name);
  }

  // The messages of that name, in order.
  std::vector<CefRefPtr<CefListValue>> Got(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<CefRefPtr<CefListValue>> out;
    for (const auto& [n, args] : got_)
      if (n == name) out.push_back(args);
    return out;
  }
  size_t Count(const std::string& name) { return Got(name).size(); }
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& entry : got_) out.push_back(entry.first);
    return out;
  }
  std::set<std::string> Seen() {
    auto names = Names();
    return std::set<std::string>(names.begin(), names.end());
  }

  // The stand-in's state.
  std::string config = kDefaults;
  std::map<std::string, std::string> profile_strings;
  std::map<std::string, int> profile_ints;
  std::map<std::string, std::string> installed;  // add-on -> "enable" / "disable"
  std::set<std::string> outdated;
  bool override_flag = false;
  bool hold_install = false;
  // The addresses the dialogs are told, the game configuration's results
  // and the reason a failing operation gives first ("" for none).
  std::string feedback_url;
  std::string login_url;
  bool wtf_ok = true;
  bool cloud_ok = true;
  bool delete_ok = true;
  // Whether the game's switch files take a switch.
  bool switch_ok = true;
  std::string reason;

 private:
  void Notify(const std::string& type, const std::string& name, bool val) {
    SendJsMessage(Notice(type, name, "val", val));
  }
  void View(const char* show, const char* exit, const char* type, const char* name) {
    SetAnswer(show, [=, this](CefRefPtr<CefListValue>) { Notify(type, name, true); });
    SetAnswer(exit, [=, this](CefRefPtr<CefListValue>) { Notify(type, name, false); });
  }
  std::string InstalledJson() {
    Json::Value list(Json::arrayValue);
    for (const auto& [name, state] : installed) {
      Json::Value e(Json::objectValue);
      e["id"] = "1";
      e["name"] = name;
      e["state"] = state;
      e["update"] = outdated.count(name) ? "true" : "false";
      list.append(e);
    }
    return base::StyledJsonText(list);
  }
  void Script() {
    View("exitalert_show", "exitalert_exit", "exitalert", "exitalert_window");
    View("config_show", "config_exit", "config", "config_window");
    View("login_show", "login_exit", "login", "login_window");
    View("changelog_show", "changelog_exit", "changelog", "changelog_window");
    View("FeedBack_Show", "close_feedback_wnd", "feedback", "feedback_window");
    // The dialogs that post to a server are told its address first.
    SetAnswer("login_show", [this](CefRefPtr<CefListValue>) {
      SendJsMessage(Notice("login", "login_url", "val", login_url));
      Notify("login", "login_window", true);
    });
    SetAnswer("FeedBack_Show", [this](CefRefPtr<CefListValue>) {
      SendJsMessage(Notice("feedback", "feedback_url", "val", feedback_url));
      Notify("feedback", "feedback_window", true);
    });
    View("font_show", "font_exit", "font", "font_window");
    SetAnswer("switch_config_original", [this](CefRefPtr<CefListValue>) {
      SendJsMessage(Notice("config", "switch_config_original"));
    });
    SetAnswer("login_success", [this](CefRefPtr<CefListValue> a) {
      SendJsMessage(Notice("login", "login_result", "val", a->GetString(0).ToString()));
      Notify("login", "login_window", false);
    });
    SetAnswer("login_state_change", [this](CefRefPtr<CefListValue>) {
      SendJsMessage(Notice("login", "login_state_change"));
    });
    SetAnswer("submit_feedback", [this](CefRefPtr<CefListValue> a) {
      Notify("feedback", "feedback_result", a->GetBool(0));
    });
    SetAnswer("BaseAddon_exit", [this](CefRefPtr<CefListValue> a) {
      Notify("base_addon", "base_addon_exit", a->GetBool(0));
    });
    SetAnswer("wtf_show", [this](CefRefPtr<CefListValue> a) {
      SendJsMessage(Notice("wtf", "wtf_window_show", "showtype", a->GetString(0).ToString()));
    });
    SetAnswer("wtf_exit", [this](CefRefPtr<CefListValue>) {
      SendJsMessage(Notice("wtf", "wtf_window_exit"));
    });
    SetAnswer("click_jump_url", [this](CefRefPtr<CefListValue> a) {
      ReplyText("open_url_with_browser", a->GetString(0).ToString());
    });
    for (const char* name : {"startActivityLoading", "endActivityLoading", "startLoading",
                             "endLoading"})
      SetAnswer(name, [this, name](CefRefPtr<CefListValue>) { ReplyBool(name, true); });
    SetAnswer("GetSelfInfo", [this](CefRefPtr<CefListValue>) {
      ReplyText("GetSelfInfo", "{\n   \"Md5\" : \"\",\n   \"Version\" : \"5.3.0.1\"\n}\n");
    });
    SetAnswer("GetConfig", [this](CefRefPtr<CefListValue>) { ReplyText("GetConfig", config); });
    SetAnswer("SetConfig", [this](CefRefPtr<CefListValue> a) {
      config = a->GetString(0).ToString();
      ReplyText("onSetConfig", config);
    });
    SetAnswer("get_login_info", [this](CefRefPtr<CefListValue>) {
      Reply("get_login_info", [](CefRefPtr<CefListValue> a) {
        a->SetString(0, "");
        a->SetString(1, "");
        a->SetBool(2, false);
      });
    });
    SetAnswer("GetProfileString", [this](CefRefPtr<CefListValue> a) {
      ReplyText("GetProfileString", profile_strings[a->GetString(0).ToString()]);
    });
    SetAnswer("SetProfileString", [this](CefRefPtr<CefListValue> a) {
      profile_strings[a->GetString(0).ToString()] = a->GetString(1).ToString();
    });
    SetAnswer("GetProfileInt", [this](CefRefPtr<CefListValue> a) {
      const int v = profile_ints[a->GetString(0).ToString()];
      Reply("GetProfileInt", [v](CefRefPtr<CefListValue> r) { r->SetInt(0, v); });
    });
    SetAnswer("SetProfileInt", [this](CefRefPtr<CefListValue> a) {
      profile_ints[a->GetString(0).ToString()] = a->GetInt(1);
    });
    SetAnswer("BaseAddon_GetBaseAddonsInfo", [this](CefRefPtr<CefListValue>) {
      ReplyText("BaseAddon_GetBaseAddonsInfo",
                "[{\"name\":\"动作条\",\"forder\":\"Bar\",\"notes\":\"<img src=x onerror=alert(1)>\","
                "\"author\":\"甲\",\"install\":true},"
                "{\"name\":\"地图\",\"forder\":\"Map\",\"notes\":\"小地图增强\",\"author\":\"乙\","
                "\"install\":false}]");
    });
    SetAnswer("BaseAddon_ReloadViewData", [this](CefRefPtr<CefListValue>) {
      Reply("onReloadBaseAddonsData", nullptr);
    });
    SetAnswer("SingleAddon_GetAllInstalledInfo", [this](CefRefPtr<CefListValue>) {
      ReplyText("SingleAddon_GetAllInstalledInfo", InstalledJson());
    });
    SetAnswer("SingleAddon_GetInstallStatus", [this](CefRefPtr<CefListValue> a) {
      ReplyBool("SingleAddon_GetInstallStatus", installed.count(a->GetString(0).ToString()) > 0);
    });
    SetAnswer("SingleAddon_Install", [this](CefRefPtr<CefListValue> a) {
      const std::string name = a->GetString(0).ToString();
      Reply("onSetProgress", [&](CefRefPtr<CefListValue> p) {
        p->SetString(0, name);
        p->SetInt(1, 50);
        p->SetInt(2, 100);
        p->SetInt(3, 0);
        p->SetInt(4, 1);
      });
      if (hold_install) return;
      installed[name] = "enable";
      FinishInstall(true, false);
    });
    SetAnswer("SingleAddon_Update", [this](CefRefPtr<CefListValue> a) {
      outdated.erase(a->GetString(0).ToString());
      Reply("SingleAddon_Update", [](CefRefPtr<CefListValue> r) {
        r->SetBool(0, true);
        r->SetBool(1, false);
      });
    });
    SetAnswer("SingleAddon_Delete", [this](CefRefPtr<CefListValue> a) {
      if (delete_ok) installed.erase(a->GetString(0).ToString());
      Result("single_addon", "single_addon_delete_result", delete_ok);
    });
    SetAnswer("SingleAddon_SetUsingStatus", [this](CefRefPtr<CefListValue> a) {
      if (switch_ok) installed[a->GetString(0).ToString()] = a->GetBool(1) ? "enable" : "disable";
    });
    SetAnswer("SingleAddon_Installed_Update", [this](CefRefPtr<CefListValue>) {
      Reply("SingleAddon_Installed_Update", [](CefRefPtr<CefListValue> r) {
        r->SetBool(0, false);
        r->SetBool(1, false);
      });
    });
    SetAnswer("SingleAddon_Installed_Delete", [this](CefRefPtr<CefListValue>) {
      installed.clear();
      Result("single_addon", "single_addon_delete_result", true);
    });
    SetAnswer("SingleAddon_Installed_SetUsingStatus", [this](CefRefPtr<CefListValue> a) {
      if (!switch_ok) return;
      for (auto& [name, state] : installed) state = a->GetBool(0) ? "enable" : "disable";
    });
    SetAnswer("SingleAddon_ReloadPluginsData", [this](CefRefPtr<CefListValue>) {
      Reply("onReloadPluginsData", nullptr);
    });
    SetAnswer("IsInstallOriginal", [this](CefRefPtr<CefListValue>) { ReplyBool("IsInstallOriginal", false); });
    SetAnswer("InstallOriginal", [this](CefRefPtr<CefListValue>) {
      override_flag = !override_flag;
      ReplyBool("InstallOriginal", override_flag);
    });
    SetAnswer("UnInstallOriginal", [this](CefRefPtr<CefListValue>) { ReplyBool("UnInstallOriginal", true); });
    SetAnswer("IsInstallModelReplace", [this](CefRefPtr<CefListValue>) {
      ReplyBool("IsInstallModelReplace", false);
    });
    SetAnswer("InstallModelReplace", [this](CefRefPtr<CefListValue>) {
      ReplyBool("InstallModelReplace", true);
    });
    SetAnswer("GetFonts", [this](CefRefPtr<CefListValue>) {
      ReplyText("GetFonts", "{\"chat\":\"\",\"fight\":\"\",\"main\":\"ARKai_T.TTF\"}");
    });
    for (const char* name : {"AddAllFonts", "DelAllFonts", "AddMainFont", "DelMainFont",
                             "AddFightFont", "DelFightFont", "AddChatFont", "DelChatFont"})
      SetAnswer(name, [this, name](CefRefPtr<CefListValue>) { ReplyBool(name, true); });
    SetAnswer("GetWTFAccountFolders", [this](CefRefPtr<CefListValue>) {
      ReplyText("GetWTFAccountFolders", "C:\\Games\\WoW\\_classic_\\WTF\\Account\\PLAYER1");
    });
    for (const char* name : {"WTFConfig_DownLoad", "WTFConfig_UpLoad"}) {
      SetAnswer(name, [this, name](CefRefPtr<CefListValue>) {
        if (!cloud_ok) Reason("wtf");
        ReplyBool(name, cloud_ok);
      });
    }
    SetAnswer("WTFConfig_Import", [this](CefRefPtr<CefListValue>) {
      Result("wtf", "wtf_import_result", wtf_ok);
    });
    SetAnswer("WTFConfig_Export", [this](CefRefPtr<CefListValue>) {
      Result("wtf", "wtf_export_result", wtf_ok);
    });
  }
  // A failure's reason notice, when the script gives one.
  void Reason(const std::string& type) {
    if (!reason.empty()) SendJsMessage(Notice(type, type + "_fail_reason", "val", reason));
  }
  void Result(const std::string& type, const std::string& name, bool ok) {
    if (!ok) Reason(type);
    Notify(type, name, ok);
  }

 public:
  void FinishInstall(bool ok, bool cancelled) {
    Reply("SingleAddon_Install", [=](CefRefPtr<CefListValue> r) {
      r->SetBool(0, ok);
      r->SetBool(1, cancelled);
    });
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, CefRefPtr<CefListValue>>> got_;
  std::map<std::string, Answer> answers_;
};

class MainPageTest : public BridgeTest {
 protected:
  MainPageTest() { app_ = context_app_; }
  void SetUp() override {
    if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "/usr/bin/chromium is missing";
    BridgeTest::SetUp();
    const char* argv[] = {"/opt/tamwick/Tamwick-WOW-Classic"};
    CefSettings settings;
    settings.browser_subprocess_path = TAMWICK_SUBPROCESS_PROGRAM;
    initialized_ = CefInitialize(CefMainArgs(1, const_cast<char**>(argv)), settings, app_.get());
    ASSERT_TRUE(initialized_);
    cef_layer::SetFileDialogRunnerForTesting(
        [this](int mode, const std::string&, const std::string&, const std::vector<std::string>&) {
          std::lock_guard<std::mutex> lock(dialog_mutex_);
          dialogs_.push_back(mode);
          return std::vector<std::string>{chosen_};
        });
    output_ = std::filesystem::path(TAMWICK_TEST_OUTPUT_DIR);
    std::filesystem::create_directories(output_);
    // The game the chooser picks is there: a path that is not is refused.
    game_ = game_dir_.path() / "_classic_" / "Wow.exe";
    test_support::WriteFile(game_, "MZ");
    chosen_ = game_.string();
  }
  void TearDown() override {
    cef_layer::SetFileDialogRunnerForTesting(nullptr);
    if (window_ && window_->GetHWND()) win::DestroyWindow(window_->GetHWND());
    if (window_ && window_->client_handler())
      Wait([&] { return !window_->client_handler()->GetBrowser(); });
    window_ = nullptr;
    BridgeTest::TearDown();
  }

  bool Wait(const std::function<bool()>& done) {
    return win::testing::RunUntil(done, test_support::kWaitBound);
  }
  bool WaitCount(const std::string& name, size_t count) {
    return Wait([&] { return window_->Count(name) >= count; });
  }
  // Evaluates `expression` in the page and gives its value as text.
  std::string Js(const std::string& expression) {
    auto* engine = dynamic_cast<cef_layer::ChromiumEngine*>(cef_layer::CurrentEngine());
    if (!engine || !context_app_->context()) return "<no page>";
    auto v = engine->Evaluate(context_app_->context(),
                              "(function(){try{return String(" + expression +
                                  ");}catch(e){return 'error: '+e;}})()",
                              test_support::ScaledMs(test_support::kWaitBound));
    return v ? v->Utf8() : "<no answer>";
  }
  bool WaitJs(const std::string& expression, const std::string& want) {
    return Wait([&] { return Js(expression) == want; });
  }
  void Notify(const std::string& text) { window_->SendJsMessage(text); }
  // Clicks the element's centre as a person would.
  bool Click(const std::string& selector) {
    const std::string at = Js(
        "(function(){var e=document.querySelector('" + selector +
        "');if(!e||e.offsetParent===null)return '';e.scrollIntoView({block:'nearest'});"
        "var r=e.getBoundingClientRect();"
        "return Math.round(r.left+r.width/2)+','+Math.round(r.top+r.height/2);})()");
    int x = 0, y = 0;
    if (std::sscanf(at.c_str(), "%d,%d", &x, &y) != 2) {
      ADD_FAILURE() << "no visible " << selector << " (" << at << ")";
      return false;
    }
    window_layer_.clock().Advance(std::chrono::seconds(2));
    win::RECT r;
    win::GetWindowRect(window_->GetHWND(), &r);
    const win::POINT p{r.left + x, r.top + y};
    win::testing::MouseMove(p);
    win::testing::MouseDown(win::testing::Button::kLeft, p);
    win::testing::MouseUp(win::testing::Button::kLeft, p);
    return true;
  }
  bool ClickFor(const std::string& selector, const std::string& name) {
    const size_t before = window_->Count(name);
    if (!Click(selector)) return false;
    const bool sent = WaitCount(name, before + 1);
    EXPECT_TRUE(sent) << selector << " did not send " << name;
    return sent;
  }
  bool Open(const std::string& dialog) {
    return WaitJs("mainPage.state.overlays['" + dialog + "']===true", "true");
  }
  bool Closed(const std::string& dialog) {
    return WaitJs("mainPage.state.overlays['" + dialog + "']===true", "false");
  }
  // Writes the current screen.
  void Snap(const std::string& name) {
    EXPECT_TRUE(WaitForFrame()) << name;
    EXPECT_TRUE(win::WriteWindowFramePng(window_->GetHWND(), output_ / (name + ".png"))) << name;
  }
  // Waits for a frame that shows the page as it is now: the test marks the
  // page's top-left pixel with a grey of its own and waits for it.
  bool WaitForFrame() {
    const int mark = 1 + (snaps_++ % 250);
    Js("(function(){var m=document.getElementById('test-snap-mark');if(!m){m=document.createElement('div');"
       "m.id='test-snap-mark';m.style.cssText='position:fixed;left:0;top:0;width:1px;height:1px;"
       "z-index:99999';document.body.appendChild(m);}m.style.background='rgb(" +
       std::to_string(mark) + "," + std::to_string(mark) + "," + std::to_string(mark) + ")';})()");
    // A capture is asked for again when one got lost (a frame of the size
    // before a resize is dropped).
    bool shown = false;
    for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
      window_->client_handler()->GetBrowser()->GetHost()->Invalidate(
          CefRect(0, 0, kWidth, kHeight), PET_VIEW);
      shown = win::testing::RunUntil(
          [&] {
            auto f = win::GetWindowFrame(window_->GetHWND());
            return f && f->width == kWidth && f->pixels[0] == mark && f->pixels[3] == 255;
          },
          std::chrono::seconds(4));
    }
    return shown;
  }
  // The points of the shared table whose names hold `part` hit their
  // controls.
  void CheckPoints(const std::string& part) {
    for (const auto& point : test_support::kMainPagePoints) {
      if (std::string(point.what).find(part) == std::string::npos) continue;
      EXPECT_EQ(Js("(function(){var e=document.elementFromPoint(" + std::to_string(point.x) + "," +
                   std::to_string(point.y) + ");return !!(e&&e.closest('" + point.selector +
                   "'));})()"),
                "true")
          << point.what;
    }
  }
  std::string Arg(const std::string& name, size_t index, size_t arg = 0) {
    auto got = window_->Got(name);
    if (index >= got.size()) return "<none>";
    auto args = got[index];
    if (arg >= args->GetSize()) return "<missing>";
    switch (args->GetType(arg)) {
      case VTYPE_STRING: return args->GetString(arg).ToString();
      case VTYPE_BOOL: return args->GetBool(arg) ? "true" : "false";
      case VTYPE_INT: return std::to_string(args->GetInt(arg));
      default: return "<other>";
    }
  }
  std::string LastArg(const std::string& name, size_t arg = 0) {
    size_t n = window_->Count(name);
    return n ? Arg(name, n - 1, arg) : "<none>";
  }
  std::string ConsoleLog() {
    std::ifstream in(pack_.folder() / "console.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Starts the page and brings it through a failed and a good load.
  void Start() {
    ServeAccounts();
    window_ = new FakeMainWindow();
    window_->feedback_url = server_.Url("/feedback.php");
    window_->login_url = server_.Url("/passport_login.php");
    ASSERT_TRUE(window_->Create(win::RECT{0, 0, kWidth, kHeight}, kMainPage, nullptr, 0x80030000,
                                0x80000));
    window_->ShowWindow(win::SW_SHOW);
    ASSERT_TRUE(WaitCount("initBaseData", 1));
    ASSERT_TRUE(Wait([&] { return context_app_->context() != 0; }));
  }

  // The page loaded: settings, an empty change log, then the load's end.
  void Boot() {
    Start();
    window_->ReplyText("onSetDefaultConfig", kDefaults);
    window_->ReplyText("onSetConfig", kDefaults);
    Notify(Notice("initBaseData", "initBaseData_OK"));
    ASSERT_TRUE(WaitJs("mainPage.state.booted", "true"));
    ASSERT_TRUE(WaitCount("CheckUpdate", 1));
    // Input reaches the page once it has been painted, and clicks on the
    // strip once the window knows where its widgets are now.
    ASSERT_TRUE(WaitForFrame());
    ASSERT_TRUE(Wait([&] {
      std::string known;
      for (const win::RECT& r : window_->title_widget_rects())
        known += std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                 std::to_string(r.right) + "," + std::to_string(r.bottom) + ";";
      return known == Js("Array.from(document.querySelectorAll('#titlebar .widget')).map("
                         "function(e){var b=e.getBoundingClientRect();var l=Math.round(b.left),"
                         "t=Math.round(b.top);return l+','+t+','+(l+Math.round(b.width))+','+"
                         "(t+Math.round(b.height))+';';}).join('')");
    }));
  }
  // The passport server knows one account ("玩家甲", password
  // "s3cret-pass"); the feedback server takes every text but one that says
  // "refuse".
  void ServeAccounts() {
    server_.SetHandler("/passport_login.php", [](const test_support::RecordedRequest& r) {
      if (r.method == "POST" && r.body == "user=%E7%8E%A9%E5%AE%B6%E7%94%B2&password=s3cret-pass")
        return test_support::HttpResponse::Text(200, "success|10001|tok-7f3a");
      return test_support::HttpResponse::Text(200, "error 账号或密码错误");
    });
    server_.SetHandler("/feedback.php", [](const test_support::RecordedRequest& r) {
      if (r.body.find("refuse") != std::string::npos)
        return test_support::HttpResponse::Text(200, "error 内容不合规");
      return test_support::HttpResponse::Text(200, "success");
    });
  }
  std::vector<test_support::RecordedRequest> RequestsTo(const std::string& path) {
    std::vector<test_support::RecordedRequest> out;
    for (const auto& r : server_.Requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
  // Opens the sign-in dialog and types the account 玩家甲 with `password`.
  void OpenSignIn(const std::string& password) {
    ClickFor("#user-button", "login_show");
    ASSERT_TRUE(Open("login"));
    Js("(function(){document.getElementById('login-user').value='玩家甲';"
       "document.getElementById('login-password').value='" + password + "';})()");
  }
  // The body of the first request to `path`, decoded; "<none>" without one.
  std::string FirstBodyTo(const std::string& path) {
    const auto requests = RequestsTo(path);
    return requests.empty() ? "<none>" : test_support::PercentDecode(requests[0].body);
  }

  test_support::HttpTestServer server_;
  CefRefPtr<MainContextApp> context_app_ = new MainContextApp();
  base::ScopedSettingOverride chromium_{base::kBrowserEngine, "chromium"};
  base::ScopedSettingOverride timeout_{base::kEngineTimeoutMs,
      test_support::ScaledSettingMs(test_support::kWaitBound)};
  CefRefPtr<FakeMainWindow> window_;
  std::filesystem::path output_;
  int snaps_ = 0;
  std::mutex dialog_mutex_;
  std::vector<int> dialogs_;
  test_support::ScopedTempDir game_dir_;
  std::filesystem::path game_;
  std::string chosen_;
};

TEST_F(MainPageTest, APersonWalksEveryViewAndTheMainWindowHearsEveryMessage) {
  Start();
  // Start: the splash hears the load, then the page asks for it.
  {
    SCOPED_TRACE("start");
    auto names = window_->Names();
    auto splash = std::find(names.begin(), names.end(), "MainToSplashMsg");
    auto load = std::find(names.begin(), names.end(), "initBaseData");
    EXPECT_LT(splash - names.begin(), load - names.begin());
    Json::Value status = ParseJson(Arg("MainToSplashMsg", 0));
    EXPECT_EQ(status["type"].asString(), "splash");
    EXPECT_EQ(status["name"].asString(), "status");
    EXPECT_EQ(Js("document.title"), "Tamwick-WOW");
    // Both builds' packs hold the same page: the updater finds either
    // client's window by this title.
    for (const char* pack : {"resources-classic.pak", "resources.pak"})
      EXPECT_NE(PackEntry(pack_.folder() / pack, "index.html").find("<title>Tamwick-WOW</title>"),
                std::string::npos)
          << pack;
    EXPECT_EQ(Js("document.documentElement.offsetWidth+'x'+document.documentElement.offsetHeight"),
              "1210x732");
    // Transparent corners around the opaque panel.
    ASSERT_TRUE(Wait([&] {
      auto f = win::GetWindowFrame(window_->GetHWND());
      return f && f->width == kWidth && f->pixels[(300 * kWidth + 600) * 4 + 3] == 255 &&
             f->pixels[3] == 0;
    }));
    // The strip's widgets: five tabs, the user, the menu, minimise, tray, close.
    ASSERT_TRUE(Wait([&] { return window_->title_widget_rects().size() == 10; }));
  }
  // A failed load: the splash goes and the error view offers a retry.
  {
    SCOPED_TRACE("load error");
    Notify(Notice("initBaseData", "initBaseData_Error"));
    ASSERT_TRUE(WaitCount("exitSplash", 1));
    ASSERT_TRUE(WaitJs("mainPage.state.view", "error"));
    EXPECT_EQ(window_->Count("CheckUpdate"), 0u);
    Snap("main_load_error");
    ClickFor("#error-retry", "initBaseData");
  }
  // The good load: change log, news and settings arrive, then OK.
  {
    SCOPED_TRACE("load");
    window_->ReplyText("onSetDefaultConfig", kDefaults);
    window_->ReplyText("onSetConfig", kDefaults);
    window_->ReplyText("onInitChangeLogs",
                       "[{\"time\":\"2026-12-01\",\"contents\":[\"<b>新</b> 插件\",\"修复问题\"]}]");
    window_->ReplyText("InitDynamicTab",
                       "[{\"title\":\"<script>bad()</script>版本公告\",\"url\":\"https://news.example/1\"}]");
    Notify(Notice("firstrun", ""));
    Notify(Notice("initBaseData", "initBaseData_OK"));
    ASSERT_TRUE(WaitCount("exitSplash", 2));
    ASSERT_TRUE(WaitCount("CheckUpdate", 1));
    // The change log opens once for a new entry, through its round trip.
    ASSERT_TRUE(Open("changelog"));
    EXPECT_EQ(window_->profile_strings["changelog_seen"], "2026-12-01");
    EXPECT_EQ(Js("document.getElementById('changelog-body').textContent.indexOf('<b>新</b> 插件')>=0"),
              "true");
    EXPECT_EQ(Js("document.querySelectorAll('#changelog-body b, #news script').length"), "0");
    EXPECT_EQ(Js("mainPage.state.firstrun"), "true");
    ASSERT_TRUE(WaitJs("document.getElementById('self-version').textContent", "5.3.0.1"));
    Snap("main_changelog");
    ClickFor("#dlg-changelog .panel-buttons [data-close]", "changelog_exit");
    ASSERT_TRUE(Closed("changelog"));
    Snap("main_home");
    CheckPoints("tab");
    for (const char* control : {"menu", "minimise", "to tray", "close", "(home)"}) CheckPoints(control);
  }
  // Home: news link, game start and its notices, the accelerator.
  {
    SCOPED_TRACE("home");
    EXPECT_EQ(Js("document.querySelector('#news a').textContent"), "<script>bad()</script>版本公告");
    ClickFor("#news a", "click_jump_url");
    EXPECT_EQ(LastArg("click_jump_url"), "https://news.example/1");
    EXPECT_TRUE(WaitJs("mainPage.state.opened.join()", "https://news.example/1"));
    // Only web pages are opened, whatever the native side sends back.
    window_->ReplyText("open_url_with_browser", "javascript:window.ran=1");
    window_->ReplyText("open_url_with_browser", "http://news.example/2");
    EXPECT_TRUE(
        WaitJs("mainPage.state.opened.join()", "https://news.example/1,http://news.example/2"));
    ClickFor("#start-game", "start_game");
    Notify(Notice("GameStart", "GameStart_BtnState", "val", false));
    EXPECT_TRUE(WaitJs("document.getElementById('start-game').disabled", "true"));
    Notify(Notice("GameStart", "GameStart_Error", "val", std::string("<i>游戏已在运行</i>")));
    EXPECT_TRUE(WaitJs("document.getElementById('start-error').textContent", "<i>游戏已在运行</i>"));
    Notify(Notice("GameStart", "GameStart_BtnState", "val", true));
    EXPECT_TRUE(WaitJs("document.getElementById('start-game').disabled", "false"));
    ClickFor("#xunyou", "Xunyou");
  }
  // The title strip: its widgets take clicks, the rest drags; close follows
  // the settings.
  {
    SCOPED_TRACE("title strip");
    win::RECT r;
    win::GetWindowRect(window_->GetHWND(), &r);
    auto hit = [&](int x, int y) {
      return win::SendMessageW(window_->GetHWND(), win::WM_NCHITTEST, 0,
                               win::MAKELPARAM(r.left + x, r.top + y));
    };
    EXPECT_EQ(hit(1180, 40), win::HTCLIENT);  // close
    EXPECT_EQ(hit(850, 40), win::HTCAPTION);  // the empty strip
    EXPECT_EQ(hit(600, 300), win::HTCLIENT);  // below the strip
    ClickFor("#min-button", "min");
    ClickFor("#tray-button", "min_to_tray");
    ClickFor("#menu-button", "showDropMenu");
    auto rect = window_->Got("showDropMenu").back();
    ASSERT_EQ(rect->GetType(0), VTYPE_LIST);
    EXPECT_EQ(rect->GetList(0)->GetSize(), 4u);
    EXPECT_GT(rect->GetList(0)->GetInt(0), 1000);
    // close_alert on: the exit alert, whose choice goes to the tray.
    ClickFor("#close-button", "exitalert_show");
    ASSERT_TRUE(Open("exitalert"));
    Snap("main_exit_alert");
    const size_t tray = window_->Count("min_to_tray");
    ClickFor("#exit-ok", "exitalert_exit");
    EXPECT_TRUE(WaitCount("min_to_tray", tray + 1));
    ASSERT_TRUE(Closed("exitalert"));
    // close_alert off with closetype exit: the close button exits.
    std::string doc = kDefaults;
    doc.replace(doc.find("\"close_alert\": true"), 19, "\"close_alert\": false");
    doc.replace(doc.find("\"closetype\": \"min_to_tray\""), 26, "\"closetype\": \"exit\"");
    window_->ReplyText("onSetConfig", doc);
    ASSERT_TRUE(WaitJs("mainPage.state.config.closetype", "exit"));
    const size_t alerts = window_->Count("exitalert_show");
    ClickFor("#close-button", "exit");
    EXPECT_EQ(window_->Count("exitalert_show"), alerts);
    window_->ReplyText("onSetConfig", kDefaults);
    ASSERT_TRUE(WaitJs("mainPage.state.config.close_alert", "true"));
  }
  // The menu pages' relayed items.
  {
    SCOPED_TRACE("menus");
    const std::pair<const char*, const char*> items[] = {
        {"show_main", "ShowMainWindow"}, {"check_update", "MenuCheckUpdate"},
        {"settings", "config_show"},     {"changelog", "changelog_show"},
        {"feedback", "FeedBack_Show"},   {"exit", "exitalert_show"},
        {"show_hide", "switch_showhide"}};
    for (const auto& [item, name] : items) {
      SCOPED_TRACE(item);
      const size_t before = window_->Count(name), closes = window_->Count("exitPopup");
      Notify(Notice("menu", item));
      EXPECT_TRUE(WaitCount(name, before + 1));
      EXPECT_TRUE(WaitCount("exitPopup", closes + 1));
    }
    // Close what the relays opened, each through its round trip.
    ASSERT_TRUE(Open("config"));
    // The last in the page lies on top.
    ClickFor("#dlg-feedback .panel-title .x", "close_feedback_wnd");
    ASSERT_TRUE(Closed("feedback"));
    ClickFor("#dlg-changelog .panel-title .x", "changelog_exit");
    ASSERT_TRUE(Closed("changelog"));
    ClickFor("#dlg-exitalert .panel-title .x", "exitalert_exit");
    ASSERT_TRUE(Closed("exitalert"));
    ClickFor("#dlg-config .panel-buttons [data-close]", "config_exit");
    for (const char* d : {"config", "changelog", "feedback", "exitalert"}) EXPECT_TRUE(Closed(d)) << d;
  }
  // Base pack: the list, a switch, then a check and repair with its waits.
  {
    SCOPED_TRACE("base pack");
    ClickFor(".tab[data-view=base]", "BaseAddon_GetBaseAddonsInfo");
    EXPECT_EQ(LastArg("FuncStatistics"), "2");
    EXPECT_EQ(window_->profile_ints["last_view"], 1);
    EXPECT_TRUE(WaitCount("startLoading", 1));
    EXPECT_TRUE(WaitCount("endLoading", 1));
    ASSERT_TRUE(WaitJs("document.querySelectorAll('#base-list .item').length", "2"));
    CheckPoints("(base pack)");
    EXPECT_EQ(Js("document.querySelectorAll('#base-list img').length"), "0");
    ClickFor("#base-list .item[data-folder=Map] .switch", "BaseAddon_SetBaseAddonsState");
    Json::Value flags = ParseJson(LastArg("BaseAddon_SetBaseAddonsState"));
    ASSERT_EQ(flags.size(), 2u);
    EXPECT_EQ(flags[1]["name"].asString(), "Map");
    EXPECT_TRUE(flags[1]["install"].asBool());
    EXPECT_TRUE(flags[0]["install"].asBool());
    Snap("main_base");

    const size_t checks = window_->Count("CheckUpdate");
    ClickFor("#base-check", "CheckUpdate");
    EXPECT_EQ(window_->Count("CheckUpdate"), checks + 1);
    Notify(Notice("update", "update_start", "val", std::string()));
    EXPECT_TRUE(WaitJs("mainPage.state.updating", "true"));
    EXPECT_TRUE(WaitCount("MainToPopupMsg", 1));
    Notify(Notice("update", "update_BaseAddonsPlugin_start", "val", std::string()));
    Notify(Notice("update", "update_BaseAddonsPlugin_wait", "val", std::string()));
    ASSERT_TRUE(WaitJs("mainPage.state.wait", "update_BaseAddonsPlugin_wait"));
    Snap("main_update_wait");
    ClickFor("#ask-start", "Update_Start");
    Notify(Notice("update", "SetUpdateBtnState", "val", false));
    for (int p : {10, 45, 100}) Notify(Notice("update", "update_SetUpdateProgress", "val", p));
    Notify(Notice("update", "update_SetUpdateNotes", "val", std::string("正在下载 <b>Bar</b>.lua")));
    ASSERT_TRUE(WaitJs("document.getElementById('update-notes').textContent", "正在下载 <b>Bar</b>.lua"));
    EXPECT_EQ(Js("mainPage.state.progress"), "100");
    EXPECT_EQ(Js("document.getElementById('update-cancel').disabled"), "false");
    Snap("main_update_repair");
    Notify(Notice("update", "SetUpdateBtnState", "val", true));
    Notify(Notice("update", "update_BaseAddonsPlugin_end", "val", std::string("true")));
    Notify(Notice("update", "update_end", "val", std::string("update_success")));
    ASSERT_TRUE(WaitJs("mainPage.state.updating", "false"));
    EXPECT_EQ(Js("mainPage.state.update"), "done");
    Snap("main_update_done");

    // Cancel during the repair: the failed state and its wait. The
    // automatic repair starts without the page's answer, and the page asks
    // nothing: no question comes up to catch the clicks meant for the page.
    Notify(Notice("update", "update_start", "val", std::string()));
    Notify(Notice("update", "update_BaseAddonsPlugin_wait", "val", std::string("auto")));
    ASSERT_TRUE(WaitJs("mainPage.state.update", "repairing"));
    EXPECT_EQ(Js("mainPage.state.wait"), "");
    EXPECT_EQ(Js("document.getElementById('dlg-ask').classList.contains('open')"), "false");
    Notify(Notice("update", "SetUpdateBtnState", "val", false));
    Notify(Notice("update", "update_SetUpdateProgress", "val", 30));
    // The cancel is there once the page has taken the notices.
    ASSERT_TRUE(WaitJs("mainPage.state.progress", "30"));
    ASSERT_TRUE(WaitJs("document.getElementById('update-cancel').disabled", "false"));
    ClickFor("#update-cancel", "Update_Cancel");
    Notify(Notice("update", "SetUpdateBtnState", "val", true));
    Notify(Notice("update", "update_BaseAddonsPlugin_end", "val", std::string("false")));
    ASSERT_TRUE(WaitJs("mainPage.state.update", "failed"));
    EXPECT_EQ(Js("mainPage.state.wait"), "update_BaseAddonsPlugin_end");
    Snap("main_update_failed");
    ClickFor("#ask-cancel", "Update_Cancel");
    Notify(Notice("update", "update_end", "val", std::string()));
    ASSERT_TRUE(WaitJs("mainPage.state.updating", "false"));
    EXPECT_EQ(Js("mainPage.state.update"), "failed");
  }
  // A refused full installer is told in words, and stays told while the
  // update is offered through the updater.
  {
    SCOPED_TRACE("installer refused");
    Notify(Notice("update", "update_start", "val", std::string()));
    Notify(Notice("update", "update_Client_start", "val", std::string()));
    Notify(Notice("update", "update_installer_refused"));
    ASSERT_TRUE(WaitJs("mainPage.state.updateText", "完整安装包无法使用"));
    Notify(Notice("update", "update_Client_end", "val", std::string("UPDATE_STATUS_ERR_NEED_UPDATE")));
    ASSERT_TRUE(WaitJs("mainPage.state.wait", "update_Client_end"));
    EXPECT_EQ(Js("document.getElementById('update-notes').textContent"),
              "完整安装包无法在本系统上运行，将改用更新程序更新客户端。");
    Snap("main_installer_refused");
    ClickFor("#ask-cancel", "Update_Cancel");
    Notify(Notice("update", "update_end", "val", std::string()));
    ASSERT_TRUE(WaitJs("mainPage.state.updating", "false"));
  }
  // The other waits, each answered from its dialog.
  {
    SCOPED_TRACE("waits");
    const std::pair<const char*, const char*> waits[] = {
        {"update_Client_end", "UPDATE_STATUS_ERR_NEED_UPDATE"},
        {"update_Client_end", "UPDATE_STATUS_ERR_DOWNLOAD_FILE"},
        {"update_SingleAddons_end", "false"},
        {"update_BaseAddons_end", "false"}};
    for (const auto& [step, val] : waits) {
      SCOPED_TRACE(std::string(step) + " " + val);
      Notify(Notice("update", step, "val", std::string(val)));
      ASSERT_TRUE(WaitJs("mainPage.state.wait", step));
      ClickFor("#ask-start", "Update_Start");
      EXPECT_TRUE(WaitJs("mainPage.state.wait", ""));
    }
    // Steps that need no answer open nothing.
    Notify(Notice("update", "update_Client_end", "val", std::string("UPDATE_STATUS_ERR_NO_NEED_UPDATE")));
    Notify(Notice("update", "update_SingleAddons_end", "val", std::string("true")));
    EXPECT_TRUE(WaitJs("mainPage.state.updateText", "单体插件列表已更新"));
    EXPECT_EQ(Js("mainPage.state.wait"), "");
    // The obsolete dialog's three answers.
    const std::string obsolete =
        "[{\"plugin_name\":\"<b>OldBar</b>\",\"plugin_number\":3}]";
    struct Choice {
      const char* button;
      const char* set;  // the Obsolete_Set argument, or "" for none
      const char* answer;
    } choices[] = {{"#ask-isolate", "1", "Update_Start"},
                   {"#ask-keep", "0", "Update_Start"},
                   {"#ask-later", "", "Update_Cancel"}};
    for (const Choice& c : choices) {
      SCOPED_TRACE(c.button);
      const size_t sets = window_->Count("Obsolete_Set");
      Notify(Notice("update", "update_Obsolete_wait", "val", obsolete));
      ASSERT_TRUE(WaitJs("mainPage.state.wait", "update_Obsolete_wait"));
      EXPECT_EQ(Js("document.getElementById('ask-list').textContent"), "<b>OldBar</b>（3 个文件）");
      if (c.set[0] == 0) Snap("main_obsolete");
      ClickFor(c.button, c.answer);
      if (c.set[0]) {
        ASSERT_EQ(window_->Count("Obsolete_Set"), sets + 1);
        EXPECT_EQ(LastArg("Obsolete_Set"), c.set);
        auto names = window_->Names();
        EXPECT_EQ(names[names.size() - 2], "Obsolete_Set");
      } else {
        EXPECT_EQ(window_->Count("Obsolete_Set"), sets);
      }
    }
    // No game path: the choice, stored whole, reloads the pack and checks again.
    Notify(Notice("update", "update_SetGamePath"));
    ASSERT_TRUE(Open("gamepath"));
    Snap("main_game_path");
    // A typed path that leads nowhere is not stored.
    const size_t configs = window_->Count("SetConfig");
    Js("document.getElementById('gamepath-input').value='" + (game_dir_.path() / "Wow.exe").string() + "'");
    ASSERT_TRUE(Click("#gamepath-ok"));
    EXPECT_TRUE(WaitJs("document.getElementById('gamepath-message').textContent",
                       "找不到该游戏程序，请检查路径"));
    EXPECT_EQ(window_->Count("SetConfig"), configs);
    EXPECT_EQ(Js("mainPage.state.overlays.gamepath"), "true");
    ASSERT_TRUE(Click("#gamepath-browse"));
    ASSERT_TRUE(WaitJs("document.getElementById('gamepath-input').value", chosen_));
    const size_t checks = window_->Count("CheckUpdate");
    const size_t lists = window_->Count("BaseAddon_GetBaseAddonsInfo");
    ClickFor("#gamepath-ok", "SetConfig");
    Json::Value stored = ParseJson(LastArg("SetConfig"));
    EXPECT_EQ(stored["game_path"].asString(), chosen_);
    EXPECT_EQ(stored.size(), 15u);
    EXPECT_TRUE(WaitCount("BaseAddon_ReloadViewData", 1));
    EXPECT_TRUE(WaitCount("CheckUpdate", checks + 1));
    // The main window's reload message reloads the list.
    EXPECT_TRUE(WaitCount("BaseAddon_GetBaseAddonsInfo", lists + 1));
    ClickFor("#base-back", "BaseAddon_exit");
    EXPECT_TRUE(WaitJs("mainPage.state.view", "home"));
  }
  // Single add-ons: names, install with progress, switch, delete, batches.
  {
    SCOPED_TRACE("single add-ons");
    window_->ReplyText("onInitAllAddonName", "[\"AddonA\",\"AddonB\",\"<b>AddonC</b>\"]");
    ClickFor(".tab[data-view=single]", "SingleAddon_GetAllInstalledInfo");
    ASSERT_TRUE(WaitJs("document.querySelectorAll('#single-list .item').length", "3"));
    EXPECT_EQ(Js("document.querySelectorAll('#single-list b').length"), "0");
    CheckPoints("(single add-ons)");
    ClickFor("#single-list .item[data-name=AddonA] .op-install", "SingleAddon_Install");
    EXPECT_EQ(LastArg("SingleAddon_Install"), "AddonA");
    EXPECT_TRUE(WaitCount("SingleAddon_GetInstallStatus", 1));
    ASSERT_TRUE(WaitJs("!!document.querySelector('#single-list .item[data-name=AddonA] .op-switch')",
                       "true"));
    EXPECT_EQ(Js("mainPage.state.toasts.indexOf('AddonA 已完成')>=0"), "true");
    Snap("main_single_installed");
    ClickFor("#single-list .item[data-name=AddonA] .op-switch", "SingleAddon_SetUsingStatus");
    EXPECT_EQ(LastArg("SingleAddon_SetUsingStatus", 1), "false");
    ASSERT_TRUE(WaitJs("document.querySelector('#single-list .item[data-name=AddonA] .state').textContent",
                       "已禁用"));
    ClickFor("#single-list .item[data-name=AddonA] .op-switch", "SingleAddon_SetUsingStatus");
    EXPECT_EQ(LastArg("SingleAddon_SetUsingStatus", 1), "true");
    // A switch draws the rows again once the files' state is read back.
    ASSERT_TRUE(WaitJs(
        "document.querySelector('#single-list .item[data-name=AddonA] .state').textContent",
        "已安装"));
    ClickFor("#single-list .item[data-name=AddonA] .op-delete", "SingleAddon_Delete");
    ASSERT_TRUE(WaitJs("!!document.querySelector('#single-list .item[data-name=AddonA] .op-install')",
                       "true"));
    // An install that is cancelled while it downloads.
    window_->hold_install = true;
    ClickFor("#single-list .item[data-name=AddonB] .op-install", "SingleAddon_Install");
    ASSERT_TRUE(WaitJs("mainPage.state.single.AddonB", "50"));
    EXPECT_EQ(Js("document.getElementById('single-batch').textContent"), "正在下载 AddonB 50%");
    Snap("main_single_progress");
    ClickFor("#single-list .item[data-name=AddonB] .op-cancel", "SingleAddon_Cancel");
    window_->FinishInstall(false, true);
    ASSERT_TRUE(WaitJs("mainPage.state.running===null", "true"));
    EXPECT_EQ(Js("mainPage.state.toasts.indexOf('AddonB 已取消')>=0"), "true");
    window_->hold_install = false;
    // Batches over the installed add-ons.
    window_->installed["<b>AddonC</b>"] = "enable";
    window_->outdated.insert("<b>AddonC</b>");
    ClickFor("#single-reload", "SingleAddon_ReloadPluginsData");
    ASSERT_TRUE(WaitJs("document.querySelectorAll('#single-list .op-update').length", "1"));
    EXPECT_EQ(Js("document.querySelector('#single-list .outdated').textContent"), "有更新");
    ClickFor("#single-list .op-update", "SingleAddon_Update");
    EXPECT_EQ(LastArg("SingleAddon_Update"), "<b>AddonC</b>");
    ASSERT_TRUE(WaitJs("document.querySelectorAll('#single-list .op-update').length", "0"));
    window_->outdated.insert("<b>AddonC</b>");
    ClickFor("#single-reload", "SingleAddon_ReloadPluginsData");
    ASSERT_TRUE(WaitJs("document.getElementById('single-update-all').disabled", "false"));
    ClickFor("#single-update-all", "SingleAddon_Installed_Update");
    EXPECT_TRUE(WaitCount("startActivityLoading", 1));
    EXPECT_TRUE(WaitCount("endActivityLoading", 1));
    ClickFor("#single-disable-all", "SingleAddon_Installed_SetUsingStatus");
    EXPECT_EQ(LastArg("SingleAddon_Installed_SetUsingStatus"), "false");
    ClickFor("#single-enable-all", "SingleAddon_Installed_SetUsingStatus");
    EXPECT_EQ(LastArg("SingleAddon_Installed_SetUsingStatus"), "true");
    ASSERT_TRUE(Click("#single-delete-all"));
    ASSERT_TRUE(Open("ask"));
    ClickFor("#ask-yes", "SingleAddon_Installed_Delete");
    // The update notice and the reload round trip.
    window_->installed["AddonA"] = "enable";
    window_->outdated.insert("AddonA");
    Notify(Notice("single_addon", "single_addon_need_update"));
    EXPECT_TRUE(WaitJs("document.getElementById('single-badge').classList.contains('on')", "true"));
    const size_t infos = window_->Count("SingleAddon_GetAllInstalledInfo");
    ClickFor("#single-reload", "SingleAddon_ReloadPluginsData");
    EXPECT_TRUE(WaitCount("SingleAddon_GetAllInstalledInfo", infos + 1));
  }
  // Patch and tools, and the settings opened at the patch section.
  {
    SCOPED_TRACE("tools");
    ClickFor(".tab[data-view=tools]", "IsInstallOriginal");
    EXPECT_TRUE(WaitCount("IsInstallModelReplace", 1));
    ASSERT_TRUE(WaitJs("document.getElementById('original-state').textContent", "未安装"));
    ClickFor("#original-toggle", "InstallOriginal");
    EXPECT_TRUE(WaitJs("document.getElementById('override-state').textContent", "已关闭"));
    ClickFor("#original-toggle", "InstallOriginal");
    EXPECT_TRUE(WaitJs("document.getElementById('override-state').textContent", "已开启"));
    ClickFor("#model-install", "InstallModelReplace");
    Notify(R"({"type":"Original","name":"Original_State","state":"Original_install"})");
    EXPECT_TRUE(WaitJs("document.getElementById('original-state').textContent", "已安装"));
    ClickFor("#original-uninstall", "UnInstallOriginal");
    Notify(R"({"type":"ModelReplace","name":"ModelReplace_State","state":"ModelReplace_disabled"})");
    EXPECT_TRUE(WaitJs("document.getElementById('model-state').textContent", "暂不可用"));
    EXPECT_EQ(Js("document.getElementById('model-install').disabled"), "true");
    Snap("main_tools");
    ClickFor("#original-settings", "switch_config_original");
    ASSERT_TRUE(Open("config"));
    EXPECT_TRUE(WaitJs("document.getElementById('sec-patch').classList.contains('highlight')", "true"));
    Snap("main_settings_patch");
  }
  // Settings: every member goes back whole; the client switch; a pushed
  // document that is no object changes nothing.
  {
    SCOPED_TRACE("settings");
    ASSERT_TRUE(Click("[data-key=original]"));
    ASSERT_TRUE(WaitJs("document.querySelector('[data-key=original]').checked", "true"));
    const size_t exits = window_->Count("config_exit");
    ClickFor("#config-save", "SetConfig");
    EXPECT_TRUE(WaitCount("config_exit", exits + 1));
    Json::Value stored = ParseJson(LastArg("SetConfig"));
    Json::Value defaults = ParseJson(kDefaults);
    ASSERT_TRUE(stored.isObject());
    for (const std::string& key : defaults.getMemberNames()) {
      ASSERT_TRUE(stored.isMember(key)) << key;
      if (key != "original" && key != "game_path") {
        EXPECT_EQ(stored[key], defaults[key]) << key;
      }
    }
    EXPECT_TRUE(stored["original"].asBool());
    ASSERT_TRUE(Closed("config"));
    window_->ReplyText("onSetConfig", "not a document");
    EXPECT_TRUE(WaitJs("mainPage.state.configInvalid", "true"));
    EXPECT_EQ(Js("mainPage.state.config.original"), "true");
    window_->ReplyText("onSetConfig", window_->config);
    EXPECT_TRUE(WaitJs("mainPage.state.configInvalid", "false"));
    ClickFor("#menu-button", "showDropMenu");
    Notify(Notice("menu", "settings"));
    ASSERT_TRUE(Open("config"));
    ASSERT_TRUE(Click("#game-path-browse"));
    EXPECT_TRUE(WaitJs("document.getElementById('game-path').value", chosen_));
    Snap("main_settings");
    ClickFor("#to-retail", "to_retail");
    ClickFor("#to-classic", "to_classic");
    ClickFor("#dlg-config .panel-title .x", "config_exit");
    ASSERT_TRUE(Closed("config"));
  }
  // Fonts and game configuration, with the file choices.
  {
    SCOPED_TRACE("fonts and game configuration");
    ClickFor(".tab[data-view=more]", "FuncStatistics");
    ClickFor("#open-fonts", "font_show");
    ASSERT_TRUE(Open("font"));
    // A font the game has but whose source nobody noted, and the game's own.
    const std::string main_font =
        "document.querySelector('.font-row[data-slot=main] .font-file').textContent";
    ASSERT_TRUE(WaitJs(main_font, "已替换"));
    EXPECT_EQ(Js("document.querySelector('.font-row[data-slot=chat] .font-file').textContent"),
              "游戏默认");
    Snap("main_fonts");
    chosen_ = "C:\\Fonts\\kai.ttf";
    for (const char* add : {"AddMainFont", "AddChatFont", "AddFightFont"}) {
      ClickFor(std::string("[data-add=") + add + "]", add);
      EXPECT_EQ(LastArg(add), chosen_);
    }
    // The row names the font the user chose, not the game's file name.
    EXPECT_TRUE(WaitJs(main_font, "kai.ttf"));
    Snap("main_fonts_chosen");
    for (const char* del : {"DelMainFont", "DelChatFont", "DelFightFont"})
      ClickFor(std::string("[data-del=") + del + "]", del);
    EXPECT_TRUE(WaitJs(main_font, "已替换"));
    ClickFor("#font-add-all", "AddAllFonts");
    ClickFor("#font-del-all", "DelAllFonts");
    ClickFor("#dlg-font .panel-title .x", "font_exit");
    ASSERT_TRUE(Closed("font"));

    ClickFor("#open-wtf", "wtf_show");
    EXPECT_EQ(LastArg("wtf_show"), "local");
    ASSERT_TRUE(Open("wtf"));
    ASSERT_TRUE(WaitJs("document.getElementById('wtf-account').value", "PLAYER1"));
    chosen_ = "C:\\Backup\\wtf.zip";
    ClickFor("#wtf-import", "WTFConfig_Import");
    EXPECT_EQ(LastArg("WTFConfig_Import", 0) + "|" + LastArg("WTFConfig_Import", 1),
              chosen_ + "|PLAYER1");
    ClickFor("#wtf-export", "WTFConfig_Export");
    EXPECT_EQ(LastArg("WTFConfig_Export", 1), "PLAYER1");
    Snap("main_wtf");
    ClickFor("#dlg-wtf .panel-buttons [data-close]", "wtf_exit");
    ASSERT_TRUE(Closed("wtf"));
  }
  // Login: fields, the signed-in user, the cloud copy, signing out.
  {
    SCOPED_TRACE("login");
    ASSERT_NO_FATAL_FAILURE(OpenSignIn("s3cret-pass"));
    EXPECT_TRUE(WaitCount("get_login_info", 2));
    Snap("main_login");
    ClickFor("#login-ok", "login_success");
    ASSERT_TRUE(WaitJs("document.getElementById('user-button').textContent", "玩家甲"));
    ASSERT_TRUE(Closed("login"));
    ClickFor("#open-wtf-cloud", "wtf_show");
    EXPECT_EQ(LastArg("wtf_show"), "cloud");
    ASSERT_TRUE(Open("wtf"));
    ClickFor("#wtf-upload", "WTFConfig_UpLoad");
    EXPECT_EQ(LastArg("WTFConfig_UpLoad"), "10001");
    ASSERT_TRUE(WaitJs("document.getElementById('wtf-message').textContent", "已上传到云端"));
    ClickFor("#wtf-download", "WTFConfig_DownLoad");
    ClickFor("#dlg-wtf .panel-title .x", "wtf_exit");
    ASSERT_TRUE(Closed("wtf"));
    ClickFor("#user-button", "login_show");
    ASSERT_TRUE(Open("login"));
    ClickFor("#login-logout", "login_state_change");
    ASSERT_TRUE(WaitJs("document.getElementById('user-button').textContent", "未登录"));
    ClickFor("#user-button", "login_show");
    // The dialog shows once the window's answer came; its close button
    // is there to be clicked only then.
    ASSERT_TRUE(Open("login"));
    ClickFor("#dlg-login .panel-title .x", "login_exit");
    EXPECT_TRUE(Closed("login"));
    EXPECT_EQ(ConsoleLog().find("s3cret"), std::string::npos);
  }
  // Characters: one binding window after the other, for a signed-in user;
  // an ignored one is remembered first.
  {
    SCOPED_TRACE("characters");
    ASSERT_NO_FATAL_FAILURE(OpenSignIn("s3cret-pass"));
    const size_t logins = window_->Count("login_success");
    ClickFor("#login-ok", "set_login_info");
    ASSERT_TRUE(WaitCount("login_success", logins + 1));
    ASSERT_TRUE(WaitJs("document.getElementById('user-button').textContent", "玩家甲"));
    Notify(R"({"type":"RoleBind","name":"RoleBind_NotifyBindRoles","roles":[)"
           R"({"Name":"甲","Realm":"安威玛尔","Level":60},{"Name":"乙","Realm":"<b>碧玉矿洞</b>","Level":12}]})");
    ASSERT_TRUE(WaitCount("RoleBind_ShowBindWnd", 1));
    EXPECT_EQ(ParseJson(Arg("RoleBind_ShowBindWnd", 0))["Name"].asString(), "甲");
    EXPECT_EQ(Arg("RoleBind_ShowBindWnd", 0, 2), "1");
    Notify(Notice("RoleBind", "RoleBind_Bind", "val", Arg("RoleBind_ShowBindWnd", 0)));
    ASSERT_TRUE(WaitCount("RoleBind_ShowBindWnd", 2));
    EXPECT_EQ(Arg("RoleBind_ShowBindWnd", 1, 2), "0");
    const std::string second = Arg("RoleBind_ShowBindWnd", 1);
    Notify(Notice("RoleBind", "RoleBind_Ignore", "val", second));
    ASSERT_TRUE(WaitCount("RoleBind_AddIgnore", 1));
    EXPECT_EQ(LastArg("RoleBind_AddIgnore"), second);
    EXPECT_EQ(window_->Count("RoleBind_ShowBindWnd"), 2u);
    ClickFor("#role-reset", "RoleBind_RemoveAllIgnore");
  }
  // Change log and feedback from their view.
  {
    SCOPED_TRACE("feedback");
    ClickFor("#open-changelog", "changelog_show");
    ASSERT_TRUE(Open("changelog"));
    ClickFor("#dlg-changelog .panel-title .x", "changelog_exit");
    ASSERT_TRUE(Closed("changelog"));
    ClickFor("#open-feedback", "FeedBack_Show");
    ASSERT_TRUE(Open("feedback"));
    Js("document.getElementById('feedback-text').value='启动时提示错误'");
    ClickFor("#feedback-submit", "submit_feedback");
    EXPECT_EQ(LastArg("submit_feedback"), "true");
    EXPECT_TRUE(WaitJs("document.getElementById('feedback-result').textContent", "提交成功，感谢您的反馈"));
    Snap("main_feedback");
    ClickFor("#feedback-bbs", "enter_feedback_bbs");
    ClickFor("#dlg-feedback .panel-title .x", "close_feedback_wnd");
    ASSERT_TRUE(Closed("feedback"));
  }
  // A reply that never comes ends its wait with a notice.
  {
    SCOPED_TRACE("time-out");
    Js("mainPage.timeouts.request=800");
    window_->SetAnswer("GetFonts", nullptr);
    ClickFor("#open-fonts", "font_show");
    ASSERT_TRUE(Open("font"));
    ASSERT_TRUE(WaitJs("mainPage.state.timeouts.indexOf('GetFonts')>=0", "true"));
    EXPECT_TRUE(WaitJs("document.getElementById('toast').textContent.indexOf('GetFonts')>=0", "true"));
    Snap("main_timeout");
    ClickFor("#dlg-font .panel-title .x", "font_exit");
    ASSERT_TRUE(Closed("font"));
    Js("mainPage.timeouts.request=10000");
  }
  // Unknown notices and notice texts that are no object change nothing.
  {
    SCOPED_TRACE("unknown notices");
    const std::string snapshot =
        "JSON.stringify([mainPage.state.view,mainPage.state.overlays,mainPage.state.update,"
        "mainPage.state.updateText,mainPage.state.wait,mainPage.state.toasts.length])";
    const std::string before = Js(snapshot);
    const size_t sent = window_->Names().size();
    Notify(Notice("nothing", "nothing_here", "val", true));
    Notify(Notice("update", "update_unheard_of", "val", std::string("x")));
    Notify("not json at all");
    Notify("[1,2]");
    // A known notice after them shows that they were all handled.
    Notify(Notice("GameStart", "GameStart_BtnState", "val", false));
    ASSERT_TRUE(WaitJs("document.getElementById('start-game').disabled", "true"));
    EXPECT_EQ(Js(snapshot), before);
    EXPECT_EQ(window_->Names().size(), sent);
  }
  // Every one of the main window's names was sent by the page.
  {
    SCOPED_TRACE("reachability");
    ClickFor(".tab[data-view=base]", "SetProfileInt");
    window_->ReplyText("onSetConfig", kDefaults);
    ASSERT_TRUE(WaitJs("mainPage.state.config.close_alert", "true"));
    ClickFor(".tab[data-view=home]", "FuncStatistics");
    ASSERT_TRUE(Click("#close-button"));
    ASSERT_TRUE(Open("exitalert"));
    Js("document.querySelector('input[name=exitchoice][value=exit]').checked=true");
    ClickFor("#exit-ok", "exit");
    Notify(Notice("exitalert", "exitalert_window", "val", false));
    ASSERT_TRUE(Closed("exitalert"));
    Notify(Notice("initBaseData", "initBaseData_Error"));
    ASSERT_TRUE(WaitJs("mainPage.state.view", "error"));
    ClickFor("#error-exit", "exitClient");
    std::set<std::string> seen = window_->Seen();
    std::vector<std::string> missing;
    // Nothing of this client installs the patch, so the page offers no
    // cancel of an install.
    for (const char* name : kNames)
      if (!seen.count(name) && std::string(name) != "InstallOriginal_Cancel") missing.push_back(name);
    EXPECT_TRUE(missing.empty()) << [&] {
      std::string all;
      for (const auto& m : missing) all += m + " ";
      return all;
    }();
    EXPECT_EQ(std::size(kNames), 93u);
    // No script error on the way.
    const std::string log = ConsoleLog();
    EXPECT_EQ(log.find("Uncaught"), std::string::npos) << log;
  }
}


// Signing in and feedback go to their servers, and the page says what came
// back: a wrong password or a refused text gives the server's reason and
// sends nothing that claims success; the password reaches nothing but the
// sign-in request.
TEST_F(MainPageTest, SignInAndFeedbackReportWhatTheServerSaid) {
  Boot();
  // A stored token is never offered as the password.
  window_->SetAnswer("get_login_info", [this](CefRefPtr<CefListValue>) {
    window_->Reply("get_login_info", [](CefRefPtr<CefListValue> a) {
      a->SetString(0, "玩家甲");
      a->SetString(1, "old-token");
      a->SetBool(2, false);
    });
  });
  ClickFor("#user-button", "login_show");
  ASSERT_TRUE(Open("login"));
  ASSERT_TRUE(WaitJs("document.getElementById('login-user').value", "玩家甲"));
  EXPECT_EQ(Js("document.getElementById('login-password').value"), "");
  // A wrong password: the server's reason, nothing stored, still signed out.
  Js("document.getElementById('login-password').value='wrong-pass'");
  ASSERT_TRUE(Click("#login-ok"));
  ASSERT_TRUE(WaitJs("document.getElementById('login-message').textContent",
                     "登录失败：账号或密码错误"));
  Snap("truth_login_refused");
  EXPECT_EQ(window_->Count("set_login_info"), 0u);
  EXPECT_EQ(window_->Count("login_success"), 0u);
  EXPECT_EQ(Js("document.getElementById('user-button').textContent"), "未登录");
  EXPECT_EQ(Js("document.getElementById('login-password').value"), "");
  ASSERT_EQ(RequestsTo("/passport_login.php").size(), 1u);
  EXPECT_EQ(FirstBodyTo("/passport_login.php"), "user=玩家甲&password=wrong-pass");
  // The right one: the server's token is stored, never the password.
  Js("(function(){document.getElementById('login-auto').checked=true;"
     "document.getElementById('login-password').value='s3cret-pass';})()");
  ClickFor("#login-ok", "login_success");
  EXPECT_EQ(LastArg("set_login_info", 0) + "|" + LastArg("set_login_info", 1) + "|" +
                LastArg("set_login_info", 2),
            "玩家甲|tok-7f3a|true");
  Json::Value result = ParseJson(LastArg("login_success"));
  EXPECT_EQ(result["user_name"].asString(), "玩家甲");
  EXPECT_EQ(result["user_id"].asString(), "10001");
  ASSERT_TRUE(WaitJs("document.getElementById('user-button').textContent", "玩家甲"));
  ASSERT_TRUE(Closed("login"));
  EXPECT_EQ(Js("document.documentElement.outerHTML.indexOf('s3cret')"), "-1");
  EXPECT_EQ(Js("document.getElementById('login-password').value"), "");
  EXPECT_EQ(Js("mainPage.state.user.id"), "10001");
  // A passport server that cannot be reached.
  ClickFor("#user-button", "login_show");
  ASSERT_TRUE(Open("login"));
  ClickFor("#login-logout", "login_state_change");
  ASSERT_TRUE(WaitJs("document.getElementById('user-button').textContent", "未登录"));
  EXPECT_EQ(LastArg("set_login_info", 1), "");
  window_->login_url = "http://127.0.0.1:1/passport_login.php";
  ASSERT_NO_FATAL_FAILURE(OpenSignIn("s3cret-pass"));
  ASSERT_TRUE(Click("#login-ok"));
  ASSERT_TRUE(WaitJs("document.getElementById('login-message').textContent",
                     "登录失败：无法连接登录服务器"));
  EXPECT_EQ(window_->Count("login_success"), 1u);
  ClickFor("#dlg-login .panel-title .x", "login_exit");
  ASSERT_TRUE(Closed("login"));

  // Feedback: the text reaches the server, and only its "success" counts.
  ClickFor(".tab[data-view=more]", "FuncStatistics");
  ClickFor("#open-feedback", "FeedBack_Show");
  ASSERT_TRUE(Open("feedback"));
  Js("document.getElementById('feedback-text').value='启动时提示错误 & 100%'");
  ClickFor("#feedback-submit", "submit_feedback");
  EXPECT_EQ(LastArg("submit_feedback"), "true");
  ASSERT_TRUE(WaitJs("document.getElementById('feedback-result').textContent",
                     "提交成功，感谢您的反馈"));
  ASSERT_EQ(RequestsTo("/feedback.php").size(), 1u);
  EXPECT_EQ(FirstBodyTo("/feedback.php"), "content=启动时提示错误 & 100%");
  EXPECT_EQ(Js("document.getElementById('feedback-text').value"), "");
  Js("document.getElementById('feedback-text').value='please refuse this'");
  ClickFor("#feedback-submit", "submit_feedback");
  EXPECT_EQ(LastArg("submit_feedback"), "false");
  ASSERT_TRUE(WaitJs("document.getElementById('feedback-result').textContent",
                     "提交失败：内容不合规"));
  EXPECT_EQ(Js("document.getElementById('feedback-text').value"), "please refuse this");
  Snap("truth_feedback_refused");
  ClickFor("#dlg-feedback .panel-title .x", "close_feedback_wnd");
  ASSERT_TRUE(Closed("feedback"));
  window_->feedback_url = "http://127.0.0.1:1/feedback.php";
  ClickFor("#open-feedback", "FeedBack_Show");
  ASSERT_TRUE(Open("feedback"));
  ClickFor("#feedback-submit", "submit_feedback");
  EXPECT_EQ(LastArg("submit_feedback"), "false");
  ASSERT_TRUE(WaitJs("document.getElementById('feedback-result').textContent",
                     "提交失败：无法连接反馈服务器"));
  const std::string log = ConsoleLog();
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  EXPECT_EQ(log.find("Uncaught"), std::string::npos) << log;
}

// The add-on views show what the main window answered: a failure's reason in
// words, no claim of success, no stale line or badge; one dialog at a time.
TEST_F(MainPageTest, AddOnViewsShowWhatHappenedAndWhy) {
  Boot();
  // The list with its titles, notes and versions; search by the title.
  window_->ReplyText("onInitAllAddonName", "[\"Details\",\"HandyNotes\"]");
  Notify(Notice("single_addon", "single_addon_list_info", "val", std::string()));
  Notify(R"({"type":"single_addon","name":"single_addon_list_info","val":[)"
         R"({"name":"Details","title":"伤害统计","notes":"战斗中的伤害与治疗统计","version":"1.0.1"},)"
         R"({"name":"HandyNotes","title":"地图标注","notes":"<b>在地图上标注</b>","version":"1.0.2"}]})");
  window_->installed["HandyNotes"] = "enable";
  ClickFor(".tab[data-view=single]", "SingleAddon_GetAllInstalledInfo");
  const std::string handy = "#single-list .item[data-name=HandyNotes]";
  ASSERT_TRUE(WaitJs("document.querySelector('" + handy + " .title').textContent", "地图标注"));
  EXPECT_EQ(Js("document.querySelector('" + handy + " .notes').textContent"), "<b>在地图上标注</b>");
  EXPECT_EQ(Js("document.querySelector('" + handy + " .version').textContent"), "1.0.2");
  Js("(function(){var s=document.getElementById('single-search');s.value='伤害';"
     "s.dispatchEvent(new Event('input'));})()");
  ASSERT_TRUE(WaitJs("Array.from(document.querySelectorAll('#single-list .item')).map("
                     "function(e){return e.getAttribute('data-name');}).join()",
                     "Details"));
  Js("(function(){var s=document.getElementById('single-search');s.value='';"
     "s.dispatchEvent(new Event('input'));})()");
  ASSERT_TRUE(WaitJs("document.querySelectorAll('#single-list .item').length", "2"));
  Snap("truth_single_titles");
  // Nothing to update: no button to press; an answer of nothing done says so.
  ASSERT_TRUE(WaitJs("document.getElementById('single-update-all').disabled", "true"));
  // The badge shows while a row has an update and goes once none has.
  window_->outdated.insert("HandyNotes");
  Notify(Notice("single_addon", "single_addon_need_update"));
  ASSERT_TRUE(WaitJs("document.getElementById('single-badge').classList.contains('on')", "true"));
  ASSERT_TRUE(WaitJs("document.getElementById('single-update-all').disabled", "false"));
  window_->outdated.clear();
  window_->SetAnswer("SingleAddon_Installed_Update", [this](CefRefPtr<CefListValue>) {
    window_->Reply("SingleAddon_Installed_Update", [](CefRefPtr<CefListValue> r) {
      r->SetBool(0, false);
      r->SetBool(1, false);
    });
  });
  ClickFor("#single-update-all", "SingleAddon_Installed_Update");
  ASSERT_TRUE(WaitJs("mainPage.state.running===null", "true"));
  EXPECT_EQ(Js("mainPage.state.toasts.indexOf('没有需要更新的插件')>=0"), "true");
  EXPECT_EQ(Js("mainPage.state.toasts.indexOf('全部更新 失败')>=0"), "false");
  ASSERT_TRUE(WaitJs("document.getElementById('single-badge').classList.contains('on')", "false"));
  EXPECT_EQ(Js("document.getElementById('single-update-all').disabled"), "true");
  // A failed install says why.
  window_->hold_install = true;
  ClickFor("#single-list .item[data-name=Details] .op-install", "SingleAddon_Install");
  // Another add-on's row is the same element all the while: a click on it is
  // not lost when this one's row changes under the pointer.
  Js("document.querySelector('" + handy + "').dataset.marked = 'yes'");
  window_->SendJsMessage(Notice("single_addon", "single_addon_fail_reason", "val",
                                std::string("network")));
  window_->FinishInstall(false, false);
  ASSERT_TRUE(WaitJs("mainPage.state.running===null", "true"));
  EXPECT_EQ(Js("mainPage.state.toasts.indexOf('伤害统计 安装失败：无法连接插件服务器')>=0"), "true")
      << Js("mainPage.state.toasts.join('|')");
  // The list is drawn again once the page has read back what is installed:
  // the row offers the install again. A click before that could press a
  // button that is replaced between the press and the release.
  ASSERT_TRUE(WaitJs(
      "!!document.querySelector('#single-list .item[data-name=Details] .op-install')", "true"));
  EXPECT_EQ(Js("document.querySelector('" + handy + "').dataset.marked"), "yes");
  window_->hold_install = false;
  // A delete the game folder refuses: the row stays installed, and says why.
  window_->delete_ok = false;
  window_->reason = "permission";
  ClickFor(handy + " .op-delete", "SingleAddon_Delete");
  ASSERT_TRUE(WaitJs("mainPage.state.toasts.indexOf('地图标注 删除失败：无法写入游戏目录（只读或没有权限）')>=0",
                     "true"))
      << Js("mainPage.state.toasts.join('|')");
  EXPECT_TRUE(WaitJs("!!document.querySelector('" + handy + " .op-delete')", "true"));
  Snap("truth_single_delete_refused");
  window_->delete_ok = true;
  window_->reason.clear();
  // A switch the game's files do not take: the row shows what they hold, and
  // says so; the same for all add-ons at once.
  window_->switch_ok = false;
  ClickFor(handy + " .op-switch", "SingleAddon_SetUsingStatus");
  ASSERT_TRUE(WaitJs("mainPage.state.toasts.indexOf('地图标注 禁用失败：插件开关未能写入游戏设置"
                     "（AddOns.txt），详见 debug.log')>=0",
                     "true"))
      << Js("mainPage.state.toasts.join('|')");
  EXPECT_TRUE(WaitJs("document.querySelector('" + handy + " .op-switch').checked", "true"));
  ClickFor("#single-disable-all", "SingleAddon_Installed_SetUsingStatus");
  ASSERT_TRUE(WaitJs("mainPage.state.toasts.indexOf('全部禁用失败：插件开关未能写入游戏设置"
                     "（AddOns.txt），详见 debug.log')>=0",
                     "true"))
      << Js("mainPage.state.toasts.join('|')");
  Snap("truth_single_switch_refused");
  window_->switch_ok = true;
  const size_t toasts_before = std::stoul(Js("mainPage.state.toasts.length"));
  ClickFor(handy + " .op-switch", "SingleAddon_SetUsingStatus");
  ASSERT_TRUE(WaitJs("document.querySelector('" + handy + " .state').textContent", "已禁用"));
  ClickFor("#single-enable-all", "SingleAddon_Installed_SetUsingStatus");
  ASSERT_TRUE(WaitJs("document.querySelector('" + handy + " .op-switch').checked", "true"));
  EXPECT_EQ(Js("mainPage.state.toasts.length"), std::to_string(toasts_before)) << "no failure said";

  // The base pack: a check that finds nothing to repair ends complete.
  ClickFor(".tab[data-view=base]", "BaseAddon_GetBaseAddonsInfo");
  for (const char* step : {"update_start", "update_SingleAddons_start", "update_BaseAddons_start",
                           "update_BaseAddonsPlugin_start"})
    Notify(Notice("update", step, "val", std::string()));
  Notify(Notice("update", "update_end", "val", std::string()));
  ASSERT_TRUE(WaitJs("mainPage.state.updateText", "基础插件已是最新"));
  EXPECT_EQ(Js("mainPage.state.progress"), "100");
  EXPECT_EQ(Js("mainPage.state.updating"), "false");
  // A repair that ends leaves no line of its work behind.
  Notify(Notice("update", "update_start", "val", std::string()));
  Notify(Notice("update", "update_BaseAddonsPlugin_start", "val", std::string()));
  Notify(Notice("update", "update_BaseAddonsPlugin_wait", "val", std::string()));
  ASSERT_TRUE(WaitJs("mainPage.state.wait", "update_BaseAddonsPlugin_wait"));
  ClickFor("#ask-start", "Update_Start");
  Notify(Notice("update", "SetUpdateBtnState", "val", false));
  Notify(Notice("update", "update_SetUpdateNotes", "val", std::string("正在更新…")));
  Notify(Notice("update", "update_SetUpdateProgress", "val", 100));
  Notify(Notice("update", "SetUpdateBtnState", "val", true));
  Notify(Notice("update", "update_BaseAddonsPlugin_end", "val", std::string("true")));
  Notify(Notice("update", "update_end", "val", std::string("update_success")));
  ASSERT_TRUE(WaitJs("mainPage.state.updateText", "更新完成"));
  EXPECT_EQ(Js("document.getElementById('update-notes').textContent"), "");
  // A repair the game folder refuses says why, and asks nothing of the
  // obsolete add-ons; the user's own cancel is no failure to ask about.
  const struct {
    const char* reason;
    const char* shown;
  } failures[] = {{"permission", "基础插件修复失败：无法写入游戏目录（只读或没有权限）"},
                  {"network", "基础插件修复失败：无法连接更新服务器"},
                  {"disk_full", "基础插件修复失败：磁盘空间不足"},
                  {"cancelled", "基础插件修复已取消"}};
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.reason);
    const size_t cancels = window_->Count("Update_Cancel");
    Notify(Notice("update", "update_start", "val", std::string()));
    Notify(Notice("update", "update_BaseAddonsPlugin_start", "val", std::string()));
    Notify(Notice("update", "SetUpdateBtnState", "val", false));
    Notify(Notice("update", "update_SetUpdateNotes", "val", std::string("正在更新…")));
    Notify(Notice("update", "SetUpdateBtnState", "val", true));
    Notify(Notice("update", "update_fail_reason", "val", std::string(failure.reason)));
    Notify(Notice("update", "update_BaseAddonsPlugin_end", "val", std::string("false")));
    ASSERT_TRUE(WaitJs("mainPage.state.updateText", failure.shown));
    if (std::string(failure.reason) == "cancelled") {
      EXPECT_TRUE(WaitCount("Update_Cancel", cancels + 1));
      EXPECT_EQ(Js("mainPage.state.wait"), "");
    } else {
      ASSERT_TRUE(WaitJs("mainPage.state.wait", "update_BaseAddonsPlugin_end"));
      EXPECT_EQ(Js("document.getElementById('ask-text').textContent.indexOf('过期')"), "-1");
      if (std::string(failure.reason) == "permission") Snap("truth_repair_refused");
      ClickFor("#ask-cancel", "Update_Cancel");
    }
    Notify(Notice("update", "update_end", "val", std::string()));
    ASSERT_TRUE(WaitJs("mainPage.state.updating", "false"));
    EXPECT_EQ(Js("mainPage.state.updateText"), failure.shown);
    EXPECT_EQ(Js("document.getElementById('update-notes').textContent"), "");
  }

  // One dialog at a time: the change log first, the add-ons question after
  // it, in neutral words, with keeping them as the default.
  window_->SendJsMessage(Notice("changelog", "changelog_window", "val", true));
  ASSERT_TRUE(Open("changelog"));
  Notify(Notice("update", "update_start", "val", std::string()));
  Notify(Notice("update", "update_Obsolete_wait", "val",
                std::string("[{\"plugin_name\":\"MyOwnAddOn\",\"plugin_number\":2}]")));
  ASSERT_TRUE(WaitJs("mainPage.state.queued.length", "1"));
  EXPECT_EQ(Js("mainPage.state.overlays.ask===true"), "false");
  Snap("truth_one_dialog");
  ClickFor("#dlg-changelog .panel-buttons [data-close]", "changelog_exit");
  ASSERT_TRUE(Open("ask"));
  EXPECT_EQ(Js("mainPage.state.overlays.changelog===true"), "false");
  EXPECT_EQ(Js("document.getElementById('ask-text').textContent.indexOf('不由本程序管理')>=0"),
            "true");
  EXPECT_EQ(Js("/过期|报错|有害/.test(document.getElementById('ask-text').textContent)"), "false");
  EXPECT_EQ(Js("document.activeElement&&document.activeElement.id"), "ask-keep");
  EXPECT_EQ(Js("document.getElementById('ask-keep').classList.contains('secondary')"), "false");
  EXPECT_EQ(Js("document.getElementById('ask-isolate').classList.contains('secondary')"), "true");
  Snap("truth_foreign_addons");
  ClickFor("#ask-keep", "Update_Start");
  EXPECT_EQ(LastArg("Obsolete_Set"), "0");
  Notify(Notice("update", "update_end", "val", std::string()));
  ASSERT_TRUE(WaitJs("mainPage.state.updating", "false"));
  const std::string log = ConsoleLog();
  EXPECT_EQ(log.find("Uncaught"), std::string::npos) << log;
}

// Tools, the game configuration and the characters: every result shown is
// the one the main window gave, and nothing is offered that cannot happen.
TEST_F(MainPageTest, ToolsConfigurationAndCharactersShowTheRealResult) {
  Boot();
  // The patch: removal only of an installed patch, no cancel of an install
  // that never runs, and the override line named as Config.wtf holds it.
  ClickFor(".tab[data-view=tools]", "IsInstallOriginal");
  ASSERT_TRUE(WaitJs("document.getElementById('original-state').textContent", "未安装"));
  EXPECT_EQ(Js("document.getElementById('original-uninstall').disabled"), "true");
  EXPECT_EQ(Js("!!document.getElementById('original-cancel')"), "false");
  Notify(R"({"type":"Original","name":"Original_State","state":"Original_install"})");
  ASSERT_TRUE(WaitJs("document.getElementById('original-uninstall').disabled", "false"));
  // The first toggle writes the zero line: the override is then off.
  ClickFor("#original-toggle", "InstallOriginal");
  ASSERT_TRUE(WaitJs("document.getElementById('override-state').textContent", "已关闭"));
  ClickFor("#original-toggle", "InstallOriginal");
  ASSERT_TRUE(WaitJs("document.getElementById('override-state').textContent", "已开启"));
  Snap("truth_tools");

  // The game configuration: the import's and export's own results.
  ClickFor(".tab[data-view=more]", "FuncStatistics");
  ClickFor("#open-wtf", "wtf_show");
  ASSERT_TRUE(Open("wtf"));
  ASSERT_TRUE(WaitJs("document.getElementById('wtf-account').value", "PLAYER1"));
  chosen_ = "C:\\Backup\\broken.zip";
  window_->wtf_ok = false;
  window_->reason = "damaged";
  ClickFor("#wtf-import", "WTFConfig_Import");
  ASSERT_TRUE(WaitJs("document.getElementById('wtf-message').textContent",
                     "导入失败：配置文件已损坏"));
  Snap("truth_wtf_import_failed");
  window_->reason = "permission";
  ClickFor("#wtf-export", "WTFConfig_Export");
  ASSERT_TRUE(WaitJs("document.getElementById('wtf-message').textContent",
                     "导出失败：无法写入所选位置（只读或没有权限）"));
  // A chosen archive or folder that is not there says so.
  window_->reason = "missing";
  ClickFor("#wtf-import", "WTFConfig_Import");
  ASSERT_TRUE(WaitJs("document.getElementById('wtf-message').textContent",
                     "导入失败：所选配置文件不存在"));
  ClickFor("#wtf-export", "WTFConfig_Export");
  ASSERT_TRUE(WaitJs("document.getElementById('wtf-message').textContent",
                     "导出失败：所选位置不存在"));
  Snap("truth_wtf_export_missing");
  window_->wtf_ok = true;
  window_->reason.clear();
  ClickFor("#wtf-import", "WTFConfig_Import");
  ASSERT_TRUE(WaitJs("document.getElementById('wtf-message').textContent", "已导入到账号 PLAYER1"));
  ClickFor("#dlg-wtf .panel-title .x", "wtf_exit");
  ASSERT_TRUE(Closed("wtf"));

  // Characters wait while nobody is signed in.
  Notify(R"({"type":"RoleBind","name":"RoleBind_NotifyBindRoles","roles":[{"Name":"甲","Realm":"安威玛尔","Level":60}]})");
  ASSERT_TRUE(WaitJs("mainPage.state.roles.length", "1"));
  EXPECT_EQ(window_->Count("RoleBind_ShowBindWnd"), 0u);
  // Signed in, the character is offered; binding it says so and it is not
  // offered again.
  ASSERT_NO_FATAL_FAILURE(OpenSignIn("s3cret-pass"));
  ClickFor("#login-ok", "login_success");
  ASSERT_TRUE(WaitCount("RoleBind_ShowBindWnd", 1));
  const std::string role = Arg("RoleBind_ShowBindWnd", 0);
  Notify(Notice("RoleBind", "RoleBind_Bind", "val", role));
  ASSERT_TRUE(WaitJs("mainPage.state.toasts.indexOf('角色 甲 已绑定到账号 玩家甲')>=0", "true"))
      << Js("mainPage.state.toasts.join('|')");
  Notify(R"({"type":"RoleBind","name":"RoleBind_NotifyBindRoles","roles":[{"Name":"甲","Realm":"安威玛尔","Level":61}]})");
  Notify(Notice("GameStart", "GameStart_BtnState", "val", false));
  ASSERT_TRUE(WaitJs("document.getElementById('start-game').disabled", "true"));
  EXPECT_EQ(window_->Count("RoleBind_ShowBindWnd"), 1u);

  // A cloud copy that fails says why.
  window_->cloud_ok = false;
  window_->reason = "server";
  ClickFor("#open-wtf-cloud", "wtf_show");
  ASSERT_TRUE(Open("wtf"));
  ClickFor("#wtf-download", "WTFConfig_DownLoad");
  ASSERT_TRUE(WaitJs("document.getElementById('wtf-message').textContent",
                     "下载失败：云端服务器返回错误"));
  Snap("truth_cloud_failed");
  ClickFor("#dlg-wtf .panel-title .x", "wtf_exit");
  ASSERT_TRUE(Closed("wtf"));

  // The accelerator's outcome, which the tray's balloon tells where a tray
  // shows balloons, is said on the page too.
  ASSERT_TRUE(Click(".tab[data-view=home]"));
  ASSERT_TRUE(WaitJs("mainPage.state.view", "home"));
  ClickFor("#xunyou", "Xunyou");
  Notify(Notice("tray", "tray_balloon", "val", std::string("下载迅游模块出现错误。")));
  ASSERT_TRUE(WaitJs("mainPage.state.toasts.indexOf('下载迅游模块出现错误。')>=0", "true"))
      << Js("mainPage.state.toasts.join('|')");
  Snap("truth_accelerator_failed");
  const std::string log = ConsoleLog();
  EXPECT_EQ(log.find("Uncaught"), std::string::npos) << log;
}

// Enter and Escape act on the dialog in front, as they do in the dialog
// windows: Escape is its close control, Enter its main button; a text area
// keeps its Enter.
TEST_F(MainPageTest, EnterAndEscapeActOnTheDialogInFront) {
  Start();
  auto press = [](int vk, int scan) {
    win::testing::KeyDown(vk, scan);
    win::testing::KeyUp(vk, scan);
  };
  const win::HWND hwnd = window_->GetHWND();
  win::SetActiveWindow(hwnd);
  win::SetFocus(hwnd);
  // Settings, with the game path dialog over them.
  Notify(Notice("config", "config_window", "val", true));
  ASSERT_TRUE(Open("config"));
  Notify(Notice("update", "update_SetGamePath"));
  ASSERT_TRUE(Open("gamepath"));
  // Enter with no path is the dialog's own OK: it asks for one.
  press(win::VK_RETURN, 0x1C);
  EXPECT_TRUE(WaitJs("document.getElementById('gamepath-message').textContent", "请选择游戏程序"));
  const size_t exits = window_->Count("config_exit");
  press(win::VK_ESCAPE, 0x01);
  ASSERT_TRUE(Closed("gamepath"));
  EXPECT_EQ(Js("mainPage.state.overlays.config"), "true");
  EXPECT_EQ(window_->Count("config_exit"), exits);
  press(win::VK_ESCAPE, 0x01);
  ASSERT_TRUE(WaitCount("config_exit", exits + 1));
  ASSERT_TRUE(Closed("config"));
  // Nothing open: Escape sends nothing. Keys and scripts reach the page by
  // ways of their own (under load a script sent later can run first): the
  // key is waited for until the page saw it; what the page sent on it is in
  // by the next turn of the loop.
  Js("(window.testEscapes = 0, window.addEventListener('keydown', function(e) {"
     " if (e.key === 'Escape') ++window.testEscapes; }, true), 0)");
  const size_t before = window_->Names().size();
  press(win::VK_ESCAPE, 0x01);
  ASSERT_TRUE(WaitJs("window.testEscapes", "1"));
  win::testing::RunPending();
  Js("0");
  win::testing::RunPending();
  EXPECT_EQ(window_->Names().size(), before);
  // The close question: Enter is its OK (to the tray, the preselected choice).
  Notify(Notice("exitalert", "exitalert_window", "val", true));
  ASSERT_TRUE(Open("exitalert"));
  press(win::VK_RETURN, 0x1C);
  ASSERT_TRUE(WaitCount("min_to_tray", 1));
  ASSERT_TRUE(Closed("exitalert"));
  // Feedback: Enter in the text stays there; Escape closes.
  Notify(Notice("feedback", "feedback_window", "val", true));
  ASSERT_TRUE(Open("feedback"));
  Js("document.getElementById('feedback-text').focus()");
  press(win::VK_RETURN, 0x1C);
  press(win::VK_ESCAPE, 0x01);
  ASSERT_TRUE(WaitCount("close_feedback_wnd", 1));
  EXPECT_EQ(window_->Count("submit_feedback"), 0u);
}

}  // namespace
}  // namespace browser_test
