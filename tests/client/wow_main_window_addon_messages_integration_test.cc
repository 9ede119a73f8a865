// The main page's add-on, game, patch, tool, font and game-configuration
// messages, sent by the scripted main page to the main window, with real
// components on the harness's game tree and the loopback server.
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "addons/base_add_on_manager.h"
#include "addons/font_manager.h"
#include "addons/game_folders.h"
#include "addons/game_start.h"
#include "addons/model_replace.h"
#include "addons/original.h"
#include "addons/role_bind.h"
#include "addons/single_add_on_manager.h"
#include "browser/bind_character_window.h"
#include "browser/client_app.h"
#include "browser/client_handler.h"
#include "client/wow_config_manager.h"
#include "client/wow_main_window.h"
#include "client/wow_wtf_config_manager.h"
#include "client/xunyou.h"
#include "foundation/local_info.h"
#include "platform/base/json_compat.h"
#include "platform/base/manual_reset_event.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "platform/win/win_api.h"
#include "tests/support/child_helper.h"
#include "tests/support/main_window_harness.h"
#include "tests/support/pack_generator.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using cef_layer::PageValue;
using test_support::PageMessage;
using test_support::ReadFile;
using test_support::WriteFile;
using Type = PageValue::Type;

// The two forms of the override line that InstallOriginal writes into Config.wtf. A flip turns one
// into the other.
constexpr char kZeroLine[] = "SET overrideArchive \"0\"";
constexpr char kOneLine[] = "SET overrideArchive \"1\"";
// The route of the single add-on list, from which each CSingleAddOnManager here loads.
constexpr char kListPath[] = "/data/addonlist.xml";

// Paths go to the components as wide strings converted from their UTF-8 form.
std::wstring W(const fs::path& path) { return base::UTF8ToWide(path.string()); }

PageValue S(const std::string& text) { return PageValue::String(text); }
PageValue B(bool value) { return PageValue::Bool(value); }
PageValue I(int32_t value) { return PageValue::Int(value); }

// A page string is held as UTF-16 in s and compared in UTF-8 here.
std::string Text(const PageValue& value) { return base::UTF16ToUTF8(value.s); }

// The bools of a reply ("?" for an argument of another type).
std::string Bools(const PageMessage& message) {
  std::string out;
  for (const PageValue& arg : message.args)
    out += arg.type == Type::kBool ? (arg.b ? "1" : "0") : "?";
  return out;
}

// Replies a page of another window got under one name.
class PageReplies {
 public:
  // The callback is registered on another window's page through the extension's
  // setMessageCallback. It holds only a weak pointer, so a call arriving after this PageReplies is
  // gone finds nothing and stores nothing.
  void Listen(cef_layer::ScriptedDocument& page, const std::string& name) {
    std::weak_ptr<State> weak = state_;
    page.CallNative(client_app::kExtensionName, "setMessageCallback",
                    {PageValue::String(name),
                     page.MakeFunction([weak](const std::vector<PageValue>& args) {
                       if (auto state = weak.lock()) {
                         std::lock_guard<std::mutex> lock(state->mutex);
                         // Only a call with exactly two arguments is taken as a reply, and its
                         // second argument's items are stored. Any other shape is recorded as an
                         // empty list, so size() still counts the call.
                         state->got.push_back(args.size() == 2 ? args[1].items
                                                               : std::vector<PageValue>{});
                       }
                       return PageValue::Undefined();
                     })});
  }
  // Uses the same mutex as the callback's push, so the test thread can count while a reply is
  // being stored.
  size_t size() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->got.size();
  }
  std::vector<PageValue> at(size_t i) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->got.at(i);
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::vector<PageValue>> got;
  };
  // The shared state outlives this object for as long as a callback still holds a lock on the weak
  // pointer.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Reports the started program as already finished, so a caller waiting for it to end does not
// wait.
class EndedRunner : public StartedProgram {
 public:
  bool Running() override { return false; }
};

// Stands in for the Windows-program runner and the process list: records
// the starts; no game ever shows as running, and the runner ends at once.
class RecordingGameHost : public GameStartHost {
 public:
  // No game is ever found running, so every start_game goes on to start the program.
  bool IsProgramRunning(std::wstring_view) override { return false; }
  std::unique_ptr<StartedProgram> StartProgram(const fs::path& program,
                                               const fs::path&) override {
    // started() may be read while a start is being recorded; both go through this mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    started_.push_back(program);
    return std::make_unique<EndedRunner>();
  }
  // Returns at once, so no real time passes while the game start waits.
  void Wait(std::chrono::milliseconds) override {}
  // A fixed clock, so every run sees the same time.
  std::time_t Now() override { return 1700000000; }
  std::vector<fs::path> started() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<fs::path> started_;
};

class AddOnMessagesTest : public test_support::MainWindowHarness {
 protected:
  void SetUp() override {
    MainWindowHarness::SetUp();
    // If the harness failed to set up, there is no window to listen to.
    if (HasFatalFailure()) return;
    // Only names listened to here, or later with Listen, are recorded. Count() and Ask() read
    // these records, so a reply under an unlisted name would never be seen.
    for (const char* name :
         {"SingleAddon_GetAllInstalledInfo", "SingleAddon_GetInstallStatus", "SingleAddon_Install",
          "SingleAddon_Update", "SingleAddon_Installed_Update", "onReloadPluginsData",
          "onReloadBaseAddonsData", "BaseAddon_GetBaseAddonsInfo", "GetWTFAccountFolders",
          "WTFConfig_DownLoad", "WTFConfig_UpLoad", "IsInstallOriginal", "InstallOriginal",
          "UnInstallOriginal", "IsInstallModelReplace", "InstallModelReplace", "GetFonts",
          "AddAllFonts", "DelAllFonts", "AddMainFont", "DelMainFont", "AddFightFont",
          "DelFightFont", "AddChatFont", "DelChatFont"})
      Listen(Full(name));
  }

  static std::string Full(const std::string& name) { return "qz.action." + name; }
  IWowMainWindowSink* sink() { return MainWindowSinkForwarder::Get(); }
  addons::GameFolders folders() { return addons::GameFolders(game_executable()); }
  // Dereferences the optional without a check: the harness's game tree is expected to have an
  // AddOns folder.
  fs::path AddOns() { return *folders().AddOnFolder(); }
  // root / edition folder / WTF / Account, the folder under which Character() and the
  // configuration tests place accounts.
  fs::path Account() { return folders().root() / folders().edition_folder_name() / "WTF" / "Account"; }

  // The settings manager with `document` (a JSON object) as its settings.
  void PutSettings(const Json::Value& document) {
    // The settings manager keeps its file in the program folder as VexSetting.ini. SetAll receives
    // the document as styled JSON text.
    CefRefPtr<CWowConfigManager> settings =
        new CWowConfigManager(W(program_folder() / "VexSetting.ini"), sink());
    ASSERT_TRUE(settings->SetAll(base::StyledJsonText(document)));
    // From here on the main window uses this manager for settings, including the stored game path.
    Install(settings);
  }
  void PutGamePath(const fs::path& executable) {
    // A document holding only game_path, so any other setting falls back to its default.
    Json::Value document(Json::objectValue);
    document["game_path"] = executable.string();
    PutSettings(document);
  }

  // Sends `name` and waits for the reply it brings.
  bool Ask(const std::string& name, std::vector<PageValue> args, PageMessage* reply,
           std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    // Counted before sending, so an earlier reply of the same name does not satisfy the wait. With
    // two earlier replies, the wait is for the third.
    const size_t before = messages(Full(name)).size();
    if (!SendFromPage(Full(name), std::move(args))) return false;
    return WaitForMessage(Full(name), reply, before + 1, bound);
  }
  // Sends `name`, then waits until it and everything before it were handled
  // on the UI thread and on the file thread, and what they answered reached
  // the page: a marker message answered on the UI thread goes round before
  // and after the file thread's queue is drained.
  void SendAndSettle(const std::string& name, std::vector<PageValue> args = {}) {
    ASSERT_TRUE(SendFromPage(Full(name), std::move(args)));
    ASSERT_NO_FATAL_FAILURE(RoundTrip());
    ASSERT_TRUE(DrainFileThread());
    ASSERT_NO_FATAL_FAILURE(RoundTrip());
  }
  // SingleAddon_ReloadPluginsData answers on the UI thread with onReloadPluginsData. Messages are
  // handled in order, so its answer arriving means everything sent before it was handled there
  // too.
  void RoundTrip() {
    const size_t before = messages(Full("onReloadPluginsData")).size();
    ASSERT_TRUE(SendFromPage(Full("SingleAddon_ReloadPluginsData")));
    ASSERT_TRUE(WaitForMessage(Full("onReloadPluginsData"), nullptr, before + 1));
  }
  size_t Count(const std::string& name) { return messages(Full(name)).size(); }
  // The notices of `type` received so far, in order, as "name=val" (a bool
  // as true or false) or "name" without a value.
  std::vector<std::string> NoticesOf(const std::string& type) {
    std::vector<std::string> out;
    for (const Json::Value& notice : notices()) {
      if (notice["type"].asString() != type) continue;
      std::string line = notice["name"].asString();
      if (notice.isMember("val"))
        line += "=" + (notice["val"].isBool() ? std::string(notice["val"].asBool() ? "true" : "false")
                                              : notice["val"].asString());
      out.push_back(line);
    }
    return out;
  }

