// The one UI loop: retrieval order, tasks from many threads, nested loops,
// timers on the manual clock, sends from workers and stale handles.
#include <atomic>
#include <future>
#include <thread>

#include "platform/win/core.h"
#include "window_fixture.h"
#include "tests/support/wait.h"

namespace win_test {
namespace {

using namespace std::chrono_literals;
using win::HWND;
using win::UINT;

constexpr UINT kAppA = win::WM_APP + 1;
constexpr UINT kAppB = win::WM_APP + 2;
constexpr UINT kAppSent = win::WM_APP + 3;

// Waits (bounded) until a worker's send sits in the UI queue.
bool WaitForQueuedSend() {
  // Measured on steady_clock, not on the fixture's manual clock, so the five-second limit runs in
  // real time while the worker reaches its SendMessageW. A false result lets the caller's ASSERT
  // fail instead of hanging.
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < give_up) {
    {
      // The worker appends to `sent` from another thread, so it is read under `mu`. The lock is
      // dropped before yielding so the worker can take it.
      std::lock_guard lock(win::internal::S().mu);
      if (!win::internal::S().sent.empty()) return true;
    }
    std::this_thread::yield();
  }
  return false;
}

// One of each kind of work is queued in an order unlike the expected one. The cross-thread send is
// dispatched first. Posted messages and the task follow in the order they were posted. Input,
// paint and timer come last.
TEST_F(WindowTest, RetrievalOrderIsSentPostedQuitInputPaintTimer) {
  HWND hwnd = Create({100, 100, 300, 300});
  ASSERT_TRUE(hwnd);
  win::testing::RunPending();  // the first paint after showing
  // Drops the creation and first-paint messages so only what this test causes is recorded.
  ClearRecord();
  std::vector<std::string> order;
  handler_ = [&](HWND h, UINT m, win::WPARAM, win::LPARAM) -> std::optional<win::LRESULT> {
    switch (m) {
      case kAppA: order.push_back("posted A"); break;
      case kAppB: order.push_back("posted B"); break;
      case kAppSent: order.push_back("sent"); break;
      case win::WM_MOUSEMOVE: order.push_back("input"); break;
      case win::WM_PAINT: order.push_back("paint"); break;
      case win::WM_TIMER: order.push_back("timer"); break;
      default: break;
    }
    return std::nullopt;
  };
  ASSERT_EQ(win::SetTimer(hwnd, 7, 10, nullptr), 7u);
  // Advancing the manual clock by the full 10 ms interval makes the timer due without real
  // waiting.
  layer_.clock().Advance(10ms);
  win::InvalidateRect(hwnd, nullptr, win::FALSE);
  win::testing::MouseMove({150, 150});
  // WM_QUIT is requested before the posts, yet the loop below still dispatches both posted
  // messages and the task before GetMessageW returns 0.
  win::PostQuitMessage(3);
  win::PostMessageW(hwnd, kAppA, 0, 0);
  win::PostTask([&] { order.push_back("task"); });
  win::PostMessageW(hwnd, kAppB, 0, 0);
  // SendMessageW from a worker blocks that thread until the UI thread dispatches kAppSent.
  auto sender = std::async(std::launch::async, [&] { return win::SendMessageW(hwnd, kAppSent, 0, 0); });
  // Without this wait the send could still be on its way when pumping starts, and "sent" could
  // land anywhere in the order.
  ASSERT_TRUE(WaitForQueuedSend());

  win::MSG msg;
  while (win::GetMessageW(&msg, nullptr, 0, 0) > 0) win::DispatchMessageW(&msg);
  // GetMessageW returns 0 for WM_QUIT and leaves it in msg, so the code 3 given to PostQuitMessage
  // is readable here.
  EXPECT_EQ(msg.message, win::WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  ASSERT_EQ(sender.wait_for(test_support::Scaled(5s)), std::future_status::ready);
  // Delivers whatever is still pending after the loop stopped at WM_QUIT, before the order is
  // compared.
  win::testing::RunPending();
  EXPECT_EQ(order, (std::vector<std::string>{"sent", "posted A", "task", "posted B", "input",
                                             "paint", "timer"}));
}

// Tasks from different threads may interleave, but each thread's own indices must come out as 0,
// 1, 2 and so on.
TEST_F(WindowTest, TasksOfFourThreadsKeepEachThreadsOrder) {
  constexpr int kThreads = 4, kPerThread = 500;
  std::vector<std::pair<int, int>> seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen] {
      for (int i = 0; i < kPerThread; ++i) {
        win::PostTask([t, i, &seen] { seen.emplace_back(t, i); });
      }
    });
  }
  for (auto& th : threads) th.join();
  // All 2000 tasks are queued once the threads are joined, and RunUntil pumps until every one has
  // appended its pair.
  ASSERT_TRUE(win::testing::RunUntil([&] { return seen.size() == kThreads * kPerThread; }));
  // next[t] is the index thread t must show next. A skipped or swapped task makes i differ, for
  // example (2, 5) seen while next[2] is 4.
  std::vector<int> next(kThreads, 0);
  for (const auto& [t, i] : seen) {
    EXPECT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
  }
}

