#include "addons/single_add_on_manager.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "addons/game_folders.h"
#include "foundation/file_util.h"
#include "platform/base/manual_reset_event.h"
#include "platform/base/utf.h"
#include "tests/support/http_test_server.h"
#include "tests/support/pack_generator.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using test_support::HttpResponse;
using test_support::ReadFile;
using test_support::WriteFile;
using Attributes = std::vector<std::pair<std::string, std::string>>;

constexpr auto kWait = std::chrono::seconds(20);

struct ReleaseManager {
  void operator()(CSingleAddOnManager* manager) const { manager->Release(); }
};
using ManagerRef = std::unique_ptr<CSingleAddOnManager, ReleaseManager>;

std::string Element(const std::string& tag, const Attributes& attributes) {
  std::string text = "<" + tag;
  for (const auto& [name, value] : attributes) text += " " + name + "=\"" + value + "\"";
  return text + " />";
}

// An info file as an install writes it, naming `name` at `version` (no
// "version" attribute when empty).
std::string InfoXml(const std::string& name, const std::string& version) {
  Attributes attributes = {{"name", name}};
  if (!version.empty()) attributes.emplace_back("version", version);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
         "<AddOnList version=\"1.0\" url=\"\" purl=\"\">" +
         Element("AddOn", attributes) + "</AddOnList>\n";
}

std::vector<std::string> Narrow(const std::vector<CefString>& names) {
  std::vector<std::string> out;
  for (const CefString& name : names) out.push_back(name.ToString());
  return out;
}

Json::Value Parse(const CefString& text) {
  Json::Value value;
  EXPECT_TRUE(test_support::ParseJson(text.ToString(), &value)) << text.ToString();
  return value;
}

class SingleAddOnManagerTest : public testing::Test {
 protected:
  SingleAddOnManagerTest() {
    fs::create_directories(AddOns());
    server_.ServeFolder("/files/", files_);
    WriteFile(files_ / "img" / "preview.jpg", "JPEG preview");
    manager_ = MakeManager(Executable());
  }

  ManagerRef MakeManager(const fs::path& executable) {
    auto* manager = new CSingleAddOnManager(base::WideFromPath(executable),
                                            CefString(server_.Url(kListPath)), &sink_);
    manager->AddRef();
    return ManagerRef(manager);
  }

  // A game below the test folder; `game` tells two games apart.
  fs::path Executable(const std::string& game = "game") const {
    return dir_.path() / game / std::string(base::CurrentEditionTable().edition_folder) /
           "WowClassic.exe";
  }
  fs::path AddOns(const std::string& game = "game") const {
    return *addons::GameFolders(Executable(game)).AddOnFolder();
  }
  fs::path Account() const { return *addons::GameFolders(Executable()).AccountFolder(); }

  // The list the server answers, with the server's "/files/" as base URL
  // unless the root attributes say otherwise.
  void ServeList(const std::vector<Attributes>& addons,
                 std::optional<Attributes> root = std::nullopt) {
    if (!root) root = Attributes{{"url", server_.Url("/files/")}, {"purl", "http://p.invalid/"}};
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
    std::string open = Element("AddOnList", *root);
    open.erase(open.size() - 3);  // " />"
    text += open + ">\n";
    for (const Attributes& addon : addons) text += "  " + Element("AddOn", addon) + "\n";
    server_.SetRoute(kListPath, HttpResponse::Text(200, text + "</AddOnList>\n"));
  }

  // A folder of the add-on folder (or of the interface folder) holding an
  // info file for `name` at `version`.
  void Installed(const std::string& folder, const std::string& name,
                 const std::string& version, bool in_interface = false) {
    const fs::path parent = in_interface ? AddOns().parent_path() : AddOns();
    WriteFile(parent / folder / "tamwick.info", InfoXml(name, version));
  }

  // A character's switch file (created with `content`); its path.
  fs::path Character(const std::string& name, const char* content = nullptr) {
    const fs::path folder = Account() / "ACCOUNT" / "Realm" / name;
    fs::create_directories(folder);
    if (content) WriteFile(folder / "AddOns.txt", content);
    return folder / "AddOns.txt";
  }

  // A package under "/files/pkg/<file>" with one add-on folder.
  void ServePackage(const std::string& file, const std::string& folder,
                    const std::string& content) {
    fs::create_directories(files_ / "pkg");
    ASSERT_TRUE(test_support::WriteZip(files_ / "pkg" / file,
                                       {{folder + "/" + folder + ".toc", content}}));
  }

