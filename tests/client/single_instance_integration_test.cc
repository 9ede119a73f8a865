// The single-instance channel in one process: two channels on a name of this
// test, the first one's UI thread being the test's thread.
#include "client/single_instance.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>

#include "client/wow_main_window.h"
#include "platform/base/paths.h"
#include "platform/win/testing.h"
#include "platform/win/win_api.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using Answer = client::SingleInstance::Answer;
using Claim = client::SingleInstance::Claim;

std::string UniqueName() {
  static std::atomic<int> counter{0};
  return "tamwick-instance-test-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter++);
}

// A top-level window that handles the bring-up request as the main window
// does: it shows and activates itself and answers TRUE, unless it is closing.
std::atomic<bool> g_closing{false};
std::atomic<int> g_requests{0};

win::LRESULT MarkedProc(win::HWND hwnd, win::UINT msg, win::WPARAM wparam,
                                 win::LPARAM lparam) {
  if (msg == win::WM_COPYDATA) {
    ++g_requests;
    const auto* data = reinterpret_cast<const win::COPYDATASTRUCT*>(lparam);
    if (g_closing || !data || data->dwData != CWowMainWindow::kBringUpCode) return win::FALSE;
    win::ShowWindow(hwnd, win::SW_SHOW);
    win::SetForegroundWindow(hwnd);
    return win::TRUE;
  }
  return win::DefWindowProcW(hwnd, msg, wparam, lparam);
}

class SingleInstanceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(layer_.ok());
    g_closing = false;
    g_requests = 0;
    win::WNDCLASSEXW wc;
    wc.lpfnWndProc = MarkedProc;
    wc.lpszClassName = L"InstanceTestWindow";
    win::RegisterClassExW(&wc);
  }

  // A hidden window; `mark` is the handle its marker property names
  // (itself when null).
  win::HWND MakeWindow(bool marked, win::HWND mark = nullptr) {
    win::HWND hwnd = win::CreateWindowExW(0, L"InstanceTestWindow", L"", win::WS_POPUP, 0, 0, 100,
                                          100, nullptr, nullptr, nullptr, nullptr);
    if (hwnd && marked) win::SetPropW(hwnd, CWowMainWindow::kInstanceMarker, mark ? mark : hwnd);
    return hwnd;
  }

  // Runs `second`'s request on another thread while this thread is the
  // first instance's UI thread.
  Answer Signal(client::SingleInstance& second,
                std::chrono::milliseconds timeout = client::SingleInstance::kSignalTimeout) {
    auto answer = std::async(std::launch::async,
                             [&second, timeout] { return second.SignalRunningInstance(timeout); });
    EXPECT_TRUE(win::testing::RunUntil(
        [&] { return answer.wait_for(0ms) == std::future_status::ready; }, 10s));
    return answer.get();
  }

  win::testing::ScopedWindowLayer layer_;
  const std::string name_ = UniqueName();
};

TEST_F(SingleInstanceTest, BringsUpTheMarkedWindowHiddenInTheTray) {
  client::SingleInstance first(name_), second(name_);
  ASSERT_TRUE(first.Bind());
  EXPECT_TRUE(first.IsFirst());
  EXPECT_FALSE(second.Bind());
  // A window whose marker names another window is not the instance's.
  win::HWND decoy = MakeWindow(false);
  win::HWND other = MakeWindow(true, decoy);
  win::HWND main = MakeWindow(true);
  ASSERT_TRUE(main && other && decoy);
  ASSERT_FALSE(win::IsWindowVisible(main));

  EXPECT_EQ(Signal(second), Answer::kBroughtUp);
  EXPECT_EQ(g_requests, 1);
  EXPECT_TRUE(win::IsWindowVisible(main));
  EXPECT_EQ(win::GetForegroundWindow(), main);
  EXPECT_FALSE(win::IsWindowVisible(other));
  EXPECT_FALSE(second.IsFirst());
}

// With no main window yet, or while it closes, the first instance says so,
// and the later start takes the instance once the first lets go of it.
TEST_F(SingleInstanceTest, NoWindowAnswersAndTheSecondTakesOverAfterRelease) {
  for (bool with_closing_window : {false, true}) {
    SCOPED_TRACE(with_closing_window ? "closing window" : "no window yet");
    const std::string name = UniqueName();
    client::SingleInstance first(name), second(name);
    ASSERT_TRUE(first.Bind());
    win::HWND window = nullptr;
    if (with_closing_window) {
      g_closing = true;
      window = MakeWindow(true);
    }
    EXPECT_EQ(Signal(second), Answer::kNoWindow);
    EXPECT_EQ(g_requests, with_closing_window ? 1 : 0);

    auto claim = std::async(std::launch::async, [&second] { return second.ClaimInstance(10s); });
    // Still held: the later start keeps asking.
    EXPECT_FALSE(win::testing::RunUntil(
        [&] { return claim.wait_for(0ms) == std::future_status::ready; }, 600ms));
    if (with_closing_window) {
      EXPECT_GT(g_requests, 1);
    }
    first.Release();
    ASSERT_EQ(claim.wait_for(test_support::Scaled(5s)), std::future_status::ready);
    EXPECT_EQ(claim.get(), Claim::kFirst);
    EXPECT_TRUE(second.IsFirst());
    EXPECT_FALSE(first.IsFirst());
    if (window) win::DestroyWindow(window);
    g_closing = false;
    g_requests = 0;
  }
}

