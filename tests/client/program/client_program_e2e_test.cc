// The client programs as a user starts them, from a program folder laid out
// like run/ (scripted engine, null window back end) against the sample world
// on a loopback server: sub-process roles, a second start of either build,
// and a start that takes over from a client letting go.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/single_instance.h"
#include "platform/base/paths.h"
#include "platform/cef/cef_app.h"
#include "platform/process/spawn.h"
#include "platform/win/testing.h"
#include "tests/support/http_test_server.h"
#include "tests/support/sample_world.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Answer = client::SingleInstance::Answer;
using Clock = std::chrono::steady_clock;

constexpr char kWindowUpLine[] = "the main window is up";

class ClientProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto folder =
        test_support::ServeSampleInstall(server_, temp_.path(), TAMWICK_PROGRAM_DIR,
                                         {{"window_backend", "null"}, {"browser_engine", "scripted"}});
    ASSERT_TRUE(folder);
    folder_ = *folder;
    fs::create_directories(temp_.path() / "tmp");
  }

  void TearDown() override {
    for (auto& child : children_) {
      if (!child->WaitForExit(0ms)) ::kill(child->pid(), SIGKILL);
      child->WaitForExit(test_support::Scaled(10s));
    }
  }

  platform::ChildProcess* Start(const std::string& program,
                                std::vector<std::string> arguments = {}) {
    platform::SpawnRequest request;
    request.program = folder_ / program;
    request.arguments = std::move(arguments);
    request.working_folder = folder_;
    // The runtime folder this test's own instance channels use.
    request.environment = {{"TMPDIR", (temp_.path() / "tmp").string()},
                           {"XDG_RUNTIME_DIR", base::RuntimeFolder().string()}};
    request.null_standard_streams = true;
    auto child = platform::StartProcess(request);
    if (!child) return nullptr;
    children_.push_back(std::move(child));
    return children_.back().get();
  }

  // The exit code of `child` once it ended within `bound`; -1 otherwise.
  static int ExitCode(platform::ChildProcess* child, std::chrono::milliseconds bound = 20s) {
    if (!child || !child->WaitForExit(test_support::Scaled(bound))) return -1;
    const int status = child->wait_status();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // How many lines of the program folder's log hold `text`.
  int CountLog(const std::string& text) {
    return test_support::CountInFile(folder_ / "debug.log", text);
  }

  // Waits until the program folder's log holds `count` lines with `text`.
  bool WaitForLog(const std::string& text, int count = 1, std::chrono::milliseconds bound = 20s) {
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0) return false;
    ::inotify_add_watch(watch, folder_.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE);
    const auto deadline = Clock::now() + test_support::Scaled(bound);
    bool found = false;
    for (;;) {
      if (CountLog(text) >= count) {
        found = true;
        break;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      pollfd fd{watch, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) > 0) {
        char events[4096];
        while (::read(watch, events, sizeof(events)) > 0) {
        }
      }
    }
    ::close(watch);
    return found;
  }

  test_support::ScopedTempDir temp_;
  test_support::HttpTestServer server_;
  fs::path folder_;
  std::vector<std::unique_ptr<platform::ChildProcess>> children_;
};

