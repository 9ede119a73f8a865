// Window layer speed: a message posted from another thread until its
// dispatch (goal: median under 50 us), and UpdateLayeredWindow of a
// 1210x732 frame on the null back end (goal: under 2 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/settings.h"
#include "platform/win/frames.h"
#include "platform/win/ui_loop.h"
#include "platform/win/win_api.h"

namespace {

using Clock = std::chrono::steady_clock;

// Steady-clock nanoseconds. The poster stamps each message with this value and Proc reads the
// clock again on dispatch, so both ends use one monotonic clock.
std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Latency samples in microseconds, appended only by Proc on the pumping thread; the loop watches
// its size to see that its message arrived.
std::vector<double> g_latencies_us;

// WM_APP carries its post time in lp, so the sample is now minus lp: a message posted at 1,000,000
// ns and dispatched at 1,030,000 ns gives 30 us.
win::LRESULT Proc(win::HWND h, win::UINT m, win::WPARAM wp, win::LPARAM lp) {
  if (m == win::WM_APP) {
    g_latencies_us.push_back(static_cast<double>(NowNs() - static_cast<std::int64_t>(lp)) / 1000.0);
    return 0;
  }
  return win::DefWindowProcW(h, m, wp, lp);
}

struct Layer {
  Layer() {
    base::SetSettingForTesting("window_backend", "null");
    win::Initialize();
    win::WNDCLASSEXW wc;
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = L"BenchWindow";
    win::RegisterClassExW(&wc);
  }
  ~Layer() { win::Shutdown(); }
};

// Sorts its own copy and takes index p*(n-1) rounded down: 20,000 samples at p=0.95 give
// 18,999.05, so element 18,999 is used. With no samples it returns 0.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

void BM_CrossThreadPostToDispatch(benchmark::State& state) {
  Layer layer;
  win::HWND hwnd = win::CreateWindowExW(0, L"BenchWindow", L"", win::WS_POPUP, 0, 0, 10, 10,
                                        nullptr, nullptr, nullptr, nullptr);
  g_latencies_us.clear();
  std::mutex mu;
  std::condition_variable cv;
  int requested = 0;
  bool stop = false;
  std::thread poster([&] {
    int posted = 0;
    for (;;) {
      std::unique_lock lock(mu);
      // Wakes when stop is set or the loop has asked for more messages than posted has sent, so
      // one message goes out per iteration.
      cv.wait(lock, [&] { return stop || requested > posted; });
      if (stop) return;
      ++posted;
      // mu is released before posting, so PostMessageW never runs while the loop may need mu.
      lock.unlock();
      win::PostMessageW(hwnd, win::WM_APP, 0, static_cast<win::LPARAM>(NowNs()));
    }
  });
  for (auto _ : state) {
    const std::size_t before = g_latencies_us.size();
    {
      std::lock_guard lock(mu);
      ++requested;
    }
    cv.notify_one();
    win::MSG msg;
    // Pumps until Proc has appended this iteration's sample; a GetMessageW result of zero or less
    // also ends the wait.
    while (g_latencies_us.size() == before && win::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      win::DispatchMessageW(&msg);
    }
  }
  {
    std::lock_guard lock(mu);
    // The poster is stopped and joined before Layer's destructor shuts the window layer down.
    stop = true;
  }
  cv.notify_one();
  poster.join();
  state.counters["median_us"] = Percentile(g_latencies_us, 0.5);
  state.counters["p95_us"] = Percentile(g_latencies_us, 0.95);
}
BENCHMARK(BM_CrossThreadPostToDispatch)->Iterations(20000)->UseRealTime();

void BM_UpdateLayeredWindow(benchmark::State& state) {
  Layer layer;
  constexpr int kWidth = 1210, kHeight = 732;
  win::HWND hwnd = win::CreateWindowExW(win::WS_EX_LAYERED, L"BenchWindow", L"", win::WS_POPUP,
                                        0, 0, kWidth, kHeight, nullptr, nullptr, nullptr, nullptr);
  win::BITMAPINFO info;
  info.bmiHeader.biWidth = kWidth;
  info.bmiHeader.biHeight = -kHeight;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  win::HDC dc = win::CreateCompatibleDC(nullptr);
  win::HBITMAP bitmap = win::CreateDIBSection(dc, &info, win::DIB_RGB_COLORS, &bits, nullptr, 0);
  win::HGDIOBJ old = win::SelectObject(dc, bitmap);
  // Fills all 1210*732*4 = 3,542,880 bytes with 0x80.
  std::memset(bits, 0x80, static_cast<std::size_t>(kWidth) * kHeight * 4);
  win::POINT dst{100, 100}, src{0, 0};
  win::SIZE size{kWidth, kHeight};
  // The source constant alpha comes from the benchmark argument, so the runs compare 255 with 200.
  win::BLENDFUNCTION blend{win::AC_SRC_OVER, 0, static_cast<win::BYTE>(state.range(0)),
                           win::AC_SRC_ALPHA};
  for (auto _ : state) {
    benchmark::DoNotOptimize(win::UpdateLayeredWindow(hwnd, nullptr, &dst, &size, dc, &src, 0,
                                                      &blend, win::ULW_ALPHA));
  }
  win::SelectObject(dc, old);
  win::DeleteObject(bitmap);
  win::DeleteDC(dc);
}
BENCHMARK(BM_UpdateLayeredWindow)->Arg(255)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
