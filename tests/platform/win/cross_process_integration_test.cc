// Windows of another process: found through their records, messaged over the
// owner's socket, refused unless declared and from the same user.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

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

// Sends one message record to `pid`'s window socket as the user `uid`, from
// a forked child; true when the child reached the socket. (The receiver may
// hang up before the record is sent: it refuses the peer at once.)
bool SendAsOtherUser(int pid, std::uint64_t serial, uid_t uid) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "tamwick-win-" + std::to_string(::geteuid()) + "-" + std::to_string(pid);
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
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

TEST(RuntimeFolderTest, RefusesLinksAndForeignFolders) {
  test_support::ScopedTempDir dir;
  ScopedEnvironmentVariable unset_runtime("XDG_RUNTIME_DIR", "");
  ::unsetenv("XDG_RUNTIME_DIR");
  base::SetTempFolderBaseForTesting(dir.path());
  const auto expected = dir.path() / ("tamwick-run-" + std::to_string(::geteuid()));
  EXPECT_EQ(base::RuntimeFolder(), expected);
  EXPECT_EQ(std::filesystem::status(expected).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  std::filesystem::remove(expected);
  std::filesystem::create_directory_symlink(dir.path(), expected);
  EXPECT_TRUE(base::RuntimeFolder().empty());
  std::filesystem::remove(expected);
  test_support::WriteFile(expected, "a file");
  EXPECT_TRUE(base::RuntimeFolder().empty());
  // A runtime folder from the environment must be a folder.
  ScopedEnvironmentVariable file_runtime("XDG_RUNTIME_DIR", expected.string());
  EXPECT_TRUE(base::RuntimeFolder().empty());
  base::SetTempFolderBaseForTesting({});
}

}  // namespace
}  // namespace win_test
