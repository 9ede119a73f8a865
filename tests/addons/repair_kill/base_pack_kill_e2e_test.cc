// The repair killed at many moments (downloads, unpacking, replacing) in a
// process of its own: after every kill each game file is its old or its new
// version, never partial or missing, the user's own add-on is untouched, and
// the next run brings everything to the list.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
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

constexpr int kFiles = 24;
constexpr int kKills = 14;
constexpr auto kBound = std::chrono::seconds(30);

test_support::PackDescription KillPack(const std::string& version) {
  test_support::PackDescription description;
  description.version = version;
  test_support::PackAddOn addon;
  addon.name = "KillPack";
  addon.files.push_back({"KillPack.toc", std::string("## Title: KillPack\r\n") +
                                             test_support::kPackMarker + "\r\n"});
  for (int i = 1; i < kFiles; ++i) {
    // Sizes differ so that a cut copy can never pass for a whole one.
    addon.files.push_back({"Data\\file" + std::to_string(i) + ".lua",
                           std::string(512 * i, 'a' + i % 26) + " version " + version + "\n"});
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
};

TEST_F(BasePackKillTest, EveryKillLeavesOldOrNewFilesAndTheNextRunFinishes) {
  const auto v1 = test_support::GeneratePack(KillPack("1.0"), published_);
  ASSERT_TRUE(v1);
  auto first = StartRepair("1.0");
  ASSERT_TRUE(first && first->WaitForExit(kBound));
  ASSERT_EQ(ExitCode(*first), 0);
  WriteFile(AddOns() / "MyOwn" / "MyOwn.toc", "## Title: mine\n");

  const auto v2 = test_support::GeneratePack(KillPack("2.0"), published_);
  ASSERT_TRUE(v2);
  const auto old_files = Contents(*v1);
  const auto new_files = Contents(*v2);
  std::mt19937 random(20261214);
  int killed = 0;
  for (int kill = 1; kill <= kKills; ++kill) {
    SCOPED_TRACE(kill);
    // Every run starts from the old pack, so each kill lands in the middle
    // of a run of many files.
    if (kill % 2 == 1) {
      for (const auto& [local, content] : old_files)
        WriteFile(base::JoinWindowsPath(AddOns(), local), content);
    }
    const size_t before = server_.Requests().size();
    auto child = StartRepair("2.0");
    ASSERT_TRUE(child);
    // Kill once the child has asked for `kill` things (lists, then one
    // archive per file), a little later each time.
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (server_.Requests().size() < before + static_cast<size_t>(kill) &&
           !child->WaitForExit(std::chrono::milliseconds(0)) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    ::kill(child->pid(), SIGKILL);
    ASSERT_TRUE(child->WaitForExit(kBound));
    if (WIFSIGNALED(child->wait_status())) ++killed;

    for (const auto& [local, old_content] : old_files) {
      const fs::path file = base::JoinWindowsPath(AddOns(), local);
      ASSERT_TRUE(fs::is_regular_file(file)) << local;
      const std::string content = ReadFile(file);
      EXPECT_TRUE(content == old_content || content == new_files.at(local)) << local;
    }
    EXPECT_EQ(ReadFile(AddOns() / "MyOwn" / "MyOwn.toc"), "## Title: mine\n");
  }

  // Most runs were cut off in the middle, not after their end.
  EXPECT_GT(killed, kKills / 2);

  auto last = StartRepair("2.0");
  ASSERT_TRUE(last && last->WaitForExit(kBound));
  EXPECT_EQ(ExitCode(*last), 0);
  for (const auto& [local, content] : new_files)
    EXPECT_EQ(ReadFile(base::JoinWindowsPath(AddOns(), local)), content) << local;
  EXPECT_EQ(ReadFile(AddOns() / "MyOwn" / "MyOwn.toc"), "## Title: mine\n");
}

}  // namespace