  // ---- Single add-ons ----
  // A single add-on manager on the game, its list served with `addons`
  // (name, version, package file); loaded.
  struct Listed {
    // An empty package writes no package attribute, so the list names the add-on at that version
    // with nothing to download.
    std::string name;
    std::string version;
    std::string package;
  };
  // The list is served before the manager is made, because LoadAll reads it at once. EXPECT is
  // used because this function returns a value.
  CefRefPtr<CSingleAddOnManager> PutSingleAddOns(const std::vector<Listed>& addons) {
    ServeList(addons);
    CefRefPtr<CSingleAddOnManager> manager = new CSingleAddOnManager(
        W(game_executable()), CefString(server().Url(kListPath)), sink());
    EXPECT_TRUE(manager->LoadAll());
    Install(manager);
    return manager;
  }
  void ServeList(const std::vector<Listed>& addons) {
    // The list's url is the "/files/" base, so "pkg/X.zip" and "img/preview.jpg" resolve under it.
    // The purl host is under .invalid, a reserved name that never resolves.
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<AddOnList url=\"" +
                       server().Url("/files/") + "\" purl=\"http://p.invalid/\">\n";
    for (const Listed& addon : addons) {
      text += "  <AddOn name=\"" + addon.name + "\" version=\"" + addon.version +
              "\" img=\"img/preview.jpg\"";
      if (!addon.package.empty()) text += " package=\"pkg/" + addon.package + "\"";
      text += " />\n";
    }
    // Setting the route again replaces the list, so each PutSingleAddOns serves only its own
    // add-ons.
    server().SetRoute(kListPath, test_support::HttpResponse::Text(200, text + "</AddOnList>\n"));
    server().SetRoute("/files/img/preview.jpg", test_support::HttpResponse::Text(200, "JPEG"));
  }
  // A package served at "/files/pkg/<file>" holding one folder `folder`.
  std::string Package(const std::string& folder, const std::string& content) {
    // Zipped beside the program folder in served(), so the package never sits inside the game
    // tree.
    const fs::path path = served() / (folder + ".zip");
    // One entry, "<folder>/<folder>.toc". Installing the package leaves
    // AddOns/<folder>/<folder>.toc holding content.
    EXPECT_TRUE(test_support::WriteZip(path, {{folder + "/" + folder + ".toc", content}}));
    const std::string bytes = ReadFile(path);
    server().SetRoute("/files/pkg/" + folder + ".zip", test_support::HttpResponse::Text(200, bytes));
    // The bytes are returned so a caller can pad them, as the trickled "Second" package does.
    return bytes;
  }
  // An add-on installed at `version` in the game.
  void Installed(const std::string& name, const std::string& version) {
    // The tamwick.info file records the installed version that the list is compared with.
    WriteFile(AddOns() / name / "tamwick.info",
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<AddOnList version=\"1.0\" url=\"\" "
              "purl=\"\"><AddOn name=\"" +
                  name + "\" version=\"" + version + "\" /></AddOnList>\n");
    // "old <name>" shows whether an update replaced the add-on's files.
    WriteFile(AddOns() / name / (name + ".toc"), "old " + name);
  }
  // A character's AddOns.txt holding `content`; its path.
  fs::path Character(const std::string& name, const std::string& content) {
    // Account/ACC/Realm/<name>/AddOns.txt, the per-character file whose "Name: enabled|disabled"
    // lines SetUsingStatus rewrites.
    const fs::path file = Account() / "ACC" / "Realm" / name / "AddOns.txt";
    WriteFile(file, content);
    return file;
  }
  fs::path served() { return program_folder().parent_path() / "served"; }

  // ---- The binding window ----
  std::shared_ptr<cef_layer::ScriptedDocument> PageOf(CTamwickUIWindow* window) {
    CefRefPtr<ClientHandler> client = window->client_handler();
    CefRefPtr<CefBrowser> browser = client ? client->GetBrowser() : nullptr;
    cef_layer::ScriptedEngine* engine = cef_layer::ScriptedEngine::Current();
    if (!browser || !engine) return nullptr;
    auto document = engine->Document(browser->GetIdentifier());
    return document && document->alive() ? document : nullptr;
  }
  void SendIn(cef_layer::ScriptedDocument& page, const std::string& name) {
    // Sends the message from inside that window's page, with an empty array as its arguments.
    page.CallNative(client_app::kExtensionName, "sendMessage",
                    {PageValue::String(name), PageValue::Array({})});
  }
};

// ---- Single add-ons ----

TEST_F(AddOnMessagesTest, InstallsSwitchesAndDeletesASingleAddOn) {
  Package("Sample", "sample toc");
  const fs::path one = Character("One", "Other: enabled\r\n");
  const fs::path two = Character("Two", "");
  CefRefPtr<CSingleAddOnManager> manager = PutSingleAddOns({{"Sample", "2", "Sample.zip"}});

  PageMessage reply;
  ASSERT_TRUE(Ask("SingleAddon_GetInstallStatus", {S("Sample")}, &reply));
  // Reply "0": listed but not installed.
  EXPECT_EQ(Bools(reply), "0");

  ASSERT_TRUE(Ask("SingleAddon_Install", {S("Sample")}, &reply));
  // Two bools. The first is the result. The second comes back set in
  // ACancelDuringTheSecondOfThreeLeavesTheThirdAlone, after a cancel.
  EXPECT_EQ(Bools(reply), "10");
  EXPECT_EQ(ReadFile(AddOns() / "Sample" / "Sample.toc"), "sample toc");
  EXPECT_TRUE(fs::exists(AddOns() / "Sample" / "tamwick.info"));
  // Progress: name, bytes so far, total, batch index, batch count.
  const std::vector<PageMessage> progress = messages("qz.action.onSetProgress");
  ASSERT_FALSE(progress.empty());
  for (const PageMessage& step : progress) {
    ASSERT_EQ(step.args.size(), 5u);
    EXPECT_EQ(step.args[0].type, Type::kString);
    EXPECT_EQ(Text(step.args[0]), "Sample");
    for (size_t i = 1; i < 5; ++i) EXPECT_EQ(step.args[i].type, Type::kInt) << i;
    EXPECT_EQ(step.args[3].i, 0);
    EXPECT_EQ(step.args[4].i, 1);
  }
  // The last progress step reports the whole body received: bytes so far equals the total.
  EXPECT_EQ(progress.back().args[1].i, progress.back().args[2].i);

  ASSERT_TRUE(Ask("SingleAddon_GetInstallStatus", {S("Sample")}, &reply));
  EXPECT_EQ(Bools(reply), "1");
  ASSERT_TRUE(Ask("SingleAddon_GetAllInstalledInfo", {}, &reply));
  ASSERT_EQ(reply.args.size(), 1u);
  EXPECT_NE(Text(reply.args[0]).find("Sample"), std::string::npos);

  // Off, then on again, for every character.
  SendAndSettle("SingleAddon_SetUsingStatus", {S("Sample"), B(false)});
  // A character without the add-on gets its line appended with CRLF after the existing lines. A
  // character with no lines gets it as the only line.
  EXPECT_EQ(ReadFile(one), "Other: enabled\r\nSample: disabled\r\n");
  EXPECT_EQ(ReadFile(two), "Sample: disabled\r\n");
  SendAndSettle("SingleAddon_SetUsingStatus", {S("Sample"), B(true)});
  // A second switch edits the line in place instead of adding another.
  EXPECT_EQ(ReadFile(one), "Other: enabled\r\nSample: enabled\r\n");
  EXPECT_EQ(ReadFile(two), "Sample: enabled\r\n");

  SendAndSettle("SingleAddon_Delete", {S("Sample")});
  EXPECT_FALSE(fs::exists(AddOns() / "Sample"));
  ASSERT_TRUE(Ask("SingleAddon_GetInstallStatus", {S("Sample")}, &reply));
  EXPECT_EQ(Bools(reply), "0");
}

