// The client's entry in this process, on the scripted engine and the null
// window back end: the settings it gives the browser layer, its failures
// (exit 3 with the message), a whole run that ends when the main window
// closes, and an exit while an update sequence waits.
#include "client/client_main.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "browser/splash_window.h"
#include "client/client_app_impl.h"
#include "client/single_instance.h"
#include "client/wow_config_manager.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "platform/cef/scripted_engine.h"
#include "platform/win/testing.h"
#include "platform/win/ui_loop.h"
#include "platform/win/win_api.h"
#include "tests/support/http_test_server.h"
#include "tests/support/recording_sink.h"
#include "tests/support/sample_world.h"
#include "tests/support/temp_dir.h"
#include "tools/pack_builder/pack_builder.h"

namespace {

namespace fs = std::filesystem;
using test_support::WriteFile;

constexpr char kMainPage[] = "qzres:///zip/index.html";

// What ClientMain showed and handed over.
struct Seen {
  std::mutex mutex;
  std::vector<win::internal::MessageBoxRequest> boxes;
  std::optional<CefSettings> settings;
  int curl_inits = 0;
};

class ClientMainTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_folder_ = base::ProgramFolderOverrideForTesting();
    folder_ = temp_.path() / "program";
    fs::create_directories(folder_);
    base::SetProgramFolderForTesting(folder_);
    ASSERT_TRUE(server_.started());
    ASSERT_TRUE(test_support::ServeSampleWorld(server_, temp_.path() / "world", "5.3.0.1"));
    for (const char* key : {base::kUpdateServer, base::kProductSite, base::kDownloadSite,
                            base::kAddonSite, base::kStatisticsServer,
                            base::kCharacterRecordServer, base::kPassportServer,
                            base::kNewsServer, base::kPartnerDownloadServer})
      Set(key, server_.BaseUrl());
    Set(base::kRegistryFile, (folder_ / "registry.reg").string());
    Set(base::kAutostartFolder, (folder_ / "autostart").string());
    Set(base::kWindowBackend, "null");
    Set(base::kBrowserEngine, "scripted");
    Set(base::kEngineTimeoutMs, "3000");

    const fs::path pages = temp_.path() / "pages";
    WriteFile(pages / "index.html", "<!DOCTYPE html><html><body>main</body></html>\n");
    const std::string password = base::GetSetting(base::kResourcePackPassword);
    std::string error;
    ASSERT_TRUE(pack_builder::BuildPack({pages}, folder_ / "resources-classic.pak", password,
                                        &error))
        << error;

    cef_layer::ScriptedEngine::ClearPages();
    win::testing::SetMessageBoxAnswerer([seen = seen_](const win::internal::MessageBoxRequest& box) {
      std::lock_guard<std::mutex> lock(seen->mutex);
      seen->boxes.push_back(box);
      return std::optional<int>(win::IDOK);
    });
    options_.instance_name = name_;
    options_.exit_when_threads_remain = false;
    options_.on_settings = [seen = seen_](const CefSettings& settings) {
      std::lock_guard<std::mutex> lock(seen->mutex);
      seen->settings = settings;
    };
    options_.curl_global_init = [seen = seen_](long flags) {
      {
        std::lock_guard<std::mutex> lock(seen->mutex);
        ++seen->curl_inits;
      }
      return ::curl_global_init(flags);
    };
  }

  void TearDown() override {
    win::testing::SetMessageBoxAnswerer(nullptr);
    cef_layer::ScriptedEngine::ClearPages();
    overrides_.clear();
    base::SetProgramFolderForTesting(saved_folder_);
  }

  void Set(std::string_view key, const std::string& value) {
    overrides_.push_back(std::make_unique<base::ScopedSettingOverride>(key, value));
  }

  int Run() {
    const char* argv[] = {"/opt/tamwick/Tamwick-WOW-Classic", nullptr};
    return ClientMain(1, const_cast<char**>(argv), options_);
  }

  // True when a channel of this test can take the instance name (nobody
  // holds it any more).
  bool NameIsFree() {
    client::SingleInstance probe(name_);
    return probe.Bind();
  }

  test_support::ScopedTempDir temp_;
  fs::path folder_;
  fs::path saved_folder_;
  test_support::HttpTestServer server_;
  std::vector<std::unique_ptr<base::ScopedSettingOverride>> overrides_;
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  ClientMainOptions options_;
  const std::string name_ = "tamwick-client-main-test-" + std::to_string(::getpid());
};

