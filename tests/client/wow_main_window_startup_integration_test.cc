// The start-up data load and the splash exit of the main window, through the
// main window harness: the info package, statistics, add-on list and news
// documents come from the harness's loopback server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "addons/base_add_on_manager.h"
#include "addons/font_manager.h"
#include "addons/game_start.h"
#include "addons/model_replace.h"
#include "addons/original.h"
#include "addons/role_bind.h"
#include "addons/single_add_on_manager.h"
#include "browser/splash_window.h"
#include "client/tray_icon.h"
#include "client/wow_config_manager.h"
#include "client/wow_info_manager.h"
#include "client/wow_main_window.h"
#include "client/wow_thread.h"
#include "client/wow_wtf_config_manager.h"
#include "client/xunyou.h"
#include "foundation/local_info.h"
#include "platform/base/manual_reset_event.h"
#include "platform/base/command_line.h"
#include "platform/base/edition.h"
#include "platform/base/json_compat.h"
#include "platform/base/settings.h"
#include "platform/base/system_time.h"
#include "platform/base/utf.h"
#include "platform/win/tray_host.h"
#include "platform/win/win_api.h"
#include "tests/support/info_package_generator.h"
#include "tests/support/main_window_harness.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace client_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::HttpResponse;
using test_support::PageMessage;

// Page message names the fixture listens for: the change log goes to the page under kChangeLogs
// after a successful load, and the news document goes under kDynamicTab after the splash exits.
constexpr char kChangeLogs[] = "qz.action.onInitChangeLogs";
constexpr char kDynamicTab[] = "qz.action.InitDynamicTab";
// A message sent after the one under test: once it arrived, the earlier one
// would have arrived too.
constexpr char kMarker[] = "qz.action.testMarker";
// Exact request target, query string included, that the server records when the install report is
// sent; the tests count it to show one report per first run and none otherwise.
constexpr char kInstallReport[] = "/api/download?game=wowk3&type=install";

// Harness fixture that adds a recording tray host, a change log route and listeners for the three
// page messages; the helpers below drive a load or a splash exit and read back the notices and
// requests that result.
class StartupTest : public test_support::MainWindowHarness {
 protected:
  // The harness is set up first so that server() exists; the three names are listened for before
  // any test sends a load, so messages from the first load are captured too.
  void SetUp() override {
    MainWindowHarness::SetUp();
    tray_host_ = std::make_shared<win::RecordingTrayHost>();
    win::SetTrayHost(tray_host_);
    server().SetRoute("/wow/log.html", HttpResponse::Text(200, "<html>notes</html>"));
    Listen(kChangeLogs);
    Listen(kDynamicTab);
    Listen(kMarker);
  }
  // The harness is torn down while the recording tray host is still installed, so the window's
  // last tray calls still reach it; then the process-wide command line, clock, local offset and
  // news timeout that tests change are reset so they cannot leak into the next test.
  void TearDown() override {
    MainWindowHarness::TearDown();
    win::SetTrayHost(nullptr);
    base::CommandLine::SetForCurrentProcess({});
    base::SetUnixTimeForTesting(std::nullopt);
    base::SetLocalTimeOffsetForTesting(std::nullopt);
    CWowMainWindow::SetNewsTimeoutForTesting(30s);
  }

  // Serves an info package of `description` for the current edition.
  void ServeInfo(const test_support::InfoFileDescription& description) {
    // The package is written into the fixture's temp dir under the edition's info name, and its
    // bytes are served at the edition's server path; if writing fails, the ASSERT returns early,
    // no route is set, and the next Load reports an error.
    const base::EditionTable& table = base::CurrentEditionTable();
    const fs::path path = temp_.path() / "package.zip";
    ASSERT_TRUE(test_support::WriteInfoPackage(path, std::string(table.info_name),
                                               test_support::BuildInfoFile(description)));
    server().SetRoute(std::string(table.info_server_path),
                      HttpResponse::Text(200, test_support::ReadFile(path)));
  }
  // Every test that uses this gets the same sample package; per the test below, it sets
  // "DisableModelReplace" to "1".
  void ServeSampleInfo() {
    ServeInfo(test_support::SampleInfoDescription(base::CurrentEdition(), "3.2.1"));
  }

