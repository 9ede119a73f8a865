// The update sequences of the main window against the loopback server: the
// sample base pack, a single add-on list and a client release, with the
// scripted main page answering the sequences' waits. Each sequence is checked
// by the update notices the page received, in order.
#include <gtest/gtest.h>

#include <json/value.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "addons/base_add_on_manager.h"
#include "addons/single_add_on_manager.h"
#include "client/code_signature_verifier.h"
#include "client/update_manager.h"
#include "client/wow_config_manager.h"
#include "client/wow_main_window.h"
#include "foundation/client_install.h"
#include "foundation/file_util.h"
#include "platform/base/edition.h"
#include "platform/base/path_util.h"
#include "platform/base/paths.h"
#include "platform/base/utf.h"
#include "platform/win/ui_loop.h"
#include "tests/support/child_helper.h"
#include "tests/support/client_release_generator.h"
#include "tests/support/main_window_harness.h"
#include "tests/support/pack_generator.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

// Reaches the main window's update flags for these tests.
class UpdateSequenceTestAccess {
 public:
  static void SetFirstStartOfDay(CWowMainWindow* window, bool value) {
    window->first_start_of_day_.store(value);
  }
  static int Threads(CWowMainWindow* window) { return window->update_threads_.load(); }
  static bool Running(CWowMainWindow* window) { return window->update_running_.load(); }
  static bool Answered(CWowMainWindow* window) { return window->page_answer_event_.IsSet(); }
};

namespace {

namespace fs = std::filesystem;
using cef_layer::PageValue;
using test_support::ReadFile;
using test_support::WriteFile;
using Steps = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr char kPackVersion[] = "7";
constexpr char kListPath[] = "/data/wow/xml/addonlist_test.xml";
constexpr char kClientVersion[] = "2.0";
constexpr char kForeign[] = "外来插件 Tools";
// Waits that include network work and a pack repair.
constexpr auto kLong = std::chrono::seconds(60);

// Accepts every file: the start of a downloaded installer can be tested.
class AcceptingVerifier final : public client::CodeSignatureVerifier {
 public:
  bool Verify(const fs::path&) override { return true; }
};

// Could accept a file, but refuses the one it is given.
class RejectingVerifier final : public client::CodeSignatureVerifier {
 public:
  bool Verify(const fs::path&) override { return false; }
};

std::string AddOnListXml(const std::string& files_url) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
         "<AddOnList url=\"" +
         files_url +
         "\" purl=\"http://p.invalid/\">\n"
         "  <AddOn name=\"Recount\" version=\"1\" Title-zhCN=\"伤害统计\" Notes-zhCN=\"统计\" />\n"
         "  <AddOn name=\"单体插件\" version=\"2\" />\n"
         "</AddOnList>\n";
}

class UpdateSequenceTest : public test_support::MainWindowHarness {
 protected:
  void SetUp() override {
    MainWindowHarness::SetUp();
    if (HasFatalFailure()) return;
    saved_temp_base_ = base::TempFolderBase();
    base::SetTempFolderBaseForTesting(temp_.path() / "tmp");
    fs::create_directories(temp_.path() / "tmp");

    std::optional<test_support::GeneratedPack> pack = test_support::GeneratePack(
        test_support::SamplePackDescription(kPackVersion), temp_.path() / "pack");
    ASSERT_TRUE(pack);
    pack_ = *pack;
    server().ServeFolder(PackPrefix(), pack_.folder);
    server().SetRoute(kListPath,
                      test_support::HttpResponse::Text(200, AddOnListXml(server().Url("/files/"))));
    Listen("qz.action.onInitAllAddonName");

    WriteFile(game_executable(), "MZ game");
    MakeComponents(/*with_game_path=*/true);
  }

  void TearDown() override {
    // A failed test may leave a sequence waiting.
    if (window()) window()->WakeUpdateWaits();
    if (window()) WaitFor([&] { return UpdateSequenceTestAccess::Threads(window().get()) == 0; }, 30s);
    settings_ = nullptr;
    MainWindowHarness::TearDown();
    base::SetTempFolderBaseForTesting(saved_temp_base_);
  }

  void MakeComponents(bool with_game_path) {
    const fs::path config = program_folder() / "config_classic" / "VexSetting.ini";
    fs::create_directories(config.parent_path());
    IWowMainWindowSink* sink = MainWindowSinkForwarder::Get();
    settings_ = new CWowConfigManager(CefString(config.string()), sink);
    if (with_game_path) {
      ASSERT_TRUE(settings_->SetGamePath(base::WideFromPath(game_executable())));
    }
    // The page asks before the pack is repaired unless a test says otherwise.
    ASSERT_TRUE(settings_->SetBool("autoupdate", false));
    CefRefPtr<CSingleAddOnManager> single(new CSingleAddOnManager(
        base::WideFromPath(game_executable()), CefString(server().Url(kListPath)), sink));
    base_pack_ = new CBaseAddOnManager(base::UTF8ToWide(kPackVersion),
                                       base::UTF8ToWide(pack_.pack_md5),
                                       base::WideFromPath(game_executable()), sink);
    Install(settings_);
    Install(single);
    Install(base_pack_);
  }

  static std::string PackPrefix() {
    return std::string(base::CurrentEditionTable().base_pack_server_path);
  }
  // The server publishes no pack from now on.
  void WithdrawPack() {
    fs::create_directories(temp_.path() / "no pack");
    server().ServeFolder(PackPrefix(), temp_.path() / "no pack");
  }

  fs::path AddOns() const { return *base_pack_->AddOnFolder(); }
  fs::path Obsoleted() const { return *base_pack_->ObsoletedAddOnFolder(); }

