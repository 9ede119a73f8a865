// The repair killed at many moments (downloads, unpacking, replacing), file
// by file and from the whole pack archive, in a process of its own: after
// every kill each game file is its old or its new version, never partial or
// missing, the user's own add-on is untouched, and the next run brings
// everything to the list.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "platform/base/path_util.h"
#include "platform/base/utf.h"
#include "platform/process/spawn.h"
#include "tests/addons/base_pack_test_fixture.h"
#include "tests/support/pack_generator.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::WriteFile;

constexpr auto kBound = std::chrono::seconds(60);

// One add-on of `files` files whose every file changes between versions.
test_support::PackDescription KillPack(const std::string& version, int files) {
  test_support::PackDescription description;
  description.version = version;
  test_support::PackAddOn addon;
  addon.name = "KillPack";
  addon.files.push_back({"KillPack.toc", std::string("## Title: KillPack\r\n") +
                                             test_support::kPackMarker + "\r\n"});
  for (int i = 1; i < files; ++i) {
    // Sizes differ so that a cut copy can never pass for a whole one.
    addon.files.push_back({"Data" + std::to_string(i % 3) + "\\file" + std::to_string(i) + ".lua",
                           std::string(512 + 16 * (i % 64), 'a' + i % 26) + " version " +
                               version + "\n"});
  }
  description.addons = {addon};
  return description;
}

class BasePackKillTest : public test_support::BasePackTest {
 protected:
  std::unique_ptr<platform::ChildProcess> StartRepair(const std::string& version) {
    platform::SpawnRequest request;
    request.program = TAMWICK_REPAIR_HELPER;
    request.arguments = {program_folder_.string(), temp_base_.string(), game_exe_.string(),
                         server_.BaseUrl(), version};
    request.null_standard_streams = true;
    return platform::StartProcess(request);
  }

