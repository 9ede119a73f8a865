// A single add-on of three folders (one at the package's top, one below its
// Interface\AddOns, one Interface folder) installed and updated by a helper
// process that is killed after every step of the placement (each rename
// among them) and at random moments. After every kill the next start (the
// manager's load and scan) leaves each folder wholly the old or the new
// version, all three the same, the add-on's state on the page true to the
// folders, no hidden copy and no journal behind, and the user's own add-on
// untouched.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "addons/single_add_on.h"
#include "addons/single_add_on_manager.h"
#include "platform/base/edition.h"
#include "platform/base/paths.h"
#include "platform/base/utf.h"
#include "platform/process/spawn.h"
#include "tests/support/http_test_server.h"
#include "tests/support/pack_generator.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::HttpResponse;
using test_support::ReadFile;
using test_support::WriteFile;

constexpr char kName[] = "Trio";
constexpr char kListPath[] = "/data/wow/xml/addonlist_1.13.xml";
constexpr auto kBound = std::chrono::seconds(60);
constexpr int kRandomKills = 10;
// Files per folder and their size: enough that the unpacking and the
// staging take a while, so random kills land in them too.
constexpr int kFilesPerFolder = 40;
constexpr size_t kFileSize = 12 * 1024;

// The package's folders: where each lies in the package and in the game
// (below the edition folder).
struct FolderOfTrio {
  const char* in_package;
  const char* in_game;
};
constexpr FolderOfTrio kFolders[] = {
    {"Top", "Interface/AddOns/Top"},
    {"Interface/AddOns/Inner", "Interface/AddOns/Inner"},
    {"Interface/Fonts", "Interface/Fonts"},
};

// Relative path below a folder -> content, for one version. Sizes differ
// between the versions so that a cut copy never passes for a whole one.
std::map<std::string, std::string> FolderFiles(const std::string& version) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < kFilesPerFolder; ++i) {
    const std::string name = (i % 4 == 0 ? "Data/" : "") + std::string("file") +
                             std::to_string(i) + ".lua";
    files[name] = std::string(kFileSize + version.size() * 7 + i, 'a' + i % 26) + " version " +
                  version + "\n";
  }
  return files;
}

struct ReleaseManager {
  void operator()(CSingleAddOnManager* manager) const { manager->Release(); }
};

class SingleAddOnKillTest : public testing::Test {
 protected:
  SingleAddOnKillTest()
      : previous_program_folder_(base::ProgramFolder()),
        previous_temp_base_(base::TempFolderBase()) {
    base::SetCurrentEdition(base::ClientEdition::kClassic);
    fs::create_directories(program_);
    fs::create_directories(temp_base_);
    base::SetProgramFolderForTesting(program_);
    base::SetTempFolderBaseForTesting(temp_base_);
    server_.ServeFolder("/files/", served_);
    WriteFile(served_ / "img" / "preview.jpg", "JPEG preview");
    WriteFile(Edition() / "Interface" / "AddOns" / "MyOwn" / "MyOwn.toc", "## Title: mine\n");
  }
  ~SingleAddOnKillTest() override {
    base::SetProgramFolderForTesting(previous_program_folder_);
    base::SetTempFolderBaseForTesting(previous_temp_base_);
  }

  fs::path Edition() const { return game_exe_.parent_path(); }

