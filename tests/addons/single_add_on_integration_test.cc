/*
 * Exercises CSingleAddOn end to end against a local HTTP server. Each add-on gets a base URL and
 * remote attributes the way a list would give them. Install or Update downloads the package and
 * preview image into a staging folder, unpacks the package, and places its top-level folders under
 * the game's Interface/AddOns or Interface folder with an info file in each. State comes from
 * comparing the remote version with the local one read back from those info files. The host
 * receives progress and is asked whether to cancel.
 */
#include "addons/single_add_on.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/settings.h"
#include "tests/support/http_test_server.h"
#include "tests/support/pack_generator.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::HttpResponse;
using test_support::ReadFile;
using test_support::WriteFile;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Stands in for the manager: records progress and answers the cancel
// question from a flag the test (or the server's thread) sets.
class FakeHost : public ISingleAddOnHost {
 public:
  // Keeps only the add-on name and a call count. The test thread reads these while a download may
  // still be reporting, so both share one mutex.
  void OnDownloadProgress(const CefString& name, int32_t downloaded, int32_t total) override {
    std::lock_guard lock(mutex_);
    names_.insert(name.ToString());
    ++progress_calls_;
  }
  // Read at each cancel check; a server callback can set it in the middle of a download.
  bool IsCancelled() override { return cancelled.load(); }

  std::set<std::string> ProgressNames() const {
    std::lock_guard lock(mutex_);
    return names_;
  }
  int ProgressCalls() const {
    std::lock_guard lock(mutex_);
    return progress_calls_;
  }

  // Public so that a test or a server callback can set it without taking the mutex.
  std::atomic<bool> cancelled{false};

 private:
  mutable std::mutex mutex_;
  std::set<std::string> names_;
  int progress_calls_ = 0;
};

// CSingleAddOn as the tests make it.
using TestAddOn = CSingleAddOn;

// Every file and folder below `root`, as paths relative to it.
std::set<std::string> Tree(const fs::path& root) {
  // Uses the error_code overloads, so a missing root gives an empty set and an error part-way ends
  // the walk instead of throwing.
  std::set<std::string> paths;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    paths.insert(fs::relative(it->path(), root).string());
  return paths;
}

// Converts through CefString so folder names compare as UTF-8 text.
std::vector<std::string> Narrow(const std::vector<std::wstring>& names) {
  std::vector<std::string> out;
  for (const std::wstring& name : names) out.push_back(CefString(name).ToString());
  return out;
}

class SingleAddOnTest : public testing::Test {
 protected:
  // Every add-on from MakeAddOn names img/preview.jpg, so the image is served for all tests. Files
  // under served/ are reachable below /addons/.
  SingleAddOnTest() {
    fs::create_directories(files_);
    fs::create_directories(temp_);
    server_.ServeFolder("/addons/", files_);
    WriteFile(files_ / "img" / "preview.jpg", "JPEG preview");
  }

  fs::path Game() const { return dir_.path() / "game"; }
  fs::path Interface() const { return Game() / "Interface"; }
  fs::path AddOns() const { return Interface() / "AddOns"; }
  // Each add-on downloads and unpacks in Staging()/<name>/package below the temp folder given to
  // Install and Update.
  fs::path Staging() const { return temp_ / "SingleAddOns"; }

  // Serves a package under "/addons/pkg/<file>".
  void ServePackage(const std::string& file, const Entries& entries) {
    // Rewriting the same file name lets a test swap the package an add-on fetches between calls.
    fs::create_directories(files_ / "pkg");
    ASSERT_TRUE(test_support::WriteZip(files_ / "pkg" / file, entries));
  }

  // An add-on as the list gives it.
  std::unique_ptr<TestAddOn> MakeAddOn(const std::string& name, const std::string& version,
                                       const std::string& package = "pkg/addon.zip") {
    // An empty version leaves the attribute out. The package path is relative to the base URL.
    auto addon = std::make_unique<TestAddOn>(&host_);
    addon->SetName(name);
    addon->SetUrl(server_.Url("/addons/"));
    addon->SetPurl("http://purl.invalid/p");
    addon->SetRemoteAttribute("name", name);
    if (!version.empty()) addon->SetRemoteAttribute("version", version);
    addon->SetRemoteAttribute("package", package);
    addon->SetRemoteAttribute("img", "img/preview.jpg");
    return addon;
  }