// Started by the browser layer in one of its roles, the program runs that
// role and ends with its result, without looking for another instance.
TEST_F(ClientProgramTest, SubProcessRolesEndWithTheirResultWithoutTheInstanceName) {
  win::testing::ScopedWindowLayer layer;
  ASSERT_TRUE(layer.ok());
  client::SingleInstance holder;
  ASSERT_TRUE(holder.Bind()) << "another client of this user runs";
  std::atomic<int> requests{0};
  holder.SetBringUpHandlerForTesting([&requests] {
    ++requests;
    return true;
  });
  const std::string hash = std::string("--api-hash=") + cef_api_hash(0);
  struct Case {
    std::vector<std::string> arguments;
    int code;
  } cases[] = {
      {{"--type=qz-engine", hash, "--engine-path=/bin/true"}, 0},
      {{"--type=qz-engine", hash, "--engine-path=/bin/false"}, 1},
      {{"--type=renderer", hash}, 1},
      {{"--type=qz-engine", "--api-hash=0000", "--engine-path=/bin/false"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back());
    platform::ChildProcess* child = Start("Tamwick-WOW-Classic", c.arguments);
    ASSERT_TRUE(child);
    ASSERT_TRUE(win::testing::RunUntil([child] { return child->WaitForExit(0ms); }, 20s));
    EXPECT_EQ(ExitCode(child), c.code);
  }
  win::testing::RunPending();
  EXPECT_EQ(requests, 0);
}

TEST_F(ClientProgramTest, SecondStartOfEitherBuildEndsWithOneWhileTheFirstRuns) {
  platform::ChildProcess* first = Start("Tamwick-WOW-Classic");
  ASSERT_TRUE(first);
  ASSERT_TRUE(WaitForLog(kWindowUpLine)) << test_support::ReadFile(folder_ / "debug.log");
  for (const char* program : {"Tamwick-WOW-Classic", "Tamwick-WOW"}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(ExitCode(Start(program)), 1);
  }
  EXPECT_FALSE(first->WaitForExit(0ms));
  // Only the first made a main window.
  EXPECT_FALSE(WaitForLog(kWindowUpLine, 2, 0ms));
}

// The name's holder answers that it has no window (it is closing); the new
// start waits, takes the name once the holder lets go and keeps running.
TEST_F(ClientProgramTest, StartDuringACloseTakesOverAndKeepsRunning) {
  auto holder = std::make_unique<client::SingleInstance>();
  platform::ChildProcess* child = nullptr;
  {
    win::testing::ScopedWindowLayer layer;
    ASSERT_TRUE(layer.ok());
    ASSERT_TRUE(holder->Bind()) << "another client of this user runs";
    std::atomic<int> requests{0};
    holder->SetBringUpHandlerForTesting([&requests] {
      ++requests;
      return false;
    });
    child = Start("Tamwick-WOW-Classic");
    ASSERT_TRUE(child);
    ASSERT_TRUE(win::testing::RunUntil([&requests] { return requests > 0; }, 20s));
    EXPECT_FALSE(child->WaitForExit(0ms));
    holder.reset();
  }
  ASSERT_TRUE(WaitForLog(kWindowUpLine)) << test_support::ReadFile(folder_ / "debug.log");
  EXPECT_FALSE(child->WaitForExit(0ms));
  // It holds the name now: a second start is answered by its window.
  EXPECT_EQ(ExitCode(Start("Tamwick-WOW")), 1);
  EXPECT_FALSE(child->WaitForExit(0ms));
}

// The window records of process `pid` in the runtime folder the programs use.
std::vector<std::string> RecordsOf(int pid) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(base::RuntimeFolder() / "tamwick-windows", ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(std::to_string(pid) + "-")) names.push_back(name);
  }
  return names;
}

// SIGTERM, SIGINT and SIGHUP end the client through its normal close: it
// ends with 0 and leaves no window record behind.
TEST_F(ClientProgramTest, TermIntAndHupRunTheNormalClose) {
  int round = 0;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    platform::ChildProcess* client = Start("Tamwick-WOW-Classic");
    ASSERT_TRUE(client);
    ASSERT_TRUE(WaitForLog(kWindowUpLine, ++round))
        << test_support::ReadFile(folder_ / "debug.log");
    ASSERT_FALSE(RecordsOf(client->pid()).empty());
    ::kill(client->pid(), signal);
    const int code = ExitCode(client);
    EXPECT_EQ(code, 0) << "status " << client->wait_status();
    EXPECT_EQ(RecordsOf(client->pid()), std::vector<std::string>());
    if (code != 0) break;
  }
}

