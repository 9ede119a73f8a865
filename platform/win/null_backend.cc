// The null back end: no display. Windows exist only in the layer, frames
// stay in memory, waits are on a condition variable.
#include <condition_variable>
#include <iostream>

#include "platform/base/log.h"
#include "platform/base/utf.h"
#include "platform/win/backend.h"

namespace win::internal {
namespace {

// Every window operation succeeds and does nothing. Display facts are read from the shared
// NullDisplay under its mutex on each call.
class NullBackend : public Backend {
 public:
  bool CreateWindow(HWND, const RECT&, DWORD, DWORD) override { return true; }
  void DestroyWindow(HWND) override {}
  void ShowWindow(HWND, bool) override {}
  void HideWindow(HWND) override {}
  void MoveWindow(HWND, const RECT&) override {}
  void Restack(const std::vector<HWND>&) override {}
  void SetTitle(HWND, const std::wstring&) override {}
  void SetOwner(HWND, HWND) override {}
  void SetTopmost(HWND, bool) override {}
  void SetToolWindow(HWND, bool) override {}
  void Present(HWND, std::shared_ptr<const Frame>) override {}
  void SetCursor(HCURSOR cursor) override {
    NullDisplay& d = GetNullDisplay();
    std::lock_guard lock(d.mu);
    d.cursor = cursor;
  }
  void Activate(HWND) override {}
  // Caption moves never start with this back end.
  bool BeginCaptionMove(HWND, POINT) override { return false; }
  void SetCapture(HWND) override {}
  RECT Screen() override {
    NullDisplay& d = GetNullDisplay();
    std::lock_guard lock(d.mu);
    return d.screen;
  }
  RECT WorkArea() override {
    NullDisplay& d = GetNullDisplay();
    std::lock_guard lock(d.mu);
    return d.work_area;
  }
  // The cursor position is a constant point, unlike the cursor handle kept in NullDisplay.
  POINT CursorPos() override { return POINT{960, 540}; }
  bool Taskbar(RECT* rect, UINT* edge) override {
    NullDisplay& d = GetNullDisplay();
    std::lock_guard lock(d.mu);
    if (edge) *edge = d.taskbar_edge;
    if (rect) *rect = d.taskbar;
    return true;
  }
  bool Animation() override {
    NullDisplay& d = GetNullDisplay();
    std::lock_guard lock(d.mu);
    return d.animation;
  }
  bool ListsMinimizedWindows() override {
    NullDisplay& d = GetNullDisplay();
    std::lock_guard lock(d.mu);
    return d.lists_minimized;
  }

  // The answerer is copied out and called without holding d.mu. A value answers the box
  // synchronously. A nullopt parks the request and its callback in open_boxes, to be answered
  // later.
  void ShowMessageBox(const MessageBoxRequest& request, std::function<void(int)> done) override {
    NullDisplay& d = GetNullDisplay();
    std::function<std::optional<int>(const MessageBoxRequest&)> answerer;
    {
      std::lock_guard lock(d.mu);
      answerer = d.answerer;
    }
    if (answerer) {
      const std::optional<int> answer = answerer(request);
      if (answer) {
        done(*answer);
      } else {
        std::lock_guard lock(d.mu);
        d.open_boxes.push_back(NullDisplay::OpenBox{request, std::move(done)});
      }
      return;
    }
    // Nobody to ask: the box goes to the log and stderr and takes its
    // harmless answer.
    const std::string text = base::WideToUTF8(request.caption) + ": " +
                             base::WideToUTF8(request.text);
    LOG(WARNING) << "message box without a display: " << text;
    std::cerr << "message box: " << text << std::endl;
    // A type whose low four bits are MB_OK answers IDOK. Any other type, for example MB_YESNO,
    // answers IDCANCEL.
    done((request.type & 0x0f) == MB_OK ? IDOK : IDCANCEL);
  }

  // Returns when woken or when the deadline passes, and clears woken_ either way. A Wake before
  // Wait makes the next Wait return at once, but only once.
  void Wait(std::optional<std::chrono::steady_clock::time_point> deadline) override {
    std::unique_lock lock(mu_);
    if (deadline) {
      cv_.wait_until(lock, *deadline, [&] { return woken_; });
    } else {
      cv_.wait(lock, [&] { return woken_; });
    }
    woken_ = false;
  }

  void Wake() override {
    std::lock_guard lock(mu_);
    woken_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
};

}  // namespace

NullDisplay& GetNullDisplay() {
  // Allocated once and never destroyed, so it stays usable during static destruction.
  static auto* display = new NullDisplay;
  return *display;
}

std::unique_ptr<Backend> CreateNullBackend() { return std::make_unique<NullBackend>(); }

}  // namespace win::internal
