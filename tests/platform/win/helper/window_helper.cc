// A program with one window of class "QZUIWindow" titled "Tamwick-WOW" that
// takes message 0x0C01 from other processes. Told through its environment,
// it reports that it is ready on an inherited pipe, writes every message
// from WM_USER up that reaches its window to the file given as argv[2], ends
// after 0x0C01, and ends too when the inherited hold pipe reaches its end.
// argv[1] is its program folder (for the log).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/base/paths.h"
#include "platform/win/cross_process.h"
#include "platform/win/ui_loop.h"
#include "platform/win/win_api.h"

namespace {

std::string g_output;

win::LRESULT Proc(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
  if (msg >= win::WM_USER) {
    std::ofstream out(g_output, std::ios::app);
    out << "got " << msg << " " << wp << " " << lp << "\n";
  }
  if (msg == 0x0C01) win::PostQuitMessage(0);
  return win::DefWindowProcW(hwnd, msg, wp, lp);
}

int FdFromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  return text ? std::atoi(text) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  base::SetProgramFolderForTesting(argv[1]);
  g_output = argv[2];
  if (!win::Initialize()) return 3;
  win::WNDCLASSEXW wc;
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = L"QZUIWindow";
  if (!win::RegisterClassExW(&wc)) return 4;
  win::HWND hwnd = win::CreateWindowExW(0, L"QZUIWindow", L"Tamwick-WOW", win::WS_POPUP, 0, 0,
                                        100, 100, nullptr, nullptr, nullptr, nullptr);
  if (!hwnd) return 5;
  win::AcceptFromOtherProcesses(L"QZUIWindow", {0x0C01});
  if (const int hold = FdFromEnvironment("TAMWICK_HELPER_HOLD_FD"); hold >= 0) {
    std::thread([hold] {
      char byte;
      while (::read(hold, &byte, 1) > 0) {
      }
      win::PostQuitMessage(1);
    }).detach();
  }
  if (const int ready = FdFromEnvironment("TAMWICK_HELPER_READY_FD"); ready >= 0) {
    if (::write(ready, "r", 1) != 1) return 6;
    ::close(ready);
  }
  win::MSG msg;
  while (win::GetMessageW(&msg, nullptr, 0, 0) > 0) win::DispatchMessageW(&msg);
  win::DestroyWindow(hwnd);
  win::Shutdown();
  return static_cast<int>(msg.wParam);
}