  // The AddOns path is passed with a trailing separator; some tests call the add-on directly
  // without one.
  bool Install(CSingleAddOn& addon) { return addon.Install(temp_, AddOns() / ""); }
  bool Update(CSingleAddOn& addon) { return addon.Update(temp_, AddOns() / ""); }

  // The "name" and "version" the info file in `folder` names.
  static std::pair<std::string, std::string> InfoOf(const fs::path& folder) {
    // A missing or unreadable info file yields an empty pair, which never equals the name and
    // version pairs the tests expect.
    SingleAddOnAttributes attributes;
    if (!CSingleAddOn::ReadInfoFile(folder / "tamwick.info", &attributes)) return {};
    return {attributes[CefString("name")].ToString(), attributes[CefString("version")].ToString()};
  }

  // dir_ is declared before files_ and temp_, so it already exists when their initialisers call
  // dir_.path().
  test_support::ScopedTempDir dir_;
  const fs::path files_ = dir_.path() / "served";
  const fs::path temp_ = dir_.path() / "tempdata";
  test_support::HttpTestServer server_;
  FakeHost host_;
};

// A top-level Interface folder, in any letter case, gives its AddOns subfolders as add-ons and its
// other subfolders as Interface folders. Every other top-level folder is an add-on. Top-level
// files and a package Thumbnail folder are not placed. A package with no top-level folder fails
// and creates no game folder.
TEST_F(SingleAddOnTest, PlacesPackageFoldersByLayout) {
  struct Case {
    const char* label;
    Entries entries;
    bool result;
    std::vector<std::string> addons;     // expected AddOns folders, in order
    std::vector<std::string> interface;  // expected Interface folders
  };
  const std::vector<Case> cases = {
      {"two add-ons below Interface\\AddOns",
       {{"Interface/AddOns/A/A.toc", "a"}, {"Interface/AddOns/B/B.toc", "b"}},
       true, {"A", "B"}, {}},
      {"an Interface folder and a plain add-on; a top-level file is ignored",
       {{"INTERFACE/Fonts/font.ttf", "f"}, {"MyAddon/MyAddon.toc", "m"}, {"readme.txt", "r"}},
       true, {"MyAddon"}, {"Fonts"}},
      {"a Thumbnail folder never replaces the previews",
       {{"thumbnail/other.jpg", "t"}, {"A/A.toc", "a"}}, true, {"A"}, {}},
      {"no folder at the top", {{"readme.txt", "r"}}, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Removing the game folder keeps one case's placed folders and thumbnail from satisfying the
    // next case.
    fs::remove_all(Game());
    ServePackage("addon.zip", c.entries);
    auto addon = MakeAddOn("Sample", "1.0");
    EXPECT_EQ(Install(*addon), c.result);

    std::vector<std::wstring> addons, interface;
    addon->GetAddOnsFolders(&addons);
    addon->GetInterfaceFolders(&interface);
    EXPECT_EQ(Narrow(addons), c.addons);
    EXPECT_EQ(Narrow(interface), c.interface);
    for (const std::string& name : c.addons)
      EXPECT_EQ(InfoOf(AddOns() / name), std::make_pair(std::string("Sample"), std::string("1.0")));
    for (const std::string& name : c.interface)
      EXPECT_EQ(InfoOf(Interface() / name), std::make_pair(std::string("Sample"), std::string("1.0")));
    EXPECT_FALSE(fs::exists(AddOns() / "readme.txt"));
    EXPECT_FALSE(fs::exists(AddOns() / "Interface"));
    if (c.result) {
      EXPECT_EQ(addon->GetState(), CSingleAddOn::kUpToDate);
      // The preview is stored as the add-on's name plus .jpg in AddOns/Thumbnail, not under the
      // image's own file name.
      EXPECT_EQ(ReadFile(AddOns() / "Thumbnail" / "Sample.jpg"), "JPEG preview");
      EXPECT_FALSE(fs::exists(AddOns() / "Thumbnail" / "other.jpg"));
      CefString version;
      EXPECT_TRUE(addon->GetLocalAttribute("version", &version));
      EXPECT_EQ(version.ToString(), "1.0");
      // The package and its unpack folder are gone from the staging folder.
      EXPECT_FALSE(fs::exists(Staging() / "Sample" / "package" / "addon.zip"));
      EXPECT_FALSE(fs::exists(Staging() / "Sample" / "package" / "addon"));
    } else {
      EXPECT_EQ(addon->GetState(), CSingleAddOn::kNotInstalled);
      EXPECT_FALSE(fs::exists(Game()));
    }
  }
}

// WriteInfoFile sorts attributes by byte order, so upper-case names precede lower-case ones. It
// escapes & < > and writes the base URL and the purl, empty when unset, on the root. LoadInfoFile
// unescapes values and records the info file's folder: as an AddOns folder when the flag is true,
// as an Interface folder when false.
TEST_F(SingleAddOnTest, WritesTheInfoFileExactlyAndReadsItBack) {
  CSingleAddOn addon(&host_);
  addon.SetName("Bags");
  addon.SetUrl("http://addons.invalid/files/");
  // Set out of order, with markup in a value: written sorted and escaped.
  addon.SetRemoteAttribute("version", "2.1");
  addon.SetRemoteAttribute("name", "Bags");
  addon.SetRemoteAttribute("Title", "Bags & <Bank>");
  addon.SetRemoteAttribute("img", "i/b.jpg");
  addon.SetRemoteAttribute("Title-zhCN", "背包");
  const fs::path info = dir_.path() / "Bags" / "tamwick.info";
  fs::create_directories(info.parent_path());
  ASSERT_TRUE(addon.WriteInfoFile(info));
  EXPECT_EQ(ReadFile(info),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
            "<AddOnList version=\"1.0\" url=\"http://addons.invalid/files/\" purl=\"\">\n"
            "    <AddOn Title=\"Bags &amp; &lt;Bank&gt;\" Title-zhCN=\"背包\" img=\"i/b.jpg\" "
            "name=\"Bags\" version=\"2.1\" />\n"
            "</AddOnList>\n");

  CSingleAddOn reader(&host_);
  // The remote version equals the one in the file, so the state after loading is up to date.
  reader.SetRemoteAttribute("version", "2.1");
  ASSERT_TRUE(reader.LoadInfoFile(info, true));
  CefString title;
  ASSERT_TRUE(reader.GetLocalAttribute("Title", &title));
  EXPECT_EQ(title.ToString(), "Bags & <Bank>");
  ASSERT_TRUE(reader.GetLocalAttribute("Title-zhCN", &title));
  EXPECT_EQ(title.ToString(), "背包");
  reader.UpdateState();
  EXPECT_EQ(reader.GetState(), CSingleAddOn::kUpToDate);
  std::vector<std::wstring> folders;
  reader.GetAddOnsFolders(&folders);
  EXPECT_EQ(Narrow(folders), std::vector<std::string>{"Bags"});

  // Readers take the first element below the root, whatever the names.
  WriteFile(info, "<?xml version=\"1.0\"?><Other><!-- c --><Entry name=\"Bags\" version=\"3\"/>"
                  "<AddOn name=\"Second\"/></Other>");
  ASSERT_TRUE(reader.LoadInfoFile(info, false));
  CefString version;
  ASSERT_TRUE(reader.GetLocalAttribute("version", &version));
  EXPECT_EQ(version.ToString(), "3");
  reader.GetInterfaceFolders(&folders);
  EXPECT_EQ(Narrow(folders), std::vector<std::string>{"Bags"});

  // A file that is no document, or has no element below the root, gives no
  // local attributes.
  for (const char* broken : {"not xml at all <", "<AddOnList version=\"1.0\"/>"}) {
    // The previous load had set version 3, so the missing version after this false return shows
    // that a failed load clears the local attributes.
    WriteFile(info, broken);
    EXPECT_FALSE(reader.LoadInfoFile(info, true)) << broken;
    EXPECT_FALSE(reader.GetLocalAttribute("version", &version)) << broken;
  }
}

// UpdateState compares the remote and local version strings exactly. With neither, the add-on is
// not installed; with only a local one it is up to date; with only a remote one it is
// kInstalledWithoutVersion. Equal strings are up to date, and any difference, letter case
// included, is outdated.
TEST(SingleAddOnStateTest, FollowsTheVersions) {
  struct Case {
    const char* remote;  // nullptr: no "version"
    const char* local;
    bool outdated_before;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, false, CSingleAddOn::kNotInstalled},
      // Without a remote "version" an installed copy is current.
      {nullptr, "1.0", false, CSingleAddOn::kUpToDate},
      {"1.0", nullptr, false, CSingleAddOn::kInstalledWithoutVersion},
      {"1.0", "1.0", false, CSingleAddOn::kUpToDate},
      {"1.0", "0.9", false, CSingleAddOn::kOutdated},
      // The comparison is exact: letter case counts.
      {"1.0a", "1.0A", false, CSingleAddOn::kOutdated},
      // Outdated in one folder stays outdated whatever another folder says.
      {"1.0", "1.0", true, CSingleAddOn::kOutdated},
      {nullptr, nullptr, true, CSingleAddOn::kOutdated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.remote ? c.remote : "-") << " / "
                                    << (c.local ? c.local : "-") << " / " << c.outdated_before);
    CSingleAddOn addon(nullptr);
    // A copy of an outdated add-on carries the outdated state. Its remote attributes are then
    // cleared to show that a later UpdateState keeps it outdated whatever versions follow.
    if (c.outdated_before) {
      CSingleAddOn outdated(nullptr);
      outdated.SetRemoteAttribute("version", "new");
      outdated.SetLocalAttribute("version", "old");
      outdated.UpdateState();
      ASSERT_EQ(outdated.GetState(), CSingleAddOn::kOutdated);
      addon = outdated;  // a copy keeps the state
      addon.SetRemoteAttributes({});
    }
    if (c.remote) addon.SetRemoteAttribute("version", c.remote);
    if (c.local) addon.SetLocalAttribute("version", c.local);
    addon.UpdateState();
    EXPECT_EQ(addon.GetState(), c.expected);
  }
}

