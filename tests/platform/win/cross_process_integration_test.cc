// Windows of another process: found through their records, messaged over the
// owner's socket, refused unless declared and from the same user.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/base/log.h"
#include "platform/base/paths.h"
#include "platform/process/spawn.h"
#include "platform/win/cross_process.h"
#include "tests/support/child_helper.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "window_fixture.h"

namespace win_test {
namespace {

using namespace std::chrono_literals;
using test_support::ScopedEnvironmentVariable;

constexpr char kHelper[] = TAMWICK_WINDOW_HELPER;
constexpr win::UINT kAccepted = 0x0C01;
constexpr win::UINT kNotAccepted = 0x0C02;

// The abstract address of `pid`'s window socket and its length.
socklen_t WindowSocketAddress(int pid, sockaddr_un* address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  const std::string name = "tamwick-win-" + std::to_string(::geteuid()) + "-" + std::to_string(pid);
  std::memcpy(address->sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// Sends one message record to `pid`'s window socket as the user `uid`, from
// a forked child; true when the child reached the socket. (The receiver may
// hang up before the record is sent: it refuses the peer at once.)
bool SendAsOtherUser(int pid, std::uint64_t serial, uid_t uid) {
  sockaddr_un address;
  const socklen_t length = WindowSocketAddress(pid, &address);
  struct {
    std::uint64_t serial;
    std::uint32_t message;
    std::uint32_t reserved;
    std::uint64_t wparam;
    std::int64_t lparam;
  } wire{serial, kAccepted, 0, 99, 99};
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (fd < 0) ::_exit(3);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) ::_exit(10 + errno);
    ::send(fd, &wire, sizeof(wire), MSG_NOSIGNAL);
    ::_exit(0);
  }
  int status = 0;
  const bool ok = child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                  WEXITSTATUS(status) == 0;
  if (!ok) ADD_FAILURE() << "sender status " << status << " errno " << errno;
  return ok;
}

TEST_F(WindowTest, AnotherProcessesWindowIsFoundAndTakesOnlyDeclaredMessages) {
  test_support::ScopedTempDir dir;
  std::filesystem::create_directories(dir.path() / "run");
  std::filesystem::permissions(dir.path() / "run", std::filesystem::perms::owner_all);
  ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", (dir.path() / "run").string());
  const auto output = dir.path() / "received.txt";

  test_support::HoldPipe hold;
  test_support::ReadyPipe ready;
  ScopedEnvironmentVariable hold_env("TAMWICK_HELPER_HOLD_FD", std::to_string(hold.child_fd()));
  ScopedEnvironmentVariable ready_env("TAMWICK_HELPER_READY_FD", std::to_string(ready.child_fd()));
  platform::SpawnRequest request;
  request.program = kHelper;
  request.arguments = {dir.path().string(), output.string()};
  auto child = platform::StartProcess(request);
  ASSERT_TRUE(child);
  ready.CloseChildEnd();
  ASSERT_TRUE(ready.Wait(10s));

  const win::HWND remote = win::FindWindowW(L"QZUIWindow", L"Tamwick-WOW");
  ASSERT_TRUE(remote);
  EXPECT_EQ(win::FindWindowW(L"qzuiwindow", nullptr), remote);
  EXPECT_EQ(win::FindWindowW(L"QZUIWindow", L"Other"), nullptr);
  EXPECT_TRUE(win::IsWindow(remote));
  wchar_t title[32];
  EXPECT_EQ(win::GetWindowTextW(remote, title, 32), 11);
  EXPECT_EQ(std::wstring(title), L"Tamwick-WOW");

  // A sender of another user is refused by the receiver.
  if (::geteuid() == 0) {
    const auto record_name = [&] {
      for (const auto& e : std::filesystem::directory_iterator(dir.path() / "run" / "tamwick-windows")) {
        const std::string n = e.path().filename().string();
        if (n.starts_with(std::to_string(child->pid()) + "-")) return n;
      }
      return std::string();
    }();
    ASSERT_FALSE(record_name.empty());
    const std::uint64_t serial = std::stoull(record_name.substr(record_name.find('-') + 1));
    EXPECT_TRUE(SendAsOtherUser(child->pid(), serial, 65534));
  }

  // Undeclared first, then the declared one, which ends the helper.
  EXPECT_TRUE(win::PostMessageW(remote, kNotAccepted, 1, 2));
  EXPECT_TRUE(win::PostMessageW(remote, kAccepted, 7, 8));
  ASSERT_TRUE(child->WaitForExit(test_support::Scaled(10s)));
  EXPECT_EQ(test_support::ReadFile(output), "got 3073 7 8\n");

  // Nothing after it exits.
  EXPECT_FALSE(win::IsWindow(remote));
  EXPECT_FALSE(win::PostMessageW(remote, kAccepted, 0, 0));
  EXPECT_EQ(win::FindWindowW(L"QZUIWindow", nullptr), nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "run" / "tamwick-windows"));
}

TEST_F(WindowTest, OwnTopLevelWindowsHaveRecordsWhileTheyLive) {
  test_support::ScopedTempDir dir;
  ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", dir.path().string());
  win::HWND hwnd = Create({0, 0, 10, 10});
  const auto folder = win::WindowRecordFolder();
  ASSERT_EQ(folder, dir.path() / "tamwick-windows");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with(std::to_string(::getpid()) + "-"));
  const std::string text = test_support::ReadFile(folder / names[0]);
  EXPECT_NE(text.find("class=TestWindow\n"), std::string::npos);
  win::SetWindowTextW(hwnd, L"line\nbreak");
  EXPECT_NE(test_support::ReadFile(folder / names[0]).find("title=line%0Abreak\n"),
            std::string::npos);
  win::DestroyWindow(hwnd);
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// Another user can connect to a window socket as often as it likes: the
// refusals cost a log line now and then, not one each.
TEST_F(WindowTest, AnotherUsersConnectionFloodLogsOnlyAFewRefusals) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  test_support::ScopedTempDir dir;
  ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", dir.path().string());
  base::SetLogFileForTesting(dir.path() / "debug.log");
  win::AcceptFromOtherProcesses(kPlainClass, {kAccepted});
  win::HWND hwnd = Create({0, 0, 10, 10});
  std::uint64_t serial = 0;
  for (const auto& e : std::filesystem::directory_iterator(win::WindowRecordFolder())) {
    const std::string n = e.path().filename().string();
    serial = std::stoull(n.substr(n.find('-') + 1));
  }
  ASSERT_NE(serial, 0u);