  static Attributes ListedAddOn(const std::string& name, const std::string& version,
                                const std::string& package = "") {
    Attributes attributes = {{"name", name}, {"version", version}, {"img", "img/preview.jpg"}};
    if (!package.empty()) attributes.emplace_back("package", "pkg/" + package);
    return attributes;
  }

  Json::Value InstalledList() const {
    CefString text;
    manager_->GetInstalledListJson(&text);
    return Parse(text);
  }
  std::vector<std::string> Updatable() const {
    std::vector<CefString> names;
    manager_->GetUpdatableNames(&names);
    return Narrow(names);
  }
  std::vector<std::string> InstalledNames() const {
    std::vector<CefString> names;
    manager_->GetInstalledNames(&names);
    return Narrow(names);
  }
  size_t UpdateNotices() const { return sink_.NoticesNamed("single_addon_need_update").size(); }

  static constexpr char kListPath[] = "/data/wow/xml/addonlist_1.13.xml";

  test_support::ScopedTempDir dir_;
  const fs::path files_ = dir_.path() / "served";
  test_support::HttpTestServer server_;
  test_support::RecordingSink sink_;
  ManagerRef manager_;
};

TEST_F(SingleAddOnManagerTest, ReadsTheListIntoTheMap) {
  // No "url": every add-on gets an empty base URL. Two entries named "Dup":
  // the later wins. Names sort by UTF-16 code units: the surrogate pair of
  // U+1F600 comes before U+FF01, and "B" before "a".
  ServeList({{{"name", "a"}, {"version", "1"}},
             {{"name", "Dup"}, {"version", "first"}},
             {{"name", "\xEF\xBC\x81"}},
             {{"name", "\xF0\x9F\x98\x80"}},
             {{"name", "B"}, {"package", "pkg/b.zip"}, {"img", "img/preview.jpg"}},
             {{"name", "Dup"}, {"version", "second"}}},
            Attributes{{"purl", "p"}});
  Installed("DupFolder", "Dup", "second");
  ASSERT_TRUE(server_.started());
  EXPECT_TRUE(manager_->LoadAll());

  CefString names;
  manager_->GetNameListJson(&names);
  const Json::Value list = Parse(names);
  ASSERT_TRUE(list.isArray());
  std::vector<std::string> got;
  for (const Json::Value& name : list) got.push_back(name.asString());
  EXPECT_EQ(got, (std::vector<std::string>{"B", "Dup", "a", "\xF0\x9F\x98\x80", "\xEF\xBC\x81"}));
  // The later "Dup" (version "second") is the one installed.
  EXPECT_EQ(InstalledNames(), std::vector<std::string>{"Dup"});
  EXPECT_TRUE(Updatable().empty());

  // Without a base URL the package cannot be fetched.
  manager_->BeginBatch(1);
  EXPECT_FALSE(manager_->Install("B"));
  EXPECT_FALSE(fs::exists(AddOns() / "B"));

  // A new list that lacks "a" keeps it; a list that does not load changes
  // nothing and makes LoadAll false.
  ServeList({{{"name", "Dup"}, {"version", "third"}}});
  EXPECT_TRUE(manager_->LoadAll());
  manager_->GetNameListJson(&names);
  EXPECT_EQ(Parse(names).size(), 5u);
  EXPECT_EQ(Updatable(), std::vector<std::string>{"Dup"});
  server_.SetRoute(kListPath, HttpResponse::Text(200, "not xml <"));
  EXPECT_FALSE(manager_->LoadAll());
  server_.SetRoute(kListPath, HttpResponse::Text(404, ""));
  EXPECT_FALSE(manager_->LoadAll());
  manager_->GetNameListJson(&names);
  EXPECT_EQ(Parse(names).size(), 5u);
  EXPECT_EQ(Updatable(), std::vector<std::string>{"Dup"});
}