// Update and Uninstall are refused before installation. Once the add-on is up to date, Install and
// Update return false before any request, because the server's request count stays the same.
TEST_F(SingleAddOnTest, RefusesInstallAndUpdateInTheWrongState) {
  ServePackage("addon.zip", {{"A/A.toc", "a"}});
  auto addon = MakeAddOn("Sample", "1.0");
  EXPECT_FALSE(Update(*addon));  // state 0
  EXPECT_FALSE(addon->Uninstall(AddOns()));
  ASSERT_TRUE(Install(*addon));
  const size_t requests = server_.RequestCount();
  EXPECT_FALSE(Install(*addon));  // state 2
  EXPECT_FALSE(Update(*addon));
  EXPECT_EQ(server_.RequestCount(), requests);
  EXPECT_EQ(addon->GetState(), CSingleAddOn::kUpToDate);
}

// Without an img attribute the install fails and no game folder is made.
TEST_F(SingleAddOnTest, EntryWithoutImageIsNotInstalled) {
  ServePackage("addon.zip", {{"A/A.toc", "a"}});
  CSingleAddOn without_image(&host_);
  without_image.SetName("Sample");
  without_image.SetUrl(server_.Url("/addons/"));
  without_image.SetRemoteAttribute("version", "1.0");
  without_image.SetRemoteAttribute("package", "pkg/addon.zip");
  EXPECT_FALSE(without_image.Install(temp_, AddOns()));
  EXPECT_EQ(without_image.GetState(), CSingleAddOn::kNotInstalled);
  EXPECT_FALSE(fs::exists(Game()));
}