TEST_F(AddOnMessagesTest, SingleAddOnMessagesWithBadArgumentsDoNothing) {
  Package("Sample", "sample toc");
  Installed("Kept", "2");
  const fs::path one = Character("One", "Kept: enabled\r\n");
  CefRefPtr<CSingleAddOnManager> manager =
      PutSingleAddOns({{"Sample", "2", "Sample.zip"}, {"Kept", "2", ""}});
  const struct {
    const char* name;
    std::vector<PageValue> args;
  } cases[] = {
      {"SingleAddon_Install", {I(3)}},
      {"SingleAddon_Install", {S("Sample"), S("Sample")}},
      {"SingleAddon_Install", {}},
      {"SingleAddon_Update", {B(true)}},
      {"SingleAddon_Delete", {S("Kept"), I(1)}},
      {"SingleAddon_Delete", {I(0)}},
      {"SingleAddon_SetUsingStatus", {S("Kept")}},
      {"SingleAddon_SetUsingStatus", {S("Kept"), I(0)}},
      {"SingleAddon_SetUsingStatus", {S("Kept"), B(false), B(false)}},
      {"SingleAddon_Installed_SetUsingStatus", {I(0)}},
      {"SingleAddon_Installed_SetUsingStatus", {}},
  };
  // Each message has an argument of the wrong type, a missing argument, or one too many. None may
  // act, answer, or fetch a package.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SendAndSettle(c.name, c.args);
  }
  EXPECT_EQ(Count("SingleAddon_Install"), 0u);
  EXPECT_EQ(Count("SingleAddon_Update"), 0u);
  EXPECT_FALSE(fs::exists(AddOns() / "Sample"));
  EXPECT_TRUE(fs::exists(AddOns() / "Kept" / "Kept.toc"));
  EXPECT_EQ(ReadFile(one), "Kept: enabled\r\n");
  // No request went to a "/pkg/" path, so no bad message started a download.
  for (const auto& request : server().Requests())
    EXPECT_EQ(request.path.find("/pkg/"), std::string::npos) << request.path;

  // Further elements are allowed after the first bool.
  SendAndSettle("SingleAddon_Installed_SetUsingStatus", {B(false), S("more")});
  EXPECT_EQ(ReadFile(one), "Kept: disabled\r\n");
}

TEST_F(AddOnMessagesTest, WithoutTheManagerOnlyTheTwoQuestionsAreAnswered) {
  PageMessage reply;
  ASSERT_TRUE(Ask("SingleAddon_GetAllInstalledInfo", {}, &reply));
  // Without a single add-on manager, the list question is still answered, with no arguments.
  EXPECT_TRUE(reply.args.empty());
  ASSERT_TRUE(Ask("SingleAddon_GetInstallStatus", {S("Sample")}, &reply));
  EXPECT_EQ(Bools(reply), "0");
  // These messages need the manager and get no reply without it.
  for (const char* name : {"SingleAddon_Install", "SingleAddon_Update"})
    SendAndSettle(name, {S("Sample")});
  SendAndSettle("SingleAddon_Installed_Update");
  SendAndSettle("SingleAddon_Installed_Delete");
  SendAndSettle("SingleAddon_Cancel");
  EXPECT_EQ(Count("SingleAddon_Install"), 0u);
  EXPECT_EQ(Count("SingleAddon_Update"), 0u);
  EXPECT_EQ(Count("SingleAddon_Installed_Update"), 0u);
}

TEST_F(AddOnMessagesTest, UpdatingEveryInstalledAddOnAnswersTrueOnlyWhenAllSucceeded) {
  PageMessage reply;
  {
    SCOPED_TRACE("nothing to update");
    Installed("Current", "1");
    CefRefPtr<CSingleAddOnManager> manager = PutSingleAddOns({{"Current", "1", ""}});
    // Cleared so NoticesOf sees only this block's notices.
    ClearReceived();
    ASSERT_TRUE(Ask("SingleAddon_Installed_Update", {}, &reply));
    // "00": nothing needed an update, and that counts as not succeeding.
    EXPECT_EQ(Bools(reply), "00");
    // Nothing failed: no reason.
    EXPECT_TRUE(NoticesOf("single_addon").empty());
  }
  {
    SCOPED_TRACE("a failing package before a good one");
    Installed("Broken", "1");
    Installed("Good", "1");
    server().SetRoute("/files/pkg/Broken.zip", test_support::HttpResponse::Text(404, "gone"));
    Package("Good", "new Good");
    CefRefPtr<CSingleAddOnManager> manager =
        PutSingleAddOns({{"Broken", "2", "Broken.zip"}, {"Good", "2", "Good.zip"}});
    ClearReceived();
    ASSERT_TRUE(Ask("SingleAddon_Installed_Update", {}, &reply));
    // One add-on failed, so the answer is false even though "Good" was updated.
    EXPECT_EQ(Bools(reply), "00");
    // The reason of the add-on that failed came before the answer.
    std::vector<std::string> reasons = NoticesOf("single_addon");
    // The need-update notices are dropped so only the failure reason is compared.
    std::erase(reasons, "single_addon_need_update");
    EXPECT_EQ(reasons, std::vector<std::string>{"single_addon_fail_reason=server"});
    EXPECT_EQ(ReadFile(AddOns() / "Good" / "Good.toc"), "new Good");
    // The failed add-on keeps its old files.
    EXPECT_EQ(ReadFile(AddOns() / "Broken" / "Broken.toc"), "old Broken");
  }
  {
    SCOPED_TRACE("all good");
    Package("Broken", "new Broken");
    // The previous block updated "Good" to version 2, so it is set back to 1 here. "Broken" is
    // still at 1 because its update failed.
    Installed("Good", "1");
    CefRefPtr<CSingleAddOnManager> manager =
        PutSingleAddOns({{"Broken", "2", "Broken.zip"}, {"Good", "2", "Good.zip"}});
    ASSERT_TRUE(Ask("SingleAddon_Installed_Update", {}, &reply));
    EXPECT_EQ(Bools(reply), "10");
  }
}

TEST_F(AddOnMessagesTest, ACancelDuringTheSecondOfThreeLeavesTheThirdAlone) {
  const std::vector<std::string> names = {"First", "Second", "Third"};
  std::vector<Listed> listed;
  for (const std::string& name : names) {
    Installed(name, "1");
    listed.push_back({name, "2", name + ".zip"});
  }
  Package("First", "new First");
  Package("Third", "new Third");
  // The second package trickles; the page cancels once its first piece went
  // out.
  test_support::HttpResponse trickled = test_support::HttpResponse::Text(
      200, Package("Second", "new Second") + std::string(256 * 1024, 'x'));
  trickled.trickle_bytes = 1024;
  trickled.trickle_interval = std::chrono::milliseconds(10);
  auto second_started = std::make_shared<std::atomic<bool>>(false);
  // The flag is set once the first piece has gone out, which proves the second download really
  // started.
  trickled.on_body_sent = [second_started](size_t) { second_started->store(true); };
  server().SetRoute("/files/pkg/Second.zip", trickled);
  CefRefPtr<CSingleAddOnManager> manager = PutSingleAddOns(listed);

  ASSERT_TRUE(SendFromPage(Full("SingleAddon_Installed_Update")));
  ASSERT_TRUE(WaitFor([&] { return second_started->load(); }, std::chrono::seconds(10)));
  ASSERT_TRUE(SendFromPage(Full("SingleAddon_Cancel")));
  PageMessage reply;
  ASSERT_TRUE(WaitForMessage(Full("SingleAddon_Installed_Update"), &reply, 1,
                             std::chrono::seconds(20)));
  // "01": not every add-on succeeded, and the run was cancelled.
  EXPECT_EQ(Bools(reply), "01");
  EXPECT_EQ(ReadFile(AddOns() / "First" / "First.toc"), "new First");
  EXPECT_EQ(ReadFile(AddOns() / "Third" / "Third.toc"), "old Third");
  // The third package was never requested, so the cancel stopped the run instead of only skipping
  // the second add-on.
  for (const auto& request : server().Requests())
    EXPECT_EQ(request.path.find("Third"), std::string::npos) << request.path;
}

// The user closes the client while a single add-on downloads: the download
// stops and nothing is installed after the window went.
TEST_F(AddOnMessagesTest, CloseCancelsARunningSingleAddOnInstall) {
  const std::string package = Package("Sample", "sample toc");
  auto half_sent = std::make_shared<base::ManualResetEvent>();
  auto release = std::make_shared<base::ManualResetEvent>();
  test_support::HttpResponse held = test_support::HttpResponse::Text(200, package);
  // Half the size plus one sends the body in two pieces. The callback fires after the first piece,
  // when sent is below size.
  held.trickle_bytes = package.size() / 2 + 1;
  held.on_body_sent = [half_sent, release, size = package.size()](size_t sent) {
    if (sent >= size) return;
    // Signals the test and then holds the server thread, bounded by the scaled wait limit, so the
    // download stays in the middle while the window closes.
    half_sent->Set();
    release->WaitFor(test_support::Scaled(test_support::kWaitBound));
  };
  server().SetRoute("/files/pkg/Sample.zip", held);
  CefRefPtr<CSingleAddOnManager> manager = PutSingleAddOns({{"Sample", "2", "Sample.zip"}});

  ASSERT_TRUE(SendFromPage(Full("SingleAddon_Install"), {S("Sample")}));
  ASSERT_TRUE(WaitFor([&] { return half_sent->IsSet(); }, std::chrono::seconds(10)));
  ASSERT_TRUE(CloseMainWindow());
  // Closing the main window marks the running manager cancelled.
  EXPECT_TRUE(manager->IsCancelled());
  // Lets the server send the rest. The cancelled install must still put nothing in place.
  release->Set();
  // The 30-second bound covers the held download finishing on the file thread.
  ASSERT_TRUE(DrainFileThread(std::chrono::seconds(30)));
  EXPECT_FALSE(fs::exists(AddOns() / "Sample"));
}