TEST_F(SingleAddOnManagerTest, AListWhoseEntriesCarryNoNameIsRefused) {
  ServeList({ListedAddOn("A", "1")});
  ASSERT_TRUE(manager_->LoadAll());
  const auto names = [this] {
    CefString text;
    manager_->GetNameListJson(&text);
    std::vector<std::string> out;
    for (const Json::Value& name : Parse(text)) out.push_back(name.asString());
    return out;
  };
  // An error page served with 200 parses as a document of nameless entries.
  server_.SetRoute(kListPath,
                   HttpResponse::Text(200, "<html><head><title>502</title></head>"
                                           "<body><p>Bad gateway</p></body></html>"));
  EXPECT_FALSE(manager_->LoadAll());
  EXPECT_EQ(names(), std::vector<std::string>{"A"});
  // Beside named entries, a nameless one is dropped alone.
  ServeList({{{"version", "1"}}, ListedAddOn("B", "1"), {{"name", ""}}});
  EXPECT_TRUE(manager_->LoadAll());
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(SingleAddOnManagerTest, EmptyListsAreNull) {
  CefString text;
  manager_->GetNameListJson(&text);
  EXPECT_EQ(text.ToString(), "null\n");
  manager_->GetInstalledListJson(&text);
  EXPECT_EQ(text.ToString(), "null\n");
  // Known but not installed: still no installed list.
  ServeList({ListedAddOn("A", "1")});
  ASSERT_TRUE(manager_->LoadAll());
  manager_->GetInstalledListJson(&text);
  EXPECT_EQ(text.ToString(), "null\n");
  EXPECT_FALSE(manager_->IsInstalled("A"));
  EXPECT_FALSE(manager_->IsInstalled("Unknown"));
}

TEST_F(SingleAddOnManagerTest, RefreshFindsInstalledCopiesAndNoticesUpdatesOnce) {
  ServeList({ListedAddOn("Two", "2"), ListedAddOn("Fine", "1"), ListedAddOn("Fonts", "1")});
  // "Two" in two folders, one outdated; "Fine" up to date; "Fonts" placed
  // into the interface folder; a folder naming an add-on the list does not
  // hold, and a folder without info file.
  Installed("TwoA", "Two", "2");
  Installed("TwoB", "Two", "1");
  Installed("Fine", "Fine", "1");
  Installed("Fonts", "Fonts", "1", /*in_interface=*/true);
  Installed("Stranger", "NotListed", "1");
  fs::create_directories(AddOns() / "Plain");

  ASSERT_TRUE(manager_->LoadAll());
  EXPECT_EQ(UpdateNotices(), 1u);
  EXPECT_EQ(Updatable(), std::vector<std::string>{"Two"});
  EXPECT_EQ(InstalledNames(), (std::vector<std::string>{"Fine", "Fonts", "Two"}));
  const Json::Value list = InstalledList();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2]["name"].asString(), "Two");
  EXPECT_EQ(list[2]["update"].asString(), "true");
  EXPECT_EQ(list[0]["update"].asString(), "false");

  // A refresh with nothing outdated sends nothing.
  Installed("TwoB", "Two", "2");
  manager_->Refresh();
  EXPECT_EQ(UpdateNotices(), 1u);
  EXPECT_TRUE(Updatable().empty());
  EXPECT_EQ(InstalledNames(), (std::vector<std::string>{"Fine", "Fonts", "Two"}));
}

TEST_F(SingleAddOnManagerTest, GamePathChangeForgetsTheOldGamesCopies) {
  ServeList({ListedAddOn("Old", "2"), ListedAddOn("Both", "1")});
  Installed("Old", "Old", "1");
  Installed("Both", "Both", "1");
  WriteFile(AddOns("other") / "Both" / "tamwick.info", InfoXml("Both", "1"));
  // A folder of the new game that the user made under the old add-on's name.
  WriteFile(AddOns("other") / "Old" / "mine.lua", "user's own");
  ASSERT_TRUE(manager_->LoadAll());
  ASSERT_EQ(InstalledNames(), (std::vector<std::string>{"Both", "Old"}));
  const size_t notices = UpdateNotices();

  manager_->OnGamePathChanged(base::WideFromPath(Executable("other")));
  EXPECT_EQ(InstalledNames(), std::vector<std::string>{"Both"});
  EXPECT_TRUE(Updatable().empty());
  EXPECT_EQ(UpdateNotices(), notices);
  EXPECT_FALSE(manager_->Delete("Old"));
  EXPECT_EQ(ReadFile(AddOns("other") / "Old" / "mine.lua"), "user's own");
  EXPECT_TRUE(fs::exists(AddOns() / "Old" / "tamwick.info"));
}

