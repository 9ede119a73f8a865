#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "addons/model_replace.h"
#include "foundation/file_util.h"
#include "foundation/local_info.h"
#include "platform/base/edition.h"
#include "platform/base/manual_reset_event.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "tests/support/child_helper.h"
#include "tests/support/http_test_server.h"
#include "tests/support/pack_generator.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, std::string>>;

constexpr char kHelper[] = TAMWICK_RECORD_HELPER;
constexpr char kLib32[] = "library 32 bytes";
constexpr char kLib64[] = "library 64 bytes";
constexpr char kExe32[] = "program 32 bytes";
constexpr char kExe64[] = "program 64 bytes";
constexpr char kClient[] = "the client itself";

Entries Good32() { return {{"ModelChg32.exe", kExe32}, {"ModelChg32.dll", kLib32}}; }
Entries Good64() { return {{"ModelChg64.exe", kExe64}, {"ModelChg64.dll", kLib64}}; }

// Every file below `folder` with its bytes (links as "->target"), but the
// log, which the program folder holds too.
std::map<std::string, std::string> Listing(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    if (name == "debug.log") continue;
    if (entry.is_symlink())
      files[name] = "->" + fs::read_symlink(entry.path()).string();
    else
      files[name] = entry.is_regular_file() ? test_support::ReadFile(entry.path()) : "<dir>";
  }
  return files;
}

class ModelReplaceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.started());
    previous_program_folder_ = base::ProgramFolder();
    program_ = dir_.path() / "program";
    fs::create_directories(program_ / "config_classic");
    test_support::WriteFile(program_ / "Tamwick-WOW-Classic", kClient);
    base::SetProgramFolderForTesting(program_);
    update_server_.emplace(base::kUpdateServer, server_.BaseUrl());
    Serve("ModelChg32.zip", Good32());
    Serve("ModelChg64.zip", Good64());
  }
  void TearDown() override {
    if (tools_) tools_->Release();
    base::SetProgramFolderForTesting(previous_program_folder_);
  }

  // The archive at "//m/<name>" on the server, as the tools' info values
  // name it.
  void Serve(const std::string& name, const Entries& entries,
             const std::set<std::string>& links = {}) {
    const fs::path zip = dir_.path() / ("zip-" + name);
    fs::remove(zip);
    ASSERT_TRUE(test_support::WriteZip(zip, entries, links));
    test_support::HttpResponse response;
    response.body = test_support::ReadFile(zip);
    server_.SetRoute("//m/" + name, response);
  }

  CModelReplace* Make(bool disabled = false) {
    if (tools_) tools_->Release();
    tools_ = new CModelReplace(&sink_, disabled, L"m/ModelChg32.zip",
                               base::UTF8ToWide(test_support::Md5Hex(kLib32)),
                               L"m/ModelChg64.zip",
                               base::UTF8ToWide(test_support::Md5Hex(kLib64)));
    tools_->AddRef();
    return tools_;
  }

  std::vector<std::string> States() const {
    std::vector<std::string> states;
    for (const auto& notice : sink_.NoticesNamed("ModelReplace_State")) {
      EXPECT_EQ(notice.type, "ModelReplace");
      EXPECT_EQ(notice.value_key, "state");
      states.push_back(notice.value.asString());
    }
    return states;
  }

  fs::path TempDataFolder() const {
    fs::path folder;
    EXPECT_TRUE(GetTempDataDir(&folder));
    return folder;
  }

  std::vector<std::string> StagingFolders() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(TempDataFolder())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("ModelReplace")) names.push_back(name);
    }
    return names;
  }

  test_support::ScopedTempDir dir_;
  test_support::HttpTestServer server_;
  test_support::RecordingSink sink_;
  fs::path program_;
  fs::path previous_program_folder_;
  std::optional<base::ScopedSettingOverride> update_server_;
  CModelReplace* tools_ = nullptr;
};

TEST_F(ModelReplaceTest, StateAtConstructionFollowsTheFlagThenTheInstalledTools) {
  struct Case {
    bool disabled;
    bool installed;
    const char* state;
  } cases[] = {
      {true, false, "ModelReplace_disabled"},
      {false, false, "ModelReplace_uninstall"},
      {true, true, "ModelReplace_disabled"},
      {false, true, "ModelReplace_install"},
  };
  for (const Case& c : cases) {
    if (c.installed && !Make()->IsInstalled()) {
      ASSERT_TRUE(tools_->Install());
    }
    sink_.Clear();
    Make(c.disabled);
    EXPECT_EQ(States(), std::vector<std::string>{c.state})
        << c.disabled << " " << c.installed;
  }
}