  constexpr int kConnections = 2000;
  sockaddr_un address;
  const socklen_t length = WindowSocketAddress(::getpid(), &address);
  const pid_t flooder = ::fork();
  ASSERT_GE(flooder, 0);
  if (flooder == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    for (int i = 0; i < kConnections; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
      if (fd < 0) ::_exit(3);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        // The backlog is full: let the listener catch up.
        ::usleep(1000);
        --i;
      }
      ::close(fd);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(flooder, &status, 0), flooder);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // A message of our own, after the flood, shows that the listener is past it.
  ASSERT_TRUE(SendAsOtherUser(::getpid(), serial, ::geteuid()));
  EXPECT_TRUE(win::testing::RunUntil([&] { return !RecordedIds(hwnd, {kAccepted}).empty(); }, 20s));
  base::SetLogFileForTesting({});

  const std::string log = test_support::ReadFile(dir.path() / "debug.log");
  int refusals = 0;
  for (size_t at = log.find("from another user refused"); at != std::string::npos;
       at = log.find("from another user refused", at + 1))
    ++refusals;
  EXPECT_GE(refusals, 1);
  EXPECT_LE(refusals, 5) << log.substr(0, 2000);
  win::DestroyWindow(hwnd);
}

// A temporary folder shared by every user (sticky, open to all) as the
// temporary folder base, no XDG_RUNTIME_DIR, and a cache folder of the test.
struct SharedTemporaryFolder {
  SharedTemporaryFolder() {
    ::unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::create_directories(shared);
    std::filesystem::permissions(shared,
                                 std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    base::SetTempFolderBaseForTesting(shared);
  }
  ~SharedTemporaryFolder() { base::SetTempFolderBaseForTesting(saved_base); }

  const std::filesystem::path saved_base = base::TempFolderBase();
  test_support::ScopedTempDir dir;
  ScopedEnvironmentVariable unset_runtime{"XDG_RUNTIME_DIR", ""};
  ScopedEnvironmentVariable cache{"XDG_CACHE_HOME", (dir.path() / "cache").string()};
  const std::filesystem::path shared = dir.path() / "tmp";
  // The name the runtime folder takes there.
  const std::filesystem::path fixed = shared / ("tamwick-run-" + std::to_string(::geteuid()));
};

// "tamwick-run-<uid>" in a shared temporary folder can be made by anyone
// first, or be a link or a file: such a plant is never used. The runtime
// folder then lies in this user's cache folder, which nobody else can plant,
// and the window records stay on.
TEST(RuntimeFolderTest, APlantedFolderIsNeverUsed) {
  namespace fs = std::filesystem;
  SharedTemporaryFolder tmp;
  test_support::ScopedTempDir& dir = tmp.dir;
  const fs::path& fixed = tmp.fixed;
  const fs::path fallback = dir.path() / "cache" / "tamwick-run";
  auto is_private = [](const fs::path& folder) {
    return (fs::status(folder).permissions() & fs::perms::all) == fs::perms::owner_all;
  };

  EXPECT_EQ(base::RuntimeFolder(), fixed);
  EXPECT_TRUE(is_private(fixed));
  fs::remove(fixed);

  struct Plant {
    const char* what;
    std::function<void()> make;
  };
  std::vector<Plant> plants = {
      {"a link to a folder", [&] { fs::create_directory_symlink(dir.path(), fixed); }},
      {"a file", [&] { test_support::WriteFile(fixed, "a file"); }},
  };
  if (::geteuid() == 0) {
    plants.push_back({"a folder of another user", [&] {
                        fs::create_directory(fixed);
                        fs::permissions(fixed, fs::perms::all);
                        ASSERT_EQ(::chown(fixed.c_str(), 65534, 65534), 0);
                      }});
  }
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    plant.make();
    EXPECT_EQ(base::RuntimeFolder(), fallback);
    EXPECT_TRUE(is_private(fallback));
    fs::remove(fixed);
  }

