// The updater's run and entry: the loop ends when the window closes but the
// worker still finishes; a second updater exits at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process/spawn.h"
#include "updater/program_module.h"
#include "updater/run_updater.h"
#include "updater/skin/dialog_host.h"
#include "updater/skin/resource_module.h"
#include "tests/updater/update_worker_fixture.h"
#include "tests/support/wait.h"

namespace updater_test {
namespace {

using namespace std::chrono_literals;

TEST_F(UpdateWorkerTest, ClosingTheWindowEndsTheLoopButTheWorkerFinishesAndStartsTheClient) {
  Install("a.txt", "a v1");
  Publish("2.0", {{"a.txt", "a v2"}});
  // While the worker looks for the client window, the user closes the
  // progress window; the worker goes on once it is gone. (Gone is waited
  // for as such: the loop may end on the close before it would handle
  // anything posted after it.)
  std::atomic<bool> closed{false};
  app_.find_window = [&](const wchar_t*, const wchar_t*) -> win::HWND {
    const win::HWND window = app_.window();
    win::PostMessageW(window, win::WM_CLOSE, 0, 0);
    closed = test_support::WaitUntil([&] { return !win::IsWindow(window); }, 10s);
    return nullptr;
  };
  ResetResourceInstancesForTesting();
  CAppModule module(korvel::ProgramModule());
  EXPECT_EQ(korvel::RunUpdater(&app_, &module, win::SW_SHOWNORMAL), 0);
  ResetResourceInstancesForTesting();
  EXPECT_TRUE(closed);
  EXPECT_EQ(app_.window(), nullptr);
  EXPECT_EQ(starts_, 1);
  EXPECT_EQ(Installed("a.txt"), "a v2");
}

// The built updater in a program folder of its own.
class UpdaterProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.started());
    program_ = temp_.path() / "program";
    runtime_ = temp_.path() / "run";
    fs::create_directories(program_);
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    fs::copy_file(TAMWICK_UPDATER_PROGRAM, program_ / "TamwickUpdater-WOW");
    test_support::WriteFile(program_ / "tamwick.conf",
                            "updater_start_delay_ms=0\nwindow_backend=null\n"
                            "product_site=" + server_.BaseUrl() + "\n"
                            "update_server=" + server_.BaseUrl() + "\n");
  }

  // Runs the updater to its end; its exit code, or -1.
  int RunUpdaterProgram() {
    platform::SpawnRequest request;
    request.program = program_ / "TamwickUpdater-WOW";
    request.arguments = {"_classic_"};
    request.environment = {{"XDG_RUNTIME_DIR", runtime_.string()}};
    request.null_standard_streams = true;
    auto child = platform::StartProcess(request);
    if (!child || !child->WaitForExit(test_support::Scaled(60s))) return -1;
    const int status = child->wait_status();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  test_support::ScopedTempDir temp_;
  test_support::HttpTestServer server_;
  fs::path program_;
  fs::path runtime_;
};

TEST_F(UpdaterProgramTest, ASecondUpdaterExitsAtOnceWithoutDoingAnything) {
  // The lock is the program folder's: every updater of the folder shares it.
  const fs::path lock_file = program_ / ".tamwick-updater.lock";
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(RunUpdaterProgram(), 0);
  EXPECT_EQ(server_.RequestCount(), 0u);
  ::close(fd);

  // Without the first one it runs: the log is asked for (and missing).
  EXPECT_EQ(RunUpdaterProgram(), 0);
  EXPECT_EQ(server_.RequestCount(), 1u);
}

}  // namespace
}  // namespace updater_test