// The outer task runs a nested loop. The inner task's QuitMessageLoop ends only that nested loop,
// so the outer task resumes and posts the task that ends the outer loop.
TEST_F(WindowTest, QuitMessageLoopEndsOnlyTheInnermostLoop) {
  std::vector<std::string> steps;
  win::PostTask([&] {
    steps.push_back("outer");
    win::PostTask([&] {
      steps.push_back("inner quits");
      win::QuitMessageLoop();
    });
    win::RunMessageLoop();
    steps.push_back("inner ended");
    win::PostTask([&] {
      steps.push_back("outer quits");
      win::QuitMessageLoop();
    });
  });
  ASSERT_TRUE(win::RunMessageLoop());
  EXPECT_EQ(steps, (std::vector<std::string>{"outer", "inner quits", "inner ended", "outer quits"}));
}

// One PostQuitMessage inside the nested loop ends both the nested loop and the outer loop. The
// quit is not left in the queue afterwards.
TEST_F(WindowTest, WMQuitEndsEveryLoopOnce) {
  std::vector<std::string> steps;
  win::PostTask([&] {
    win::PostTask([&] { win::PostQuitMessage(9); });
    win::RunMessageLoop();
    steps.push_back("inner ended");
  });
  win::RunMessageLoop();
  steps.push_back("outer ended");
  EXPECT_EQ(steps, (std::vector<std::string>{"inner ended", "outer ended"}));
  win::MSG msg;
  EXPECT_FALSE(win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE));  // consumed once
}

// The timer is due every 50 ms: none at 49 ms, one at 50 ms. After a further 500 ms, ten intervals
// late, only one more arrives.
TEST_F(WindowTest, TimerFiresOnItsIntervalAndCoalesces) {
  HWND hwnd = Create({0, 0, 10, 10}, win::WS_POPUP);
  ASSERT_EQ(win::SetTimer(hwnd, 1, 50, nullptr), 1u);
  auto timer_count = [&] { return RecordedIds(hwnd, {win::WM_TIMER}).size(); };
  layer_.clock().Advance(49ms);
  win::testing::RunPending();
  EXPECT_EQ(timer_count(), 0u);
  layer_.clock().Advance(1ms);
  win::testing::RunPending();
  EXPECT_EQ(timer_count(), 1u);
  layer_.clock().Advance(500ms);
  win::testing::RunPending();
  EXPECT_EQ(timer_count(), 2u);  // one pending WM_TIMER, however late

  // The same id replaces the timer; KillTimer ends it.
  ASSERT_EQ(win::SetTimer(hwnd, 1, 100, nullptr), 1u);
  // The new 100 ms interval counts from this SetTimer: 60 ms gives nothing, and the full 100 ms
  // gives the third tick.
  layer_.clock().Advance(60ms);
  win::testing::RunPending();
  EXPECT_EQ(timer_count(), 2u);
  layer_.clock().Advance(40ms);
  win::testing::RunPending();
  EXPECT_EQ(timer_count(), 3u);
  // KillTimer succeeds once for a live timer. After it, 1000 ms pass with no tick, and a second
  // KillTimer returns false.
  EXPECT_TRUE(win::KillTimer(hwnd, 1));
  layer_.clock().Advance(1000ms);
  win::testing::RunPending();
  EXPECT_EQ(timer_count(), 3u);
  EXPECT_FALSE(win::KillTimer(hwnd, 1));
}

