// The program folder of a running program whose file an install renames
// over: taken at start and kept, and found from the kernel's "(deleted)" name
// when first asked after the replacement; never the working folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/process/spawn.h"
#include "tests/support/child_helper.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ReadFile;

TEST(ProgramFolderTest, SurvivesTheProgramFileBeingReplacedWhileItRuns) {
  for (const bool asked_at_start : {true, false}) {
    SCOPED_TRACE(asked_at_start ? "asked at start" : "first asked after the replacement");
    test_support::ScopedTempDir temp;
    const fs::path program = temp.path() / "program";
    const fs::path elsewhere = temp.path() / "working";
    const fs::path out = temp.path() / "out";
    for (const fs::path& folder : {program, elsewhere, out}) fs::create_directories(folder);
    fs::copy_file(TAMWICK_PROGRAM_FOLDER_HELPER, program / "helper");
    const fs::path canonical_program = fs::canonical(program);

    test_support::HoldPipe hold;
    test_support::ReadyPipe ready;
    platform::SpawnRequest request;
    request.program = program / "helper";
    request.working_folder = elsewhere;
    request.null_standard_streams = true;
    request.environment = {{"TAMWICK_HELPER_OUT", out.string()},
                           {"TAMWICK_HELPER_HOLD_FD", std::to_string(hold.child_fd())},
                           {"TAMWICK_HELPER_READY_FD", std::to_string(ready.child_fd())}};
    if (asked_at_start) request.environment.emplace_back("TAMWICK_HELPER_EARLY", "1");
    auto child = platform::StartProcess(request);
    ready.CloseChildEnd();
    ASSERT_TRUE(child);
    ASSERT_TRUE(ready.Wait(20s));

    // What an install does: a new file renamed over the running program.
    fs::copy_file(TAMWICK_PROGRAM_FOLDER_HELPER, program / ".helper.new");
    fs::rename(program / ".helper.new", program / "helper");
    hold.Release();
    ASSERT_TRUE(child->WaitForExit(test_support::Scaled(20s)));
    ASSERT_TRUE(WIFEXITED(child->wait_status()));
    EXPECT_EQ(WEXITSTATUS(child->wait_status()), 0);
    const std::string expected =
        canonical_program.string() + "\n" + (canonical_program / "debug.log").string() + "\n";
    if (asked_at_start) {
      EXPECT_EQ(ReadFile(out / "early"), expected);
    }
    EXPECT_EQ(ReadFile(out / "late"), expected);
    EXPECT_FALSE(fs::exists(elsewhere / "debug.log"));
  }
}

}  // namespace