// A start that meets a client still starting asks again until that client's
// window is up, then brings it up, and never holds the instance itself.
TEST_F(SingleInstanceTest, AsksAgainUntilTheFirstHasAWindow) {
  client::SingleInstance first(name_), second(name_);
  ASSERT_TRUE(first.Bind());
  auto claim = std::async(std::launch::async, [&second] { return second.ClaimInstance(20s); });
  EXPECT_FALSE(win::testing::RunUntil(
      [&] { return claim.wait_for(0ms) == std::future_status::ready; }, 600ms));
  win::HWND main = MakeWindow(true);
  ASSERT_TRUE(win::testing::RunUntil(
      [&] { return claim.wait_for(0ms) == std::future_status::ready; }, 15s));
  EXPECT_EQ(claim.get(), Claim::kBroughtUpOther);
  EXPECT_TRUE(win::IsWindowVisible(main));
  EXPECT_FALSE(second.IsFirst());
  EXPECT_TRUE(first.IsFirst());
}

TEST_F(SingleInstanceTest, ClaimGivesUpWhileTheHolderNeverShowsAWindow) {
  client::SingleInstance first(name_), second(name_);
  ASSERT_TRUE(first.Bind());
  auto claim = std::async(std::launch::async, [&second] { return second.ClaimInstance(700ms); });
  ASSERT_TRUE(win::testing::RunUntil(
      [&] { return claim.wait_for(0ms) == std::future_status::ready; }, 15s));
  EXPECT_EQ(claim.get(), Claim::kGaveUp);
  EXPECT_TRUE(first.IsFirst());
  EXPECT_FALSE(second.IsFirst());
}

TEST_F(SingleInstanceTest, NobodyHoldingTheNameGivesNoAnswer) {
  client::SingleInstance second(name_);
  EXPECT_EQ(second.SignalRunningInstance(1s), Answer::kNoAnswer);
  EXPECT_EQ(second.ClaimInstance(1s), Claim::kFirst);
  EXPECT_TRUE(second.IsFirst());
}

// The first instance's UI thread does not run: the request gives up after
// its time-out, and the first instance still stops at once.
TEST_F(SingleInstanceTest, StalledListenerGivesNoAnswerAfterTheTimeOut) {
  client::SingleInstance first(name_), second(name_);
  ASSERT_TRUE(first.Bind());
  MakeWindow(true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(second.SignalRunningInstance(300ms), Answer::kNoAnswer);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  first.Release();
  EXPECT_FALSE(first.IsFirst());
  EXPECT_EQ(g_requests, 0);
}

// Connects to the instance socket of `name`, sends `request` and tells
// whether any answer byte came before the connection closed.
bool AnyAnswer(const std::string& name, const std::string& request) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (base::RuntimeFolder() / (name + ".sock")).string();
  std::memcpy(address.sun_path, path.data(), path.size());
  bool answered = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    char byte;
    answered = ::recv(fd, &byte, 1, 0) == 1;
  }
  ::close(fd);
  return answered;
}

std::string Request(std::uint32_t code, std::uint32_t length) {
  std::string bytes(8, '\0');
  std::memcpy(bytes.data(), &code, 4);
  std::memcpy(bytes.data() + 4, &length, 4);
  return bytes;
}

TEST_F(SingleInstanceTest, RefusesMalformedRequestsWithoutAskingTheWindow) {
  client::SingleInstance first(name_);
  ASSERT_TRUE(first.Bind());
  MakeWindow(true);
  for (const std::string& request : {Request(0x801, 0), Request(0x802, 4)}) {
    auto answer = std::async(std::launch::async, [&] { return AnyAnswer(name_, request); });
    ASSERT_TRUE(win::testing::RunUntil(
        [&] { return answer.wait_for(0ms) == std::future_status::ready; }, 10s));
    EXPECT_FALSE(answer.get());
  }
  EXPECT_EQ(g_requests, 0);
  // A well-formed one is still served.
  auto answer = std::async(std::launch::async, [&] { return AnyAnswer(name_, Request(0x802, 0)); });
  ASSERT_TRUE(win::testing::RunUntil(
      [&] { return answer.wait_for(0ms) == std::future_status::ready; }, 10s));
  EXPECT_TRUE(answer.get());
  EXPECT_EQ(g_requests, 1);
}

// Another user can neither ask the instance nor take it: the runtime folder
// is closed to them, so they cannot reach the socket or open the lock.
TEST_F(SingleInstanceTest, AnotherUserCanNeitherAskNorTakeTheInstance) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  client::SingleInstance first(name_);
  ASSERT_TRUE(first.Bind());
  MakeWindow(true);
  const std::string request = Request(0x802, 0);
  const std::filesystem::path lock = base::RuntimeFolder() / (name_ + ".lock");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    if (AnyAnswer(name_, request)) ::_exit(1);
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    ::_exit(fd >= 0 ? 2 : 0);
  }
  auto status = std::async(std::launch::async, [child] {
    int value = -1;
    ::waitpid(child, &value, 0);
    return value;
  });
  ASSERT_TRUE(win::testing::RunUntil(
      [&] { return status.wait_for(0ms) == std::future_status::ready; }, 15s));
  const int value = status.get();
  ASSERT_TRUE(WIFEXITED(value));
  EXPECT_EQ(WEXITSTATUS(value), 0) << "1: the other user's request got an answer; 2: it opened the lock";
  EXPECT_EQ(g_requests, 0);
}

}  // namespace
