// Result code 4 starts the client again: the recording helper stands in for
// both client programs in a temporary program folder, and the argument
// after the program path picks which one starts.
#include <chrono>
#include <filesystem>

#include "platform/base/paths.h"
#include "platform/base/program_files.h"
#include "platform/win/testing.h"
#include "platform/win/win_api.h"
#include "tests/support/child_helper.h"
#include "tests/support/temp_dir.h"
#include "updater/client_start.h"
#include "updater/skin/ui_progress_bar.h"
#include "updater/update_status.h"
#include "updater_test_support.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Copies the recording helper under both client program names into a temporary folder and points
// the program folder there, so starting either client runs the helper, which writes its argv to
// the record file.
class ClientStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {base::kClassicClientProgram, base::kRetailClientProgram}) {
      fs::copy_file(TAMWICK_RECORD_HELPER, programs_.path() / name);
    }
    base::SetProgramFolderForTesting(programs_.path());
  }
  // Restores the default program folder and program arguments so later tests do not inherit this
  // fixture's values.
  void TearDown() override {
    base::SetProgramFolderForTesting({});
    korvel::SetProgramArguments({});
  }

  fs::path record_path() const { return records_.path() / "record"; }

  test_support::ScopedTempDir programs_;
  test_support::ScopedTempDir records_;
  // Declared after records_, so records_ is already constructed when record_path() is called in
  // this initializer.
  test_support::ScopedEnvironmentVariable record_env_{"TAMWICK_HELPER_RECORD",
                                                      record_path().string()};
};

// Only an exact lowercase "_classic_" right after the program path picks the classic client; an
// uppercase spelling, a missing argument or the word in a later position all pick the retail
// client.
TEST_F(ClientStartTest, CodeFourFillsTheBarShowsTheBoxThenStartsTheChosenClient) {
  struct Case {
    std::vector<std::wstring> arguments;
    const char* program;
  } cases[] = {
      {{L"TamwickUpdater-WOW", L"_classic_"}, base::kClassicClientProgram},
      {{L"TamwickUpdater-WOW", L"_retail_"}, base::kRetailClientProgram},
      {{L"TamwickUpdater-WOW", L"_CLASSIC_"}, base::kRetailClientProgram},
      {{L"TamwickUpdater-WOW"}, base::kRetailClientProgram},
      {{L"TamwickUpdater-WOW", L"x", L"_classic_"}, base::kRetailClientProgram},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    // Removing the previous case's record makes the existence check in the box answerer reflect
    // only this case.
    fs::remove(record_path());
    korvel::SetProgramArguments(c.arguments);
    win::testing::ScopedWindowLayer layer;
    ASSERT_TRUE(layer.ok());
    test_support::ReadyPipe ready;
    // The helper learns the pipe's descriptor from this variable and signals through it, which
    // Wait below relies on.
    test_support::ScopedEnvironmentVariable ready_env("TAMWICK_HELPER_READY_FD",
                                                      std::to_string(ready.child_fd()));
    updater_test::UpdaterWindow updater;
    ASSERT_TRUE(updater.Open());
    bool full_at_box = false, started_before_box = true;
    // Runs while the result box is up, capturing whether the bar is already full and whether a
    // client has already started at that moment.
    win::testing::SetMessageBoxAnswerer([&](const win::internal::MessageBoxRequest& request) {
      updater.boxes.push_back(request);
      full_at_box = updater.window().GetProgressBar()->GetValue() == 100;
      started_before_box = fs::exists(record_path());
      return std::optional<int>(win::IDOK);
    });
    const win::HWND hwnd = updater.hwnd();
    updater.PostStatus(korvel::kUpdateResult, 4);
    EXPECT_EQ(updater.RunLoopUntilQuit(), 0);
    EXPECT_FALSE(win::IsWindow(hwnd));
    ASSERT_EQ(updater.boxes.size(), 1u);
    EXPECT_EQ(updater.boxes[0].text, L"客户端已经是最新");
    EXPECT_TRUE(full_at_box);
    // The client must start only after the box has been answered.
    EXPECT_FALSE(started_before_box);
    ASSERT_TRUE(ready.Wait(10s));
    const auto record = test_support::ReadHelperRecord(record_path());
    ASSERT_TRUE(record);
    // Only the program path is passed: the updater forwards none of its own arguments to the
    // client.
    ASSERT_EQ(record->argv.size(), 1u);  // no parameters
    EXPECT_EQ(record->argv[0], (programs_.path() / c.program).string());
  }
}

}  // namespace