  // The pack's files as the game holds them now (local path -> content).
  std::map<std::string, std::string> GameTree() const {
    std::map<std::string, std::string> tree;
    if (!fs::exists(AddOns())) return tree;
    for (const auto& entry : fs::recursive_directory_iterator(AddOns())) {
      if (entry.is_regular_file()) {
        tree[entry.path().lexically_relative(AddOns()).generic_string()] = ReadFile(entry.path());
      }
    }
    return tree;
  }
  bool PackInstalled() const {
    for (const auto& file : pack_.files) {
      if (file.addon == "OptionalAddon") continue;
      const fs::path path = base::JoinWindowsPath(AddOns(), file.local_path);
      if (!fs::exists(path) || ReadFile(path) != file.content) return false;
    }
    return true;
  }

  // The update notices so far, as "name" (an empty "val"), "name=val" or
  // "name (no val)", without the
  // progress, notes and button notices of the repair.
  Steps StepsSoFar() {
    Steps steps;
    for (const Json::Value& notice : notices()) {
      if (notice["type"].asString() != "update") continue;
      const std::string name = notice["name"].asString();
      if (name == "update_SetUpdateProgress" || name == "update_SetUpdateNotes" ||
          name == "SetUpdateBtnState") {
        continue;
      }
      if (!notice.isMember("val")) {
        steps.push_back(name + " (no val)");
      } else {
        const std::string val = notice["val"].asString();
        steps.push_back(val.empty() ? name : name + "=" + val);
      }
    }
    return steps;
  }
  size_t CountNotices(const std::string& name) {
    size_t count = 0;
    for (const Json::Value& notice : notices()) count += notice["name"].asString() == name;
    return count;
  }

  // Waits for the `nth` (from 1) notice `name` since the last ClearReceived.
  bool WaitForStep(const std::string& name, size_t nth = 1) {
    return WaitForNotice(name, nullptr, nth - 1, kLong);
  }
  // The page answers the wait it was shown.
  void Answer(const char* message = "qz.action.Update_Start") {
    ASSERT_TRUE(SendFromPage(message));
  }
  // For a sequence that ends by closing the client, which it posts to the UI
  // loop: once `handled` holds (the page's last message was handled on that
  // loop), the loop is held until `arrived` holds, so that the close comes
  // after what the test looks at. A closing page loses the notices still on
  // their way to it: harmless for a person, as the page is going, but the
  // test would race the close.
  bool WaitHoldingTheClose(std::function<bool()> handled, std::function<bool()> arrived) {
    auto guard = std::make_shared<CloseGuard>(std::move(handled), std::move(arrived));
    guard->Post();
    const bool ended = WaitFor([&] { return guard->state != CloseGuard::kWatching; });
    guard->state = CloseGuard::kGaveUp;  // a copy still queued does nothing
    return ended && guard->arrived_in_time;
  }
  // A task of the UI loop that posts itself again until `handled` holds,
  // then blocks the loop until `arrived` holds. Once the message is handled,
  // the close can only be posted after the copy already queued.
  struct CloseGuard : std::enable_shared_from_this<CloseGuard> {
    enum State { kWatching, kDone, kGaveUp };
    CloseGuard(std::function<bool()> handled, std::function<bool()> arrived)
        : handled(std::move(handled)), arrived(std::move(arrived)) {}
    void Post() {
      win::PostTask([self = shared_from_this()] { self->Run(); });
    }
    void Run() {
      if (state != kWatching) return;
      if (!handled()) return Post();
      arrived_in_time = test_support::WaitUntil(arrived, kLong);
      state = kDone;
    }
    std::function<bool()> handled, arrived;
    std::atomic<State> state{kWatching};
    bool arrived_in_time = false;
  };
  // Waits for the sequence's thread to end.
  bool WaitForSequenceEnd() {
    return WaitFor([&] { return UpdateSequenceTestAccess::Threads(window().get()) == 0; }, kLong);
  }

  // A first add-on sequence with autoupdate, so that the pack is installed
  // and later sequences start from a current game.
  void InstallPackQuietly() {
    ASSERT_TRUE(settings_->SetBool("autoupdate", true));
    ASSERT_TRUE(SendFromPage("qz.action.CheckUpdate"));
    ASSERT_TRUE(WaitForStep("update_end"));
    ASSERT_TRUE(WaitForSequenceEnd());
    ASSERT_TRUE(PackInstalled());
    ASSERT_TRUE(settings_->SetBool("autoupdate", false));
    ClearReceived();
  }

  test_support::ScopedTempDir temp_;
  fs::path saved_temp_base_;
  test_support::GeneratedPack pack_;
  CefRefPtr<CWowConfigManager> settings_;
  CefRefPtr<CBaseAddOnManager> base_pack_;
};

// ---- Add-on sequences ----