TEST_F(AddOnMessagesTest, DeletesAndSwitchesEveryInstalledAddOn) {
  Installed("A", "1");
  Installed("B", "1");
  const fs::path one = Character("One", "A: enabled\r\nB: enabled\r\n");
  CefRefPtr<CSingleAddOnManager> manager = PutSingleAddOns({{"A", "1", ""}, {"B", "1", ""}});
  SendAndSettle("SingleAddon_Installed_SetUsingStatus", {B(false)});
  // Both lines change and keep their order.
  EXPECT_EQ(ReadFile(one), "A: disabled\r\nB: disabled\r\n");
  SendAndSettle("SingleAddon_Installed_SetUsingStatus", {B(true)});
  EXPECT_EQ(ReadFile(one), "A: enabled\r\nB: enabled\r\n");
  SendAndSettle("SingleAddon_Installed_Delete");
  EXPECT_FALSE(fs::exists(AddOns() / "A"));
  EXPECT_FALSE(fs::exists(AddOns() / "B"));
}

// A failed install says why before its answer; a delete the game folder
// refuses leaves the add-on installed, with its switches, and says why.
TEST_F(AddOnMessagesTest, AFailedInstallOrDeleteSaysWhyBeforeItsResult) {
  Installed("Kept", "1");
  const fs::path one = Character("One", "Kept: disabled\r\n");
  server().SetRoute("/files/pkg/Gone.zip", test_support::HttpResponse::Text(404, "gone"));
  server().SetRoute("/files/pkg/Cut.zip", test_support::HttpResponse::CloseWithoutAnswer());
  CefRefPtr<CSingleAddOnManager> manager =
      PutSingleAddOns({{"Gone", "1", "Gone.zip"}, {"Cut", "1", "Cut.zip"}, {"Kept", "1", ""}});
  PageMessage reply;
  // A 404 is reported as "server". A connection closed without an answer is reported as "network".
  const std::pair<const char*, const char*> installs[] = {{"Gone", "server"}, {"Cut", "network"}};
  for (const auto& [name, reason] : installs) {
    SCOPED_TRACE(name);
    ClearReceived();
    ASSERT_TRUE(Ask("SingleAddon_Install", {S(name)}, &reply));
    // Each failed install replies "00", after a single notice naming its reason.
    EXPECT_EQ(Bools(reply), "00");
    EXPECT_EQ(NoticesOf("single_addon"),
              std::vector<std::string>{std::string("single_addon_fail_reason=") + reason});
  }

  // The hook is static, so this scope object clears it even if a failed assertion leaves the block
  // early.
  struct RemoveHook {
    RemoveHook() {
      CSingleAddOn::SetRemoveHookForTesting([](const fs::path&) { return false; });
    }
    ~RemoveHook() { CSingleAddOn::SetRemoveHookForTesting(nullptr); }
  };
  {
    RemoveHook refused;
    ClearReceived();
    // Sent inside the scope, so the refusing hook covers the whole delete, including the file
    // thread.
    SendAndSettle("SingleAddon_Delete", {S("Kept")});
  }
  // The reason comes before the result.
  EXPECT_EQ(NoticesOf("single_addon"),
            (std::vector<std::string>{"single_addon_fail_reason=permission",
                                      "single_addon_delete_result=false"}));
  EXPECT_TRUE(fs::exists(AddOns() / "Kept" / "Kept.toc"));
  ASSERT_TRUE(Ask("SingleAddon_GetInstallStatus", {S("Kept")}, &reply));
  EXPECT_EQ(Bools(reply), "1");
  // A refused delete leaves the character switches as they were.
  EXPECT_EQ(ReadFile(one), "Kept: disabled\r\n");
  ClearReceived();
  SendAndSettle("SingleAddon_Delete", {S("Kept")});
  EXPECT_EQ(NoticesOf("single_addon"), std::vector<std::string>{"single_addon_delete_result=true"});
  EXPECT_FALSE(fs::exists(AddOns() / "Kept"));
  // A successful delete also removes the add-on's line from AddOns.txt.
  EXPECT_EQ(ReadFile(one).find("Kept"), std::string::npos);
  ASSERT_TRUE(Ask("SingleAddon_GetInstallStatus", {S("Kept")}, &reply));
  EXPECT_EQ(Bools(reply), "0");
}

// The dialogs that post to a server are told its address before they open.
TEST_F(AddOnMessagesTest, SignInAndFeedbackDialogsAreToldWhereToPost) {
  SendAndSettle("login_show");
  // Both dialogs get an address built from the loopback server's base URL, sent before the notice
  // that opens the window.
  EXPECT_EQ(NoticesOf("login"), (std::vector<std::string>{
                                    "login_url=" + server().BaseUrl() + "/passport_login.php",
                                    "login_window=true"}));
  SendAndSettle("FeedBack_Show");
  EXPECT_EQ(NoticesOf("feedback"),
            (std::vector<std::string>{"feedback_url=" + server().BaseUrl() + "/feedback.php",
                                      "feedback_window=true"}));
  // What the page found out is what it hears back.
  SendAndSettle("submit_feedback", {B(false)});
  EXPECT_EQ(NoticesOf("feedback").back(), "feedback_result=false");
}

// ---- Base pack ----

TEST_F(AddOnMessagesTest, BasePackMessages) {
  PageMessage reply;
  // Without the manager: no answer.
  SendAndSettle("BaseAddon_GetBaseAddonsInfo");
  // Without a base pack manager, the question gets no answer.
  EXPECT_EQ(Count("BaseAddon_GetBaseAddonsInfo"), 0u);

  // The store's folder exists beside an installed client.
  fs::create_directories(GetLocalInfoPath().parent_path());
  CefRefPtr<CBaseAddOnManager> manager =
      new CBaseAddOnManager(L"1.0", L"", W(game_executable()), sink());
  Install(manager);
  ASSERT_TRUE(Ask("BaseAddon_GetBaseAddonsInfo", {}, &reply));
  ASSERT_EQ(reply.args.size(), 1u);
  EXPECT_EQ(reply.args[0].type, Type::kString);
  CefString expected;
  manager->GetBaseAddOnsInfoJson(expected);
  // The reply is the manager's own info JSON passed through as one string.
  EXPECT_EQ(Text(reply.args[0]), expected.ToString());

  SendAndSettle("BaseAddon_SetBaseAddonsState", {S(R"([{"name":"Foo","install":false}])")});
  EXPECT_FALSE(CBaseAddOnManager::IsInstallWanted("Foo"));
  // Text that does not parse (the array is never closed), an extra argument, and an argument of
  // the wrong type are all ignored, so "Bar" stays wanted.
  SendAndSettle("BaseAddon_SetBaseAddonsState", {S(R"([{"name":"Bar","install":false})")});
  SendAndSettle("BaseAddon_SetBaseAddonsState", {S(R"([{"name":"Bar","install":false}])"), I(1)});
  SendAndSettle("BaseAddon_SetBaseAddonsState", {I(1)});
  EXPECT_TRUE(CBaseAddOnManager::IsInstallWanted("Bar"));

  // The exit notice only for exactly one bool.
  for (const auto& args : std::vector<std::vector<PageValue>>{{}, {I(1)}, {B(true), B(true)}})
    SendAndSettle("BaseAddon_exit", args);
  for (const Json::Value& notice : notices())
    EXPECT_NE(notice["name"].asString(), "base_addon_exit");
  SendAndSettle("BaseAddon_exit", {B(true)});
  Json::Value notice;
  ASSERT_TRUE(WaitForNotice("base_addon_exit", &notice));
  EXPECT_EQ(notice["type"].asString(), "base_addon");
  EXPECT_EQ(notice["val"], Json::Value(true));

  // The two reloads: a message of their own, without arguments.
  const struct {
    const char* request;
    const char* answer;
  } reloads[] = {{"BaseAddon_ReloadViewData", "onReloadBaseAddonsData"},
                 {"SingleAddon_ReloadPluginsData", "onReloadPluginsData"}};
  for (const auto& reload : reloads) {
    const size_t before = Count(reload.answer);
    ASSERT_TRUE(SendFromPage(Full(reload.request)));
    ASSERT_TRUE(WaitForMessage(Full(reload.answer), &reply, before + 1)) << reload.answer;
    // Both reload answers carry no arguments. RoundTrip relies on the second pair.
    EXPECT_TRUE(reply.args.empty());
  }
}

// ---- The override line ----

struct OverrideCase {
  const char* what;
  std::string before;  // "<none>": no Config.wtf
  std::vector<std::pair<bool, std::string>> flips;  // reply, bytes after
};

