/*
 * Checks how a Windows program path becomes a Wine prefix and a runner command line. The prefix is
 * the folder above the last path component named exactly drive_c. The start goes through the
 * runner named by a setting, which the tests replace with a helper. That helper records its argv,
 * working folder, WINEPREFIX and standard streams into files named by environment variables. Each
 * run's record is removed before the next run, so a read sees only that run.
 */
#include <gtest/gtest.h>

#include "platform/base/settings.h"
#include "platform/process/windows_program.h"
#include "tests/support/child_helper.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kHelper[] = TAMWICK_RECORD_HELPER;

TEST(WindowsProgramTest, PrefixIsTheFolderHoldingDriveC) {
  EXPECT_EQ(platform::WinePrefixOf("/home/u/.wine/drive_c/Games/WoW/_classic_/Wow.exe"),
            "/home/u/.wine");
  // The last drive_c component decides the prefix, so a drive_c higher up stays part of it.
  EXPECT_EQ(platform::WinePrefixOf("/p/drive_c/q/drive_c/Wow.exe"), "/p/drive_c/q");
  // Only a component named exactly drive_c counts, so drive_c.bak does not. A path with no such
  // component, like the bare Wow.exe below, gives an empty prefix.
  EXPECT_EQ(platform::WinePrefixOf("/games/drive_c.bak/Wow.exe"), "");
  EXPECT_EQ(platform::WinePrefixOf("/drive_c/Wow.exe"), "/");
  EXPECT_EQ(platform::WinePrefixOf("Wow.exe"), "");
}

TEST(WindowsProgramTest, RunsThroughTheRunnerInsideThePrefix) {
  test_support::ScopedTempDir dir;
  const fs::path record = dir.path() / "record";
  test_support::ScopedEnvironmentVariable record_env("TAMWICK_HELPER_RECORD", record.string());
  test_support::ScopedEnvironmentVariable inherited("WINEPREFIX", "/inherited");
  // The helper stands in as the runner, so the record shows exactly what the runner was given.
  base::ScopedSettingOverride runner(base::kWindowsProgramRunner, kHelper);

  const fs::path game = dir.path() / "prefix" / "drive_c" / "World of Warcraft" / "Wow.exe";
  auto child = platform::StartWindowsProgram(game, L"-launcherlogin \"a b\\\\\"", dir.path());
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->WaitForExit(test_support::Scaled(10s)));
  auto seen = test_support::ReadHelperRecord(record);
  ASSERT_TRUE(seen);
  // The runner gets the program's path as its first argument, followed by the parameters split by
  // Windows rules.
  EXPECT_EQ(seen->argv,
            (std::vector<std::string>{kHelper, game.string(), "-launcherlogin", "a b\\"}));
  // WINEPREFIX comes from the game's path and replaces the inherited /inherited value.
  EXPECT_EQ(seen->wine_prefix, (dir.path() / "prefix").string());
  EXPECT_EQ(seen->working_folder, dir.path().string());

  // Removing the record means the next read can only see the next run's record.
  fs::remove(record);
  // Tool.exe has no drive_c above it, so the inherited WINEPREFIX passes through unchanged.
  auto outside = platform::StartWindowsProgram(dir.path() / "Tool.exe", L"", {});
  ASSERT_TRUE(outside);
  ASSERT_TRUE(outside->WaitForExit(test_support::Scaled(10s)));
  seen = test_support::ReadHelperRecord(record);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->wine_prefix, "/inherited");

  // A tool outside any prefix runs in the one it is given, on /dev/null.
  fs::remove(record);
  const fs::path streams = dir.path() / "streams";
  test_support::ScopedEnvironmentVariable streams_env("TAMWICK_HELPER_STREAMS", streams.string());
  platform::WindowsProgramOptions options;
  options.wine_prefix = dir.path() / "game-prefix";
  options.null_standard_streams = true;
  auto tool = platform::StartWindowsProgram(dir.path() / "Tool.exe", L"", {}, options);
  ASSERT_TRUE(tool);
  ASSERT_TRUE(tool->WaitForExit(test_support::Scaled(10s)));
  seen = test_support::ReadHelperRecord(record);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->wine_prefix, options.wine_prefix.string());
  const auto standard = test_support::ReadHelperStreams(streams);
  ASSERT_TRUE(standard);
  for (const std::string& target : standard->standard) EXPECT_EQ(target, "/dev/null");
  // The tool has only descriptors 0, 1 and 2 open, and the loop above showed all three point at
  // /dev/null.
  EXPECT_EQ(standard->open_fds, (std::vector<int>{0, 1, 2}));

  // A runner path that does not exist makes the start fail without a child.
  base::ScopedSettingOverride missing(base::kWindowsProgramRunner,
                                      (dir.path() / "no-runner").string());
  EXPECT_FALSE(platform::StartWindowsProgram(game, L"", {}));
}

}  // namespace