  // Asks for the load as the main page does and waits for its result
  // notice: "initBaseData_OK" or "initBaseData_Error".
  std::string Load() {
    // Result notices are counted before sending, so a result left from an earlier load cannot end
    // the wait; the failure strings make a broken send or a timeout show up in the ASSERT_EQ
    // message instead of an old result.
    const size_t before = ResultCount();
    if (!SendFromPage("qz.action.initBaseData")) return "not sent";
    if (!WaitFor([&] { return ResultCount() > before; }, 20s)) return "no result";
    // All notices are scanned and the last initBaseData name wins, so after two loads in one
    // window the second result is returned.
    for (const Json::Value& notice : notices()) {
      if (notice["type"].asString() == "initBaseData") last_result_ = notice["name"].asString();
    }
    return last_result_;
  }
  // Each matching notice adds the bool true, that is 1, to the count.
  size_t ResultCount() {
    size_t count = 0;
    for (const Json::Value& notice : notices())
      count += notice["type"].asString() == "initBaseData";
    return count;
  }

  // A window of its own for one row of a table (the settings manager and
  // the tray icon are made once per window).
  void FreshWindow() {
    // Closing and releasing the old window makes the next one build its settings manager and tray
    // icon anew; ClearReceived then drops the old window's notices and messages, so counts start
    // from zero.
    if (window()) {
      ASSERT_TRUE(CloseMainWindow());
      ReleaseMainWindow();
    }
    ClearReceived();
    ASSERT_TRUE(CreateMainWindow());
  }

  // Everything the page was sent before this call has arrived.
  bool Flush() {
    // The file thread is drained first; then a marker goes through the window and the wait is for
    // one more marker than before, for example a third when two had already arrived, so every page
    // message queued before it has been delivered.
    if (!DrainFileThread()) return false;
    const size_t before = messages(kMarker).size();
    window()->SendPageMessage(kMarker, CefString("x"));
    return WaitForMessage(kMarker, nullptr, before + 1);
  }

  // Matching is on the whole target string, so kInstallReport counts only requests carrying
  // exactly that query.
  size_t CountRequests(const std::string& target) {
    size_t count = 0;
    for (const auto& request : server().Requests()) count += request.target == target;
    return count;
  }

  // Each entry is "type/name"; a notice with no name gives "type/", as with "firstrun/".
  std::vector<std::string> NoticeKinds() {
    std::vector<std::string> kinds;
    for (const Json::Value& notice : notices()) {
      kinds.push_back(notice["type"].asString() + "/" + notice.get("name", "").asString());
    }
    return kinds;
  }

  // States are returned in the order their notices arrived, so a test can require exactly one
  // ModelReplace notice.
  std::vector<std::string> ModelReplaceStates() {
    std::vector<std::string> states;
    for (const Json::Value& notice : notices()) {
      if (notice["type"].asString() == "ModelReplace") states.push_back(notice["state"].asString());
    }
    return states;
  }

  // The observers of the game path in attach order, as components.
  std::vector<CGamePathObserver*> ExpectedObservers() {
    return {window()->single_addon_manager().get(), window()->base_addon_manager().get(),
            window()->original().get(),             window()->wtf_config_manager().get(),
            window()->xunyou().get(),               window()->game_start().get(),
            window()->role_bind().get(),            window()->font_manager().get()};
  }

  // Reads the whole settings document, changes the one key and writes all of it back; this needs a
  // settings manager, which only a load makes.
  void SetMinToTray(bool value) {
    CefRefPtr<CWowConfigManager> settings = window()->settings_manager();
    ASSERT_TRUE(settings);
    Json::Value document;
    ASSERT_TRUE(base::ParseJsonText(settings->GetConfigText().ToString(), &document));
    document["min_to_tray_with_windows"] = value;
    ASSERT_TRUE(settings->SetAll(CefString(base::StyledJsonText(document))));
  }