// A folder in the way that this add-on did not place (the user's own add-on
// in another letter case, a game folder, another single add-on's folder, an
// Interface folder of the user's) goes to the obsoleted folder whole; an
// earlier copy of this add-on is replaced and gone.
TEST_F(SingleAddOnTest, FoldersInTheWayAreMovedToTheObsoletedFolderUnlessTheyAreItsOwn) {
  // Isolated folders go to Interface.obsoleted beside Interface: add-on folders under its AddOns
  // folder, Interface folders directly inside it.
  const fs::path obsoleted = Game() / "Interface.obsoleted";
  // This folder differs from the package's MyAddon only in letter case, yet still collides with
  // it.
  WriteFile(AddOns() / "myaddon" / "old.lua", "mine");
  WriteFile(AddOns() / "Blizzard_Raid" / "raid.lua", "game");
  WriteFile(AddOns() / "Shared" / "tamwick.info",
            "<AddOnList><AddOn name=\"Someone else\" version=\"3\"/></AddOnList>");
  WriteFile(AddOns() / "Shared" / "s.lua", "theirs");
  WriteFile(Interface() / "Fonts" / "my.ttf", "my font");
  // Own's info file names this add-on, so Own is an earlier copy and is replaced, not moved.
  WriteFile(AddOns() / "Own" / "tamwick.info",
            "<AddOnList><AddOn name=\"Sample\" version=\"0.9\"/></AddOnList>");
  WriteFile(AddOns() / "Own" / "gone.lua", "old copy");
  // An earlier isolation already holds a folder of that name: merged.
  WriteFile(obsoleted / "AddOns" / "myaddon" / "older.lua", "older");
  // Other is not in the package and must stay where it is.
  WriteFile(AddOns() / "Other" / "keep.lua", "keep");
  ServePackage("addon.zip", {{"MyAddon/new.lua", "new"},
                             {"Blizzard_Raid/new.lua", "new"},
                             {"Interface/AddOns/Shared/new.lua", "new"},
                             {"Interface/Fonts/new.ttf", "new"},
                             {"Own/new.lua", "new"}});
  auto addon = MakeAddOn("Sample", "1.0");
  ASSERT_TRUE(Install(*addon));

  for (const char* name : {"MyAddon", "Blizzard_Raid", "Shared", "Own"}) {
    EXPECT_EQ(InfoOf(AddOns() / name), std::make_pair(std::string("Sample"), std::string("1.0")))
        << name;
    EXPECT_EQ(ReadFile(AddOns() / name / "new.lua"), "new") << name;
  }
  EXPECT_EQ(ReadFile(Interface() / "Fonts" / "new.ttf"), "new");
  // The new folder takes the package's spelling, and the replaced copy keeps none of its old
  // files.
  EXPECT_EQ(Tree(AddOns() / "MyAddon"), (std::set<std::string>{"new.lua", "tamwick.info"}));
  EXPECT_EQ(Tree(AddOns() / "Own"), (std::set<std::string>{"new.lua", "tamwick.info"}));
  // Moved folders keep their contents; myaddon's are merged with what the earlier isolation left.
  // Own's old file appears nowhere.
  EXPECT_EQ(Tree(obsoleted),
            (std::set<std::string>{"AddOns", "AddOns/myaddon", "AddOns/myaddon/old.lua",
                                   "AddOns/myaddon/older.lua", "AddOns/Blizzard_Raid",
                                   "AddOns/Blizzard_Raid/raid.lua", "AddOns/Shared",
                                   "AddOns/Shared/s.lua", "AddOns/Shared/tamwick.info",
                                   "Fonts", "Fonts/my.ttf"}));
  EXPECT_EQ(ReadFile(obsoleted / "AddOns" / "myaddon" / "old.lua"), "mine");
  EXPECT_EQ(ReadFile(AddOns() / "Other" / "keep.lua"), "keep");
  // Nothing hidden stays beside the folders.
  for (const fs::path& parent : {AddOns(), Interface()}) {
    for (const auto& entry : fs::directory_iterator(parent))
      EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
  }
}