TEST_F(SingleAddOnManagerTest, PageIdAndSwitchStateOfTheInstalledList) {
  struct Case {
    const char* info;  // nullptr: no "info"
    const char* id;
  };
  const std::vector<Case> cases = {
      {nullptr, "0"}, {"", "0"}, {"abc", "0"}, {"abcd", "d"}, {"abc1234", "1234"},
  };
  std::vector<Attributes> listed;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "Addon" + std::to_string(i);
    Attributes attributes = ListedAddOn(name, "1");
    if (cases[i].info) attributes.emplace_back("info", cases[i].info);
    listed.push_back(attributes);
    Installed(name, name, "1");
  }
  // Addon0 off for both characters, Addon1 for one; a second folder of
  // Addon2 off for both while its first is on.
  Installed("Addon2b", "Addon2", "1");
  Character("One", "Addon0: disabled\r\nAddon1: disabled\r\nAddon2b: disabled\r\n");
  Character("Two", "Addon0: DISABLED\r\nAddon2b: disabled\r\n");
  ServeList(listed);
  ASSERT_TRUE(manager_->LoadAll());

  const Json::Value list = InstalledList();
  ASSERT_EQ(list.size(), cases.size());
  const std::vector<std::string> states = {"disable", "someenabled", "someenabled", "enable",
                                           "enable"};
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[int(i)]["id"].asString(), cases[i].id);
    EXPECT_EQ(list[int(i)]["name"].asString(), "Addon" + std::to_string(i));
    EXPECT_EQ(list[int(i)]["state"].asString(), states[i]);
    EXPECT_EQ(list[int(i)]["update"].asString(), "false");
  }
}

TEST_F(SingleAddOnManagerTest, SwitchesEveryFolderForEveryCharacter) {
  ServeList({ListedAddOn("A", "1"), ListedAddOn("OnlyFonts", "1")});
  Installed("A1", "A", "1");
  Installed("A2", "A", "1");
  Installed("Fonts", "OnlyFonts", "1", /*in_interface=*/true);
  const fs::path one = Character("One", "A1: disabled\r\nOther: enabled\r\n");
  const fs::path two = Character("Two", "# a comment the next save drops\r\n");
  const fs::path three = Character("Three");
  ASSERT_TRUE(manager_->LoadAll());
  EXPECT_EQ(manager_->GetUsingStatus("A"), 2);

  // An unknown name sets nothing but saves: the comment goes, the missing
  // file appears.
  EXPECT_FALSE(manager_->SetUsingStatus("Unknown", 1));
  EXPECT_EQ(ReadFile(two), "");
  EXPECT_TRUE(fs::exists(three));

  EXPECT_TRUE(manager_->SetUsingStatus("A", 1));
  EXPECT_EQ(manager_->GetUsingStatus("A"), 1);
  EXPECT_EQ(ReadFile(one), "A1: disabled\r\nA2: disabled\r\nOther: enabled\r\n");
  EXPECT_EQ(ReadFile(three), "A1: disabled\r\nA2: disabled\r\n");
  // Already off everywhere: nothing to set, false, files unchanged.
  EXPECT_FALSE(manager_->SetUsingStatus("A", 1));
  EXPECT_EQ(ReadFile(three), "A1: disabled\r\nA2: disabled\r\n");
  EXPECT_TRUE(manager_->SetUsingStatus("A", 0));
  EXPECT_EQ(manager_->GetUsingStatus("A"), 0);
  EXPECT_EQ(ReadFile(two), "A1: enabled\r\nA2: enabled\r\n");

  // Interface folders have no switch.
  EXPECT_FALSE(manager_->SetUsingStatus("OnlyFonts", 1));
  EXPECT_EQ(manager_->GetUsingStatus("OnlyFonts"), 0);
  EXPECT_EQ(ReadFile(two), "A1: enabled\r\nA2: enabled\r\n");
  EXPECT_EQ(manager_->GetUsingStatus("Unknown"), 0);
}

// The game rewrites the switch files whenever the player switches add-ons in
// the game; a later switch in the client keeps what the player chose there.
TEST_F(SingleAddOnManagerTest, SwitchesKeepWhatTheGameWroteSinceTheLoad) {
  ServeList({ListedAddOn("A", "1")});
  Installed("A1", "A", "1");
  const fs::path one = Character("One", "A1: enabled\r\nOther: enabled\r\n");
  ASSERT_TRUE(manager_->LoadAll());

  WriteFile(one, "A1: enabled\r\nOther: disabled\r\nNew: disabled\r\n");
  EXPECT_FALSE(manager_->SetUsingStatus("Unknown", 1));
  EXPECT_EQ(ReadFile(one), "A1: enabled\r\nNew: disabled\r\nOther: disabled\r\n");

  WriteFile(one, "A1: enabled\r\nOther: enabled\r\n");
  EXPECT_TRUE(manager_->SetUsingStatus("A", 1));
  EXPECT_EQ(ReadFile(one), "A1: disabled\r\nOther: enabled\r\n");

  // The player switched it on again in the game: the client sees that.
  WriteFile(one, "A1: enabled\r\nOther: enabled\r\n");
  EXPECT_TRUE(manager_->SetUsingStatus("A", 1));
  EXPECT_EQ(ReadFile(one), "A1: disabled\r\nOther: enabled\r\n");
}