  // Runs ExitSplash on the UI thread and flushes; returns nullopt when no new tab message came,
  // otherwise its single argument, with "<no argument>" standing in so a missing argument fails
  // the comparison instead of indexing an empty vector.
  std::optional<std::u16string> DynamicTabAfterExit() {
    const size_t before = messages(kDynamicTab).size();
    EXPECT_TRUE(RunOnUi([w = window()] { w->ExitSplash(); }));
    EXPECT_TRUE(Flush());
    const std::vector<PageMessage> tabs = messages(kDynamicTab);
    if (tabs.size() == before) return std::nullopt;
    EXPECT_EQ(tabs.size(), before + 1);
    EXPECT_EQ(tabs.back().args.size(), 1u);
    if (tabs.back().args.empty()) return u"<no argument>";
    return tabs.back().args[0].s;
  }

  // Holds the package zip for the life of the fixture.
  test_support::ScopedTempDir temp_;
  std::shared_ptr<win::RecordingTrayHost> tray_host_;
  // Kept across Load calls so that each call reports the latest result.
  std::string last_result_;
};

TEST_F(StartupTest, FirstStartMakesEverythingOnceAndASecondLoadReplacesNothing) {
  ServeSampleInfo();
  ASSERT_EQ(Load(), "initBaseData_OK");

  // The first run's notice before the load's result, alone in its object.
  const std::vector<std::string> kinds = NoticeKinds();
  // Positions in the arrival order; the firstrun notice has to come before the OK result.
  const auto firstrun = std::find(kinds.begin(), kinds.end(), "firstrun/");
  const auto ok = std::find(kinds.begin(), kinds.end(), "initBaseData/initBaseData_OK");
  ASSERT_NE(firstrun, kinds.end());
  ASSERT_NE(ok, kinds.end());
  EXPECT_LT(firstrun - kinds.begin(), ok - kinds.begin());
  for (const Json::Value& notice : notices()) {
    if (notice["type"].asString() == "firstrun") {
      // The firstrun notice carries only its "type" member.
      EXPECT_EQ(notice.getMemberNames(), std::vector<std::string>{"type"});
    }
    if (notice["type"].asString() == "initBaseData") {
      // The result notice has exactly two members, its type and its name.
      EXPECT_EQ(notice.size(), 2u);
    }
  }
  // The sample package says "DisableModelReplace" "1".
  EXPECT_EQ(ModelReplaceStates(), std::vector<std::string>{"ModelReplace_disabled"});

  PageMessage change_log;
  ASSERT_TRUE(WaitForMessage(kChangeLogs, &change_log));
  ASSERT_EQ(change_log.args.size(), 1u);
  // The change log sent to the page has to be the info manager's JSON text, and it has to contain
  // a "contents" key.
  EXPECT_EQ(change_log.args[0].s, window()->info_manager()->GetChangeLogJson().ToString16());
  EXPECT_NE(base::UTF16ToUTF8(change_log.args[0].s).find("\"contents\""), std::string::npos);

  // The install report is sent asynchronously, so the test waits up to 30s for exactly one.
  ASSERT_TRUE(WaitFor([&] { return CountRequests(kInstallReport) == 1; }, 30s));
  bool first_run = true;
  // first_run starts as true, so a read that leaves it unchanged fails the check below.
  ASSERT_TRUE(window()->settings_manager()->IsFirstRun(first_run));
  EXPECT_FALSE(first_run);

  // Every component, the watcher, and the attach order.
  const std::vector<CGamePathObserver*> observers = ExpectedObservers();
  for (CGamePathObserver* observer : observers) ASSERT_NE(observer, nullptr);
  ASSERT_TRUE(window()->model_replace());
  ASSERT_TRUE(window()->game_watcher());
  EXPECT_EQ(window()->settings_manager()->ObserversForTesting(), observers);
  // Raw pointers are kept so the second load can be checked for making nothing anew, by comparing
  // identities.
  CWowThread* const watcher = window()->game_watcher().get();
  CModelReplace* const model_replace = window()->model_replace().get();
  CWowConfigManager* const settings = window()->settings_manager().get();

  // A reloaded main page loads again: the change log and the result again,
  // nothing made anew, no second first run.
  ClearReceived();
  ASSERT_EQ(Load(), "initBaseData_OK");
  ASSERT_TRUE(WaitForMessage(kChangeLogs));
  EXPECT_EQ(NoticeKinds(), std::vector<std::string>{"initBaseData/initBaseData_OK"});
  EXPECT_EQ(ExpectedObservers(), observers);
  EXPECT_EQ(window()->settings_manager()->ObserversForTesting(), observers);
  EXPECT_EQ(window()->game_watcher().get(), watcher);
  EXPECT_EQ(window()->model_replace().get(), model_replace);
  EXPECT_EQ(window()->settings_manager().get(), settings);
  // Draining first means a second report, if one were sent, would already be counted.
  ASSERT_TRUE(DrainFileThread());
  EXPECT_EQ(CountRequests(kInstallReport), 1u);
}