  static int ExitCode(const platform::ChildProcess& child) {
    const int status = child.wait_status();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Local path -> content of every file of a generated pack.
  static std::map<std::string, std::string> Contents(const test_support::GeneratedPack& pack) {
    std::map<std::string, std::string> out;
    for (const auto& file : pack.files) out[file.local_path] = file.content;
    return out;
  }

  // Puts back every file that differs (rewriting all of them each time
  // would cost more than the runs it prepares).
  void WriteGame(const std::map<std::string, std::string>& files) {
    for (const auto& [local, content] : files) {
      const fs::path file = base::JoinWindowsPath(AddOns(), local);
      if (ReadFile(file) != content) WriteFile(file, content);
    }
  }

  // Updates a game of `files` files from version 1.0 to 2.0 `kills` times,
  // killing each run at the moment `wait_for_kill` picks (it gets the kill's
  // number, the server's request count at the start and the child); each
  // run starts from the old files when `from_old` says so. After every kill
  // each game file is its old or its new version, never partial or missing,
  // and the user's own add-on is untouched; at the end one run brings
  // everything to the list. Most runs must be cut off in the middle.
  void KillRepeatedly(int files, int kills, const std::function<bool(int)>& from_old,
                      const std::function<void(int, size_t, platform::ChildProcess&)>& wait_for_kill) {
    const auto v1 = test_support::GeneratePack(KillPack("1.0", files), published_);
    ASSERT_TRUE(v1);
    auto first = StartRepair("1.0");
    ASSERT_TRUE(first && first->WaitForExit(kBound));
    ASSERT_EQ(ExitCode(*first), 0);
    WriteFile(AddOns() / "MyOwn" / "MyOwn.toc", "## Title: mine\n");

    const auto v2 = test_support::GeneratePack(KillPack("2.0", files), published_);
    ASSERT_TRUE(v2);
    const auto old_files = Contents(*v1);
    const auto new_files = Contents(*v2);
    int killed = 0;
    for (int kill = 1; kill <= kills; ++kill) {
      SCOPED_TRACE(kill);
      if (from_old(kill)) WriteGame(old_files);
      const size_t before = server_.Requests().size();
      auto child = StartRepair("2.0");
      ASSERT_TRUE(child);
      wait_for_kill(kill, before, *child);
      // A child known to have ended is left alone: its process id may
      // already be another's.
      if (!child->WaitForExit(std::chrono::milliseconds(0))) ::kill(child->pid(), SIGKILL);
      ASSERT_TRUE(child->WaitForExit(kBound));
      if (WIFSIGNALED(child->wait_status())) ++killed;

      for (const auto& [local, old_content] : old_files) {
        const fs::path file = base::JoinWindowsPath(AddOns(), local);
        ASSERT_TRUE(fs::is_regular_file(file)) << local;
        const std::string content = ReadFile(file);
        ASSERT_TRUE(content == old_content || content == new_files.at(local)) << local;
      }
      EXPECT_EQ(ReadFile(AddOns() / "MyOwn" / "MyOwn.toc"), "## Title: mine\n");
    }
    EXPECT_GT(killed, kills / 2);

    auto last = StartRepair("2.0");
    ASSERT_TRUE(last && last->WaitForExit(kBound));
    EXPECT_EQ(ExitCode(*last), 0);
    for (const auto& [local, content] : new_files)
      EXPECT_EQ(ReadFile(base::JoinWindowsPath(AddOns(), local)), content) << local;
    EXPECT_EQ(ReadFile(AddOns() / "MyOwn" / "MyOwn.toc"), "## Title: mine\n");
  }
};

// File by file: each kill a little later than the last, counted in the
// child's requests (the lists, then one archive per file).
TEST_F(BasePackKillTest, KillsDuringTheRepairFileByFileLeaveOldOrNewFiles) {
  constexpr int kFiles = 24;
  constexpr int kKills = 80;
  std::mt19937 random(20261214);
  KillRepeatedly(
      kFiles, kKills, [](int kill) { return kill % 2 == 1; },
      [&](int kill, size_t before, platform::ChildProcess& child) {
        const size_t wanted = before + 1 + static_cast<size_t>(kill % (kFiles + 4));
        server_.WaitForRequest(
            wanted - 1, [](const test_support::RecordedRequest&) { return true; },
            [&] { return child.WaitForExit(std::chrono::milliseconds(0)); }, kBound);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
      });
}

// From the whole pack archive (more than a thousand files, all changed).
// Half the kills fall at random moments after the pack archive is asked for
// (while it is fetched and unpacked), within half the time an uncut run
// takes from there; the other half right after the first file went in
// place, while the files are moved into the game.
TEST_F(BasePackKillTest, KillsDuringTheRepairFromThePackArchiveLeaveOldOrNewFiles) {
  constexpr int kFiles = 1010;
  constexpr int kKills = 24;
  std::mt19937 random(20261215);
  std::chrono::microseconds tail{0};
  // The pack's files go in place in the order of their paths.
  const test_support::PackDescription v2 = KillPack("2.0", kFiles);
  const test_support::PackFile* first = &v2.addons[0].files[0];
  for (const auto& file : v2.addons[0].files) {
    if (file.path < first->path) first = &file;
  }
  const fs::path first_file = base::JoinWindowsPath(AddOns() / "KillPack", first->path);
  KillRepeatedly(
      kFiles, kKills, [](int) { return true; },
      [&](int kill, size_t before, platform::ChildProcess& child) {
        server_.WaitForRequest(
            before,
            [](const test_support::RecordedRequest& request) {
              return request.target.find("Interface.zip") != std::string::npos;
            },
            [&] { return child.WaitForExit(std::chrono::milliseconds(0)); }, kBound);
        const auto asked = std::chrono::steady_clock::now();
        if (kill == 1) {
          // The first run goes uncut (the next starts from the old files
          // again, as a run killed at its very end would leave them).
          ASSERT_TRUE(child.WaitForExit(kBound));
          tail = std::chrono::duration_cast<std::chrono::microseconds>(
              std::chrono::steady_clock::now() - asked);
          return;
        }
        std::chrono::steady_clock::time_point at;
        if (kill % 2 == 0) {
          at = asked + std::chrono::microseconds(random() % (tail.count() / 2 + 1));
        } else {
          // Looked at each millisecond (or as the child ends).
          const auto deadline = std::chrono::steady_clock::now() + kBound;
          while (ReadFile(first_file) != first->content &&
                 !child.WaitForExit(std::chrono::milliseconds(1)) &&
                 std::chrono::steady_clock::now() < deadline) {
          }
          at = std::chrono::steady_clock::now() +
               std::chrono::microseconds(random() % (tail.count() / 8 + 1));
        }
        while (std::chrono::steady_clock::now() < at &&
               !child.WaitForExit(std::chrono::milliseconds(1))) {
        }
      });
}

}  // namespace