  // Publishes the package of `version` and a list that offers it.
  void Publish(const std::string& version) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const FolderOfTrio& folder : kFolders) {
      for (const auto& [path, content] : FolderFiles(version))
        entries.emplace_back(std::string(folder.in_package) + "/" + path, content);
    }
    const std::string package = "pkg/Trio-" + version + ".zip";
    fs::create_directories(served_ / "pkg");
    ASSERT_TRUE(test_support::WriteZip(served_ / package, entries));
    package_request_ = "/files/" + package;
    server_.SetRoute(kListPath,
                     HttpResponse::Text(200, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                             "<AddOnList url=\"" + server_.Url("/files/") +
                                             "\" purl=\"\"><AddOn name=\"" + kName +
                                             "\" version=\"" + version + "\" package=\"" +
                                             package +
                                             "\" img=\"img/preview.jpg\" /></AddOnList>\n"));
  }

  std::unique_ptr<platform::ChildProcess> Start(const char* operation,
                                                std::optional<int> kill_at_step = std::nullopt) {
    platform::SpawnRequest request;
    request.program = TAMWICK_SINGLE_ADDON_HELPER;
    request.arguments = {program_.string(),  temp_base_.string(),     game_exe_.string(),
                         server_.Url(kListPath), operation, kName};
    if (kill_at_step) request.arguments.push_back(std::to_string(*kill_at_step));
    request.null_standard_streams = true;
    return platform::StartProcess(request);
  }

  // Runs the helper to its end; its exit code.
  int RunToEnd(const char* operation) {
    auto child = Start(operation);
    EXPECT_TRUE(child && child->WaitForExit(kBound));
    const int status = child ? child->wait_status() : -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Runs the helper killed at its `step`-th placement step; false when the
  // helper ended by itself (there are fewer steps).
  bool RunKilledAtStep(const char* operation, int step) {
    auto child = Start(operation, step);
    EXPECT_TRUE(child && child->WaitForExit(kBound));
    return child && WIFSIGNALED(child->wait_status());
  }

  // Runs the helper and kills it at a random moment after it asked for the
  // package, within `window`; true when the kill cut it short.
  bool RunKilledAtRandom(const char* operation, std::chrono::microseconds window) {
    const size_t before = server_.Requests().size();
    auto child = Start(operation);
    EXPECT_TRUE(child);
    if (!child) return false;
    WaitForThePackage(before, *child);
    std::this_thread::sleep_for(std::chrono::microseconds(random_() % (window.count() + 1)));
    ::kill(child->pid(), SIGKILL);
    EXPECT_TRUE(child->WaitForExit(kBound));
    return WIFSIGNALED(child->wait_status());
  }

  // How long a whole run takes from the package request to its end: the
  // shortest of three, so that random kills mostly land inside a run.
  // `reset` puts the game back before each.
  std::chrono::microseconds TimeOfARun(const char* operation,
                                       const std::function<void()>& reset) {
    std::chrono::microseconds shortest = std::chrono::microseconds::max();
    for (int i = 0; i < 3; ++i) {
      reset();
      shortest = std::min(shortest, TimeOfOneRun(operation));
    }
    return shortest;
  }
  std::chrono::microseconds TimeOfOneRun(const char* operation) {
    const size_t before = server_.Requests().size();
    auto child = Start(operation);
    EXPECT_TRUE(child);
    if (!child) return {};
    std::chrono::steady_clock::time_point asked{};
    if (WaitForThePackage(before, *child)) asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(child->WaitForExit(kBound));
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - asked);
  }

  // Waits (bounded) until the helper asked for the package since request
  // number `before`; false when it ended first.
  bool WaitForThePackage(size_t before, platform::ChildProcess& child) {
    return server_.WaitForRequest(
        before,
        [&](const test_support::RecordedRequest& request) {
          return request.target == package_request_;
        },
        [&] { return child.WaitForExit(std::chrono::milliseconds(0)); }, kBound);
  }

  // The version one folder of the game holds wholly ("" when it is absent);
  // a failure when it is partial, mixed or unmarked.
  std::string VersionOf(const fs::path& folder, const std::vector<std::string>& versions) {
    if (!fs::exists(folder)) return "";
    SingleAddOnAttributes info;
    EXPECT_TRUE(CSingleAddOn::ReadInfoFile(folder / "tamwick.info", &info)) << folder;
    const std::string version = info[CefString("version")].ToString();
    EXPECT_EQ(info[CefString("name")].ToString(), kName) << folder;
    EXPECT_NE(std::find(versions.begin(), versions.end(), version), versions.end()) << folder;
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file() || entry.path().filename() == "tamwick.info") continue;
      found[entry.path().lexically_relative(folder).generic_string()] = ReadFile(entry.path());
    }
    EXPECT_TRUE(found == FolderFiles(version)) << folder << " is not wholly version " << version;
    return version;
  }

  // The next start: a new manager loads the list and scans the game. Checks
  // the game and the page's installed list; returns the version installed
  // ("" when none).
  std::string CheckAfterNextStart(const std::vector<std::string>& versions,
                                  const std::string& listed) {
    std::unique_ptr<CSingleAddOnManager, ReleaseManager> manager(
        new CSingleAddOnManager(base::WideFromPath(game_exe_), CefString(server_.Url(kListPath)),
                                nullptr));
    manager->AddRef();
    EXPECT_TRUE(manager->LoadAll());

    std::vector<std::string> found;
    for (const FolderOfTrio& folder : kFolders)
      found.push_back(VersionOf(Edition() / folder.in_game, versions));
    for (const std::string& version : found)
      EXPECT_EQ(version, found.front()) << "the folders hold different versions";
    for (const fs::path& parent : {Edition() / "Interface", Edition() / "Interface" / "AddOns"}) {
      for (const auto& entry : fs::directory_iterator(parent))
        EXPECT_NE(entry.path().filename().string().front(), '.') << "left behind: " << entry.path();
    }
    EXPECT_EQ(ReadFile(Edition() / "Interface" / "AddOns" / "MyOwn" / "MyOwn.toc"),
              "## Title: mine\n");

    // The page: the add-on is installed exactly when its folders are there,
    // and outdated exactly when they hold another version than the list's.
    CefString text;
    manager->GetInstalledListJson(&text);
    Json::Value list;
    EXPECT_TRUE(test_support::ParseJson(text.ToString(), &list)) << text.ToString();
    const std::string installed = found.front();
    if (installed.empty()) {
      EXPECT_TRUE(list.isNull()) << text.ToString();
    } else if (list.size() == 1u) {
      EXPECT_EQ(list[0]["name"].asString(), kName);
      EXPECT_EQ(list[0]["update"].asString(), installed == listed ? "false" : "true");
    } else {
      ADD_FAILURE() << "installed list: " << text.ToString();
    }
    return installed;
  }

  // Runs `operation` killed at every step of its placement, then at random
  // moments, then to its end, with `reset` putting the game back before
  // each run; checks the next start after each. The number of steps.
  int KillEverywhere(const char* operation, const std::function<void()>& reset,
                     const std::vector<std::string>& versions, const std::string& listed) {
    int steps = 0;
    for (int step = 1;; ++step) {
      SCOPED_TRACE(std::string(operation) + " killed at step " + std::to_string(step));
      reset();
      if (!RunKilledAtStep(operation, step)) break;
      ++steps;
      CheckAfterNextStart(versions, listed);
      if (HasFailure()) return steps;
    }

    const auto window = TimeOfARun(operation, reset);
    int killed = 0;
    for (int kill = 1; kill <= kRandomKills; ++kill) {
      SCOPED_TRACE(std::string(operation) + " killed at random, " + std::to_string(kill));
      reset();
      killed += RunKilledAtRandom(operation, window) ? 1 : 0;
      CheckAfterNextStart(versions, listed);
      if (HasFailure()) return steps;
    }
    // Runs were cut off before their end, not only after it.
    EXPECT_GE(killed, kRandomKills / 3);

    reset();
    EXPECT_EQ(RunToEnd(operation), 0);
    EXPECT_EQ(CheckAfterNextStart(versions, listed), listed);
    return steps;
  }

  // Installs version 1.0, then updates it to 2.0 killed anywhere.
  void UpdateKilledAnywhere() {
    Publish("1.0");
    ASSERT_EQ(RunToEnd("install"), 0);
    ASSERT_EQ(CheckAfterNextStart({"1.0"}, "1.0"), "1.0");
    const fs::path old_game = dir_.path() / "old-game";
    fs::copy(dir_.path() / "game", old_game, fs::copy_options::recursive);
    Publish("2.0");
    const int steps = KillEverywhere(
        "update",
        [&] {
          fs::remove_all(dir_.path() / "game");
          fs::copy(old_game, dir_.path() / "game", fs::copy_options::recursive);
        },
        {"1.0", "2.0"}, "2.0");
    // The plan; per folder staged, then the commit; per folder moved aside,
    // renamed in and the old copy removed; the end.
    EXPECT_EQ(steps, 15);
  }

  void RemoveTrio() {
    for (const FolderOfTrio& folder : kFolders) fs::remove_all(Edition() / folder.in_game);
  }

  test_support::ScopedTempDir dir_;
  const fs::path program_ = dir_.path() / "program";
  fs::path temp_base_ = dir_.path() / "tmp";
  const fs::path served_ = dir_.path() / "served";
  const fs::path game_exe_ = dir_.path() / "game" / "_classic_" / "WowClassic.exe";
  test_support::HttpTestServer server_;
  std::string package_request_;
  std::mt19937 random_{20261215};

 private:
  fs::path previous_program_folder_;
  fs::path previous_temp_base_;
};

