#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/process/process_list.h"
#include "platform/process/spawn.h"
#include "tests/support/child_helper.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test_support::ScopedEnvironmentVariable;

constexpr char kHelper[] = TAMWICK_RECORD_HELPER;

TEST(StartProcessTest, ArgumentsFolderAndReaping) {
  test_support::ScopedTempDir dir;
  const fs::path record = dir.path() / "record";
  ScopedEnvironmentVariable record_env("TAMWICK_HELPER_RECORD", record.string());
  test_support::HoldPipe hold;
  ScopedEnvironmentVariable hold_env("TAMWICK_HELPER_HOLD_FD", std::to_string(hold.child_fd()));

  platform::SpawnRequest request;
  request.program = kHelper;
  request.arguments = {"a b", "", "$HOME", "*"};  // no shell: nothing expands
  request.working_folder = dir.path();
  request.environment = {{"WINEPREFIX", "/prefix"}};
  auto child = platform::StartProcess(request);
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->WaitForExit(0ms));
  hold.Release();
  ASSERT_TRUE(child->WaitForExit(test_support::Scaled(10s)));
  EXPECT_TRUE(WIFEXITED(child->wait_status()));
  EXPECT_EQ(WEXITSTATUS(child->wait_status()), 0);
  // Reaped by its own pid: no zombie left in the process table.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(child->pid())));

  const auto seen = test_support::ReadHelperRecord(record);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->working_folder, dir.path().string());
  EXPECT_EQ(seen->wine_prefix, "/prefix");
  EXPECT_EQ(seen->argv, (std::vector<std::string>{kHelper, "a b", "", "$HOME", "*"}));
}

TEST(StartProcessTest, ChildGetsNoDescriptorOfOurs) {
  // As a socket of a transfer in flight is: open and not close-on-exec.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ScopedEnvironmentVariable closed_env("TAMWICK_HELPER_CLOSED_FD", std::to_string(fds[1]));
  test_support::HoldPipe hold;  // handed over on purpose: still inherited
  ScopedEnvironmentVariable hold_env("TAMWICK_HELPER_HOLD_FD", std::to_string(hold.child_fd()));

  platform::SpawnRequest request;
  request.program = kHelper;
  auto child = platform::StartProcess(request);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(child);
  // The helper holds on the pipe handed to it; had it lost that one, it
  // would have ended already.
  EXPECT_FALSE(child->WaitForExit(0ms));
  hold.Release();
  ASSERT_TRUE(child->WaitForExit(test_support::Scaled(10s)));
  ASSERT_TRUE(WIFEXITED(child->wait_status()));
  EXPECT_EQ(WEXITSTATUS(child->wait_status()), 0);
}

TEST(StartProcessTest, FailedStartsGiveNoChild) {
  test_support::ScopedTempDir dir;
  test_support::WriteFile(dir.path() / "not-a-program", "plain text\n");
  fs::permissions(dir.path() / "not-a-program", fs::perms::owner_all);

  platform::SpawnRequest missing;
  missing.program = dir.path() / "missing";
  EXPECT_FALSE(platform::StartProcess(missing));

  platform::SpawnRequest folder_as_program;  // exec refuses a folder
  folder_as_program.program = dir.path();
  EXPECT_FALSE(platform::StartProcess(folder_as_program));

  platform::SpawnRequest bad_format;  // executable bit, but no known format
  bad_format.program = dir.path() / "not-a-program";
  EXPECT_FALSE(platform::StartProcess(bad_format));

  platform::SpawnRequest missing_folder;
  missing_folder.program = kHelper;
  missing_folder.working_folder = dir.path() / "missing";
  EXPECT_FALSE(platform::StartProcess(missing_folder));

  platform::SpawnRequest searched;
  searched.program = "true";
  searched.search_path = true;
  auto child = platform::StartProcess(searched);
  ASSERT_TRUE(child);
  EXPECT_TRUE(child->WaitForExit(test_support::Scaled(10s)));
}

TEST(ProcessListTest, FindsAWindowsNamedProcessUntilItEnds) {
  test_support::HoldPipe hold;
  test_support::ReadyPipe ready;
  ScopedEnvironmentVariable hold_env("TAMWICK_HELPER_HOLD_FD", std::to_string(hold.child_fd()));
  ScopedEnvironmentVariable ready_env("TAMWICK_HELPER_READY_FD", std::to_string(ready.child_fd()));

  // As Wine shows a game: argv[0] is the program's Windows path. The name is
  // this test's own, so that other programs running on the machine (other
  // tests among them) cannot be taken for it.
  const std::string name = "Wow" + std::to_string(::getpid()) + ".exe";
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  platform::SpawnRequest request;
  request.program = "/bin/bash";
  request.arguments = {"-c",
                       "exec -a 'C:\\Games\\World of Warcraft\\_classic_\\" + name + "' \"$0\"",
                       kHelper};
  auto child = platform::StartProcess(request);
  ASSERT_TRUE(child);
  ready.CloseChildEnd();
  ASSERT_TRUE(ready.Wait(10s));

  EXPECT_TRUE(platform::IsProcessNameRunning(upper));
  const auto entries = platform::ListProcesses();
  const auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const auto& e) { return e.pid == child->pid(); });
  ASSERT_NE(it, entries.end());
  EXPECT_EQ(it->name, name);
  EXPECT_EQ(it->exe_name, "process_record_helper");

  hold.Release();
  ASSERT_TRUE(child->WaitForExit(test_support::Scaled(10s)));
  EXPECT_FALSE(platform::IsProcessNameRunning(name));
}

}  // namespace