void ExpectInitFailedBox(const Seen& seen) {
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_EQ(seen.boxes[0].text, L"初始化失败，请重新运行Tamwick客户端");
  EXPECT_EQ(seen.boxes[0].caption, L"提示");
  EXPECT_EQ(seen.boxes[0].type, win::MB_OK);
  EXPECT_EQ(seen.boxes[0].owner, nullptr);
}

TEST_F(ClientMainTest, LibcurlFailingShowsTheMessageAndEndsWithThree) {
  Set(base::kRemoteDebugging, "true");
  options_.curl_global_init = [seen = seen_](long flags) {
    std::lock_guard<std::mutex> lock(seen->mutex);
    ++seen->curl_inits;
    EXPECT_EQ(flags, CURL_GLOBAL_ALL);
    return CURLE_FAILED_INIT;
  };
  EXPECT_EQ(Run(), 3);
  ExpectInitFailedBox(*seen_);
  EXPECT_EQ(seen_->curl_inits, 1);
  // The browser layer was started and is shut down again; so is the window
  // layer, and the instance name is free.
  EXPECT_FALSE(win::IsInitialized());
  EXPECT_TRUE(NameIsFree());

  // The settings table as the layer got it.
  ASSERT_TRUE(seen_->settings);
  const CefSettings& settings = *seen_->settings;
  EXPECT_TRUE(settings.no_sandbox);
  EXPECT_EQ(settings.browser_subprocess_path.ToString(), (folder_ / "TamwickTurbo-WOW").string());
  EXPECT_TRUE(settings.command_line_args_disabled);
  EXPECT_FALSE(settings.single_process);
  EXPECT_FALSE(settings.multi_threaded_message_loop);
  EXPECT_EQ(settings.user_agent.ToString(), "TamwickUI");
  EXPECT_EQ(settings.locale.ToString(), "zh-CN.pak");
  EXPECT_EQ(settings.log_severity, LOGSEVERITY_DISABLE);
  EXPECT_EQ(settings.resources_dir_path.ToString(), folder_.string() + "/");
  EXPECT_EQ(settings.locales_dir_path.ToString(), (folder_ / "locales").string() + "/");
  EXPECT_EQ(settings.remote_debugging_port, 2288);
  EXPECT_TRUE(settings.cache_path.empty());
}

TEST_F(ClientMainTest, BrowserLayerFailingShowsTheMessageAndEndsWithThree) {
  Set(base::kBrowserEngine, "chromium");
  Set(base::kChromiumPath, (temp_.path() / "no-such-browser").string());
  EXPECT_EQ(Run(), 3);
  ExpectInitFailedBox(*seen_);
  EXPECT_EQ(seen_->curl_inits, 0);
  ASSERT_TRUE(seen_->settings);
  EXPECT_EQ(seen_->settings->remote_debugging_port, 0);
  EXPECT_FALSE(win::IsInitialized());
  EXPECT_TRUE(NameIsFree());
}

// What the page's first load saw of the main window, on the UI thread.
struct MainWindowLook {
  bool seen = false;
  bool has_window = false;
  win::RECT rect{};
  win::LONG_PTR style = 0;
  win::LONG_PTR ex_style = 0;
  bool visible = true;
  bool marked = false;
  bool splash_visible = false;
  bool name_held = false;
};