TEST_F(ModelReplaceTest, InstallFetchesChecksAndPlacesBothToolsOnce) {
  Make();
  ASSERT_TRUE(tools_->Install());
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "//m/ModelChg32.zip");
  EXPECT_EQ(requests[1].target, "//m/ModelChg64.zip");

  const std::pair<const char*, const char*> placed[] = {{"ModelChg32.exe", kExe32},
                                                        {"ModelChg32.dll", kLib32},
                                                        {"ModelChg64.exe", kExe64},
                                                        {"ModelChg64.dll", kLib64}};
  for (const auto& [name, bytes] : placed)
    EXPECT_EQ(test_support::ReadFile(program_ / name), bytes) << name;
  EXPECT_EQ(GetLocalInfoString(L"model_replace", L"ModelChg32.exe", L"").ToString(),
            test_support::Md5Hex(kExe32));
  EXPECT_EQ(GetLocalInfoString(L"model_replace", L"ModelChg64.exe", L"").ToString(),
            test_support::Md5Hex(kExe64));
  EXPECT_FALSE(fs::exists(program_ / "ModelChg32.zip"));
  EXPECT_FALSE(fs::exists(program_ / "ModelChg64.zip"));
  EXPECT_TRUE(StagingFolders().empty());
  EXPECT_EQ(States(), (std::vector<std::string>{"ModelReplace_uninstall", "ModelReplace_install"}));

  // Installed already: nothing fetched, nothing sent.
  ASSERT_TRUE(tools_->Install());
  EXPECT_EQ(server_.RequestCount(), 2u);
  EXPECT_EQ(States().size(), 2u);

  // A library that no longer matches makes both archives come again.
  test_support::WriteFile(program_ / "ModelChg64.dll", "changed");
  EXPECT_FALSE(tools_->IsInstalled());
  ASSERT_TRUE(tools_->Install());
  EXPECT_EQ(server_.RequestCount(), 4u);
  EXPECT_EQ(test_support::ReadFile(program_ / "ModelChg64.dll"), kLib64);

  // So does a replaced program, though its library still matches.
  test_support::WriteFile(program_ / "ModelChg32.exe", "someone else's program");
  EXPECT_FALSE(tools_->IsInstalled());
}

TEST_F(ModelReplaceTest, AFailedSecondDownloadKeepsTheFirstArchiveAndPlacesNothing) {
  server_.SetRoute("//m/ModelChg64.zip", test_support::HttpResponse::Text(404, "gone"));
  Make();
  EXPECT_FALSE(tools_->Install());
  EXPECT_TRUE(fs::exists(program_ / "ModelChg32.zip"));
  for (const char* name : {"ModelChg32.exe", "ModelChg32.dll", "ModelChg64.exe",
                           "ModelChg64.dll"})
    EXPECT_FALSE(fs::exists(program_ / name)) << name;
  EXPECT_EQ(States(),
            (std::vector<std::string>{"ModelReplace_uninstall", "ModelReplace_uninstall"}));
}

TEST_F(ModelReplaceTest, HostileArchivesPlaceNothing) {
  struct Case {
    const char* what;
    Entries entries;
    std::set<std::string> links;
  } cases[] = {
      {"an entry leaving the folder", {{"../evil", "x"}, Good32()[0], Good32()[1]}, {}},
      {"a link as the library",
       {Good32()[0], {"ModelChg32.dll", (program_ / "Tamwick-WOW-Classic").string()}},
       {"ModelChg32.dll"}},
      {"the files in a sub-folder",
       {{"tools/ModelChg32.exe", kExe32}, {"tools/ModelChg32.dll", kLib32}}, {}},
      {"a library with another MD5", {Good32()[0], {"ModelChg32.dll", "other bytes"}}, {}},
  };
  Make();
  const auto before = Listing(program_);
  for (const Case& c : cases) {
    Serve("ModelChg32.zip", c.entries, c.links);
    EXPECT_FALSE(tools_->Install()) << c.what;
    EXPECT_EQ(Listing(program_), before) << c.what;
    EXPECT_TRUE(StagingFolders().empty()) << c.what;
    EXPECT_FALSE(fs::exists(TempDataFolder() / "evil")) << c.what;
    EXPECT_FALSE(fs::exists(TempDataFolder().parent_path() / "evil")) << c.what;
  }
}

TEST_F(ModelReplaceTest, OnlyTheTwoExpectedFilesAreTakenFromAnArchive) {
  // Names as the archive spells them, and an entry that would replace the
  // client were the archive unpacked in the program folder.
  Serve("ModelChg32.zip", {{"Tamwick-WOW-Classic", "replaced client"},
                           {"modelchg32.EXE", kExe32},
                           {"MODELCHG32.dll", kLib32},
                           {"readme.txt", "hello"}});
  Make();
  ASSERT_TRUE(tools_->Install());
  auto listing = Listing(program_);
  EXPECT_EQ(listing["Tamwick-WOW-Classic"], kClient);
  listing.erase("config_classic");
  listing.erase("config_classic/LocalInfo.ini");
  std::set<std::string> names;
  for (const auto& [name, bytes] : listing) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"ModelChg32.dll", "ModelChg32.exe", "ModelChg64.dll",
                                          "ModelChg64.exe", "Tamwick-WOW-Classic"}));
  EXPECT_EQ(listing["ModelChg32.exe"], kExe32);
  EXPECT_TRUE(StagingFolders().empty());
}

