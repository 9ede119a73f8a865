// Page-window painting: OnPaint of a 1210x732 frame (copied into the DIB,
// then composited into the layered window) on the null back end. Goal:
// median at most 2 ms per frame; the DIB is recreated only on a new size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "browser/osr_window.h"
#include "platform/base/settings.h"
#include "platform/win/ui_loop.h"
#include "platform/win/win_api.h"

namespace {

class NoBrowser : public OSRBrowserProvider {
 public:
  CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
  void CloseBrowser() override {}
};

void BM_OsrPaint(benchmark::State& state) {
  base::SetSettingForTesting("window_backend", "null");
  win::Initialize();
  constexpr int kWidth = 1210, kHeight = 732;
  NoBrowser provider;
  {
    CefRefPtr<OSRWindow> window = OSRWindow::Create(&provider);
    window->CreateWnd(nullptr, win::RECT{0, 0, kWidth, kHeight}, nullptr, OSRWindow::kClassName,
                      win::WS_POPUP | win::WS_VISIBLE, win::WS_EX_LAYERED);
    std::vector<std::uint32_t> frame(static_cast<std::size_t>(kWidth) * kHeight, 0x80402010u);
    window->OnPaint(nullptr, PET_VIEW, {}, frame.data(), kWidth, kHeight);
    const win::HBITMAP dib = window->renderer().buffer().bitmap();
    std::vector<double> ms;
    for (auto _ : state) {
      frame[ms.size() % frame.size()] ^= 0x01010101u;
      const auto start = std::chrono::steady_clock::now();
      window->OnPaint(nullptr, PET_VIEW, {}, frame.data(), kWidth, kHeight);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                             start)
                       .count());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
    state.counters["dib_recreated"] = window->renderer().buffer().bitmap() != dib ? 1 : 0;
    win::DestroyWindow(window->hwnd());
  }
  win::Shutdown();
}
BENCHMARK(BM_OsrPaint)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