// The 30 ms delayed task stays queued at 29 ms and runs once the clock reaches 30 ms.
TEST_F(WindowTest, DelayedTaskWaitsForTheClock) {
  bool ran = false;
  ASSERT_TRUE(win::PostDelayedTask([&] { ran = true; }, 30ms));
  layer_.clock().Advance(29ms);
  win::testing::RunPending();
  EXPECT_FALSE(ran);
  layer_.clock().Advance(1ms);
  EXPECT_TRUE(win::testing::RunUntil([&] { return ran; }));
}

// The first send is answered while the UI thread pumps: the handler doubles wParam, so 21 becomes
// 42. The second send is left queued and the window is destroyed before any pumping. The worker is
// released with 0, and the handler never sees that send.
TEST_F(WindowTest, WorkerSendGetsTheResultOrZeroWhenTheWindowDies) {
  HWND hwnd = Create({0, 0, 10, 10}, win::WS_POPUP);
  handler_ = [](HWND, UINT m, win::WPARAM wp, win::LPARAM) -> std::optional<win::LRESULT> {
    if (m == kAppA) return static_cast<win::LRESULT>(wp * 2);
    return std::nullopt;
  };
  auto answered = std::async(std::launch::async, [&] { return win::SendMessageW(hwnd, kAppA, 21, 0); });
  ASSERT_TRUE(win::testing::RunUntil(
      [&] { return answered.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(answered.get(), 42);

  auto orphaned = std::async(std::launch::async, [&] { return win::SendMessageW(hwnd, kAppA, 5, 0); });
  ASSERT_TRUE(WaitForQueuedSend());
  ASSERT_TRUE(win::DestroyWindow(hwnd));
  ASSERT_EQ(orphaned.wait_for(test_support::Scaled(5s)), std::future_status::ready);
  EXPECT_EQ(orphaned.get(), 0);
  EXPECT_TRUE(Recorded(hwnd, {kAppA}).size() == 1u);  // only the first one ran
}

// The test thread blocks in wait_for and dispatches nothing, so after 50 ms SendMessageTimeoutW
// returns 0 and leaves result at its preset 77. Pumping afterwards must not deliver the abandoned
// message.
TEST_F(WindowTest, SendMessageTimeoutGivesUpAndTheMessageIsNotDeliveredLater) {
  HWND hwnd = Create({0, 0, 10, 10}, win::WS_POPUP);
  handler_ = [](HWND, UINT m, win::WPARAM, win::LPARAM) -> std::optional<win::LRESULT> {
    if (m == kAppA) return 5;
    return std::nullopt;
  };
  // The UI thread does not pump meanwhile: the worker gives up.
  auto late = std::async(std::launch::async, [&] {
    win::ULONG_PTR result = 77;
    const win::LRESULT ok =
        win::SendMessageTimeoutW(hwnd, kAppA, 0, 0, win::SMTO_NORMAL, 50, &result);
    return std::make_pair(ok, result);
  });
  ASSERT_EQ(late.wait_for(test_support::Scaled(5s)), std::future_status::ready);
  EXPECT_EQ(late.get(), (std::pair<win::LRESULT, win::ULONG_PTR>{0, 77}));
  win::testing::RunPending();
  EXPECT_TRUE(Recorded(hwnd, {kAppA}).empty());

  // With 5000 ms and the test pumping, the call returns 1 and the handler's 5 is written to
  // result.
  auto answered = std::async(std::launch::async, [&] {
    win::ULONG_PTR result = 0;
    const win::LRESULT ok =
        win::SendMessageTimeoutW(hwnd, kAppA, 0, 0, win::SMTO_NORMAL, 5000, &result);
    return std::make_pair(ok, result);
  });
  ASSERT_TRUE(win::testing::RunUntil(
      [&] { return answered.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(answered.get(), (std::pair<win::LRESULT, win::ULONG_PTR>{1, 5}));
}

// The message posted to first is dropped with the window. Every later call on the stale handle
// fails or returns 0, while second stays valid.
TEST_F(WindowTest, DeadWindowsRefusePostsAndDropQueuedMessages) {
  HWND first = Create({0, 0, 10, 10}, win::WS_POPUP);
  ASSERT_TRUE(win::PostMessageW(first, kAppA, 0, 0));
  ASSERT_TRUE(win::DestroyWindow(first));
  HWND second = Create({0, 0, 10, 10}, win::WS_POPUP);
  ASSERT_NE(first, second);  // the slot may be reused, the handle is not
  win::testing::RunPending();
  EXPECT_TRUE(Recorded(nullptr, {kAppA}).empty());
  EXPECT_FALSE(win::PostMessageW(first, kAppA, 0, 0));
  EXPECT_FALSE(win::IsWindow(first));
  EXPECT_EQ(win::SendMessageW(first, kAppA, 0, 0), 0);
  EXPECT_FALSE(win::SetWindowTextW(first, L"x"));
  EXPECT_EQ(win::GetWindowLongPtrW(first, win::GWLP_USERDATA), 0);
  EXPECT_FALSE(win::DestroyWindow(first));
  EXPECT_TRUE(win::IsWindow(second));
}

// Calls that create, destroy, show, move or pump windows are refused on a worker, and GetMessageW
// returns -1. The .get() waits for the worker, so the checks below see that SW_HIDE had no effect.
TEST_F(WindowTest, WindowCallsFailOffTheUIThread) {
  HWND hwnd = Create({0, 0, 10, 10});
  std::async(std::launch::async, [&] {
    EXPECT_EQ(win::CreateWindowExW(0, kPlainClass, L"", win::WS_POPUP, 0, 0, 1, 1, nullptr,
                                   nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_FALSE(win::DestroyWindow(hwnd));
    EXPECT_FALSE(win::ShowWindow(hwnd, win::SW_HIDE));
    EXPECT_FALSE(win::SetWindowPos(hwnd, nullptr, 5, 5, 5, 5, 0));
    EXPECT_EQ(win::GetMessageW(nullptr, nullptr, 0, 0), -1);
    EXPECT_FALSE(win::IsUIThread());
    // Reading and posting are fine from anywhere.
    EXPECT_TRUE(win::IsWindow(hwnd));
    EXPECT_TRUE(win::PostMessageW(hwnd, kAppA, 0, 0));
  }).get();
  EXPECT_TRUE(win::IsWindowVisible(hwnd));
  EXPECT_TRUE(win::IsUIThread());
}

// Each key press with text yields one WM_CHAR per UTF-16 unit. "a" gives one. The character above
// U+FFFF gives the pair 0xD83D then 0xDE00. A key-up gives none.
TEST_F(WindowTest, TranslateMessagePostsTheKeysTextAsUtf16Units) {
  HWND hwnd = Create({0, 0, 100, 100});
  win::SetFocus(hwnd);
  win::testing::KeyDown('A', 0x1E, false, L"a");
  win::testing::KeyUp('A', 0x1E);
  win::testing::KeyDown('B', 0x30, false, L"\U0001F600");
  win::testing::RunPending();
  const auto chars = Recorded(hwnd, {win::WM_CHAR});
  ASSERT_EQ(chars.size(), 3u);
  EXPECT_EQ(chars[0].wparam, static_cast<win::WPARAM>(L'a'));
  EXPECT_EQ(chars[1].wparam, 0xD83Du);
  EXPECT_EQ(chars[2].wparam, 0xDE00u);
  EXPECT_EQ(RecordedIds(hwnd, {win::WM_KEYDOWN, win::WM_CHAR, win::WM_KEYUP}),
            (std::vector<UINT>{win::WM_KEYDOWN, win::WM_CHAR, win::WM_KEYUP, win::WM_KEYDOWN,
                               win::WM_CHAR, win::WM_CHAR}));
}

// Registered ids are at least 0xC000. Names differing only in case share one id, and a different
// name gets another.
TEST_F(WindowTest, RegisteredMessagesAreStablePerName) {
  const UINT a = win::RegisterWindowMessageW(L"TamwickTestMessage");
  EXPECT_GE(a, 0xC000u);
  EXPECT_EQ(win::RegisterWindowMessageW(L"tamwicktestmessage"), a);
  EXPECT_NE(win::RegisterWindowMessageW(L"TamwickOtherMessage"), a);
}

}  // namespace
}  // namespace win_test