TEST_F(SingleAddOnKillTest, AnInstallKilledAnywhereIsWholeOrAbsentAfterTheNextStart) {
  Publish("1.0");
  const int steps = KillEverywhere("install", [this] { RemoveTrio(); }, {"1.0"}, "1.0");
  // The plan; per folder staged, then the commit; per folder renamed in;
  // the end.
  EXPECT_EQ(steps, 9);
}

TEST_F(SingleAddOnKillTest, AnUpdateKilledAnywhereIsWhollyOldOrNewAfterTheNextStart) {
  UpdateKilledAnywhere();
}

// With the temporary data folder on another file system the new folders are
// staged by copying, so kills also land in the middle of a staged copy.
TEST_F(SingleAddOnKillTest, AnUpdateStagedFromAnotherFileSystemKilledAnywhere) {
  struct stat here {}, shm {};
  if (::stat(dir_.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev || !S_ISDIR(shm.st_mode))
    GTEST_SKIP() << "no second file system";
  char name[] = "/dev/shm/tamwick-single-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  struct RemoveOnExit {
    fs::path folder;
    ~RemoveOnExit() {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  } other{name};
  temp_base_ = other.folder;
  base::SetTempFolderBaseForTesting(temp_base_);
  UpdateKilledAnywhere();
}

}  // namespace