  // A runtime folder from the environment must be a private folder of ours.
  const fs::path open_folder = dir.path() / "open";
  fs::create_directories(open_folder);
  fs::permissions(open_folder, fs::perms::all);
  const fs::path file = dir.path() / "file";
  test_support::WriteFile(file, "a file");
  for (const fs::path& bad : {file, open_folder}) {
    ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", bad.string());
    EXPECT_EQ(base::RuntimeFolder(), fixed) << bad;
  }
  const fs::path good = dir.path() / "good";
  fs::create_directories(good);
  fs::permissions(good, fs::perms::owner_all);
  ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", good.string());
  EXPECT_EQ(base::RuntimeFolder(), good);
}

// Another user made the shared runtime folder first: a process of ours still
// finds the window of another one (as the updater finds the client's).
TEST_F(WindowTest, WindowsOfOtherProcessesAreFoundDespiteAPlantedRuntimeFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a folder of another user";
  namespace fs = std::filesystem;
  SharedTemporaryFolder tmp;
  test_support::ScopedTempDir& dir = tmp.dir;
  const fs::path& shared = tmp.shared;
  const fs::path& fixed = tmp.fixed;
  fs::create_directory(fixed);
  fs::permissions(fixed, fs::perms::all);
  ASSERT_EQ(::chown(fixed.c_str(), 65534, 65534), 0);

  test_support::HoldPipe hold;
  test_support::ReadyPipe ready;
  ScopedEnvironmentVariable hold_env("TAMWICK_HELPER_HOLD_FD", std::to_string(hold.child_fd()));
  ScopedEnvironmentVariable ready_env("TAMWICK_HELPER_READY_FD", std::to_string(ready.child_fd()));
  platform::SpawnRequest request;
  request.program = kHelper;
  request.arguments = {dir.path().string(), (dir.path() / "received.txt").string()};
  request.environment = {{"TMPDIR", shared.string()}};
  auto child = platform::StartProcess(request);
  ASSERT_TRUE(child);
  ready.CloseChildEnd();
  ASSERT_TRUE(ready.Wait(10s));
  EXPECT_TRUE(win::FindWindowW(L"QZUIWindow", L"Tamwick-WOW"));
  // Nothing of ours went into the planted folder.
  EXPECT_TRUE(fs::is_empty(fixed));
  hold.Release();
  EXPECT_TRUE(child->WaitForExit(test_support::Scaled(10s)));
}

}  // namespace
}  // namespace win_test