TEST_F(UpdateSequenceTest, FirstSequenceRepairsThePackAfterThePageAgrees) {
  ASSERT_TRUE(SendFromPage("qz.action.CheckUpdate"));
  ASSERT_TRUE(WaitForStep("update_BaseAddonsPlugin_wait"));
  // Nothing was repaired before the answer.
  EXPECT_FALSE(PackInstalled());
  EXPECT_TRUE(UpdateSequenceTestAccess::Running(window().get()));
  Answer();
  ASSERT_TRUE(WaitForStep("update_end"));
  EXPECT_EQ(StepsSoFar(), (Steps{"update_start", "update_SingleAddons_start",
                                 "update_SingleAddons_end=true", "update_BaseAddons_start",
                                 "update_BaseAddons_end=true", "update_BaseAddonsPlugin_start",
                                 "update_BaseAddonsPlugin_wait", "update_BaseAddonsPlugin_end=true",
                                 "update_end=update_success"}));
  EXPECT_TRUE(PackInstalled());
  EXPECT_FALSE(UpdateSequenceTestAccess::Running(window().get()));
  // The repair's progress reached the page between the wait and its end.
  std::vector<std::string> names;
  for (const Json::Value& notice : notices()) names.push_back(notice["name"].asString());
  const auto wait = std::find(names.begin(), names.end(), "update_BaseAddonsPlugin_wait");
  const auto end = std::find(names.begin(), names.end(), "update_BaseAddonsPlugin_end");
  EXPECT_NE(std::find(wait, end, "update_SetUpdateProgress"), end);

  test_support::PageMessage names_message;
  ASSERT_TRUE(WaitForMessage("qz.action.onInitAllAddonName", &names_message));
  ASSERT_EQ(names_message.args.size(), 1u);
  Json::Value list;
  ASSERT_TRUE(test_support::ParseJson(names_message.args[0].Utf8(), &list));
  EXPECT_EQ(list.size(), 2u);
  // With the names, what the list says of each add-on.
  Json::Value info;
  ASSERT_TRUE(WaitForNotice("single_addon_list_info", &info));
  ASSERT_EQ(info["val"].size(), 2u);
  EXPECT_EQ(info["val"][0]["name"].asString(), "Recount");
  EXPECT_EQ(info["val"][0]["title"].asString(), "伤害统计");
  EXPECT_EQ(info["val"][0]["notes"].asString(), "统计");
  EXPECT_EQ(info["val"][0]["version"].asString(), "1");
  EXPECT_EQ(info["val"][1]["name"].asString(), "单体插件");
  EXPECT_EQ(info["val"][1]["title"].asString(), "");
  ASSERT_TRUE(WaitForSequenceEnd());

  // A later sequence leaves out the list steps; with nothing changed it
  // neither waits nor repairs.
  ClearReceived();
  ASSERT_TRUE(SendFromPage("qz.action.CheckUpdate"));
  ASSERT_TRUE(WaitForStep("update_end"));
  EXPECT_EQ(StepsSoFar(),
            (Steps{"update_start", "update_BaseAddonsPlugin_start", "update_end"}));
  ASSERT_TRUE(WaitForSequenceEnd());
  EXPECT_TRUE(messages("qz.action.onInitAllAddonName").empty());
}

TEST_F(UpdateSequenceTest, FailedListsWaitAndTheNextSequenceTriesAgain) {
  server().SetRoute(kListPath, test_support::HttpResponse::Text(404, "gone"));
  WithdrawPack();

  ASSERT_TRUE(SendFromPage("qz.action.CheckUpdate"));
  ASSERT_TRUE(WaitForStep("update_SingleAddons_end"));
  // The sequence waits here; the page's answer lets it go on.
  Answer();
  ASSERT_TRUE(WaitForStep("update_BaseAddons_end"));
  Answer();
  ASSERT_TRUE(WaitForStep("update_end"));
  EXPECT_EQ(StepsSoFar(), (Steps{"update_start", "update_SingleAddons_start",
                                 "update_SingleAddons_end=false", "update_BaseAddons_start",
                                 "update_BaseAddons_end=false", "update_end"}));
  EXPECT_TRUE(messages("qz.action.onInitAllAddonName").empty());
  ASSERT_TRUE(WaitForSequenceEnd());

  // Both lists are there now: the next sequence takes both steps again.
  server().SetRoute(kListPath,
                    test_support::HttpResponse::Text(200, AddOnListXml(server().Url("/files/"))));
  server().ServeFolder(PackPrefix(), pack_.folder);
  ClearReceived();
  ASSERT_TRUE(settings_->SetBool("autoupdate", true));
  ASSERT_TRUE(SendFromPage("qz.action.CheckUpdate"));
  ASSERT_TRUE(WaitForStep("update_end"));
  EXPECT_EQ(StepsSoFar(), (Steps{"update_start", "update_SingleAddons_start",
                                 "update_SingleAddons_end=true", "update_BaseAddons_start",
                                 "update_BaseAddons_end=true", "update_BaseAddonsPlugin_start",
                                 "update_BaseAddonsPlugin_wait=auto",
                                 "update_BaseAddonsPlugin_end=true", "update_end=update_success"}));
  ASSERT_TRUE(WaitForSequenceEnd());
}

TEST_F(UpdateSequenceTest, WithoutAGameThePageIsAskedForOne) {
  fs::remove(game_executable());
  ASSERT_TRUE(SendFromPage("qz.action.CheckUpdate"));
  ASSERT_TRUE(WaitForStep("update_end"));
  EXPECT_EQ(StepsSoFar(), (Steps{"update_start", "update_SingleAddons_start",
                                 "update_SingleAddons_end=true", "update_BaseAddons_start",
                                 "update_BaseAddons_end=true", "update_SetGamePath (no val)",
                                 "update_end"}));
  EXPECT_TRUE(GameTree().empty());
  ASSERT_TRUE(WaitForSequenceEnd());
}

TEST_F(UpdateSequenceTest, AutoupdateRepairsWithoutAnAnswerOnlyWhenItsRuleSaysSo) {
  // "autoupdate_once" skips the answer only in the first sequence after the
  // day's first start.
  UpdateSequenceTestAccess::SetFirstStartOfDay(window().get(), true);
  ASSERT_TRUE(settings_->SetBool("autoupdate", true));
  ASSERT_TRUE(settings_->SetBool("autoupdate_once", true));
  ASSERT_TRUE(SendFromPage("qz.action.CheckUpdate"));
  ASSERT_TRUE(WaitForStep("update_end"));
  EXPECT_TRUE(PackInstalled());
  ASSERT_TRUE(WaitForSequenceEnd());
  // The page is told that nobody is asked: it shows no question.
  const auto told = [&] {
    for (const std::string& step : StepsSoFar())
      if (step.rfind("update_BaseAddonsPlugin_wait", 0) == 0) return step;
    return std::string("(none)");
  };
  EXPECT_EQ(told(), "update_BaseAddonsPlugin_wait=auto");

  // The second sequence of the day waits for the page, and the page asks.
  fs::remove(base::JoinWindowsPath(AddOns(), pack_.files.front().local_path));
  ClearReceived();
  ASSERT_TRUE(SendFromPage("qz.action.CheckUpdate"));
  ASSERT_TRUE(WaitForStep("update_BaseAddonsPlugin_wait"));
  EXPECT_EQ(told(), "update_BaseAddonsPlugin_wait");
  EXPECT_FALSE(PackInstalled());
  Answer();
  ASSERT_TRUE(WaitForStep("update_end"));
  EXPECT_TRUE(PackInstalled());
  ASSERT_TRUE(WaitForSequenceEnd());
}