// A switch and a reload of the switch files on two threads: every switch that
// reports success is in the file.
TEST_F(SingleAddOnManagerTest, ASwitchThatSucceedsIsInTheFileWhateverReloadsMeanwhile) {
  ServeList({ListedAddOn("A", "1")});
  Installed("A1", "A", "1");
  const fs::path one = Character("One", "A1: enabled\r\n");
  ASSERT_TRUE(manager_->LoadAll());
  std::atomic<bool> stop{false};
  std::thread reloader([&] {
    while (!stop) manager_->OnGamePathChanged(base::WideFromPath(Executable()));
  });
  // A switch made while the reload has not yet found the add-on again
  // honestly fails; the others must be in the file.
  int successes = 0;
  for (int i = 0; i < 200; ++i) {
    const int value = i % 2;
    if (!manager_->SetUsingStatus("A", value)) continue;
    ++successes;
    EXPECT_EQ(ReadFile(one), value == 1 ? "A1: disabled\r\n" : "A1: enabled\r\n") << i;
  }
  stop = true;
  reloader.join();
  EXPECT_GT(successes, 0);
}

TEST_F(SingleAddOnManagerTest, DeleteRemovesTheSwitchesEvenWhenNotInstalled) {
  // "NoVersion"'s copy lacks a "version": state 1, not installed, but its
  // folder has switch lines.
  ServeList({ListedAddOn("NoVersion", "1")});
  Installed("NoVersion", "NoVersion", "");
  const fs::path one = Character("One", "NoVersion: disabled\r\nKeep: disabled\r\n# note\r\n");
  ASSERT_TRUE(manager_->LoadAll());
  EXPECT_FALSE(manager_->IsInstalled("NoVersion"));

  // An unknown name changes nothing, not even the comment.
  EXPECT_FALSE(manager_->Delete("Unknown"));
  EXPECT_EQ(ReadFile(one), "NoVersion: disabled\r\nKeep: disabled\r\n# note\r\n");

  EXPECT_FALSE(manager_->Delete("NoVersion"));
  EXPECT_EQ(ReadFile(one), "Keep: disabled\r\n");
  EXPECT_TRUE(fs::exists(AddOns() / "NoVersion" / "tamwick.info"));
}

TEST_F(SingleAddOnManagerTest, DeleteRemovesACopyWhoseInfoFileDiffersInLetterCase) {
  // A Wine prefix may hold the info file in another letter case; the scan
  // finds the copy, so the delete must remove it too.
  ServeList({ListedAddOn("Cased", "1")});
  WriteFile(AddOns() / "Cased" / "TAMWICK.INFO", InfoXml("Cased", "1"));
  ASSERT_TRUE(manager_->LoadAll());
  ASSERT_TRUE(manager_->IsInstalled("Cased"));

  EXPECT_TRUE(manager_->Delete("Cased"));
  EXPECT_FALSE(fs::exists(AddOns() / "Cased"));
  manager_->Refresh();
  EXPECT_FALSE(manager_->IsInstalled("Cased"));
}