// Rule shown by the cases. The first "0" line becomes "1" and the reply is false. Otherwise the
// first "1" line becomes "0" and the reply is true. With neither line present, a "0" line is
// appended without a line break and the reply is true. For example, z,z becomes o,z (false), then
// o,o (false), then z,o (true).
TEST_F(AddOnMessagesTest, FlipsTheOverrideLineOfConfigWtf) {
  const std::string z = kZeroLine;
  const std::string o = kOneLine;
  const OverrideCase cases[] = {
      {"no line",
       "SET gxApi \"D3D11\"\r\n",
       {{true, "SET gxApi \"D3D11\"\r\n" + z},
        {false, "SET gxApi \"D3D11\"\r\n" + o},
        {true, "SET gxApi \"D3D11\"\r\n" + z}}},
      {"missing file", "<none>", {{true, z}, {false, o}}},
      {"two zero lines", z + "\n" + z + "\n", {{false, o + "\n" + z + "\n"}, {false, o + "\n" + o + "\n"}, {true, z + "\n" + o + "\n"}}},
      {"one line first", "a\r\n" + o + "\r\nb\r\n", {{true, "a\r\n" + z + "\r\nb\r\n"}}},
      {"crlf", "SET a \"1\"\r\n" + z + "\r\nSET b \"2\"\r\n",
       {{false, "SET a \"1\"\r\n" + o + "\r\nSET b \"2\"\r\n"}}},
  };
  PutGamePath(game_executable());
  for (const OverrideCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.before == "<none>") {
      fs::remove(config_wtf());
    } else {
      // The line breaks of the file are kept as written; only the changed line's text differs.
      WriteFile(config_wtf(), c.before);
    }
    for (const auto& [flag, after] : c.flips) {
      PageMessage reply;
      ASSERT_TRUE(Ask("InstallOriginal", {}, &reply));
      EXPECT_EQ(Bools(reply), flag ? "1" : "0");
      EXPECT_EQ(ReadFile(config_wtf()), after);
    }
  }
  // No temporary file is left beside it.
  for (const auto& entry : fs::directory_iterator(config_wtf().parent_path()))
    EXPECT_EQ(entry.path().filename(), "Config.wtf");
}

TEST_F(AddOnMessagesTest, TheOverrideLineOfTheEditionFolderTheExecutableLiesIn) {
  // The game's own executable inside the edition folder, and a launcher at
  // the root: both give the edition folder's Config.wtf, not one below.
  WriteFile(config_wtf(), "");
  // The edition folder is the one holding WTF.
  const fs::path edition = config_wtf().parent_path().parent_path();
  PageMessage reply;
  PutGamePath(edition / "Wow.exe");
  ASSERT_TRUE(Ask("InstallOriginal", {}, &reply));
  EXPECT_EQ(Bools(reply), "1");
  EXPECT_EQ(ReadFile(config_wtf()), kZeroLine);
  // Starting from the executable inside the edition folder does not make a nested folder of the
  // same name.
  EXPECT_FALSE(fs::exists(edition / edition.filename()));

  // The launcher at the game root.
  PutGamePath(game_root() / "World of Warcraft Launcher.exe");
  // The launcher at the game root reaches the same Config.wtf, flipping the "0" line written above
  // back to "1".
  ASSERT_TRUE(Ask("InstallOriginal", {}, &reply));
  EXPECT_EQ(Bools(reply), "0");
  EXPECT_EQ(ReadFile(config_wtf()), kOneLine);
  PutGamePath(edition / "Wow.exe");
  ASSERT_TRUE(Ask("InstallOriginal", {}, &reply));
  EXPECT_EQ(Bools(reply), "1");

  // A WTF folder of another letter case is the one used.
  fs::rename(edition / "WTF", edition / "wtf");
  // The existing lower-case folder is used, and no upper-case WTF is added beside it.
  ASSERT_TRUE(Ask("InstallOriginal", {}, &reply));
  EXPECT_EQ(Bools(reply), "0");
  EXPECT_EQ(ReadFile(edition / "wtf" / "Config.wtf"), kOneLine);
  EXPECT_FALSE(fs::exists(edition / "WTF"));

  // A missing WTF folder is made.
  fs::remove_all(edition / "wtf");
  // With no WTF folder at all, one named "WTF" is made, holding only the appended "0" line.
  ASSERT_TRUE(Ask("InstallOriginal", {}, &reply));
  EXPECT_EQ(Bools(reply), "1");
  EXPECT_EQ(ReadFile(edition / "WTF" / "Config.wtf"), kZeroLine);
}

TEST_F(AddOnMessagesTest, AConfigWtfThatCannotBeChangedKeepsTheFlag) {
  PageMessage reply;
  // No settings manager, then no stored game path.
  ASSERT_TRUE(Ask("InstallOriginal", {}, &reply));
  // Without a settings manager, the reply is false.
  EXPECT_EQ(Bools(reply), "0");
  PutSettings(Json::Value(Json::objectValue));
  ASSERT_TRUE(Ask("InstallOriginal", {}, &reply));
  EXPECT_EQ(Bools(reply), "0");
  // Without a game path nothing is written, so the file keeps the harness's original line.
  EXPECT_EQ(ReadFile(config_wtf()), "SET gxApi \"D3D11\"\r\n");

  // One good flip: the flag is true now.
  PutGamePath(game_executable());
  ASSERT_TRUE(Ask("InstallOriginal", {}, &reply));
  EXPECT_EQ(Bools(reply), "1");
  const std::string flipped = ReadFile(config_wtf());

  // A folder where Config.wtf should be: unchanged, the flag kept.
  const fs::path saved = config_wtf().parent_path() / "saved";
  fs::rename(config_wtf(), saved);
  // A folder at the Config.wtf path makes the write fail. The reply keeps the last flag, "1", and
  // the failure is printed to stdout.
  fs::create_directories(config_wtf() / "inside");
  // Stdout is captured so that the printed "file error" can be checked.
  testing::internal::CaptureStdout();
  const bool answered = Ask("InstallOriginal", {}, &reply);
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(answered);
  EXPECT_EQ(Bools(reply), "1");
  EXPECT_NE(printed.find("file error"), std::string::npos) << printed;
  EXPECT_TRUE(fs::is_directory(config_wtf() / "inside"));
  fs::remove_all(config_wtf());
  // The real file is put back for the next step.
  fs::rename(saved, config_wtf());

  // No edition folder: nothing is made.
  const fs::path other = game_root().parent_path() / "other";
  WriteFile(other / "Launcher.exe", "");
  // A launcher whose folder holds no edition folder: nothing is written, and the reply keeps the
  // flag.
  PutGamePath(other / "Launcher.exe");
  ASSERT_TRUE(Ask("InstallOriginal", {}, &reply));
  EXPECT_EQ(Bools(reply), "1");
  // The only entry in that folder is still Launcher.exe.
  EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()), 1);
  EXPECT_EQ(ReadFile(config_wtf()), flipped);
}

// ---- Game start and tools ----

TEST_F(AddOnMessagesTest, StartGameHidesTheWindowUnlessTheSettingIsExactlyNormal) {
  auto host = std::make_shared<RecordingGameHost>();
  CefRefPtr<CGameStart> game = new CGameStart(W(game_executable()), sink(), host);
  Install(game);
  // A tray shows the icon, so hiding goes into it.
  ASSERT_TRUE(RunOnUi([this] { window()->CreateTrayIcon(); }));
  const struct {
    const char* show_type;  // null: not in the settings
    bool hidden;
  } cases[] = {{nullptr, false}, {"normal", false}, {"Normal", true}, {"min_to_tray", true}};
  size_t starts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.show_type ? c.show_type : "(missing)");
    Json::Value document(Json::objectValue);
    document["game_path"] = game_executable().string();
    if (c.show_type) document["showtype_start_game"] = c.show_type;
    PutSettings(document);
    // Shown again before each start, so a hide from the previous case does not carry over.
    win::ShowWindow(hwnd(), win::SW_SHOW);
    ASSERT_TRUE(win::IsWindowVisible(hwnd()));
    SendAndSettle("start_game");
    // Runs are counted over all cases, so each case waits for one more start than the last.
    ASSERT_TRUE(game->WaitForRunsForTesting(++starts, std::chrono::seconds(10)));
    ASSERT_TRUE(game->WaitForIdleForTesting(std::chrono::seconds(10)));
    if (c.hidden) {
      EXPECT_TRUE(WaitFor([&] { return !win::IsWindowVisible(hwnd()); }));
    } else {
      // Drains the file thread and takes one UI round, so a late hide would already have happened
      // before visibility is checked.
      ASSERT_TRUE(DrainFileThread());
      EXPECT_TRUE(RunOnUi([] {}));
      EXPECT_TRUE(win::IsWindowVisible(hwnd()));
    }
  }
  const std::vector<fs::path> started = host->started();
  ASSERT_EQ(started.size(), starts);
  for (const fs::path& program : started) EXPECT_EQ(program, game_executable());
}