class ModelReplaceLaunchTest : public ModelReplaceTest {
 protected:
  void SetUp() override {
    ModelReplaceTest::SetUp();
    runner_.emplace(base::kWindowsProgramRunner, kHelper);
    record_env_.emplace("TAMWICK_HELPER_RECORD", (dir_.path() / "record").string());
    streams_env_.emplace("TAMWICK_HELPER_STREAMS", (dir_.path() / "streams").string());
    ready_env_.emplace("TAMWICK_HELPER_READY_FD", std::to_string(ready_.child_fd()));
    sink_.SetGamePath(base::WideFromPath(
        dir_.path() / "prefix" / "drive_c" / "Games" / "WoW" / "_classic_" / "Wow.exe"));
  }

  test_support::ReadyPipe ready_;
  std::optional<base::ScopedSettingOverride> runner_;
  std::optional<test_support::ScopedEnvironmentVariable> record_env_;
  std::optional<test_support::ScopedEnvironmentVariable> streams_env_;
  std::optional<test_support::ScopedEnvironmentVariable> ready_env_;
};

TEST_F(ModelReplaceLaunchTest, StartsTheInstalledToolInTheGamesPrefixOnDevNull) {
  // A descriptor of ours that is not close-on-exec must not reach the tool.
  const int leaked = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(leaked, 0);
  Make();
  ASSERT_TRUE(tools_->Install());
  const int ready_fd = ready_.child_fd();
  ASSERT_TRUE(tools_->Launch(true));
  ready_.CloseChildEnd();
  ASSERT_TRUE(ready_.Wait(10s));
  ::close(leaked);

  const auto record = test_support::ReadHelperRecord(dir_.path() / "record");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->argv, (std::vector<std::string>{kHelper, (program_ / "ModelChg32.exe").string()}));
  EXPECT_EQ(record->wine_prefix, (dir_.path() / "prefix").string());
  EXPECT_EQ(record->working_folder, fs::current_path().string());
  const auto streams = test_support::ReadHelperStreams(dir_.path() / "streams");
  ASSERT_TRUE(streams);
  for (const std::string& target : streams->standard) EXPECT_EQ(target, "/dev/null");
  EXPECT_EQ(streams->open_fds, (std::vector<int>{0, 1, 2, ready_fd}));
  // Not waited for, yet reaped: the tool ends on its own.
  EXPECT_TRUE(ready_.WaitForEnd(10s));
}

TEST_F(ModelReplaceLaunchTest, NothingStartsWhenAFileIsMissingOrChanged) {
  Make();
  ASSERT_TRUE(tools_->Install());
  fs::remove(program_ / "ModelChg64.exe");
  EXPECT_FALSE(tools_->Launch(true));
  EXPECT_FALSE(tools_->Launch(false));

  ASSERT_TRUE(tools_->Install());
  test_support::WriteFile(program_ / "ModelChg64.exe", "changed after install");
  EXPECT_FALSE(tools_->Launch(false));
  test_support::WriteFile(program_ / "ModelChg32.dll", "changed library");
  EXPECT_FALSE(tools_->Launch(true));
  EXPECT_FALSE(fs::exists(dir_.path() / "record"));
}

TEST_F(ModelReplaceLaunchTest, ALaunchDuringAnInstallAnswersFalseAtOnce) {
  Make();
  ASSERT_TRUE(tools_->Install());
  // The 64-bit library no longer matches: the next install fetches again,
  // slowly, while the 32-bit tool would otherwise start.
  test_support::WriteFile(program_ / "ModelChg64.dll", "changed");
  base::ManualResetEvent downloading;
  test_support::HttpResponse slow;
  {
    const fs::path zip = dir_.path() / "slow.zip";
    ASSERT_TRUE(test_support::WriteZip(zip, Good32()));
    slow.body = test_support::ReadFile(zip);
  }
  slow.trickle_bytes = 16;
  slow.trickle_interval = 20ms;
  slow.on_body_sent = [&](size_t) { downloading.Set(); };
  server_.SetRoute("//m/ModelChg32.zip", slow);

  std::atomic<bool> installed{false};
  std::thread install([&] { installed = tools_->Install(); });
  ASSERT_TRUE(downloading.WaitFor(test_support::Scaled(10s)));
  EXPECT_FALSE(tools_->Launch(true));
  EXPECT_FALSE(fs::exists(dir_.path() / "record"));
  install.join();
  EXPECT_TRUE(installed);
  EXPECT_TRUE(tools_->Launch(true));
  EXPECT_TRUE(ready_.Wait(10s));
}

TEST_F(ModelReplaceTest, HoldsTheNamedBlockWhileItLives) {
  const fs::path block = "/dev/shm/tamwick-wow-classic";
  Make();
  struct stat st {};
  ASSERT_EQ(::stat(block.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4096);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  tools_->Release();
  tools_ = nullptr;
  EXPECT_FALSE(fs::exists(block));

  base::SetCurrentEdition(base::ClientEdition::kRetail);
  Make();
  EXPECT_TRUE(fs::exists("/dev/shm/tamwick-wow"));
  EXPECT_FALSE(fs::exists(block));
  tools_->Release();
  tools_ = nullptr;
  base::SetCurrentEdition(base::ClientEdition::kClassic);
  EXPECT_FALSE(fs::exists("/dev/shm/tamwick-wow"));
}

}  // namespace