// A new copy that cannot be made ready (here its info file cannot be
// written: the package holds a folder of that name) changes nothing.
TEST_F(SingleAddOnTest, KeepsTheOldCopyWhenTheNewOneCannotBeMadeReady) {
  ServePackage("addon.zip", {{"A/a.lua", "v1"}, {"B/b.lua", "v1"}});
  auto addon = MakeAddOn("Sample", "1.0");
  ASSERT_TRUE(Install(*addon));
  const std::set<std::string> installed = Tree(AddOns());
  ServePackage("addon.zip", {{"A/a.lua", "v2"}, {"B/tamwick.info/x", "v2"}});
  auto next = MakeAddOn("Sample", "2.0");
  // Loading both info files with the flag set rebuilds the installed folder list, so the add-on is
  // outdated against 2.0 and Update may run.
  next->LoadInfoFile(AddOns() / "A" / "tamwick.info", true);
  next->LoadInfoFile(AddOns() / "B" / "tamwick.info", true);
  next->UpdateState();
  ASSERT_EQ(next->GetState(), CSingleAddOn::kOutdated);
  EXPECT_FALSE(Update(*next));
  EXPECT_EQ(next->GetState(), CSingleAddOn::kOutdated);
  // The unchanged tree and content, and no obsoleted folder, show the old copy was untouched
  // before the new one was ready.
  EXPECT_EQ(Tree(AddOns()), installed);
  EXPECT_EQ(ReadFile(AddOns() / "A" / "a.lua"), "v1");
  EXPECT_FALSE(fs::exists(Game() / "Interface.obsoleted"));
}