TEST_F(SingleAddOnManagerTest, BatchUpdateStopsWhenCancelledDuringTheSecond) {
  const std::vector<std::string> names = {"First", "Second", "Third"};
  std::vector<Attributes> listed;
  for (const std::string& name : names) {
    Installed(name, name, "1");
    ServePackage(name + ".zip", name, "new " + name);
    listed.push_back(ListedAddOn(name, "2", name + ".zip"));
  }
  // The second package trickles; the page's cancel arrives once its first
  // piece went out (once only: the server may go on sending after the
  // client gave up).
  const std::string second = ReadFile(files_ / "pkg" / "Second.zip") + std::string(8192, 'x');
  HttpResponse trickled = HttpResponse::Text(200, second);
  trickled.trickle_bytes = 512;
  trickled.trickle_interval = std::chrono::milliseconds(5);
  auto cancel_once = std::make_shared<std::once_flag>();
  trickled.on_body_sent = [this, cancel_once](size_t) {
    std::call_once(*cancel_once, [this] { manager_->Cancel(); });
  };
  server_.SetRoute("/files/pkg/Second.zip", trickled);
  ServeList(listed);
  ASSERT_TRUE(manager_->LoadAll());

  // As the main window drives "update every installed add-on".
  std::vector<CefString> updatable;
  manager_->GetUpdatableNames(&updatable);
  ASSERT_EQ(Narrow(updatable), names);
  manager_->BeginBatch(static_cast<int32_t>(updatable.size()));
  std::vector<bool> results;
  for (size_t i = 0; i < updatable.size() && !manager_->IsCancelled(); ++i) {
    manager_->SetBatchIndex(static_cast<int32_t>(i));
    results.push_back(manager_->Update(updatable[i]));
  }
  EXPECT_EQ(results, (std::vector<bool>{true, false}));
  EXPECT_EQ(Updatable(), (std::vector<std::string>{"Second", "Third"}));
  EXPECT_EQ(ReadFile(AddOns() / "First" / "First.toc"), "new First");
  EXPECT_TRUE(fs::exists(AddOns() / "Second" / "tamwick.info"));
  EXPECT_FALSE(fs::exists(AddOns() / "Second" / "Second.toc"));
  for (const auto& request : server_.Requests())
    EXPECT_EQ(request.path.find("Third"), std::string::npos) << request.path;

  // Progress carried each add-on's place in the batch.
  std::map<std::wstring, std::pair<int32_t, int32_t>> places;
  for (const auto& progress : sink_.PushedProgress())
    places[progress.name] = {progress.batch_index, progress.batch_count};
  EXPECT_EQ(places, (std::map<std::wstring, std::pair<int32_t, int32_t>>{
                        {L"First", {0, 3}}, {L"Second", {1, 3}}}));

  // The flag stays until the next request begins.
  EXPECT_TRUE(manager_->IsCancelled());
  manager_->BeginBatch(1);
  EXPECT_FALSE(manager_->IsCancelled());
  EXPECT_TRUE(manager_->Update("Third"));
  EXPECT_EQ(Updatable(), std::vector<std::string>{"Second"});
}

TEST_F(SingleAddOnManagerTest, AnInstallRescansIntoTheEntryOfANewList) {
  ServePackage("A.zip", "A", "v1");
  ServeList({ListedAddOn("A", "1", "A.zip")});
  ASSERT_TRUE(manager_->LoadAll());

  // While the package downloads, a new list with version 2 replaces the
  // map's entry (and its scan finds nothing yet).
  // The server's thread may still be in the callback when the test ends:
  // the events it uses are shared, not on the test's stack.
  auto downloading = std::make_shared<base::ManualResetEvent>();
  auto replaced = std::make_shared<base::ManualResetEvent>();
  HttpResponse held = HttpResponse::Text(200, ReadFile(files_ / "pkg" / "A.zip"));
  held.trickle_bytes = 64;
  held.on_body_sent = [downloading, replaced](size_t) {
    downloading->Set();
    replaced->WaitFor(kWait);
  };
  server_.SetRoute("/files/pkg/A.zip", held);
  bool installed = false;
  std::thread install([&] {
    manager_->BeginBatch(1);
    installed = manager_->Install("A");
  });
  ASSERT_TRUE(downloading->WaitFor(kWait));
  ServeList({ListedAddOn("A", "2", "A.zip")});
  EXPECT_TRUE(manager_->LoadAll());
  EXPECT_FALSE(manager_->IsInstalled("A"));
  replaced->Set();
  install.join();

  // The copy is installed with version 1; the current entry says 2.
  EXPECT_TRUE(installed);
  EXPECT_EQ(ReadFile(AddOns() / "A" / "A.toc"), "v1");
  EXPECT_EQ(Updatable(), std::vector<std::string>{"A"});
}

