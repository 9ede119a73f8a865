/*
 * Starts a helper program through lumet::RunProgram and checks what the helper records. The tests
 * cover how parameters are split into arguments, which working folder the helper gets, how the
 * wait time and elevation flag behave, and which calls fail. The fixture passes the record path
 * and a ready pipe's descriptor to the child through environment variables. The helper writes its
 * argv and working folder to the record and then signals the pipe. A last test checks IsUserAdmin
 * against the effective user, and IsUacEnabled against a registry value kept in a temporary store
 * file.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "lumet/process_util.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "platform/registry/registry.h"
#include "tests/support/child_helper.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test_support::ScopedEnvironmentVariable;

// The helper's path comes from the build through TAMWICK_RECORD_HELPER.
constexpr char kHelper[] = TAMWICK_RECORD_HELPER;
const std::wstring kHelperW = base::UTF8ToWide(kHelper);

// Each test starts the helper with a fresh record file and ready pipe.
class RunProgramTest : public testing::Test {
 protected:
  fs::path record_path() const { return dir_.path() / "record"; }
  std::optional<test_support::HelperRecord> Record() {
    return test_support::ReadHelperRecord(record_path());
  }

  test_support::ScopedTempDir dir_;
  test_support::ReadyPipe ready_;
  // These two members come after dir_ and ready_ because their initialisers call record_path() and
  // ready_.child_fd(). Members are built in declaration order.
  ScopedEnvironmentVariable record_env_{"TAMWICK_HELPER_RECORD", record_path().string()};
  ScopedEnvironmentVariable ready_env_{"TAMWICK_HELPER_READY_FD",
                                       std::to_string(ready_.child_fd())};
};

TEST_F(RunProgramTest, ParametersAreSplitAsWindowsDoes) {
  struct Case {
    const wchar_t* parameters;
    std::vector<std::string> arguments;
  } cases[] = {
      {L"", {}},
      {L"_classic_", {"_classic_"}},
      {L"-silent -autorun", {"-silent", "-autorun"}},
      {L"\"C:\\Program Files\\Game\" x", {"C:\\Program Files\\Game", "x"}},
      {L"\"ends in\\\\\" next", {"ends in\\", "next"}},
      {L"say \\\"hi\\\"", {"say", "\"hi\""}},
      {L"a\\b \"\" $(id) ;|", {"a\\b", "", "$(id)", ";|"}},  // no shell sees these
  };
  for (const Case& c : cases) {
    // Removing the record first stops a previous case's record from passing for this one.
    fs::remove(record_path());
    ASSERT_TRUE(lumet::RunProgram(kHelperW, c.parameters, L"", 2000, false, true));
    ASSERT_TRUE(ready_.Wait(10s));
    const auto seen = Record();
    ASSERT_TRUE(seen);
    std::vector<std::string> expected{kHelper};
    expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(seen->argv, expected);
    // An empty folder argument leaves the child in the test's current folder.
    EXPECT_EQ(seen->working_folder, fs::current_path().string());
  }
}

TEST_F(RunProgramTest, WorkingFolder) {
  ASSERT_TRUE(lumet::RunProgram(kHelperW, L"", base::UTF8ToWide(dir_.path().string()), 2000,
                                false, false));
  ASSERT_TRUE(ready_.Wait(10s));
  ASSERT_TRUE(Record());
  EXPECT_EQ(Record()->working_folder, dir_.path().string());
  // A folder that does not exist makes RunProgram fail.
  EXPECT_FALSE(lumet::RunProgram(kHelperW, L"", base::UTF8ToWide((dir_.path() / "gone").string()),
                                 0, false, false));
}

TEST_F(RunProgramTest, WaitZeroReturnsWhileTheProgramRuns) {
  test_support::HoldPipe hold;
  ScopedEnvironmentVariable hold_env("TAMWICK_HELPER_HOLD_FD", std::to_string(hold.child_fd()));
  ASSERT_TRUE(lumet::RunProgram(kHelperW, L"", L"", 0, false, false));
  // Closing this process's copy of the child end leaves the helper as the only holder, so
  // WaitForEnd can see when it exits.
  ready_.CloseChildEnd();
  // The helper cannot end before the hold is released, which is only now.
  ASSERT_TRUE(ready_.Wait(10s));
  EXPECT_FALSE(ready_.WaitForEnd(0ms));
  hold.Release();
  EXPECT_TRUE(ready_.WaitForEnd(10s));
}

TEST_F(RunProgramTest, WaitReturnsOnceTheProgramEnded) {
  ASSERT_TRUE(lumet::RunProgram(kHelperW, L"", L"", 2000, false, false));
  ready_.CloseChildEnd();
  // With a 2000 ms wait, RunProgram returns only after the helper ended, so waits of zero already
  // succeed.
  ASSERT_TRUE(ready_.Wait(0ms));
  EXPECT_TRUE(ready_.WaitForEnd(0ms));
}

TEST_F(RunProgramTest, ElevationOnlyFailsWhenWaiting) {
  // With elevation and a nonzero wait, RunProgram fails without starting the helper, so no record
  // is written.
  EXPECT_FALSE(lumet::RunProgram(kHelperW, L"", L"", 2000, true, true));
  EXPECT_FALSE(lumet::RunProgram(kHelperW, L"", L"", 1, true, true));
  EXPECT_FALSE(Record());
  // The hand-over to the updater: wait 0 with elevation starts normally.
  EXPECT_TRUE(lumet::RunProgram(kHelperW, L"_classic_", L"", 0, true, true));
  ASSERT_TRUE(ready_.Wait(10s));
  ASSERT_TRUE(Record());
  EXPECT_EQ(Record()->argv, (std::vector<std::string>{kHelper, "_classic_"}));
}

TEST_F(RunProgramTest, MissingProgramFails) {
  EXPECT_FALSE(lumet::RunProgram(base::UTF8ToWide((dir_.path() / "missing").string()), L"", L"",
                                 2000, false, false));
  // An empty program name fails, and so does the one-argument form with a missing program.
  EXPECT_FALSE(lumet::RunProgram(L"", L"", L"", 0, false, false));
  EXPECT_FALSE(lumet::RunProgram(base::UTF8ToWide((dir_.path() / "missing").string())));
}

TEST_F(RunProgramTest, UpdaterFormStartsWithoutParameters) {
  // The one-argument form passes no parameters and keeps the current folder.
  ASSERT_TRUE(lumet::RunProgram(kHelperW));
  ASSERT_TRUE(ready_.Wait(10s));
  ASSERT_TRUE(Record());
  EXPECT_EQ(Record()->argv, std::vector<std::string>{kHelper});
  EXPECT_EQ(Record()->working_folder, fs::current_path().string());
}

TEST(ElevationTest, AdminIsRootAndUacFollowsTheRegistry) {
  // Admin means running with effective user id 0.
  EXPECT_EQ(lumet::IsUserAdmin(), ::geteuid() == 0);
  test_support::ScopedTempDir dir;
  // The registry store is pointed at a file in the temporary folder, so the test starts from a
  // store with no EnableLUA value.
  base::ScopedSettingOverride store(base::kRegistryFile, (dir.path() / "registry.reg").string());
  const wchar_t kKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
  EXPECT_FALSE(lumet::IsUacEnabled());  // no value
  // Only a DWORD EnableLUA of 1 counts as enabled. A DWORD of 0 and the string "1" do not.
  ASSERT_TRUE(platform::RegistryWriteDword(platform::RegistryRoot::kLocalMachine, kKey,
                                           L"EnableLUA", 1));
  EXPECT_TRUE(lumet::IsUacEnabled());
  ASSERT_TRUE(platform::RegistryWriteDword(platform::RegistryRoot::kLocalMachine, kKey,
                                           L"EnableLUA", 0));
  EXPECT_FALSE(lumet::IsUacEnabled());
  ASSERT_TRUE(platform::RegistryWriteString(platform::RegistryRoot::kLocalMachine, kKey,
                                            L"EnableLUA", L"1"));
  EXPECT_FALSE(lumet::IsUacEnabled());  // not a DWORD
}

}  // namespace