// Each name or package path could put files outside the staging and game folders through
// separators, backslashes, dot-dot, an empty name, a missing extension or stem, or archive entries
// that climb out. Every install must fail, and any new path must lie below tempdata/SingleAddOns.
TEST_F(SingleAddOnTest, HostileNamesAndPackagesChangeNothingOutside) {
  struct Case {
    const char* label;
    std::string name;
    std::string package;  // relative to the base URL
  };
  // These packages are valid archives, so a refusal comes from the name or path and not from a bad
  // download.
  ServePackage("addon.zip", {{"A/A.toc", "a"}});
  ServePackage("noext", {{"A/A.toc", "a"}});
  ServePackage(".zip", {{"A/A.toc", "a"}});
  ServePackage("slip.zip", {{"../../../escape.lua", "x"}, {"A/A.toc", "a"}});
  const std::vector<Case> cases = {
      {"name climbing out", "../../escape", "pkg/addon.zip"},
      {"name with a separator", "a/b", "pkg/addon.zip"},
      {"name with a backslash", "..\\..\\escape", "pkg/addon.zip"},
      {"name dot-dot", "..", "pkg/addon.zip"},
      {"empty name", "", "pkg/addon.zip"},
      {"package name with a backslash", "Sample", "pkg/..\\..\\..\\escape.zip"},
      {"package name dot-dot", "Sample", "pkg/.."},
      {"package without an extension", "Sample", "pkg/noext"},
      {"package without a stem", "Sample", "pkg/.zip"},
      {"package path ending in a slash", "Sample", "pkg/"},
      {"archive entries climbing out", "Sample", "pkg/slip.zip"},
  };
  const std::set<std::string> before = Tree(dir_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto addon = MakeAddOn(c.name, "1.0", c.package);
    EXPECT_FALSE(Install(*addon));
    EXPECT_EQ(addon->GetState(), CSingleAddOn::kNotInstalled);
    // Only the staging folder may have gained anything.
    for (const std::string& path : Tree(dir_.path())) {
      if (before.count(path)) continue;
      // rfind at position 0 only tests for the prefix.
      EXPECT_EQ(path.rfind("tempdata/SingleAddOns", 0), 0u) << path;
    }
    EXPECT_FALSE(fs::exists(Game()));
  }
  // The query and fragment are not part of the package's file name.
  auto addon = MakeAddOn("Sample", "1.0", "pkg/addon.zip?from=list/page#top");
  // The install succeeds and places A, so the file name is addon.zip despite the slash inside the
  // query.
  EXPECT_TRUE(Install(*addon));
  EXPECT_TRUE(fs::exists(AddOns() / "A" / "A.toc"));
}

TEST_F(SingleAddOnTest, PackageWhoseStemIsADotNameIsRefusedBeforeItsDownload) {
  // The stem names the unpack folder: "." or ".." would put it on the
  // package's own folder or above it.
  for (const std::string file : {"..zip", "...zip"}) {
    SCOPED_TRACE(file);
    // Both packages are served and valid, so only the stem check can refuse them.
    ServePackage(file, {{"A/A.toc", "a"}});
    auto addon = MakeAddOn("Sample", "1.0", "pkg/" + file);
    EXPECT_FALSE(Install(*addon));
    for (const test_support::RecordedRequest& request : server_.Requests())
      EXPECT_NE(request.path, "/addons/pkg/" + file);
  }
  EXPECT_FALSE(fs::exists(Game()));
}