TEST_F(UpdateSequenceTest, CancelAtTheRepairWaitChangesNoFile) {
  // An add-on of the user's own is there; after a cancel nobody asks about it.
  WriteFile(AddOns() / kForeign / (std::string(kForeign) + ".toc"), "## Title: Tools\r\n");
  ASSERT_TRUE(SendFromPage("qz.action.CheckUpdate"));
  ASSERT_TRUE(WaitForStep("update_BaseAddonsPlugin_wait"));
  const auto before = GameTree();
  Answer("qz.action.Update_Cancel");
  ASSERT_TRUE(WaitForStep("update_BaseAddonsPlugin_end"));
  EXPECT_EQ(GameTree(), before);
  // The failed repair waits for the page before the sequence ends; after
  // the user's cancel it ends whatever the answer.
  Answer();
  ASSERT_TRUE(WaitForStep("update_end"));
  EXPECT_EQ(StepsSoFar(), (Steps{"update_start", "update_SingleAddons_start",
                                 "update_SingleAddons_end=true", "update_BaseAddons_start",
                                 "update_BaseAddons_end=true", "update_BaseAddonsPlugin_start",
                                 "update_BaseAddonsPlugin_wait", "update_fail_reason=cancelled",
                                 "update_BaseAddonsPlugin_end=false", "update_end"}));
  EXPECT_EQ(GameTree(), before);
  ASSERT_TRUE(WaitForSequenceEnd());
}

// A repair into a game folder that cannot be written says why. Going on from
// there asks about the user's own add-ons only, never about a pack add-on the
// repair did not reach; ending there asks nothing.
TEST_F(UpdateSequenceTest, ARefusedRepairSaysWhyAndOffersNoPackAddOnAsForeign) {
  WriteFile(AddOns() / kForeign / (std::string(kForeign) + ".toc"), "## Title: Tools\r\n");
  // A file stands where the core add-on's "Locale" folder goes; the core
  // add-on's folder holds nothing else yet.
  WriteFile(AddOns() / "TamwickCore" / "Locale", "in the way");
  for (const char* answer : {"qz.action.Update_Start", "qz.action.Update_Cancel"}) {
    SCOPED_TRACE(answer);
    ClearReceived();
    ASSERT_TRUE(SendFromPage("qz.action.CheckUpdate"));
    ASSERT_TRUE(WaitForStep("update_BaseAddonsPlugin_wait"));
    Answer();
    ASSERT_TRUE(WaitForStep("update_BaseAddonsPlugin_end"));
    Steps steps = StepsSoFar();
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps[steps.size() - 2], "update_fail_reason=permission");
    EXPECT_EQ(steps.back(), "update_BaseAddonsPlugin_end=false");
    Answer(answer);
    if (std::string(answer) == "qz.action.Update_Start") {
      Json::Value wait;
      ASSERT_TRUE(WaitForNotice("update_Obsolete_wait", &wait, 0, kLong));
      Json::Value list;
      ASSERT_TRUE(test_support::ParseJson(wait["val"].asString(), &list));
      ASSERT_EQ(list.size(), 1u) << wait["val"].asString();
      EXPECT_EQ(list[0]["plugin_name"].asString(), kForeign);
      Answer("qz.action.Update_Cancel");
    }
    ASSERT_TRUE(WaitForStep("update_end"));
    ASSERT_TRUE(WaitForSequenceEnd());
    if (std::string(answer) == "qz.action.Update_Cancel") {
      EXPECT_EQ(CountNotices("update_Obsolete_wait"), 0u);
    }
    EXPECT_TRUE(fs::exists(AddOns() / "TamwickCore"));
    EXPECT_TRUE(fs::exists(AddOns() / kForeign));
  }
}

TEST_F(UpdateSequenceTest, CancelDuringATrickledPackDownloadLeavesNoPartialFile) {
  // Every file of the pack comes slowly; the cancel comes while they flow.
  auto body_flowing = std::make_shared<base::ManualResetEvent>();
  const fs::path archives = pack_.folder / "Interface";
  for (const auto& entry : fs::recursive_directory_iterator(archives)) {
    if (!entry.is_regular_file()) continue;
    test_support::HttpResponse slow = test_support::HttpResponse::Text(200, ReadFile(entry.path()));
    slow.trickle_bytes = 16;
    slow.trickle_interval = 200ms;
    slow.on_body_sent = [body_flowing](size_t) { body_flowing->Set(); };
    server().SetRoute(PackPrefix() + entry.path().lexically_relative(pack_.folder).generic_string(),
                      slow);
  }

  ASSERT_TRUE(SendFromPage("qz.action.CheckUpdate"));
  ASSERT_TRUE(WaitForStep("update_BaseAddonsPlugin_wait"));
  Answer();
  ASSERT_TRUE(WaitFor([&] { return body_flowing->IsSet(); }, kLong));
  Answer("qz.action.Update_Cancel");
  ASSERT_TRUE(WaitForStep("update_BaseAddonsPlugin_end"));
  Steps steps = StepsSoFar();
  EXPECT_EQ(steps.back(), "update_BaseAddonsPlugin_end=false");
  EXPECT_EQ(steps[steps.size() - 2], "update_fail_reason=cancelled");
  Answer();
  ASSERT_TRUE(WaitForStep("update_end"));
  ASSERT_TRUE(WaitForSequenceEnd());
  // Whatever the game holds now is a whole pack file.
  std::map<std::string, std::string> expected;
  for (const auto& file : pack_.files) {
    std::string path = file.local_path;
    std::replace(path.begin(), path.end(), '\\', '/');
    expected[path] = file.content;
  }
  for (const auto& [path, content] : GameTree()) {
    ASSERT_TRUE(expected.count(path)) << "unexpected file " << path;
    EXPECT_EQ(content, expected[path]) << path;
  }
}

