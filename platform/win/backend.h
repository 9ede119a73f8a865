// The internal interface between the window layer and a display back end
// (null: no display; x11). The layer keeps all window state and calls the
// back end on the UI thread, except Wake and the message-box callback, which
// may come from any thread. Input the back end sees goes to
// win::internal::QueueInput (input.h).
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/win/frames.h"
#include "platform/win/win_types.h"

namespace win::internal {

struct MessageBoxRequest {
  HWND owner = nullptr;
  std::wstring text;
  std::wstring caption;
  UINT type = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Top-level windows only; children live in the layer.
  virtual bool CreateWindow(HWND hwnd, const RECT& rect, DWORD style, DWORD ex_style) = 0;
  virtual void DestroyWindow(HWND hwnd) = 0;
  virtual void ShowWindow(HWND hwnd, bool activate) = 0;
  virtual void HideWindow(HWND hwnd) = 0;
  // Moves and resizes.
  virtual void MoveWindow(HWND hwnd, const RECT& rect) = 0;
  // Top-level windows, front to back.
  virtual void Restack(const std::vector<HWND>& front_to_back) = 0;
  virtual void SetTitle(HWND hwnd, const std::wstring& title) = 0;
  virtual void SetOwner(HWND hwnd, HWND owner) = 0;
  virtual void SetTopmost(HWND hwnd, bool topmost) = 0;
  virtual void SetToolWindow(HWND hwnd, bool tool_window) = 0;
  virtual void Present(HWND hwnd, std::shared_ptr<const Frame> frame) = 0;
  virtual void SetCursor(HCURSOR cursor) = 0;
  virtual void Activate(HWND hwnd) = 0;
  // True when the back end moves the window itself for a caption drag begun
  // at `point`; false leaves the move to the layer.
  virtual bool BeginCaptionMove(HWND hwnd, POINT point) = 0;
  virtual void SetCapture(HWND hwnd) = 0;
  // Minimizes (unmaps or iconifies) or restores a shown window.
  virtual void SetMinimized(HWND hwnd, bool minimized) {}
  // True when another program's window is the top one at the screen point
  // (WindowFromPoint then finds none of ours).
  virtual bool ForeignWindowAt(POINT point) { return false; }
  // Whether the key or mouse button is down now, as the display has it;
  // nullopt when the back end cannot tell (on this thread).
  virtual std::optional<bool> KeyDownNow(int vk) { return std::nullopt; }
  virtual RECT Screen() = 0;
  virtual RECT WorkArea() = 0;
  virtual POINT CursorPos() = 0;
  // The taskbar's rectangle and edge (ABE_*); false when the desktop has
  // none to tell.
  virtual bool Taskbar(RECT* rect, UINT* edge) = 0;
  // Whether the desktop animates minimize and restore.
  virtual bool Animation() = 0;
  // Whether the desktop lists minimized windows, so that the user can bring
  // one back (the x11 back end: a window manager runs).
  virtual bool ListsMinimizedWindows() { return true; }
  // Makes the first top-level window process `pid` shows a dialog of the
  // top-level window `owner` (see win::AdoptForeignDialog).
  virtual void AdoptDialog(int pid, HWND owner) {}
  // Shows a box and calls `done` (from any thread) with the answer. Called
  // from any thread: a worker's box blocks only that worker.
  virtual void ShowMessageBox(const MessageBoxRequest& request,
                              std::function<void(int)> done) = 0;
  // Blocks until Wake() or, with a deadline, until it has passed.
  virtual void Wait(std::optional<std::chrono::steady_clock::time_point> deadline) = 0;
  virtual void Wake() = 0;
};

// The null back end: a 1920x1080 screen and nothing shown; frames stay in
// the layer. Message boxes go to the testing answerer.
std::unique_ptr<Backend> CreateNullBackend();

// What tests set on the null display (win::testing). Safe for concurrent use.
struct NullDisplay {
  std::mutex mu;
  RECT screen{0, 0, 1920, 1080};
  RECT work_area{0, 0, 1920, 1040};
  RECT taskbar{0, 1040, 1920, 1080};
  UINT taskbar_edge = 3;  // ABE_BOTTOM
  bool animation = false;
  bool lists_minimized = true;
  std::function<std::optional<int>(const MessageBoxRequest&)> answerer;
  struct OpenBox {
    MessageBoxRequest request;
    std::function<void(int)> done;
  };
  std::deque<OpenBox> open_boxes;
  HCURSOR cursor = nullptr;
};
NullDisplay& GetNullDisplay();

}  // namespace win::internal