// Update downloads and unpacks the new package before changing the installed folders. A body that
// is not an archive and a package the server no longer has both fail, leaving the old tree, files
// and info intact. A good package then replaces A, adds C, removes B and leaves the folder list as
// A then C.
TEST_F(SingleAddOnTest, UpdatePreparesTheNewCopyBeforeTouchingTheOld) {
  ServePackage("addon.zip", {{"A/a.lua", "v1"}, {"B/b.lua", "v1"}});
  auto addon = MakeAddOn("Sample", "1.0");
  ASSERT_TRUE(Install(*addon));
  // The same add-on as a newer list gives it, found installed.
  const auto outdated = [&] {
    auto next = MakeAddOn("Sample", "2.0");
    next->LoadInfoFile(AddOns() / "A" / "tamwick.info", true);
    next->LoadInfoFile(AddOns() / "B" / "tamwick.info", true);
    next->UpdateState();
    EXPECT_EQ(next->GetState(), CSingleAddOn::kOutdated);
    return next;
  };

  // A package that is no archive, then one that is missing: the old copy
  // stays whole and the add-on stays outdated.
  fs::create_directories(files_ / "pkg");
  // An HTML body is served in place of the archive.
  WriteFile(files_ / "pkg" / "addon.zip", "<html>error page</html>");
  auto next = outdated();
  const std::set<std::string> installed = Tree(AddOns());
  EXPECT_FALSE(Update(*next));
  // With the file gone the server has nothing at that path, so the download itself fails.
  fs::remove(files_ / "pkg" / "addon.zip");
  EXPECT_FALSE(Update(*next));
  EXPECT_EQ(next->GetState(), CSingleAddOn::kOutdated);
  EXPECT_EQ(Tree(AddOns()), installed);
  EXPECT_EQ(ReadFile(AddOns() / "A" / "a.lua"), "v1");
  EXPECT_EQ(InfoOf(AddOns() / "B"), std::make_pair(std::string("Sample"), std::string("1.0")));

  // The new copy replaces A, adds C and removes B, which it no longer has.
  ServePackage("addon.zip", {{"A/a.lua", "v2"}, {"C/c.lua", "v2"}});
  ASSERT_TRUE(Update(*next));
  EXPECT_EQ(next->GetState(), CSingleAddOn::kUpToDate);
  EXPECT_EQ(ReadFile(AddOns() / "A" / "a.lua"), "v2");
  EXPECT_EQ(InfoOf(AddOns() / "A"), std::make_pair(std::string("Sample"), std::string("2.0")));
  EXPECT_TRUE(fs::exists(AddOns() / "C" / "c.lua"));
  EXPECT_FALSE(fs::exists(AddOns() / "B"));
  std::vector<std::wstring> folders;
  next->GetAddOnsFolders(&folders);
  EXPECT_EQ(Narrow(folders), (std::vector<std::string>{"A", "C"}));
}

TEST_F(SingleAddOnTest, APackageThatCannotBeUnpackedLeavesNoUnpackedData) {
  // Past the extraction bound the unpack stops part-way; what it wrote goes.
  base::ScopedSettingOverride limit(base::kExtractLimitMb, "1");
  ServePackage("addon.zip", {{"A/a.lua", std::string(700 * 1024, 'a')},
                             {"A/b.lua", std::string(700 * 1024, 'b')}});
  auto addon = MakeAddOn("Sample", "1.0");
  EXPECT_FALSE(Install(*addon));
  EXPECT_EQ(addon->GetState(), CSingleAddOn::kNotInstalled);
  EXPECT_FALSE(fs::exists(Staging() / "Sample" / "package" / "addon"));
  EXPECT_FALSE(fs::exists(Game()));
}