TEST_F(AddOnMessagesTest, PatchAndToolRowsAnswerOnlyWithTheirComponent) {
  // Sent with a dummy argument while no component is installed. Some of these, such as Xunyou and
  // start_game, have no recorded reply name anyway.
  for (const char* name : {"IsInstallOriginal", "UnInstallOriginal", "InstallOriginal_Cancel",
                           "IsInstallModelReplace", "InstallModelReplace", "Xunyou",
                           "start_game", "RoleBind_AddIgnore", "RoleBind_RemoveAllIgnore",
                           "GetFonts", "AddMainFont", "DelAllFonts", "GetWTFAccountFolders",
                           "WTFConfig_DownLoad", "WTFConfig_UpLoad", "WTFConfig_Export"})
    SendAndSettle(name, {S("x")});
  // None of the question messages is answered without its component.
  for (const char* name : {"IsInstallOriginal", "UnInstallOriginal", "IsInstallModelReplace",
                           "InstallModelReplace", "GetFonts", "AddMainFont", "DelAllFonts",
                           "GetWTFAccountFolders", "WTFConfig_DownLoad", "WTFConfig_UpLoad"})
    EXPECT_EQ(Count(name), 0u) << name;

  CefRefPtr<COriginal> patch =
      new COriginal(W(game_executable()), "", "", "", "", sink());
  Install(patch);
  PageMessage reply;
  ASSERT_TRUE(Ask("IsInstallOriginal", {}, &reply));
  // The reply matches the component's own IsInstalled(), whatever the test game tree holds.
  EXPECT_EQ(Bools(reply), patch->IsInstalled() ? "1" : "0");
  ASSERT_TRUE(Ask("UnInstallOriginal", {}, &reply));
  ASSERT_EQ(reply.args.size(), 1u);
  EXPECT_EQ(reply.args[0].type, Type::kBool);
}

TEST_F(AddOnMessagesTest, ASecondXunyouDuringARunStartsNothing) {
  // The module's download waits until the test lets it go.
  auto release = std::make_shared<base::ManualResetEvent>();
  auto fetches = std::make_shared<std::atomic<int>>(0);
  // Every fetch of the module is counted, and the first one is held until release is set, bounded
  // by a scaled 20 seconds. This keeps the first run busy.
  server().SetHandler(CXunyou::kModuleServerPath,
                      [release, fetches](const test_support::RecordedRequest&) {
                        ++*fetches;
                        release->WaitFor(test_support::Scaled(std::chrono::seconds(20)));
                        return test_support::HttpResponse::Text(404, "none");
                      });
  // A digest setting is needed for the run to fetch the module. The override lasts only for this
  // test's scope.
  base::ScopedSettingOverride digest(base::kPartnerModuleMd5, std::string(32, 'a'));
  CefRefPtr<CXunyou> partner = new CXunyou(W(game_executable()), sink());
  Install(partner);
  SendAndSettle("Xunyou");
  ASSERT_TRUE(WaitFor([&] { return fetches->load() == 1; }, std::chrono::seconds(10)));
  EXPECT_TRUE(CXunyou::IsBusy());
  // Sent while the first run still waits on its fetch; it must not start a second fetch.
  SendAndSettle("Xunyou");
  release->Set();
  ASSERT_TRUE(WaitFor([] { return !CXunyou::IsBusy(); }, std::chrono::seconds(20)));
  // After the release there was still only one fetch.
  EXPECT_EQ(fetches->load(), 1);
}

// ---- Character binding ----

TEST_F(AddOnMessagesTest, ShowsTheBindingWindowAndMakesItAgainAfterItClosed) {
  // The arguments are a JSON record, an account, and a number. The window shows them back through
  // its page.
  SendAndSettle("RoleBind_ShowBindWnd", {S("{\"Name\":\"A\"}"), S("acc"), I(3)});
  CefRefPtr<CBindCharacterWindow> bind = window()->bind_window();
  ASSERT_TRUE(bind);
  const win::HWND first = bind->GetHWND();
  ASSERT_TRUE(first && win::IsWindowVisible(first));
  // The main window is centred on the binding window.
  win::RECT main_rect, bind_rect;
  win::GetWindowRect(hwnd(), &main_rect);
  win::GetWindowRect(first, &bind_rect);
  // Comparing the sums of opposite edges compares the doubled centres, which avoids rounding half
  // pixels.
  EXPECT_EQ(main_rect.left + main_rect.right, bind_rect.left + bind_rect.right);
  EXPECT_EQ(main_rect.top + main_rect.bottom, bind_rect.top + bind_rect.bottom);

  ASSERT_TRUE(WaitFor([&] { return PageOf(bind.get()) != nullptr; }));
  auto page = PageOf(bind.get());
  PageReplies items;
  items.Listen(*page, "qz.action.get_bind_item");
  SendIn(*page, "qz.action.get_bind_item");
  ASSERT_TRUE(WaitFor([&] { return items.size() == 1; }));
  std::vector<PageValue> got = items.at(0);
  // Four values: the record, the account, a bool that comes back false, and the number.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(Text(got[0]), "{\"Name\":\"A\"}");
  EXPECT_EQ(Text(got[1]), "acc");
  EXPECT_FALSE(got[2].b);
  EXPECT_EQ(got[3].i, 3);

  // The page's "bind" closes it; the next request makes a new window on the
  // same object, which reads back the new values.
  CefRefPtr<ClientHandler> client = bind->client_handler();
  SendIn(*page, "qz.action.bindok");
  ASSERT_TRUE(WaitFor([&] { return !win::IsWindow(first) && !client->GetBrowser(); }));
  SendAndSettle("RoleBind_ShowBindWnd", {S("second"), S("b"), I(9)});
  // A second request after the close makes a new window on the same object, with the new values.
  EXPECT_EQ(window()->bind_window().get(), bind.get());
  ASSERT_TRUE(bind->GetHWND() && win::IsWindow(bind->GetHWND()));
  ASSERT_TRUE(WaitFor([&] { return PageOf(bind.get()) != nullptr; }));
  page = PageOf(bind.get());
  PageReplies again;
  again.Listen(*page, "qz.action.get_bind_item");
  SendIn(*page, "qz.action.get_bind_item");
  ASSERT_TRUE(WaitFor([&] { return again.size() == 1; }));
  got = again.at(0);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(Text(got[0]), "second");
  EXPECT_EQ(Text(got[1]), "b");
  EXPECT_EQ(got[3].i, 9);

  // A third request while it shows keeps the window.
  const win::HWND shown = bind->GetHWND();
  SendAndSettle("RoleBind_ShowBindWnd", {S("third"), S("c"), I(1)});
  // A request while the window shows keeps that window and does not make another.
  EXPECT_EQ(bind->GetHWND(), shown);
  // Destroyed here so the window does not outlive the test.
  win::DestroyWindow(shown);
}