TEST_F(ClientMainTest, RunsUntilTheMainWindowClosesAndEndsWithZero) {
  auto app_slot = std::make_shared<CefRefPtr<client_app_impl>>();
  auto look = std::make_shared<MainWindowLook>();
  const std::string name = name_;
  options_.before_loop = [app_slot](CefRefPtr<client_app_impl> app) {
    *app_slot = app;
    win::testing::SetWorkArea(win::RECT{100, 50, 1700, 950});
  };
  // The main page, once loaded, looks at its window from the UI thread and
  // closes it, as the user's "exit" would.
  cef_layer::ScriptedEngine::RegisterPage(kMainPage, [app_slot, look, name](
                                                         cef_layer::ScriptedDocument& page) {
    page.Paint(0xFF1E3A5Au);
    win::PostTask([app_slot, look, name] {
      CefRefPtr<client_app_impl> app = *app_slot;
      CefRefPtr<CWowMainWindow> window = app ? app->main_window() : nullptr;
      look->seen = true;
      if (!window) return;
      const win::HWND hwnd = window->GetHWND();
      look->has_window = hwnd != nullptr;
      win::GetWindowRect(hwnd, &look->rect);
      look->style = win::GetWindowLongPtrW(hwnd, win::GWL_STYLE);
      look->ex_style = win::GetWindowLongPtrW(hwnd, win::GWL_EXSTYLE);
      look->visible = win::IsWindowVisible(hwnd);
      look->marked = win::GetPropW(hwnd, CWowMainWindow::kInstanceMarker) == hwnd;
      if (CefRefPtr<CSplashWindow> splash = window->splash_window())
        look->splash_visible = win::IsWindowVisible(splash->GetHWND());
      client::SingleInstance probe(name);
      look->name_held = !probe.Bind();
      window->Close();
    });
  });

  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(seen_->curl_inits, 1);
  EXPECT_TRUE(seen_->boxes.empty());
  ASSERT_TRUE(look->seen);
  ASSERT_TRUE(look->has_window);
  EXPECT_EQ(look->rect.right - look->rect.left, 1210);
  EXPECT_EQ(look->rect.bottom - look->rect.top, 732);
  // Centred on the work area.
  EXPECT_EQ(look->rect.left, 100 + (1600 - 1210) / 2);
  EXPECT_EQ(look->rect.top, 50 + (900 - 732) / 2);
  EXPECT_EQ(look->style & 0x80030000, 0x80030000);
  EXPECT_EQ(look->ex_style & 0x80000, 0x80000);
  EXPECT_FALSE(look->visible);
  EXPECT_TRUE(look->marked);
  EXPECT_TRUE(look->splash_visible);
  EXPECT_TRUE(look->name_held);
  // The entry let go of the main window and of the instance name.
  ASSERT_TRUE(*app_slot);
  EXPECT_FALSE((*app_slot)->main_window());
  *app_slot = nullptr;
  EXPECT_FALSE(win::IsInitialized());
  EXPECT_TRUE(NameIsFree());
}

// The main page starts the start-up load and then an update sequence; once
// the sequence waits for the page's answer the user exits. The process (a
// child of the test, as the program would be) ends with 0 within a bound,
// however far the woken sequence's thread has come.
TEST_F(ClientMainTest, ExitingWhileAnUpdateSequenceWaitsForThePageEndsTheProcessWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(test_support::WriteSampleGame(temp_.path() / "game"));
  Json::Value settings;
  ASSERT_TRUE(test_support::ParseJson(
      CWowConfigManager::DefaultConfigText(base::ClientEdition::kClassic), &settings));
  settings["game_path"] = test_support::SampleGameProgram(temp_.path() / "game", false).string();
  // The page is asked before the base pack is repaired.
  settings["autoupdate"] = false;
  WriteFile(folder_ / "config_classic" / "VexSetting.ini", Json::FastWriter().write(settings));

  auto app_slot = std::make_shared<CefRefPtr<client_app_impl>>();
  auto waited = std::make_shared<std::atomic<bool>>(false);
  options_.exit_when_threads_remain = true;
  options_.before_loop = [app_slot](CefRefPtr<client_app_impl> app) { *app_slot = app; };
  // Only the sequence's wait closes the window: without it the process
  // would run until the alarm ends it.
  cef_layer::ScriptedEngine::RegisterPage(kMainPage, [=](cef_layer::ScriptedDocument& page) {
    cef_layer::ScriptedDocument* document = &page;
    page.CallNative(
        client_app::kExtensionName, "setMessageCallback",
        {cef_layer::PageValue::String("qz.action.onJsMsg"),
         page.MakeFunction([=](const std::vector<cef_layer::PageValue>& args) {
           Json::Value notice;
           if (args.size() == 2 && !args[1].items.empty())
             test_support::ParseJson(args[1].items[0].Utf8(), &notice);
           const std::string name = notice.get("name", "").asString();
           if (name == "initBaseData_OK") {
             document->CallNative(client_app::kExtensionName, "sendMessage",
                                  {cef_layer::PageValue::String("qz.action.CheckUpdate"),
                                   cef_layer::PageValue::Array({})});
           } else if (name == "update_BaseAddonsPlugin_wait" && !waited->exchange(true)) {
             win::PostTask([app_slot] {
               CefRefPtr<client_app_impl> app = *app_slot;
               if (CefRefPtr<CWowMainWindow> window = app ? app->main_window() : nullptr)
                 window->Close();
             });
           }
           return cef_layer::PageValue::Undefined();
         })});
    page.CallNative(client_app::kExtensionName, "sendMessage",
                    {cef_layer::PageValue::String("qz.action.initBaseData"),
                     cef_layer::PageValue::Array({})});
  });

  EXPECT_EXIT(
      {
        ::alarm(30);
        const int code = Run();
        std::fflush(nullptr);
        std::_Exit(code);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