// No route is set for the package, so the fetch fails and the load reports an error.
TEST_F(StartupTest, MissingInfoPackageMakesNothingAndKeepsTheFirstRunForTheNextLoad) {
  ASSERT_EQ(Load(), "initBaseData_Error");
  // Flushing means any late notice or change log would already be visible below.
  ASSERT_TRUE(Flush());
  EXPECT_EQ(NoticeKinds(), std::vector<std::string>{"initBaseData/initBaseData_Error"});
  EXPECT_TRUE(messages(kChangeLogs).empty());
  // The settings manager exists even after a failed load, but no component or watcher does, and
  // nothing is attached as an observer.
  EXPECT_TRUE(window()->settings_manager());
  EXPECT_FALSE(window()->single_addon_manager());
  EXPECT_FALSE(window()->base_addon_manager());
  EXPECT_FALSE(window()->model_replace());
  EXPECT_FALSE(window()->font_manager());
  EXPECT_FALSE(window()->game_watcher());
  EXPECT_TRUE(window()->settings_manager()->ObserversForTesting().empty());
  EXPECT_EQ(CountRequests(kInstallReport), 0u);
  // The registry forgets the first run at once; the window does not.
  bool first_run = true;
  ASSERT_TRUE(window()->settings_manager()->IsFirstRun(first_run));
  EXPECT_FALSE(first_run);

  // The registry already says false, yet the firstrun notice still comes before the OK result,
  // because the window kept the flag from its first attempt.
  ServeSampleInfo();
  ASSERT_EQ(Load(), "initBaseData_OK");
  const std::vector<std::string> kinds = NoticeKinds();
  const auto firstrun = std::find(kinds.begin(), kinds.end(), "firstrun/");
  ASSERT_NE(firstrun, kinds.end());
  EXPECT_LT(firstrun - kinds.begin(),
            std::find(kinds.begin(), kinds.end(), "initBaseData/initBaseData_OK") - kinds.begin());
  ASSERT_TRUE(WaitFor([&] { return CountRequests(kInstallReport) == 1; }, 30s));
  EXPECT_EQ(window()->settings_manager()->ObserversForTesting(), ExpectedObservers());
  EXPECT_TRUE(window()->game_watcher());
}

// The second window reads the first-run flag that the first load cleared, so no firstrun notice
// appears; server requests add up across windows, so the count stays at the first window's single
// report.
TEST_F(StartupTest, LaterStartIsNoFirstRun) {
  ServeSampleInfo();
  ASSERT_EQ(Load(), "initBaseData_OK");
  FreshWindow();
  ASSERT_EQ(Load(), "initBaseData_OK");
  const std::vector<std::string> kinds = NoticeKinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "firstrun/"), 0);
  ASSERT_TRUE(DrainFileThread());
  EXPECT_EQ(CountRequests(kInstallReport), 1u);
}

// With the registry file path pointing at a folder, the flag cannot be read; the load still
// succeeds but treats the start as no first run and sends no report.
TEST_F(StartupTest, UnreadableFirstRunFlagIsNoFirstRun) {
  const fs::path folder = temp_.path() / "registry_is_a_folder";
  fs::create_directories(folder);
  base::ScopedSettingOverride registry(base::kRegistryFile, folder.string());
  ServeSampleInfo();
  ASSERT_EQ(Load(), "initBaseData_OK");
  const std::vector<std::string> kinds = NoticeKinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "firstrun/"), 0);
  ASSERT_TRUE(DrainFileThread());
  EXPECT_EQ(CountRequests(kInstallReport), 0u);
}

