// A stand-in for the client programs in the self-update end-to-end tests,
// copied into a program folder under a client program's name. It opens the
// client's main window (class "QZUIWindow", title "Tamwick-WOW"), which takes
// 0x0C01 from other processes and closes on it, and records its start on the
// FIFO "client-starts.fifo" of its folder when a reader holds it:
//   "<program name> <pid> [arguments...]\n"
// In driver mode (TAMWICK_STAND_IN_DRIVER=1) it first runs the client's
// staging run, adds "staged=<status>" to its record, starts the updater and
// closes, as the client does. When its window closes it records
//   "<program name> <pid> closed\n".
// TAMWICK_HELPER_READY_FD names an inherited pipe
// it writes one byte to once its window exists. It ends on its own after
// kLifetime at the latest.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "client/update_manager.h"
#include "platform/base/edition.h"
#include "platform/base/paths.h"
#include "platform/base/program_files.h"
#include "platform/win/cross_process.h"
#include "platform/win/ui_loop.h"
#include "platform/win/win_api.h"

namespace {

constexpr unsigned kLifetimeMs = 60000;
constexpr win::UINT kCloseClientMessage = 0x0C01;

win::LRESULT Proc(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
  if (msg == kCloseClientMessage || msg == win::WM_TIMER) {
    win::DestroyWindow(hwnd);
    win::PostQuitMessage(0);
    return 0;
  }
  return win::DefWindowProcW(hwnd, msg, wp, lp);
}

// Takes an inherited descriptor named in the environment, and keeps the name
// from our own children.
int TakeFdFromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  const int fd = text ? std::atoi(text) : -1;
  ::unsetenv(name);
  return fd;
}

class StagingWaiter : public UpdateManagerDelegate {
 public:
  void OnUpdateFinished(int32_t status) override { finished_.set_value(status); }
  std::future<int32_t> result() { return finished_.get_future(); }

 private:
  std::promise<int32_t> finished_;
};

void Record(const std::string& line) {
  const std::filesystem::path fifo = base::ProgramFolder() / "client-starts.fifo";
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  const std::string text = line + "\n";
  if (::write(fd, text.data(), text.size()) < 0) {
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = std::filesystem::path(argv[0]).filename().string();
  base::SetCurrentEdition(name == base::kRetailClientProgram ? base::ClientEdition::kRetail
                                                             : base::ClientEdition::kClassic);
  const int ready = TakeFdFromEnvironment("TAMWICK_HELPER_READY_FD");
  const char* driver_text = std::getenv("TAMWICK_STAND_IN_DRIVER");
  const bool driver = driver_text && std::string(driver_text) == "1";
  ::unsetenv("TAMWICK_STAND_IN_DRIVER");
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) return 2;
  if (!win::Initialize()) return 3;
  win::WNDCLASSEXW wc;
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = L"QZUIWindow";
  if (!win::RegisterClassExW(&wc)) return 4;
  win::HWND hwnd = win::CreateWindowExW(0, L"QZUIWindow", L"Tamwick-WOW", win::WS_POPUP, 0, 0,
                                        100, 100, nullptr, nullptr, nullptr, nullptr);
  if (!hwnd) return 5;
  win::AcceptFromOtherProcesses(L"QZUIWindow", {kCloseClientMessage});
  win::SetTimer(hwnd, 1, kLifetimeMs, nullptr);

  std::string record = name + " " + std::to_string(::getpid());
  for (int i = 1; i < argc; ++i) record += std::string(" ") + argv[i];
  if (driver) {
    StagingWaiter waiter;
    std::future<int32_t> staged = waiter.result();
    UpdateManager manager(&waiter);
    const int32_t status = manager.Start() ? staged.get() : UPDATE_STATUS_ERR_UNKOWN;
    record += " staged=" + std::to_string(status);
    manager.StartUpdater();
    // The client closes once the updater runs.
    win::PostMessageW(hwnd, kCloseClientMessage, 0, 0);
  }
  Record(record);
  if (ready >= 0) {
    if (::write(ready, "r", 1) != 1) return 6;
    ::close(ready);
  }
  win::MSG msg;
  while (win::GetMessageW(&msg, nullptr, 0, 0) > 0) win::DispatchMessageW(&msg);
  win::Shutdown();
  Record(name + " " + std::to_string(::getpid()) + " closed");
  curl_global_cleanup();
  return 0;
}