TEST_F(UpdateSequenceTest, AStartAfterTheRepairBeginsAnswersItsWaitOnly) {
  // A folder where a pack file belongs: the repair fails.
  const auto& file = pack_.files.front();
  fs::create_directories(base::JoinWindowsPath(AddOns(), file.local_path) / "in the way");
  // The half-repaired add-on is not the page's question here.
  ASSERT_TRUE(settings_->SetString("isolation", ""));
  ASSERT_TRUE(SendFromPage("qz.action.CheckUpdate"));
  ASSERT_TRUE(WaitForStep("update_BaseAddonsPlugin_start"));
  // Given early, the answer is kept for the repair's wait...
  Answer();
  ASSERT_TRUE(WaitForStep("update_BaseAddonsPlugin_end"));
  EXPECT_EQ(StepsSoFar().back(), "update_BaseAddonsPlugin_end=false");
  // A folder where a file goes keeps the file out.
  EXPECT_EQ(StepsSoFar()[StepsSoFar().size() - 2], "update_fail_reason=permission");
  // ...and not taken for the wait after the failed repair.
  EXPECT_FALSE(WaitForNotice("update_end", nullptr, 0, 500ms)) << "went on without an answer";
  EXPECT_TRUE(UpdateSequenceTestAccess::Running(window().get()));
  Answer();
  ASSERT_TRUE(WaitForStep("update_end")) << testing::PrintToString(StepsSoFar());
  ASSERT_TRUE(WaitForSequenceEnd());
}

TEST_F(UpdateSequenceTest, TwoRequestsBackToBackStartOneSequence) {
  ASSERT_TRUE(settings_->SetBool("autoupdate", true));
  ASSERT_TRUE(SendFromPage("qz.action.CheckUpdate"));
  ASSERT_TRUE(SendFromPage("qz.action.CheckUpdate"));
  ASSERT_TRUE(SendFromPage("qz.action.MenuCheckUpdate"));
  ASSERT_TRUE(WaitForStep("update_end"));
  ASSERT_TRUE(WaitForSequenceEnd());
  EXPECT_EQ(CountNotices("update_start"), 1u);
  EXPECT_EQ(CountNotices("update_Client_start"), 0u);

  // After its end the next request starts the next sequence.
  ASSERT_TRUE(SendFromPage("qz.action.CheckUpdate"));
  ASSERT_TRUE(WaitForStep("update_end", 2));
  ASSERT_TRUE(WaitForSequenceEnd());
  EXPECT_EQ(CountNotices("update_start"), 2u);
}

TEST_F(UpdateSequenceTest, NothingStartsBeforeTheComponentsExist) {
  Install(CefRefPtr<CBaseAddOnManager>());
  ASSERT_TRUE(SendFromPage("qz.action.CheckUpdate"));
  ASSERT_TRUE(SendFromPage("qz.action.MenuCheckUpdate"));
  EXPECT_FALSE(WaitForNotice("update_start", nullptr, 0, 300ms));
  EXPECT_EQ(UpdateSequenceTestAccess::Threads(window().get()), 0);
  EXPECT_FALSE(UpdateSequenceTestAccess::Running(window().get()));

  Install(base_pack_);
  ASSERT_TRUE(settings_->SetBool("autoupdate", true));
  ASSERT_TRUE(SendFromPage("qz.action.CheckUpdate"));
  ASSERT_TRUE(WaitForStep("update_end"));
  ASSERT_TRUE(WaitForSequenceEnd());
}

// ---- Obsolete add-ons ----

struct IsolationCase {
  const char* isolation;  // nullptr: not set
  std::optional<int> answer;  // the page's "Obsolete_Set", when it chooses
  bool asks;
  const char* outcome;  // "moved", "kept" or "untouched"
};

class ObsoleteAddOnTest : public UpdateSequenceTest,
                          public testing::WithParamInterface<IsolationCase> {};

