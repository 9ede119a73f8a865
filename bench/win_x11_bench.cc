// The X11 back end's speed: presenting a 1210x732 frame (UpdateLayeredWindow,
// the put of its pixels, until the X server acknowledged it). Goal: median
// under 5 ms. Runs on $DISPLAY, or on an Xvfb of its own when none is set.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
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

namespace {

// An Xvfb for the run when there is no display (it names its display
// through -displayfd).
class Xvfb {
 public:
  Xvfb() {
    if (const char* d = getenv("DISPLAY"); d && *d) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    fcntl(fds[1], F_SETFD, 0);
    platform::SpawnRequest request;
    request.program = "Xvfb";
    request.search_path = true;
    request.arguments = {"-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                         "-nolisten", "tcp", "-noreset"};
    request.null_standard_streams = true;
    platform::SetInheritedByChildrenForTesting(fds[1], true);
    child_ = platform::StartProcess(request);
    platform::SetInheritedByChildrenForTesting(fds[1], false);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (child_ && poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
      number.push_back(c);
    }
    close(fds[0]);
    if (!number.empty()) setenv("DISPLAY", (":" + number).c_str(), 1);
  }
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
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

win::LRESULT Proc(win::HWND h, win::UINT m, win::WPARAM wp, win::LPARAM lp) {
  return win::DefWindowProcW(h, m, wp, lp);
}

void BM_PresentLayeredFrame(benchmark::State& state) {
  Xvfb xvfb;
  base::SetSettingForTesting("window_backend", "x11");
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
  win::ShowWindow(hwnd, win::SW_SHOWNA);
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    win::UpdateLayeredWindow(hwnd, nullptr, &dst, &size, dc, &src, 0, &blend, win::ULW_ALPHA);
    win::internal::X11Sync();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                           start)
                     .count());
  }
  state.counters["median_ms"] = Percentile(ms, 0.5);
  state.counters["p95_ms"] = Percentile(ms, 0.95);
  win::SelectObject(dc, old);
  win::DeleteObject(bitmap);
  win::DeleteDC(dc);
  win::Shutdown();
}
BENCHMARK(BM_PresentLayeredFrame)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