// Each row sets one "DisableModelReplace" text; only the exact text "0" gives the uninstall state,
// while absent, "00" and empty all give disabled, so the value is matched as text and not as a
// number.
TEST_F(StartupTest, MakersTakeTheInfoValues) {
  struct Row {
    base::ClientEdition edition;
    std::optional<std::string> disable;  // "DisableModelReplace"
    std::string state;
  };
  const Row rows[] = {
      {base::ClientEdition::kClassic, std::nullopt, "ModelReplace_disabled"},
      {base::ClientEdition::kClassic, "0", "ModelReplace_uninstall"},
      {base::ClientEdition::kClassic, "00", "ModelReplace_disabled"},
      {base::ClientEdition::kClassic, "", "ModelReplace_disabled"},
      {base::ClientEdition::kRetail, "0", "ModelReplace_uninstall"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << "disable " << row.disable.value_or("<absent>")
                 << (row.edition == base::ClientEdition::kRetail ? " retail" : ""));
    // The edition is set before the window and the package are made, so both use that edition's
    // table.
    base::SetCurrentEdition(row.edition);
    FreshWindow();
    const base::EditionTable& table = base::CurrentEditionTable();
    test_support::InfoFileDescription description;
    // The game version key comes from the edition's table; its value 9.8.7 reappears in the list
    // URL below.
    description.values = {{std::string(table.game_version_key), "9.8.7"},
                          {"IntegerAddonsZip_Md5", "00ff"},
                          {"ModelReplace_Url", "/tools/mr64.zip"}};
    if (row.disable) description.values.push_back({"DisableModelReplace", *row.disable});
    description.sections = {{"ChangeLog", {"(4.5.6)", "* 2020-1-1 entry", "line"}}};
    ServeInfo(description);
    ASSERT_EQ(Load(), "initBaseData_OK");
    EXPECT_EQ(ModelReplaceStates(), std::vector<std::string>{row.state});
    // A successful load writes VexSetting.ini into the edition's config folder under the program
    // folder.
    EXPECT_TRUE(fs::is_regular_file(program_folder() / std::string(table.config_folder) /
                                    "VexSetting.ini"));
    EXPECT_EQ(window()->settings_manager()->ObserversForTesting(), ExpectedObservers());

    // The list URL: the add-on site, the edition's game version.
    const std::string list = "/data/wow/xml/addonlist_9.8.7.xml";
    server().SetRoute(list, HttpResponse::Text(200, "<addons/>"));
    // Every row uses the same list URL, so counts add up across rows; before + 1 checks for one
    // request per DownloadList call.
    const size_t before = CountRequests(list);
    EXPECT_TRUE(window()->single_addon_manager()->DownloadList());
    EXPECT_EQ(CountRequests(list), before + 1);
  }
}

