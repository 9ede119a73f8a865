// A self-update cut short: the real updater installs a 21-file release and is
// killed right after one of its renames in the program folder, once for every
// such rename; then the real client program starts, which finishes or undoes
// the cut-short install before anything else (it meets a running client and
// ends at once). After each kill the folder holds wholly one version and no
// sibling temporary file. The next updater run finishes such an install too.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/single_instance.h"
#include "platform/base/path_util.h"
#include "platform/base/paths.h"
#include "platform/process/spawn.h"
#include "platform/win/testing.h"
#include "tests/support/client_release_generator.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ReadFile;
using test_support::WriteFile;

constexpr int kReleaseFiles = 21;

// Version `v` of the release's files: a few folders, one file new in v2.
std::vector<test_support::ClientReleaseFile> Release(int v) {
  std::vector<test_support::ClientReleaseFile> files;
  for (int i = 0; i < kReleaseFiles; ++i) {
    if (v == 1 && i == kReleaseFiles - 1) continue;
    const std::string folder = i % 3 == 0 ? "" : i % 3 == 1 ? "locales/" : "data/sub/";
    files.push_back({folder + "file" + std::to_string(i) + ".dat",
                     "version " + std::to_string(v) + " of file " + std::to_string(i) + "\n" +
                         std::string(1000 * (i + 1), static_cast<char>('a' + i))});
  }
  return files;
}

class UpdateRecoveryTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.started());
    folder_ = temp_.path() / "program";
    runtime_ = temp_.path() / "run";
    fs::create_directories(folder_);
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    fs::copy_file(fs::path(TAMWICK_PROGRAM_DIR) / "Tamwick-WOW-Classic",
                  folder_ / "Tamwick-WOW-Classic");
    fs::copy_file(TAMWICK_UPDATER_PROGRAM, folder_ / "TamwickUpdater-WOW");
    WriteFile(folder_ / "tamwick.conf",
              "updater_start_delay_ms=0\nwindow_backend=null\nbrowser_engine=scripted\n"
              "product_site=" + server_.BaseUrl() + "\nupdate_server=" + server_.BaseUrl() +
                  "\n");
    const fs::path published = temp_.path() / "server";
    ASSERT_TRUE(test_support::GenerateClientRelease(published, "2.0", Release(2)));
    server_.ServeFolder("/", published);
  }

  void InstallVersion1() {
    for (const auto& file : Release(2)) fs::remove(folder_ / file.name);
    for (const auto& file : Release(1)) WriteFile(folder_ / file.name, file.bytes);
  }

  // 1 or 2 when every file of the release is as that version has it; 0 for
  // a mix.
  int InstalledVersion() const {
    for (int v : {1, 2}) {
      std::map<std::string, std::string> expected;
      for (const auto& file : Release(v)) expected[file.name] = file.bytes;
      bool all = true;
      for (const auto& file : Release(2)) {
        const auto it = expected.find(file.name);
        const fs::path path = folder_ / file.name;
        const bool exists = fs::exists(path);
        if (it == expected.end() ? exists : (!exists || ReadFile(path) != it->second)) all = false;
      }
      if (all) return v;
    }
    return 0;
  }

  std::set<std::string> SiblingTemporaries() const {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
      if (base::IsSiblingTempName(entry.path().filename().string()))
        found.insert(entry.path().lexically_relative(folder_).string());
    }
    return found;
  }

  // Runs the updater, killed after its `kill_at`th rename outside the
  // staging folder; true when it was killed, false when it ran to its end.
  bool RunUpdaterKilledAt(int kill_at) {
    platform::SpawnRequest request;
    request.program = folder_ / "TamwickUpdater-WOW";
    // The retail client the updater starts at its end is not in the folder:
    // only this test starts a client.
    request.arguments = {"_retail_"};
    request.working_folder = temp_.path();
    request.null_standard_streams = true;
    request.environment = {{"XDG_RUNTIME_DIR", runtime_.string()},
                           {"LD_PRELOAD", TAMWICK_KILL_SHIM},
                           {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                           {"TAMWICK_KILL_AT_RENAME", std::to_string(kill_at)},
                           {"TAMWICK_KILL_SKIP", "/update_cache/"}};
    auto child = platform::StartProcess(request);
    EXPECT_TRUE(child);
    if (!child) return false;
    EXPECT_TRUE(child->WaitForExit(120s));
    const int status = child->wait_status();
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
      return true;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return false;
  }

  // Starts the client program, which meets the running client (this test)
  // and ends with 1 once it asked it to come to the front.
  void StartClientThatEndsAtOnce() {
    platform::SpawnRequest request;
    request.program = folder_ / "Tamwick-WOW-Classic";
    request.working_folder = temp_.path();
    request.null_standard_streams = true;
    // The running client (this test) is found in this process's runtime
    // folder.
    request.environment = {{"TMPDIR", (temp_.path() / "tmp").string()},
                           {"XDG_RUNTIME_DIR", base::RuntimeFolder().string()}};
    fs::create_directories(temp_.path() / "tmp");
    auto child = platform::StartProcess(request);
    ASSERT_TRUE(child);
    const bool ended = win::testing::RunUntil([&child] { return child->WaitForExit(0ms); }, 60s);
    if (!ended) {
      ::kill(child->pid(), SIGKILL);
      child->WaitForExit(10s);
    }
    ASSERT_TRUE(ended) << "the client did not end";
    ASSERT_TRUE(WIFEXITED(child->wait_status()));
    EXPECT_EQ(WEXITSTATUS(child->wait_status()), 1);
  }

  test_support::ScopedTempDir temp_;
  test_support::HttpTestServer server_;
  fs::path folder_, runtime_;
};

