// The client program with the real browser (headless Chromium, null window
// back end) against the sample world: what happens when the browser is lost
// for good, and what a close leaves in the temporary folder. One client (and
// so one browser) at a time. Skips without the browser.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/process/spawn.h"
#include "tests/support/http_test_server.h"
#include "tests/support/sample_world.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kWindowUpLine[] = "the main window is up";

// The processes whose parent is `pid`.
std::vector<int> ChildrenOf(int pid) {
  std::vector<int> children;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = test_support::ReadFile(entry.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid &&
        state != 'Z')
      children.push_back(std::stoi(name));
  }
  return children;
}

class ClientChromiumProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "/usr/bin/chromium is missing";
    const auto folder =
        test_support::ServeSampleInstall(server_, temp_.path(), TAMWICK_PROGRAM_DIR,
                                         {{"window_backend", "null"}, {"browser_engine", "chromium"}});
    ASSERT_TRUE(folder);
    folder_ = *folder;
    tmp_ = temp_.path() / "tmp";
    runtime_ = temp_.path() / "runtime";
    fs::create_directories(tmp_);
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
  }
  void TearDown() override {
    for (auto& child : children_) {
      if (!child->WaitForExit(0ms)) ::kill(child->pid(), SIGKILL);
      child->WaitForExit(test_support::Scaled(test_support::kStartBound));
    }
  }

  platform::ChildProcess* Start() {
    platform::SpawnRequest request;
    request.program = folder_ / "Tamwick-WOW-Classic";
    request.working_folder = folder_;
    request.environment = {{"TMPDIR", tmp_.string()}, {"XDG_RUNTIME_DIR", runtime_.string()}};
    request.null_standard_streams = true;
    auto child = platform::StartProcess(request);
    if (!child) return nullptr;
    children_.push_back(std::move(child));
    return children_.back().get();
  }

  int CountLog(const std::string& text) {
    return test_support::CountInFile(folder_ / "debug.log", text);
  }
  // The browser the client started (its only child); 0 while there is none.
  static int BrowserOf(platform::ChildProcess* client) {
    const std::vector<int> children = ChildrenOf(client->pid());
    return children.size() == 1 ? children[0] : 0;
  }
  static int ExitCode(platform::ChildProcess* client, std::chrono::milliseconds bound) {
    if (!client->WaitForExit(test_support::Scaled(bound))) return -1;
    const int status = client->wait_status();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
  }
  // What is left in the client's temporary folder, but its data folder
  // (kept between starts by design).
  std::vector<std::string> LeftInTmp() {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp_)) {
      const std::string name = e.path().filename().string();
      if (!name.starts_with("TamwickClassic-")) left.push_back(name);
    }
    return left;
  }

  test_support::ScopedTempDir temp_;
  test_support::HttpTestServer server_;
  fs::path folder_, tmp_, runtime_;
  std::vector<std::unique_ptr<platform::ChildProcess>> children_;
};

// The browser is lost a fourth time within a minute and not started again:
// the client says so and ends, letting go of the instance, so that the next
// start runs. That one, ended by SIGTERM, closes as the user's exit would,
// and neither leaves anything in the temporary folder.
TEST_F(ClientChromiumProgramTest, ABrowserLostForGoodEndsTheClientAndNothingStaysBehind) {
  platform::ChildProcess* client = Start();
  ASSERT_TRUE(client);
  ASSERT_TRUE(test_support::WaitUntil([&] { return CountLog(kWindowUpLine) >= 1; },
                                      test_support::kStartBound))
      << test_support::ReadFile(folder_ / "debug.log");
  for (int loss = 1; loss <= 4; ++loss) {
    SCOPED_TRACE("loss " + std::to_string(loss));
    int browser = 0;
    ASSERT_TRUE(test_support::WaitUntil([&] { return (browser = BrowserOf(client)) != 0; },
                                        test_support::kStartBound));
    ::kill(-browser, SIGKILL);
    ::kill(browser, SIGKILL);
    if (loss < 4) {
      // Started again: another browser.
      ASSERT_TRUE(test_support::WaitUntil(
          [&] {
            const int now = BrowserOf(client);
            return now != 0 && now != browser;
          },
          test_support::kStartBound))
          << test_support::ReadFile(folder_ / "debug.log");
    }
  }
  EXPECT_EQ(ExitCode(client, test_support::kStartBound), 4)
      << test_support::ReadFile(folder_ / "debug.log");
  EXPECT_EQ(CountLog("message box without a display: 提示: "), 1)
      << test_support::ReadFile(folder_ / "debug.log");

  platform::ChildProcess* next = Start();
  ASSERT_TRUE(next);
  ASSERT_TRUE(test_support::WaitUntil(
      [&] { return CountLog(kWindowUpLine) >= 2 || next->WaitForExit(0ms); },
      test_support::kStartBound));
  ASSERT_EQ(CountLog(kWindowUpLine), 2) << "the next start did not run: exit "
                                        << ExitCode(next, 0ms);
  ASSERT_TRUE(
      test_support::WaitUntil([&] { return BrowserOf(next) != 0; }, test_support::kStartBound));
  ::kill(next->pid(), SIGTERM);
  EXPECT_EQ(ExitCode(next, test_support::kStartBound), 0);
  // The browser's processes end after the client; its folder went before.
  EXPECT_TRUE(test_support::WaitUntil([&] { return LeftInTmp().empty(); }))
      << ::testing::PrintToString(LeftInTmp());
}

}  // namespace