// Run under a zone thirteen hours east of UTC: the first start of the day
// follows the local date, not the UTC one.
TEST_F(StartupTest, FirstStartOfTheDayFollowsTheLocalDate) {
  // 2026-12-15 01:00:00.25 UTC, 14:00 local (Tuesday).
  const double now = 1797296400.25;
  // last_time is the text stored in LocalInfo.ini before the load; first_of_day is the expected
  // flag.
  struct Row {
    std::string last_time;  // "<absent>": no LocalInfo.ini at all
    bool first_of_day;
  };
  const std::string earlier_today = "1797255000.000000";  // 12-15 02:30 local, 12-14 UTC
  // Empty, unparsable, nan and -inf values all count as a first start; a number with spaces before
  // it and junk after it is read by its leading part; the weekly row is 1797296400 - 604800 =
  // 1796691600, the same weekday one week back.
  const Row rows[] = {
      {"<absent>", true},
      {"", true},
      {"not a number", true},
      {"nan", true},
      {"-inf", true},
      {"1797245940.500000", true},                                  // 12-14 23:59 local
      {earlier_today, false},                                      // UTC date differs
      {"  " + earlier_today + "xyz", false},                       // strtod's prefix
      {"1797296400", false},                                       // the same instant
      {std::to_string(static_cast<long long>(now) - 7 * 86400), true},  // same weekday
      {"1797332399", false},                                       // 12-15 23:59:59 local
      {"1797332400", true},                                        // 12-16 00:00 local
  };
  // Both are set before the loop, so every row's window sees the same instant and offset.
  base::SetLocalTimeOffsetForTesting(std::chrono::hours(13));
  base::SetUnixTimeForTesting(now);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.last_time);
    FreshWindow();
    if (row.last_time != "<absent>") {
      ASSERT_TRUE(SetLocalInfoString(L"tamwick", L"last_time", base::UTF8ToWide(row.last_time)));
    } else {
      // The "<absent>" row removes the whole file instead of storing a value.
      fs::remove(GetLocalInfoPath());
    }
    // The result is not checked; only the flag and the stored time matter here.
    Load();
    EXPECT_EQ(window()->IsFirstStartOfDay(), row.first_of_day);
    // Every load writes the current time back with six decimals, so 1797296400.25 becomes
    // "1797296400.250000".
    EXPECT_EQ(GetLocalInfoString(L"tamwick", L"last_time", L"").ToString(), "1797296400.250000");
  }
  // A second load in the same window leaves the flag cleared.
  FreshWindow();
  // A stored value of "1" makes the first load a first start of the day; the second load then
  // finds the time the first one stored, from the same day, and clears the flag.
  ASSERT_TRUE(SetLocalInfoString(L"tamwick", L"last_time", L"1"));
  Load();
  EXPECT_TRUE(window()->IsFirstStartOfDay());
  Load();
  EXPECT_FALSE(window()->IsFirstStartOfDay());
}

TEST_F(StartupTest, SplashExitShowsOrKeepsTheWindowInTheTray) {
  struct Row {
    bool autorun;
    bool min_to_tray;
    bool settings;  // a load made the settings manager
  };
  // The eight rows cover every combination of the three bools.
  for (const Row row : {Row{true, true, true}, Row{true, false, true}, Row{false, true, true},
                        Row{false, false, true}, Row{true, true, false}, Row{true, false, false},
                        Row{false, true, false}, Row{false, false, false}}) {
    SCOPED_TRACE(testing::Message() << "autorun " << row.autorun << " min_to_tray "
                                    << row.min_to_tray << " settings " << row.settings);
    FreshWindow();
    // An autorun row starts with both -silent and -autorun on the command line.
    base::CommandLine::SetForCurrentProcess(
        row.autorun ? std::vector<std::string>{"client", "-silent", "-autorun"}
                    : std::vector<std::string>{"client"});
    // Rows without a load have no settings manager, so nothing can be set and the window has no
    // min_to_tray setting to read.
    if (row.settings) {
      Load();
      SetMinToTray(row.min_to_tray);
    }
    CefRefPtr<CSplashWindow> splash = window()->splash_window();
    ASSERT_TRUE(splash);
    const win::HWND splash_hwnd = splash->GetHWND();
    ASSERT_TRUE(win::IsWindow(splash_hwnd));
    // The main window starts hidden, so visibility afterwards shows what the splash exit did.
    ASSERT_FALSE(win::IsWindowVisible(hwnd()));

    ASSERT_TRUE(SendFromPage("qz.action.exitSplash"));
    // The tray icon is made in every row; only the window's visibility depends on the row.
    ASSERT_TRUE(WaitFor([&] { return window()->tray_icon() != nullptr; }));
    // The window stays in the tray only when autorun, min_to_tray and a loaded settings manager
    // all hold.
    const bool to_tray = row.autorun && row.min_to_tray && row.settings;
    EXPECT_EQ(win::IsWindowVisible(hwnd()) != 0, !to_tray);
    if (!to_tray) {
      EXPECT_EQ(win::GetForegroundWindow(), hwnd());
    }
    EXPECT_TRUE(WaitFor([&] { return !win::IsWindow(splash_hwnd); }));
    win::NOTIFYICONDATAW icon;
    // The recording host keeps the icon under its id, with the tray title as the tooltip.
    ASSERT_TRUE(tray_host_->GetIcon(client::CTrayIcon::kIconId, &icon));
    EXPECT_EQ(std::wstring(icon.szTip), client::kTrayTitle);
  }
}