// Two starts at the same moment: one becomes the client, the other brings
// its window up once it has one and ends with 1, however the two interleave.
TEST_F(ClientProgramTest, TwoStartsAtOnceGiveOneClient) {
  constexpr int kRounds = 3;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    platform::ChildProcess* a = Start(round % 2 ? "Tamwick-WOW-Classic" : "Tamwick-WOW");
    platform::ChildProcess* b = Start("Tamwick-WOW-Classic");
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(WaitForLog(kWindowUpLine, round)) << test_support::ReadFile(folder_ / "debug.log");
    // One of them ends with 1; the other keeps running.
    test_support::WaitUntil([&] { return a->WaitForExit(0ms) || b->WaitForExit(0ms); });
    platform::ChildProcess* ended = a->WaitForExit(0ms) ? a : b;
    platform::ChildProcess* running = ended == a ? b : a;
    EXPECT_EQ(ExitCode(ended, 0ms), 1);
    EXPECT_FALSE(running->WaitForExit(0ms));
    EXPECT_EQ(CountLog(kWindowUpLine), round) << test_support::ReadFile(folder_ / "debug.log");
    ::kill(running->pid(), SIGKILL);
    ASSERT_TRUE(running->WaitForExit(test_support::Scaled(20s)));
  }
}

// Another user cannot keep the client from starting: whatever it binds or
// answers, the client's own instance lies where only this user reaches.
TEST_F(ClientProgramTest, AnotherUserCannotKeepTheClientFromStarting) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // The stranger takes the names a client of this user would have used on an
  // abstract socket and answers every request with "brought up".
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const std::string names[] = {
      "tamwick-{6DEC21F4-1661-4EA2-8B56-1BB1558040AE}-" + std::to_string(::getuid()),
      "tamwick-{6DEC21F4-1661-4EA2-8B56-1BB1558040AE}"};
  const pid_t stranger = ::fork();
  ASSERT_GE(stranger, 0);
  if (stranger == 0) {
    ::close(ready[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(2);
    std::vector<int> listeners;
    for (const std::string& name : names) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path + 1, name.data(), name.size());
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (fd < 0) ::_exit(3);
      // A name held already (by a client of another test run) blocks the
      // same way: the client must start all the same.
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        if (errno != EADDRINUSE) ::_exit(3);
        ::close(fd);
        continue;
      }
      if (::listen(fd, 16) != 0) ::_exit(3);
      listeners.push_back(fd);
    }
    if (::write(ready[1], "r", 1) != 1) ::_exit(4);
    for (;;) {
      pollfd fds[2];
      for (size_t i = 0; i < listeners.size(); ++i) fds[i] = {listeners[i], POLLIN, 0};
      if (::poll(fds, listeners.size(), -1) <= 0) continue;
      for (size_t i = 0; i < listeners.size(); ++i) {
        if (!fds[i].revents) continue;
        const int connection = ::accept(listeners[i], nullptr, nullptr);
        if (connection < 0) continue;
        char request[8];
        if (::recv(connection, request, sizeof(request), MSG_WAITALL) > 0)
          ::send(connection, "U", 1, MSG_NOSIGNAL);
        ::close(connection);
      }
    }
  }
  ::close(ready[1]);
  char byte = 0;
  const bool stranger_ready = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  auto end_stranger = [stranger] {
    ::kill(stranger, SIGKILL);
    ::waitpid(stranger, nullptr, 0);
  };
  if (!stranger_ready) {
    end_stranger();
    FAIL() << "the stranger did not take the names";
  }

  platform::ChildProcess* client = Start("Tamwick-WOW-Classic");
  ASSERT_TRUE(client);
  const bool up = WaitForLog(kWindowUpLine);
  const bool running = !client->WaitForExit(0ms);
  end_stranger();
  EXPECT_TRUE(up) << test_support::ReadFile(folder_ / "debug.log");
  EXPECT_TRUE(running) << "ended with " << ExitCode(client, 0ms);
}

}  // namespace