// An add-on whose package holds another add-on's folder takes it over; the
// other's copy goes to the obsoleted folder, and the page's installed list
// follows at once.
TEST_F(SingleAddOnManagerTest, AFolderTakenFromAnotherAddOnEndsItsInstalledState) {
  fs::create_directories(files_ / "pkg");
  ASSERT_TRUE(test_support::WriteZip(files_ / "pkg" / "A.zip", {{"Shared/a.lua", "a"}}));
  ASSERT_TRUE(test_support::WriteZip(files_ / "pkg" / "B.zip",
                                     {{"Shared/b.lua", "b"}, {"Bee/Bee.toc", "b"}}));
  ServeList({ListedAddOn("A", "1", "A.zip"), ListedAddOn("B", "1", "B.zip")});
  ASSERT_TRUE(manager_->LoadAll());
  manager_->BeginBatch(1);
  ASSERT_TRUE(manager_->Install("A"));
  ASSERT_EQ(InstalledNames(), std::vector<std::string>{"A"});

  manager_->BeginBatch(1);
  ASSERT_TRUE(manager_->Install("B"));
  EXPECT_EQ(InstalledNames(), std::vector<std::string>{"B"});
  EXPECT_EQ(ReadFile(AddOns() / "Shared" / "b.lua"), "b");
  EXPECT_FALSE(fs::exists(AddOns() / "Shared" / "a.lua"));
  const fs::path obsoleted = AddOns().parent_path().parent_path() / "Interface.obsoleted";
  EXPECT_EQ(ReadFile(obsoleted / "AddOns" / "Shared" / "a.lua"), "a");
  // A full reload says the same.
  ASSERT_TRUE(manager_->LoadAll());
  EXPECT_EQ(InstalledNames(), std::vector<std::string>{"B"});
}

// Runs a second game path change on another thread, to its end, while the
// first one sends its update notice.
class PathChangingSink : public test_support::RecordingSink {
 public:
  void SendJsMessage(const CefString& json) override {
    RecordingSink::SendJsMessage(json);
    if (!manager || changed_) return;
    changed_ = true;
    std::thread([&] { manager->OnGamePathChanged(path); }).join();
  }
  CSingleAddOnManager* manager = nullptr;
  std::wstring path;

 private:
  bool changed_ = false;
};

TEST_F(SingleAddOnManagerTest, SwitchesFollowTheLastOfTwoOverlappingPathChanges) {
  ServeList({ListedAddOn("X", "2")});
  fs::path switch_files[2];
  const std::string games[2] = {"first", "second"};
  for (int i = 0; i < 2; ++i) {
    // Outdated in both games, so each change sends a notice.
    WriteFile(AddOns(games[i]) / "X" / "tamwick.info", InfoXml("X", "1"));
    switch_files[i] = *addons::GameFolders(Executable(games[i])).AccountFolder() / "ACCOUNT" /
                      "Realm" / "Hero" / "AddOns.txt";
    WriteFile(switch_files[i], "");
  }
  PathChangingSink sink;
  auto* manager = new CSingleAddOnManager(base::WideFromPath(Executable()),
                                          CefString(server_.Url(kListPath)), &sink);
  manager->AddRef();
  ManagerRef held(manager);
  ASSERT_TRUE(manager->LoadAll());

  // The second change starts after the first set its folders and ends
  // before the first points the switches.
  sink.manager = manager;
  sink.path = base::WideFromPath(Executable(games[1]));
  manager->OnGamePathChanged(base::WideFromPath(Executable(games[0])));
  ASSERT_EQ(sink.NoticesNamed("single_addon_need_update").size(), 2u);

  // The switches are the second game's, like the add-ons.
  EXPECT_TRUE(manager->SetUsingStatus("X", 1));
  EXPECT_EQ(ReadFile(switch_files[1]), "X: disabled\r\n");
  EXPECT_EQ(ReadFile(switch_files[0]), "");
}

// A list entry without "version": once installed, the copy is installed and
// current, so the page lists it and can delete it.
TEST_F(SingleAddOnManagerTest, AnAddOnListedWithoutVersionStaysInstalledAfterItsInstall) {
  ServePackage("Plain.zip", "Plain", "plain");
  ServeList({{{"name", "Plain"}, {"img", "img/preview.jpg"}, {"package", "pkg/Plain.zip"}}});
  ASSERT_TRUE(manager_->LoadAll());
  EXPECT_FALSE(manager_->IsInstalled("Plain"));

  manager_->BeginBatch(1);
  ASSERT_TRUE(manager_->Install("Plain"));
  EXPECT_TRUE(manager_->IsInstalled("Plain"));
  ASSERT_TRUE(manager_->LoadAll());  // a later scan of the game finds it the same
  EXPECT_TRUE(manager_->IsInstalled("Plain"));
  ASSERT_EQ(InstalledList().size(), 1u);
  EXPECT_EQ(InstalledList()[0]["update"].asString(), "false");
  EXPECT_TRUE(Updatable().empty());

  ASSERT_TRUE(manager_->Delete("Plain"));
  EXPECT_FALSE(fs::exists(AddOns() / "Plain"));
  EXPECT_FALSE(manager_->IsInstalled("Plain"));
}