// The whole start against the sample package: the load, the splash going,
// the main window shown with its news; the notices go to the test's output
// and the main window's frame to a PNG file.
TEST_F(StartupTest, StartAgainstTheSamplePackageShowsTheMainWindow) {
  ServeSampleInfo();
  server().SetRoute(std::string(base::CurrentEditionTable().news_path),
                    HttpResponse::Text(200, "{\"tabs\":[]}"));
  ASSERT_EQ(Load(), "initBaseData_OK");
  CefRefPtr<CSplashWindow> splash = window()->splash_window();
  ASSERT_TRUE(splash);
  const win::HWND splash_hwnd = splash->GetHWND();

  ASSERT_TRUE(SendFromPage("qz.action.exitSplash"));
  ASSERT_TRUE(WaitForMessage(kDynamicTab));
  EXPECT_TRUE(WaitFor([&] { return !win::IsWindow(splash_hwnd); }));
  EXPECT_TRUE(win::IsWindowVisible(hwnd()));
  // Retried until WritePng gives a non-empty result, because the frame may not be ready right
  // after showing.
  ASSERT_TRUE(WaitFor([&] { return !WritePng(hwnd(), "startup_main_window.png").empty(); }));
  for (const std::string& kind : NoticeKinds()) std::cout << "notice " << kind << "\n";
}

TEST_F(StartupTest, SecondSplashExitAddsNoSecondIcon) {
  // These bytes are registered as icon resource 128 so the icon handle can be compared with what
  // LoadIconW returns for that id.
  const std::vector<win::BYTE> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13,
                                      'I',  'H', 'D', 'R', 0,    0,    0,    16,   0, 0, 0, 16,
                                      8,    6,   0,   0,   0,    0x5a};
  ASSERT_TRUE(win::RegisterIconResource(128, png));
  // The first exit makes the icon; the window is then hidden, and a second exit has to show it
  // again, keep the same icon object, and add no second tray icon.
  ASSERT_TRUE(RunOnUi([w = window()] { w->ExitSplash(); }));
  client::CTrayIcon* const icon = window()->tray_icon();
  ASSERT_NE(icon, nullptr);
  ASSERT_TRUE(RunOnUi([w = window()] { w->ShowWindow(win::SW_HIDE); }));
  ASSERT_TRUE(RunOnUi([w = window()] { w->ExitSplash(); }));
  EXPECT_EQ(window()->tray_icon(), icon);
  EXPECT_TRUE(win::IsWindowVisible(hwnd()));

  int adds = 0;
  for (const auto& call : tray_host_->calls()) adds += call.message == win::NIM_ADD;
  EXPECT_EQ(adds, 1);
  win::NOTIFYICONDATAW data;
  ASSERT_TRUE(tray_host_->GetIcon(client::CTrayIcon::kIconId, &data));
  EXPECT_EQ(data.hWnd, hwnd());
  ASSERT_NE(data.hIcon, nullptr);
  EXPECT_EQ(data.hIcon, win::LoadIconW(reinterpret_cast<win::HINSTANCE>(1),
                                       win::MAKEINTRESOURCEW(128)));
  EXPECT_EQ(std::wstring(data.szInfoTitle), client::kTrayTitle);
  EXPECT_EQ(std::wstring(data.szInfo), L"");
  // No animation timer is left running on the icon.
  EXPECT_EQ(icon->animation_timer(), 0u);
}