TEST_F(UpdateRecoveryTest, AKillAtAnyRenameLeavesWhollyOneVersionOnceTheClientStarts) {
  win::testing::ScopedWindowLayer layer;
  ASSERT_TRUE(layer.ok());
  client::SingleInstance holder;
  ASSERT_TRUE(holder.Bind()) << "another client of this user runs";
  std::atomic<int> brought_up{0};
  holder.SetBringUpHandlerForTesting([&brought_up] {
    ++brought_up;
    return true;
  });

  std::map<int, int> versions;  // kill point -> version after the client's start
  int kill_at = 1;
  for (; kill_at < 100; ++kill_at) {
    SCOPED_TRACE("killed after rename " + std::to_string(kill_at));
    InstallVersion1();
    const bool killed = RunUpdaterKilledAt(kill_at);
    if (HasFailure()) break;
    if (!killed) break;
    StartClientThatEndsAtOnce();
    versions[kill_at] = InstalledVersion();
    EXPECT_NE(versions[kill_at], 0) << "a mix of both versions";
    EXPECT_EQ(SiblingTemporaries(), std::set<std::string>{});
    if (HasFailure()) break;
  }
  ASSERT_FALSE(HasFailure());
  // Every rename of the install was a kill point once, and the run that was
  // not killed installed the release.
  EXPECT_GT(kill_at, kReleaseFiles);
  EXPECT_EQ(InstalledVersion(), 2);
  // Killed before the new files were all written, the install is undone;
  // killed once they were, it is finished.
  EXPECT_EQ(versions.begin()->second, 1);
  EXPECT_EQ(versions.rbegin()->second, 2);

  // The next updater finishes a cut-short install as well, before its own
  // work.
  InstallVersion1();
  ASSERT_TRUE(RunUpdaterKilledAt(kReleaseFiles / 2));
  EXPECT_FALSE(RunUpdaterKilledAt(1000));
  EXPECT_EQ(InstalledVersion(), 2);
  EXPECT_EQ(SiblingTemporaries(), std::set<std::string>{});
  win::testing::RunPending();
}

}  // namespace