TEST_F(AddOnMessagesTest, AddsIgnoredCharactersOnlyFromWholeRecords) {
  CefRefPtr<CRoleBind> binding = new CRoleBind(W(game_executable()), sink());
  Install(binding);
  const fs::path list = binding->ignore_list_path();
  // The record must be a JSON object, and any field present must have the expected type: a string
  // Level, a numeric Name, or a null Gender is refused. An empty object is accepted.
  const struct {
    const char* text;
    bool added;
  } cases[] = {
      {"not json", false},
      {"[1,2]", false},
      {"\"text\"", false},
      {R"({"Name":"X","Level":"x"})", false},
      {R"({"Name":5})", false},
      {R"({"Name":"X","Gender":null})", false},
      {"{}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The list file may not exist yet; a missing file counts as empty text.
    const std::string before = fs::exists(list) ? ReadFile(list) : "";
    SendAndSettle("RoleBind_AddIgnore", {S(c.text)});
    const std::string after = fs::exists(list) ? ReadFile(list) : "";
    EXPECT_EQ(after != before, c.added) << after;
  }
  const std::string full =
      R"({"Region":"CN","Realm":"主宰之剑","Name":"阿尔萨斯","Gender":1,"Faction":"0",)"
      R"("Class":"PALADIN","Race":"Human","Guild":"G","Level":60,"VCode":"abc"})";
  SendAndSettle("RoleBind_AddIgnore", {S(full)});
  const std::string saved = ReadFile(list);
  // The list keeps the realm, the name and the gender.
  EXPECT_NE(saved.find("realm=\"主宰之剑\" name=\"阿尔萨斯\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("gender=\"1\""), std::string::npos) << saved;

  SendAndSettle("RoleBind_RemoveAllIgnore");
  // Removing all ignored characters drops the saved entry.
  EXPECT_EQ((fs::exists(list) ? ReadFile(list) : "").find("阿尔萨斯"), std::string::npos);
}

// ---- Fonts ----

TEST_F(AddOnMessagesTest, FontSlotsThroughThePage) {
  CefRefPtr<CFontManager> fonts = new CFontManager(W(game_executable()));
  Install(fonts);
  const fs::path font = program_folder().parent_path() / "picked" / "my font.ttf";
  WriteFile(font, "font bytes");
  const fs::path folder = *folders().FontsFolder();
  PageMessage reply;
  // Asks for the font state and parses the first argument. An empty reply parses as "", which
  // fails the parse check.
  auto fonts_json = [&] {
    EXPECT_TRUE(Ask("GetFonts", {}, &reply));
    Json::Value value;
    EXPECT_TRUE(base::ParseJsonText(reply.args.empty() ? "" : Text(reply.args[0]), &value));
    return value;
  };
  // Before any font is added, the main slot is empty.
  EXPECT_EQ(fonts_json()["main"].asString(), "");

  // Each slot copies the chosen font into the Fonts folder under its own fixed file name, and
  // GetFonts reports that name.
  const struct {
    const char* add;
    const char* del;
    const char* key;
    const char* file;
  } slots[] = {{"AddMainFont", "DelMainFont", "main", "ARKai_T.TTF"},
               {"AddFightFont", "DelFightFont", "fight", "ARKai_C.TTF"},
               {"AddChatFont", "DelChatFont", "chat", "ARHei.TTF"}};
  for (const auto& slot : slots) {
    SCOPED_TRACE(slot.key);
    ASSERT_TRUE(Ask(slot.add, {S(font.string())}, &reply));
    EXPECT_EQ(Bools(reply), "1");
    EXPECT_EQ(ReadFile(folder / slot.file), "font bytes");
    EXPECT_EQ(fonts_json()[slot.key].asString(), slot.file);
    ASSERT_TRUE(Ask(slot.del, {}, &reply));
    EXPECT_EQ(Bools(reply), "1");
    EXPECT_FALSE(fs::exists(folder / slot.file));
  }
  // A source file that does not exist gives false.
  ASSERT_TRUE(Ask("AddMainFont", {S((font.parent_path() / "missing.ttf").string())}, &reply));
  EXPECT_EQ(Bools(reply), "0");

  ASSERT_TRUE(Ask("AddAllFonts", {S(font.string())}, &reply));
  EXPECT_EQ(Bools(reply), "1");
  const Json::Value all = fonts_json();
  for (const char* key : {"main", "fight", "chat"}) EXPECT_NE(all[key].asString(), "") << key;
  ASSERT_TRUE(Ask("DelAllFonts", {}, &reply));
  EXPECT_EQ(Bools(reply), "1");
  // Deleting all fonts removes the Fonts folder itself.
  EXPECT_FALSE(fs::exists(folder));

  Json::Value notice;
  SendAndSettle("font_show");
  ASSERT_TRUE(WaitForNotice("font_window", &notice));
  EXPECT_EQ(notice["val"], Json::Value(true));
  SendAndSettle("font_exit");
  ASSERT_TRUE(WaitForNotice("font_window", &notice, 1));
  EXPECT_EQ(notice["val"], Json::Value(false));
}

// ---- Game configuration ----

TEST_F(AddOnMessagesTest, GameConfigurationThroughThePage) {
  CefRefPtr<CWowWTFConfigManager> wtf = new CWowWTFConfigManager(W(game_executable()));
  Install(wtf);
  PageMessage reply;
  ASSERT_TRUE(Ask("GetWTFAccountFolders", {}, &reply));
  // With no account folders, the reply has no arguments.
  EXPECT_TRUE(reply.args.empty());

  WriteFile(Account() / "ALPHA" / "bindings-cache.wtf", "alpha bindings");
  WriteFile(Account() / "ALPHA" / "Realm" / "Char" / "layout.txt", "alpha layout");
  fs::create_directories(Account() / "BETA");
  ASSERT_TRUE(Ask("GetWTFAccountFolders", {}, &reply));
  ASSERT_EQ(reply.args.size(), 2u);
  // One string per account folder, as full paths, ALPHA before BETA.
  EXPECT_EQ(Text(reply.args[0]), (Account() / "ALPHA").string());
  EXPECT_EQ(Text(reply.args[1]), (Account() / "BETA").string());

  // Export one account, import it into the other; each says how it went.
  const fs::path archive = program_folder().parent_path() / "alpha.zip";
  ClearReceived();
  SendAndSettle("WTFConfig_Export", {S(archive.string()), S("ALPHA")});
  ASSERT_TRUE(fs::exists(archive));
  // Importing the archive copies the whole tree of ALPHA, subfolders included, into BETA.
  SendAndSettle("WTFConfig_Import", {S(archive.string()), S("BETA")});
  EXPECT_EQ(ReadFile(Account() / "BETA" / "bindings-cache.wtf"), "alpha bindings");
  EXPECT_EQ(ReadFile(Account() / "BETA" / "Realm" / "Char" / "layout.txt"), "alpha layout");
  EXPECT_EQ(NoticesOf("wtf"),
            (std::vector<std::string>{"wtf_export_result=true", "wtf_import_result=true"}));
  // An archive that does not unpack, a place that cannot be written, and
  // an archive or a folder that is not there (a name typed into the chooser).
  const fs::path damaged = program_folder().parent_path() / "damaged.zip";
  WriteFile(damaged, "not an archive");
  const fs::path blocked = program_folder().parent_path() / "blocked";
  WriteFile(blocked, "a file where a folder is expected");
  const fs::path missing = program_folder().parent_path() / "没有的文件夹";
  ClearReceived();
  SendAndSettle("WTFConfig_Import", {S(damaged.string()), S("BETA")});
  SendAndSettle("WTFConfig_Export", {S((blocked / "out.zip").string()), S("ALPHA")});
  SendAndSettle("WTFConfig_Import", {S((missing / "好的配置.zip").string()), S("BETA")});
  SendAndSettle("WTFConfig_Export", {S((missing / "好的配置.zip").string()), S("ALPHA")});
  EXPECT_EQ(NoticesOf("wtf"),
            (std::vector<std::string>{"wtf_fail_reason=damaged", "wtf_import_result=false",
                                      "wtf_fail_reason=permission", "wtf_export_result=false",
                                      "wtf_fail_reason=missing", "wtf_import_result=false",
                                      "wtf_fail_reason=missing", "wtf_export_result=false"}));
  // A failed export does not create the missing folder.
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(ReadFile(Account() / "BETA" / "bindings-cache.wtf"), "alpha bindings");

  // Hostile account names and a relative archive change nothing outside.
  const fs::path wtf_folder = Account().parent_path();
  // Names that climb out of Account, name a subfolder, are empty, or point at a sibling folder.
  // Neither import nor export may write outside the account folders.
  for (const char* account : {"..", "a/b", "", "../Account2"}) {
    SCOPED_TRACE(account);
    SendAndSettle("WTFConfig_Import", {S(archive.string()), S(account)});
    SendAndSettle("WTFConfig_Export", {S((wtf_folder / "out.zip").string()), S(account)});
  }
  // A relative archive path must not unpack into the WTF folder either.
  SendAndSettle("WTFConfig_Import", {S("alpha.zip"), S("BETA")});
  EXPECT_FALSE(fs::exists(wtf_folder / "bindings-cache.wtf"));
  EXPECT_FALSE(fs::exists(wtf_folder / "out.zip"));
  EXPECT_FALSE(fs::exists(wtf_folder / "Account2"));
  EXPECT_FALSE(fs::exists(Account() / "a"));

  // Upload and download against the passport server.
  server().SetRoute("/passport_upload_files.php", test_support::HttpResponse::Text(200, "success"));
  // The upload route answers "success", and the reply is true.
  ASSERT_TRUE(Ask("WTFConfig_UpLoad", {S("user1")}, &reply));
  EXPECT_EQ(Bools(reply), "1");
  server().SetRoute("/passport_download_files.php", test_support::HttpResponse::Text(200, "fail"));
  ClearReceived();
  ASSERT_TRUE(Ask("WTFConfig_DownLoad", {S("user1")}, &reply));
  EXPECT_EQ(Bools(reply), "0");
  // A "fail" answer gives false, with the reason "server".
  EXPECT_EQ(NoticesOf("wtf"), std::vector<std::string>{"wtf_fail_reason=server"});
  const fs::path copy = served() / "copy.zip";
  ASSERT_TRUE(test_support::WriteZip(copy, {{"GAMMA/macros-cache.txt", "gamma macros"}}));
  server().SetRoute("/copy.zip", test_support::HttpResponse::Text(200, ReadFile(copy)));
  // A successful answer names the archive's path on the same server after "|". The archive is
  // fetched and unpacked into Account, which creates GAMMA.
  server().SetRoute("/passport_download_files.php",
                    test_support::HttpResponse::Text(200, "success|/copy.zip\r\n"));
  ASSERT_TRUE(Ask("WTFConfig_DownLoad", {S("user1")}, &reply));
  EXPECT_EQ(Bools(reply), "1");
  EXPECT_EQ(ReadFile(Account() / "GAMMA" / "macros-cache.txt"), "gamma macros");
  bool uploaded = false;
  // The upload really reached the server, not only a reply to the page.
  for (const auto& request : server().Requests())
    uploaded = uploaded || request.path == "/passport_upload_files.php";
  EXPECT_TRUE(uploaded);

  Json::Value notice;
  SendAndSettle("wtf_show", {S("import")});
  ASSERT_TRUE(WaitForNotice("wtf_window_show", &notice));
  EXPECT_EQ(notice["type"].asString(), "wtf");
  // The show notice carries the kind of window the page asked for.
  EXPECT_EQ(notice["showtype"].asString(), "import");
  SendAndSettle("wtf_exit");
  ASSERT_TRUE(WaitForNotice("wtf_window_exit", &notice));
  // The exit notice carries neither a value nor a kind.
  EXPECT_FALSE(notice.isMember("val"));
  EXPECT_FALSE(notice.isMember("showtype"));
}

// ---- Names of every kind ----

// What users name their files and folders, as the page sends them (UTF-16):
// none of them may end the client, whatever the session's language. Each
// message works with the name, or fails alone and the client answers on.
TEST_F(AddOnMessagesTest, PathsOfEveryNameThroughThePage) {
  const struct {
    const char* what;
    std::u16string name;
  } names[] = {
      {"Chinese", u"好的配置"},
      {"a blank", u"my config"},
      {"an emoji", u"配置\U0001F3AE"},
      {"not UTF-16", u"坏" + std::u16string(1, char16_t(0xD800)) + u"名"},
  };
  CefRefPtr<CWowConfigManager> settings = InstallSettings();
  CefRefPtr<CWowWTFConfigManager> wtf = new CWowWTFConfigManager(W(game_executable()));
  CefRefPtr<CFontManager> fonts = new CFontManager(W(game_executable()));
  CefRefPtr<CXunyou> xunyou = new CXunyou(W(game_executable()), sink());
  Install(wtf);
  Install(fonts);
  Install(xunyou);
  // Attached so a game path set through SetConfig reaches the configuration, font, and partner
  // components.
  for (CGamePathObserver* observer :
       std::vector<CGamePathObserver*>{wtf.get(), fonts.get(), xunyou.get()})
    settings->Attach(observer);
  // Xunyou was not listened to in SetUp, so it is added for this test.
  Listen(Full("Xunyou"));

  // The edition folder name of the current edition, used to build the game tree under each chosen
  // name.
  const std::string edition(base::CurrentEditionTable().edition_folder);
  // Each name is tried under three locales, since converting a name must not depend on the
  // session's language.
  for (const char* lang : {"C", "C.UTF-8", "zh_CN.UTF-8"}) {
    test_support::ScopedLanguage language(lang);
    for (const auto& entry : names) {
      SCOPED_TRACE(std::string(lang) + ", " + entry.what);
      // The page's text and the name on disk (a lone surrogate becomes
      // U+FFFD there).
      const std::u16string& name = entry.name;
      // A base folder per language, so one run's files do not meet another's.
      const fs::path base_folder = program_folder().parent_path() / "picked" / lang;
      // The UTF-16 path as the page sends it. A lone surrogate stays in this text and becomes
      // U+FFFD only in the on-disk path below.
      const std::u16string root = base::UTF8ToUTF16(base_folder.string()) + u"/" + name;
      const fs::path on_disk = base_folder / base::UTF16ToUTF8(name);

      // The game in a folder of that name.
      const fs::path game = on_disk / edition / "Wow.exe";
      WriteFile(game, "MZ game");
      const std::u16string game_text = root + u"/" + base::UTF8ToUTF16(edition) + u"/Wow.exe";
      // The setting is sent as JSON text built in UTF-16, so the name goes through the page's
      // conversion.
      SendAndSettle("SetConfig", {PageValue::String(u"{\"game_path\": \"" + game_text + u"\"}")});
      std::wstring stored;
      EXPECT_TRUE(settings->GetGamePath(stored));
      // The stored game path is the on-disk path, after any replacement of a lone surrogate.
      EXPECT_EQ(stored, W(game));

      // Its configuration exported to an archive of that name and back.
      const fs::path account = on_disk / edition / "WTF" / "Account";
      WriteFile(account / "ALPHA" / "bindings-cache.wtf", "alpha bindings");
      fs::create_directories(account / "BETA");
      const std::u16string archive = root + u"/" + name + u".zip";
      SendAndSettle("WTFConfig_Export", {PageValue::String(archive), S("ALPHA")});
      // The archive is written under the converted name.
      EXPECT_TRUE(fs::exists(on_disk / (base::UTF16ToUTF8(name) + ".zip")));
      SendAndSettle("WTFConfig_Import", {PageValue::String(archive), S("BETA")});
      EXPECT_EQ(ReadFile(account / "BETA" / "bindings-cache.wtf"), "alpha bindings");
      PageMessage reply;
      ASSERT_TRUE(Ask("GetWTFAccountFolders", {}, &reply));
      ASSERT_EQ(reply.args.size(), 2u);
      // The first account folder is ALPHA under the game of that name.
      EXPECT_EQ(Text(reply.args[0]), (account / "ALPHA").string());

      // A font of that name into every slot of that game.
      const std::u16string font = root + u"/" + name + u".ttf";
      WriteFile(on_disk / (base::UTF16ToUTF8(name) + ".ttf"), "font bytes");
      for (const char* slot : {"AddMainFont", "AddFightFont", "AddChatFont", "AddAllFonts"}) {
        ASSERT_TRUE(Ask(slot, {PageValue::String(font)}, &reply)) << slot;
        EXPECT_EQ(Bools(reply), "1") << slot;
      }
      // After AddAllFonts the main slot's file holds the copied font.
      EXPECT_EQ(ReadFile(on_disk / edition / "Fonts" / "ARKai_T.TTF"), "font bytes");
      for (const char* slot : {"DelMainFont", "DelFightFont", "DelChatFont", "DelAllFonts"}) {
        ASSERT_TRUE(Ask(slot, {}, &reply)) << slot;
        EXPECT_EQ(Bools(reply), "1") << slot;
      }
      // Deleting every slot, and then all fonts, leaves no Fonts folder.
      EXPECT_FALSE(fs::exists(on_disk / edition / "Fonts"));

      // The partner module beside that game: fetched, refused, reported.
      SendAndSettle("Xunyou");
      // Waiting until the run is idle keeps one name's Xunyou run from overlapping the next
      // name's.
      EXPECT_TRUE(WaitFor([] { return !CXunyou::IsBusy(); }));
    }
  }
}

// ---- Driven by the page alone ----

TEST_F(AddOnMessagesTest, APageSessionInstallsSwitchesDeletesFlipsAndBinds) {
  Package("Sample", "sample toc");
  const fs::path one = Character("One", "");
  PutGamePath(game_executable());
  CefRefPtr<CSingleAddOnManager> manager = PutSingleAddOns({{"Sample", "2", "Sample.zip"}});
  PageMessage reply;

  ASSERT_TRUE(Ask("SingleAddon_Install", {S("Sample")}, &reply));
  EXPECT_EQ(Bools(reply), "10");
  SendAndSettle("SingleAddon_SetUsingStatus", {S("Sample"), B(false)});
  EXPECT_EQ(ReadFile(one), "Sample: disabled\r\n");
  SendAndSettle("SingleAddon_Delete", {S("Sample")});
  EXPECT_FALSE(fs::exists(AddOns() / "Sample"));

  // The harness's Config.wtf has no override line, so the first flip appends one.
  const std::string original = ReadFile(config_wtf());
  for (const char* expected : {"1", "0", "1"}) {
    ASSERT_TRUE(Ask("InstallOriginal", {}, &reply));
    EXPECT_EQ(Bools(reply), expected);
  }
  // Three flips from no line: "0" appended (1), then "1" (0), then "0" again (1). The file ends as
  // the original plus the "0" line with no line break.
  EXPECT_EQ(ReadFile(config_wtf()), original + kZeroLine);

  SendAndSettle("RoleBind_ShowBindWnd", {S("role"), S("account"), I(1)});
  CefRefPtr<CBindCharacterWindow> bind = window()->bind_window();
  ASSERT_TRUE(bind && bind->GetHWND());
  ASSERT_TRUE(WaitFor([&] { return PageOf(bind.get()) != nullptr; }));
  // A solid colour is painted into the page so the captured image has known content.
  PageOf(bind.get())->Paint(0xFF2A4D7Au);
  fs::path png;
  ASSERT_TRUE(WaitFor([&] {
    // WritePng returns an empty path until the window can be captured, so it is polled.
    png = WritePng(bind->GetHWND(), "addon_messages_bind_window.png");
    return !png.empty();
  }));
  EXPECT_GT(fs::file_size(png), 0u);
  // Destroyed so the binding window does not outlive the test.
  win::DestroyWindow(bind->GetHWND());
}

}  // namespace