// The user closes the client while the start-up load waits for the info
// package: the load stops, and nothing of it happens after the close (no
// component, no game-process watcher).
TEST_F(StartupTest, CloseDuringTheLoadStopsItAndMakesNothingAfter) {
  const base::EditionTable& table = base::CurrentEditionTable();
  const fs::path path = temp_.path() / "package.zip";
  ASSERT_TRUE(test_support::WriteInfoPackage(
      path, std::string(table.info_name),
      test_support::BuildInfoFile(
          test_support::SampleInfoDescription(base::CurrentEdition(), "3.2.1"))));
  const std::string bytes = test_support::ReadFile(path);
  auto half_sent = std::make_shared<base::ManualResetEvent>();
  auto release = std::make_shared<base::ManualResetEvent>();
  HttpResponse held = HttpResponse::Text(200, bytes);
  // The body goes out in chunks of size / 2 + 1, so a 1000-byte package is sent as 501 and then
  // 499 bytes; after the first chunk, 501 is below 1000, so the callback signals half_sent and
  // blocks until release or the wait bound.
  held.trickle_bytes = bytes.size() / 2 + 1;
  held.on_body_sent = [half_sent, release, size = bytes.size()](size_t sent) {
    if (sent >= size) return;
    half_sent->Set();
    release->WaitFor(test_support::Scaled(test_support::kWaitBound));
  };
  server().SetRoute(std::string(table.info_server_path), held);

  // The window is closed while the server is holding the body back, then released; draining with a
  // 30s bound lets the load run whatever it would still do before the checks.
  ASSERT_TRUE(SendFromPage("qz.action.initBaseData"));
  ASSERT_TRUE(WaitFor([&] { return half_sent->IsSet(); }, 20s));
  ASSERT_TRUE(CloseMainWindow());
  release->Set();
  ASSERT_TRUE(DrainFileThread(30s));
  EXPECT_FALSE(window()->game_watcher());
  EXPECT_FALSE(window()->single_addon_manager());
  EXPECT_FALSE(window()->font_manager());
}

TEST_F(StartupTest, NewsTabGetsTheDocumentOrNothingOrAnEmptyText) {
  const std::string path(base::CurrentEditionTable().news_path);
  // The routes below only take effect if the current edition's news path is this one.
  ASSERT_EQ(path, "/s/js/nav/js_classic.json");
  const std::string document = "{\"tabs\":[{\"name\":\"新闻\"}]}";

  server().SetRoute(path, HttpResponse::Text(200, document));
  EXPECT_EQ(DynamicTabAfterExit(), base::UTF8ToUTF16(document));

  // An invalid byte in the body reaches the page as U+FFFD between the valid characters.
  server().SetRoute(path, HttpResponse::Text(200, "a\xff" "b"));
  EXPECT_EQ(DynamicTabAfterExit(), u"a\uFFFDb");

  // A 404 and an empty body both mean no tab message at all.
  server().SetRoute(path, HttpResponse::Text(404, document));
  EXPECT_EQ(DynamicTabAfterExit(), std::nullopt);

  server().SetRoute(path, HttpResponse::Text(200, ""));
  EXPECT_EQ(DynamicTabAfterExit(), std::nullopt);

  HttpResponse cut = HttpResponse::Text(200, document);
  // The declared length is 100 bytes more than the body, so the body arrives cut short and the tab
  // gets an empty text.
  cut.content_length = document.size() + 100;
  server().SetRoute(path, cut);
  EXPECT_EQ(DynamicTabAfterExit(), u"");

  HttpResponse stalled = HttpResponse::Text(200, document);
  // At 4 bytes every 3s, the 300ms timeout expires before the body is done, and the tab gets an
  // empty text; the timeout is restored right after.
  stalled.trickle_bytes = 4;
  stalled.trickle_interval = 3s;
  server().SetRoute(path, stalled);
  CWowMainWindow::SetNewsTimeoutForTesting(300ms);
  EXPECT_EQ(DynamicTabAfterExit(), u"");
  CWowMainWindow::SetNewsTimeoutForTesting(30s);

  std::string refused_url;
  {
    // The server is gone when the scope ends, so its URL refuses connections; the news server is
    // then pointed there.
    test_support::HttpTestServer closed;
    refused_url = closed.BaseUrl();
  }
  base::ScopedSettingOverride refused(base::kNewsServer, refused_url);
  EXPECT_EQ(DynamicTabAfterExit(), u"");

  // Six requests reach this server: valid, bad byte, 404, empty, cut and stalled; the refused one
  // went to the closed server.
  EXPECT_EQ(CountRequests(path), 6u);
}

}  // namespace
}  // namespace client_test