TEST_P(ObsoleteAddOnTest, FollowsTheSettingAndThePagesChoice) {
  const IsolationCase& c = GetParam();
  InstallPackQuietly();
  if (HasFatalFailure()) return;
  WriteFile(AddOns() / kForeign / (std::string(kForeign) + ".toc"), "## Title: Tools\r\n");
  if (c.isolation) {
    ASSERT_TRUE(settings_->SetString("isolation", c.isolation));
  }

  ASSERT_TRUE(SendFromPage("qz.action.CheckUpdate"));
  Steps expected{"update_start", "update_BaseAddonsPlugin_start"};
  if (c.asks) {
    Json::Value wait;
    ASSERT_TRUE(WaitForNotice("update_Obsolete_wait", &wait, 0, kLong));
    expected.push_back("update_Obsolete_wait=" + wait["val"].asString());
    Json::Value list;
    ASSERT_TRUE(test_support::ParseJson(wait["val"].asString(), &list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["plugin_name"].asString(), kForeign);
    if (c.answer) {
      ASSERT_TRUE(SendFromPage("qz.action.Obsolete_Set", {PageValue::Int(*c.answer)}));
    }
    Answer();
  }
  ASSERT_TRUE(WaitForStep("update_end"));
  ASSERT_TRUE(WaitForSequenceEnd());
  expected.push_back("update_end");
  EXPECT_EQ(StepsSoFar(), expected);

  const bool in_place = fs::exists(AddOns() / kForeign);
  const bool moved = fs::exists(Obsoleted() / kForeign);
  const bool ignored = fs::exists(AddOns() / kForeign / "Ignore.info");
  const std::string outcome = moved && !in_place ? "moved"
                              : ignored          ? "kept"
                              : in_place         ? "untouched"
                                                 : "lost";
  EXPECT_EQ(outcome, c.outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Isolation, ObsoleteAddOnTest,
    testing::Values(IsolationCase{nullptr, 1, true, "moved"},
                    IsolationCase{"notify_isolation", 0, true, "kept"},
                    IsolationCase{"notify_isolation", std::nullopt, true, "untouched"},
                    IsolationCase{"all_isolation", std::nullopt, false, "moved"},
                    IsolationCase{"no_isolation", std::nullopt, false, "kept"},
                    IsolationCase{"something_else", std::nullopt, false, "untouched"}));

// ---- Full sequences ----

class FullSequenceTest : public UpdateSequenceTest {
 protected:
  void SetUp() override {
    UpdateSequenceTest::SetUp();
    if (HasFatalFailure()) return;
    release_root_ = temp_.path() / "release";
    fs::create_directories(release_root_);
    server().ServeFolder("/wow/", release_root_ / "wow");
    server().ServeFolder("/Tamwick-WOW/", release_root_ / "Tamwick-WOW");
    WriteFile(program_folder() / "data" / "readme.txt", "old readme");
  }

  // Publishes a release whose readme is `readme`.
  void PublishRelease(const std::string& readme) {
    ASSERT_TRUE(test_support::GenerateClientRelease(release_root_, kClientVersion,
                                                    {{"data/readme.txt", readme}}));
  }
  fs::path Installer() const { return program_folder() / "replace.exe"; }
  std::string InstallerPath() const {
    return std::string("/Tamwick-WOW/Download/Tamwick_WOW_") + kClientVersion + ".exe";
  }

  fs::path release_root_;
};

TEST_F(FullSequenceTest, CurrentClientGoesOnWithTheAddOnSteps) {
  PublishRelease("old readme");
  ASSERT_TRUE(settings_->SetUpdateStatus(1));
  ASSERT_TRUE(settings_->SetBool("autoupdate", true));
  ASSERT_TRUE(SendFromPage("qz.action.MenuCheckUpdate"));
  ASSERT_TRUE(WaitForStep("update_end"));
  ASSERT_TRUE(WaitForSequenceEnd());
  EXPECT_EQ(StepsSoFar(),
            (Steps{"update_start", "update_Client_start",
                   "update_Client_end=UPDATE_STATUS_ERR_NO_NEED_UPDATE",
                   "update_SingleAddons_start", "update_SingleAddons_end=true",
                   "update_BaseAddons_start", "update_BaseAddons_end=true",
                   "update_BaseAddonsPlugin_start", "update_BaseAddonsPlugin_wait=auto",
                   "update_BaseAddonsPlugin_end=true", "update_end=update_success"}));
  EXPECT_EQ(settings_->GetUpdateStatus(-1), 2);
  for (const auto& request : server().Requests()) EXPECT_NE(request.path, InstallerPath());
  EXPECT_TRUE(PackInstalled());
  // What the page saw of the sample pack's repair into an empty game.
  for (const Json::Value& notice : notices()) {
    const Json::Value& val = notice["val"];
    std::string text = val.isString() ? val.asString() : val.toStyledString();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::cout << "notice " << notice["name"].asString() << " " << text << "\n";
  }
}

TEST_F(FullSequenceTest, FailedCheckWaitsThenGoesOn) {
  // No release published: the update log is missing.
  ASSERT_TRUE(SendFromPage("qz.action.MenuCheckUpdate"));
  ASSERT_TRUE(WaitForStep("update_Client_end"));
  EXPECT_EQ(StepsSoFar().back(), "update_Client_end=UPDATE_STATUS_ERR_REMOTE_UPDATE_LOGS");
  Answer();
  ASSERT_TRUE(WaitForStep("update_BaseAddonsPlugin_wait"));
  Answer();
  ASSERT_TRUE(WaitForStep("update_end"));
  ASSERT_TRUE(WaitForSequenceEnd());
  EXPECT_EQ(settings_->GetUpdateStatus(-1), -1);
}

TEST_F(FullSequenceTest, AcceptedNewerClientIsStagedAndHandedToTheUpdater) {
  PublishRelease("new readme");
  fs::copy_file(TAMWICK_RECORD_HELPER, program_folder() / "TamwickUpdater-WOW");
  const fs::path record = temp_.path() / "updater-record";
  test_support::ScopedEnvironmentVariable record_env("TAMWICK_HELPER_RECORD", record.string());

  ASSERT_TRUE(SendFromPage("qz.action.MenuCheckUpdate"));
  ASSERT_TRUE(WaitForStep("update_Client_end"));
  EXPECT_EQ(settings_->GetUpdateStatus(-1), -1) << "nothing accepted yet";
  Answer();
  // The updater starts; the last notice reaches the page before the client
  // closes for it.
  ASSERT_TRUE(WaitHoldingTheClose(
      [&] { return UpdateSequenceTestAccess::Answered(window().get()); },
      [&] { return test_support::ReadHelperRecord(record) && CountNotices("update_end") == 1; }));
  EXPECT_EQ(test_support::ReadHelperRecord(record)->argv.back(), "_classic_");
  ASSERT_TRUE(WaitFor([&] { return window()->IsClosing(); }, kLong));
  ASSERT_TRUE(WaitForSequenceEnd());
  EXPECT_EQ(StepsSoFar(), (Steps{"update_start", "update_Client_start",
                                 "update_Client_end=UPDATE_STATUS_ERR_NEED_UPDATE", "update_end"}));
  EXPECT_EQ(CountNotices("update_SetUpdateProgress"), 1u);
  EXPECT_EQ(settings_->GetUpdateStatus(-1), 1);
  EXPECT_EQ(ReadFile(program_folder() / "update_cache" / "data" / "readme.txt"), "new readme");
}

TEST_F(FullSequenceTest, DeclinedOrUnstartableSelfUpdateGoesOnWithTheAddOnSteps) {
  PublishRelease("new readme");
  ASSERT_TRUE(settings_->SetBool("autoupdate", true));
  // Declined: nothing is staged. Accepted without an updater program: staged,
  // and the status stays accepted for the next check.
  for (const bool accept : {false, true}) {
    SCOPED_TRACE(accept ? "accepted, no updater" : "declined");
    ClearReceived();
    ASSERT_TRUE(SendFromPage("qz.action.MenuCheckUpdate"));
    ASSERT_TRUE(WaitForStep("update_Client_end"));
    Answer(accept ? "qz.action.Update_Start" : "qz.action.Update_Cancel");
    ASSERT_TRUE(WaitForStep("update_end"));
    ASSERT_TRUE(WaitForSequenceEnd());
    const Steps steps = StepsSoFar();
    ASSERT_GE(steps.size(), 4u);
    EXPECT_EQ(steps[2], "update_Client_end=UPDATE_STATUS_ERR_NEED_UPDATE");
    EXPECT_EQ(steps[3], accept ? "update_BaseAddonsPlugin_start" : "update_SingleAddons_start");
    EXPECT_EQ(fs::exists(program_folder() / "update_cache" / "data" / "readme.txt"), accept);
    EXPECT_EQ(settings_->GetUpdateStatus(-1), accept ? 1 : -1);
    EXPECT_FALSE(window()->IsClosing());
  }
}

// A self-update accepted earlier that is still not done takes the full
// installer only where one can run: this build refuses every installer, so
// none is downloaded; the page is told, the hand-over the status stood for
// ends, and the updater path is offered again. An installer that a verifier
// refuses once downloaded ends the same way, deleted.
TEST_F(FullSequenceTest, ARefusedInstallerEndsItsHandOverAndTheUpdaterIsOffered) {
  PublishRelease("new readme");
  ASSERT_TRUE(settings_->SetBool("autoupdate", true));
  server().SetRoute(InstallerPath(), test_support::HttpResponse::Text(200, "#!/bin/sh\nexit 0\n"));
  for (const bool downloaded : {false, true}) {
    SCOPED_TRACE(downloaded ? "refused once downloaded" : "refused before the download");
    if (downloaded) window()->SetInstallerVerifier(std::make_shared<RejectingVerifier>());
    ASSERT_TRUE(settings_->SetUpdateStatus(1));
    ClearReceived();
    const size_t requests_before = server().RequestCount();

    ASSERT_TRUE(SendFromPage("qz.action.MenuCheckUpdate"));
    ASSERT_TRUE(WaitForStep("update_Client_end"));
    EXPECT_EQ(StepsSoFar(),
              (Steps{"update_start", "update_Client_start", "update_installer_refused (no val)",
                     "update_Client_end=UPDATE_STATUS_ERR_NEED_UPDATE"}));
    EXPECT_EQ(settings_->GetUpdateStatus(-1), kUpdateStatusIdle);
    size_t installer_requests = 0;
    const auto requests = server().Requests();
    for (size_t i = requests_before; i < requests.size(); ++i)
      installer_requests += requests[i].path == InstallerPath();
    EXPECT_EQ(installer_requests, downloaded ? 1u : 0u);
    EXPECT_FALSE(fs::exists(Installer()));
    // Declined this time: the add-on steps run and the status stays idle.
    Answer("qz.action.Update_Cancel");
    ASSERT_TRUE(WaitForStep("update_end"));
    ASSERT_TRUE(WaitForSequenceEnd());
    EXPECT_EQ(settings_->GetUpdateStatus(-1), kUpdateStatusIdle);
    EXPECT_FALSE(window()->IsClosing());

    // The next full check offers the update at once, without the installer.
    ClearReceived();
    ASSERT_TRUE(SendFromPage("qz.action.MenuCheckUpdate"));
    ASSERT_TRUE(WaitForStep("update_Client_end"));
    EXPECT_EQ(StepsSoFar(), (Steps{"update_start", "update_Client_start",
                                   "update_Client_end=UPDATE_STATUS_ERR_NEED_UPDATE"}));
    Answer("qz.action.Update_Cancel");
    ASSERT_TRUE(WaitForStep("update_end"));
    ASSERT_TRUE(WaitForSequenceEnd());
  }
}

TEST_F(FullSequenceTest, TrustedInstallerStartsAndTheClientCloses) {
  PublishRelease("new readme");
  ASSERT_TRUE(settings_->SetUpdateStatus(1));
  window()->SetInstallerVerifier(std::make_shared<AcceptingVerifier>());
  server().SetRoute(InstallerPath(),
                    test_support::HttpResponse::Text(200, ReadFile(TAMWICK_RECORD_HELPER)));
  const fs::path record = temp_.path() / "installer-record";
  test_support::ScopedEnvironmentVariable record_env("TAMWICK_HELPER_RECORD", record.string());

  ASSERT_TRUE(SendFromPage("qz.action.MenuCheckUpdate"));
  ASSERT_TRUE(WaitHoldingTheClose(
      // Set by the handler; a hand-over sends no end step that would clear it.
      [&] { return UpdateSequenceTestAccess::Running(window().get()); },
      [&] { return test_support::ReadHelperRecord(record) && StepsSoFar().size() >= 2; }));
  EXPECT_EQ(test_support::ReadHelperRecord(record)->argv,
            std::vector<std::string>{Installer().string()});
  ASSERT_TRUE(WaitFor([&] { return window()->IsClosing(); }, kLong));
  ASSERT_TRUE(WaitForSequenceEnd());
  EXPECT_EQ(StepsSoFar(), (Steps{"update_start", "update_Client_start"}));
}

TEST_F(FullSequenceTest, TrustedInstallerThatDoesNotStartLeavesTheClientOpen) {
  PublishRelease("new readme");
  ASSERT_TRUE(settings_->SetUpdateStatus(1));
  ASSERT_TRUE(settings_->SetBool("autoupdate", true));
  window()->SetInstallerVerifier(std::make_shared<AcceptingVerifier>());
  // First the download fails; then it brings no program the system can start.
  for (const bool downloads : {false, true}) {
    SCOPED_TRACE(downloads ? "not a program" : "download failed");
    server().SetRoute(InstallerPath(),
                      downloads ? test_support::HttpResponse::Text(200, std::string(64, '\x01'))
                                : test_support::HttpResponse::Text(404, "gone"));
    ClearReceived();
    ASSERT_TRUE(SendFromPage("qz.action.MenuCheckUpdate"));
    ASSERT_TRUE(WaitForStep("update_end"));
    ASSERT_TRUE(WaitForSequenceEnd());
    const Steps steps = StepsSoFar();
    ASSERT_GE(steps.size(), 4u);
    // Straight on with the add-on steps.
    EXPECT_EQ(steps[2], downloads ? "update_BaseAddonsPlugin_start" : "update_SingleAddons_start");
    EXPECT_EQ(steps.back(), downloads ? "update_end" : "update_end=update_success");
    EXPECT_EQ(fs::exists(Installer()), downloads);
    EXPECT_FALSE(window()->IsClosing());
    EXPECT_EQ(settings_->GetUpdateStatus(-1), 1);
  }
}

// ---- Closing during a wait ----

enum class WaitKind {
  kSingleAddOnsFailed,
  kBasePackListsFailed,
  kRepairAnswer,
  kRepairFailed,
  kObsoleteChoice,
  kClientCheckFailed,
  kNewerClient,
  kStaging,
};

class CloseDuringWaitTest : public FullSequenceTest,
                            public testing::WithParamInterface<WaitKind> {};

TEST_P(CloseDuringWaitTest, EndsTheSequenceWithoutAnotherNotice) {
  const char* message = "qz.action.CheckUpdate";
  const char* wait_step = nullptr;
  auto staging_started = std::make_shared<base::ManualResetEvent>();
  switch (GetParam()) {
    case WaitKind::kSingleAddOnsFailed:
      server().SetRoute(kListPath, test_support::HttpResponse::Text(404, "gone"));
      wait_step = "update_SingleAddons_end";
      break;
    case WaitKind::kBasePackListsFailed:
      WithdrawPack();
      wait_step = "update_BaseAddons_end";
      break;
    case WaitKind::kRepairAnswer:
      wait_step = "update_BaseAddonsPlugin_wait";
      break;
    case WaitKind::kRepairFailed:
      fs::create_directories(base::JoinWindowsPath(AddOns(), pack_.files.front().local_path) /
                             "in the way");
      ASSERT_TRUE(settings_->SetBool("autoupdate", true));
      wait_step = "update_BaseAddonsPlugin_end";
      break;
    case WaitKind::kObsoleteChoice:
      ASSERT_TRUE(settings_->SetBool("autoupdate", true));
      WriteFile(AddOns() / kForeign / (std::string(kForeign) + ".toc"), "## Title: Tools\r\n");
      wait_step = "update_Obsolete_wait";
      break;
    case WaitKind::kClientCheckFailed:
      message = "qz.action.MenuCheckUpdate";
      wait_step = "update_Client_end";
      break;
    case WaitKind::kNewerClient:
      PublishRelease("new readme");
      message = "qz.action.MenuCheckUpdate";
      wait_step = "update_Client_end";
      break;
    case WaitKind::kStaging: {
      PublishRelease("new readme");
      // The package stalls once it began to flow.
      const std::string package = "/Tamwick-WOW/" + std::string(kClientVersion) + "/" +
                                  "data/readme.txt." + test_support::Md5Text("new readme") + ".7z";
      test_support::HttpResponse stalled = test_support::HttpResponse::Text(
          200, ReadFile(release_root_ / package.substr(1)));
      stalled.trickle_bytes = 8;
      stalled.trickle_interval = 10min;
      stalled.on_body_sent = [staging_started](size_t) { staging_started->Set(); };
      server().SetRoute(package, stalled);
      fs::copy_file(TAMWICK_RECORD_HELPER, program_folder() / "TamwickUpdater-WOW");
      message = "qz.action.MenuCheckUpdate";
      wait_step = "update_Client_end";
      break;
    }
  }
  const fs::path record = temp_.path() / "updater-record";
  test_support::ScopedEnvironmentVariable record_env("TAMWICK_HELPER_RECORD", record.string());

  ASSERT_TRUE(SendFromPage(message));
  ASSERT_TRUE(WaitForStep(wait_step));
  if (GetParam() == WaitKind::kStaging) {
    Answer();
    ASSERT_TRUE(WaitFor([&] { return staging_started->IsSet(); }, kLong));
  }
  const Steps before = StepsSoFar();
  ASSERT_TRUE(CloseMainWindow());
  ASSERT_TRUE(WaitForSequenceEnd());
  EXPECT_EQ(StepsSoFar(), before);
  EXPECT_FALSE(test_support::ReadHelperRecord(record).has_value()) << "the updater started";
}

INSTANTIATE_TEST_SUITE_P(Waits, CloseDuringWaitTest,
                         testing::Values(WaitKind::kSingleAddOnsFailed,
                                         WaitKind::kBasePackListsFailed, WaitKind::kRepairAnswer,
                                         WaitKind::kRepairFailed, WaitKind::kObsoleteChoice,
                                         WaitKind::kClientCheckFailed, WaitKind::kNewerClient,
                                         WaitKind::kStaging));

}  // namespace