// The page's thread never waits for a download: a delete during an install
// of the same add-on is refused at once.
TEST_F(SingleAddOnManagerTest, DeleteDuringAnInstallIsRefusedAtOnce) {
  ServePackage("Slow.zip", "Slow", "slow");
  HttpResponse trickled =
      HttpResponse::Text(200, ReadFile(files_ / "pkg" / "Slow.zip") + std::string(65536, 'x'));
  trickled.trickle_bytes = 256;
  trickled.trickle_interval = std::chrono::milliseconds(20);
  auto sending = std::make_shared<base::ManualResetEvent>();
  trickled.on_body_sent = [sending](size_t) { sending->Set(); };
  server_.SetRoute("/files/pkg/Slow.zip", trickled);
  ServeList({ListedAddOn("Slow", "1", "Slow.zip")});
  ASSERT_TRUE(manager_->LoadAll());

  manager_->BeginBatch(1);
  std::thread install([this] { EXPECT_FALSE(manager_->Install("Slow")); });
  ASSERT_TRUE(sending->WaitFor(test_support::Scaled(std::chrono::seconds(10))));
  EXPECT_FALSE(manager_->Delete("Slow"));
  manager_->Cancel();
  install.join();
  EXPECT_FALSE(manager_->IsInstalled("Slow"));
}

// The temporary data folder is checked at each use: a link planted in its
// place after the manager was made is never written through.
TEST_F(SingleAddOnManagerTest, ALinkPlantedAsTheTemporaryFolderIsNotWrittenThrough) {
  ServeList({ListedAddOn("A", "1")});
  ASSERT_TRUE(manager_->LoadAll());
  fs::path temp_folder;
  ASSERT_TRUE(GetTempDataDir(&temp_folder));
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::rename(temp_folder, dir_.path() / "moved");
  fs::create_directory_symlink(elsewhere, temp_folder);

  EXPECT_FALSE(manager_->LoadAll());
  EXPECT_TRUE(fs::is_empty(elsewhere));
  fs::remove(temp_folder);
}

TEST_F(SingleAddOnManagerTest, InstallUpdateSwitchOffAndDeleteEndToEnd) {
  ServePackage("Bags-1.zip", "Bags", "version 1");
  ServeList({ListedAddOn("Bags", "1", "Bags-1.zip")});
  const fs::path one = Character("One", "Other: enabled\r\n");
  const fs::path two = Character("Two");
  ASSERT_TRUE(manager_->LoadAll());

  manager_->BeginBatch(1);
  ASSERT_TRUE(manager_->Install("Bags"));
  EXPECT_TRUE(manager_->IsInstalled("Bags"));
  EXPECT_EQ(ReadFile(AddOns() / "Bags" / "Bags.toc"), "version 1");
  EXPECT_EQ(InstalledList()[0]["update"].asString(), "false");
  EXPECT_EQ(UpdateNotices(), 0u);
  ASSERT_FALSE(sink_.PushedProgress().empty());
  EXPECT_EQ(sink_.PushedProgress().back().name, L"Bags");

  // A new version on the site.
  ServePackage("Bags-2.zip", "Bags", "version 2");
  ServeList({ListedAddOn("Bags", "2", "Bags-2.zip")});
  ASSERT_TRUE(manager_->LoadAll());
  EXPECT_EQ(UpdateNotices(), 1u);
  const Json::Value outdated = InstalledList();
  ASSERT_EQ(outdated.size(), 1u);
  EXPECT_EQ(outdated[0]["update"].asString(), "true");

  manager_->BeginBatch(1);
  ASSERT_TRUE(manager_->Update("Bags"));
  EXPECT_EQ(ReadFile(AddOns() / "Bags" / "Bags.toc"), "version 2");
  EXPECT_TRUE(Updatable().empty());
  EXPECT_EQ(InstalledList()[0]["update"].asString(), "false");

  // Off for every character.
  EXPECT_TRUE(manager_->SetUsingStatus("Bags", 1));
  EXPECT_EQ(ReadFile(one), "Bags: disabled\r\nOther: enabled\r\n");
  EXPECT_EQ(ReadFile(two), "Bags: disabled\r\n");
  EXPECT_EQ(InstalledList()[0]["state"].asString(), "disable");

  ASSERT_TRUE(manager_->Delete("Bags"));
  EXPECT_FALSE(fs::exists(AddOns() / "Bags"));
  EXPECT_FALSE(manager_->IsInstalled("Bags"));
  EXPECT_EQ(ReadFile(one), "Other: enabled\r\n");
  EXPECT_EQ(ReadFile(two), "");
  EXPECT_EQ(InstalledList(), Json::Value());
}

}  // namespace
