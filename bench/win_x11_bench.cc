// The X11 back end's speed: presenting a 1210x732 frame (UpdateLayeredWindow,
// the put of its pixels, until the X server acknowledged it). Goal: median
// under 5 ms. Runs on $DISPLAY, or on an Xvfb of its own when none is set.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/settings.h"
#include "platform/process/spawn.h"
#include "platform/win/ui_loop.h"
#include "platform/win/win_api.h"
#include "platform/win/x11_backend.h"
#include "tests/support/xvfb.h"

namespace {

// An Xvfb for the run when there is no display (it names its display
// through -displayfd).
class Xvfb {
 public:
  // When DISPLAY is set and non-empty, nothing is started and child_ stays null. Otherwise DISPLAY
  // is overwritten with the started server's display, or left unset if the start fails.
  Xvfb() {
    if (const char* d = getenv("DISPLAY"); d && *d) return;
    std::string display;
    child_ = test_support::StartXvfb(&display);
    if (child_) setenv("DISPLAY", display.c_str(), 1);
  }
  // Only a server started here is stopped: SIGTERM, up to 5 s to exit, then SIGKILL and another 5
  // s wait.
  ~Xvfb() {
    if (!child_) return;
    kill(child_->pid(), SIGTERM);
    if (!child_->WaitForExit(std::chrono::seconds(5))) {
      kill(child_->pid(), SIGKILL);
      child_->WaitForExit(std::chrono::seconds(5));
    }
  }

 private:
  std::unique_ptr<platform::ChildProcess> child_;
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // With 300 samples the median is element 149 (0.5*299 = 149.5, rounded down) and p95 is element
  // 284 (0.95*299 = 284.05).
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

win::LRESULT Proc(win::HWND h, win::UINT m, win::WPARAM wp, win::LPARAM lp) {
  return win::DefWindowProcW(h, m, wp, lp);
}

void BM_PresentLayeredFrame(benchmark::State& state) {
  // Constructed first, so DISPLAY is in place before the X11 back end initializes, and destroyed
  // last, after Shutdown.
  Xvfb xvfb;
  base::SetSettingForTesting("window_backend", "x11");
  // A failed Initialize skips the run before any window exists.
  if (!win::Initialize()) {
    state.SkipWithError("no X display");
    return;
  }
  win::WNDCLASSEXW wc;
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = L"BenchWindow";
  win::RegisterClassExW(&wc);
  constexpr int kWidth = 1210, kHeight = 732;
  win::HWND hwnd = win::CreateWindowExW(win::WS_EX_LAYERED, L"BenchWindow", L"", win::WS_POPUP,
                                        20, 20, kWidth, kHeight, nullptr, nullptr, nullptr,
                                        nullptr);
  win::BITMAPINFO info;
  info.bmiHeader.biWidth = kWidth;
  info.bmiHeader.biHeight = -kHeight;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  win::HDC dc = win::CreateCompatibleDC(nullptr);
  win::HBITMAP bitmap = win::CreateDIBSection(dc, &info, win::DIB_RGB_COLORS, &bits, nullptr, 0);
  win::HGDIOBJ old = win::SelectObject(dc, bitmap);
  std::memset(bits, 0x80, static_cast<std::size_t>(kWidth) * kHeight * 4);
  win::POINT dst{20, 20}, src{0, 0};
  win::SIZE size{kWidth, kHeight};
  win::BLENDFUNCTION blend{win::AC_SRC_OVER, 0, 255, win::AC_SRC_ALPHA};
  // Shown without activation before timing starts, so showing the window is in no sample.
  win::ShowWindow(hwnd, win::SW_SHOWNA);
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    win::UpdateLayeredWindow(hwnd, nullptr, &dst, &size, dc, &src, 0, &blend, win::ULW_ALPHA);
    // Each sample covers the put and the wait for the server's acknowledgement; without the sync,
    // only the queuing of requests would be timed.
    win::internal::X11Sync();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                           start)
                     .count());
  }
  // The percentiles come from the per-iteration samples in milliseconds.
  state.counters["median_ms"] = Percentile(ms, 0.5);
  state.counters["p95_ms"] = Percentile(ms, 0.95);
  win::SelectObject(dc, old);
  win::DeleteObject(bitmap);
  win::DeleteDC(dc);
  // Shutdown runs before xvfb's destructor stops the server.
  win::Shutdown();
}
BENCHMARK(BM_PresentLayeredFrame)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