TEST_F(SingleAddOnTest, CancelDuringTheDownloadChangesNothingInTheGame) {
  // A 64 KiB body is sent 4096 bytes at a time. Once body bytes have gone out the callback sets
  // the cancel flag, so the download sees it part-way.
  HttpResponse slow = HttpResponse::Text(200, std::string(64 * 1024, 'z'));
  slow.trickle_bytes = 4096;
  slow.on_body_sent = [this](size_t sent) { host_.cancelled = true; };
  server_.SetRoute("/addons/pkg/big.zip", slow);
  auto addon = MakeAddOn("Sample", "1.0", "pkg/big.zip");
  EXPECT_FALSE(Install(*addon));
  EXPECT_EQ(addon->GetState(), CSingleAddOn::kNotInstalled);
  EXPECT_FALSE(fs::exists(Game()));
  // Progress was reported before the cancel, and only under the add-on's name.
  EXPECT_GT(host_.ProgressCalls(), 0);
  EXPECT_EQ(host_.ProgressNames(), std::set<std::string>{"Sample"});
  // The image was never fetched.
  for (const auto& request : server_.Requests()) EXPECT_NE(request.path, "/addons/img/preview.jpg");
}

// A second thread reads the folder list and copies the add-on for as long as Install runs. Every
// copy must show a state no higher than kUpToDate, and a copy taken afterwards shows up to date.
TEST_F(SingleAddOnTest, CanBeReadAndCopiedWhileItInstalls) {
  ServePackage("addon.zip", {{"A/a.lua", "a"}, {"B/b.lua", "b"}});
  auto addon = MakeAddOn("Sample", "1.0");
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      std::vector<std::wstring> folders;
      addon->GetAddOnsFolders(&folders);
      CSingleAddOn copy(*addon);
      EXPECT_LE(copy.GetState(), CSingleAddOn::kUpToDate);
    }
  });
  EXPECT_TRUE(Install(*addon));
  done = true;
  reader.join();
  EXPECT_EQ(CSingleAddOn(*addon).GetState(), CSingleAddOn::kUpToDate);
}

// Uninstall removes only folders whose info file names this add-on: A goes, B rewritten by the
// user stays, and Fonts, whose info now names another add-on, stays. It clears the folder list and
// the local version, leaving kInstalledWithoutVersion, from which Install works again.
TEST_F(SingleAddOnTest, UninstallDeletesOnlyFoldersThatHoldThisAddOn) {
  ServePackage("addon.zip", {{"Interface/AddOns/A/a.lua", "a"}, {"Interface/AddOns/B/b.lua", "b"},
                             {"Interface/Fonts/f.ttf", "f"}});
  auto addon = MakeAddOn("Sample", "1.0");
  ASSERT_TRUE(Install(*addon));
  // The user replaced B with a folder of their own, and another add-on's
  // copy now stands where Fonts was.
  fs::remove_all(AddOns() / "B");
  WriteFile(AddOns() / "B" / "mine.lua", "mine");
  fs::remove(Interface() / "Fonts" / "tamwick.info");
  WriteFile(Interface() / "Fonts" / "tamwick.info",
            "<AddOnList><AddOn name=\"Someone else\"/></AddOnList>");
  // Another add-on's thumbnail must survive beside this one.
  WriteFile(AddOns() / "Thumbnail" / "Other.jpg", "other");

  EXPECT_TRUE(addon->Uninstall(AddOns() / ""));
  EXPECT_EQ(addon->GetState(), CSingleAddOn::kInstalledWithoutVersion);
  EXPECT_FALSE(fs::exists(AddOns() / "A"));
  EXPECT_EQ(ReadFile(AddOns() / "B" / "mine.lua"), "mine");
  EXPECT_TRUE(fs::exists(Interface() / "Fonts" / "f.ttf"));
  EXPECT_FALSE(fs::exists(AddOns() / "Thumbnail" / "Sample.jpg"));
  EXPECT_TRUE(fs::exists(AddOns() / "Thumbnail" / "Other.jpg"));
  std::vector<std::wstring> folders;
  addon->GetAddOnsFolders(&folders);
  EXPECT_TRUE(folders.empty());
  CefString version;
  EXPECT_FALSE(addon->GetLocalAttribute("version", &version));
  // Deleted by the user: installable again.
  EXPECT_TRUE(Install(*addon));
}

}  // namespace
