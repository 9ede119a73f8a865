// What tests use to drive the window layer on the null back end: a manual
// clock, a bounded run of the loop, injected input, the work area and
// taskbar, the animation flag, and a message-box answerer.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/backend.h"
#include "platform/win/ui_loop.h"
#include "platform/win/win_types.h"

namespace win::testing {

// Initializes the layer on the calling thread with the null back end and a
// manual clock for the life of the object, and shuts it down afterwards.
class ScopedWindowLayer {
 public:
  ScopedWindowLayer();
  ~ScopedWindowLayer();
  ScopedWindowLayer(const ScopedWindowLayer&) = delete;
  ScopedWindowLayer& operator=(const ScopedWindowLayer&) = delete;

  bool ok() const { return ok_; }
  ManualClock& clock() { return *clock_; }

 private:
  std::shared_ptr<ManualClock> clock_;
  bool ok_ = false;
};

// UI thread. Dispatches messages and tasks until `done` holds (true) or
// `bound` of real time, stretched by the tests' time factor
// (base::TestTimeScale), has passed (false). The clock does not move.
bool RunUntil(const std::function<bool()>& done,
              std::chrono::milliseconds bound = std::chrono::seconds(30));
// Dispatches what is ready now, without waiting.
void RunPending();

// Input as a back end delivers it; every call queues one event. Points are
// in screen coordinates. Any thread.
enum class Button { kLeft, kRight, kMiddle };
void MouseMove(POINT screen);
void MouseDown(Button button, POINT screen);
void MouseUp(Button button, POINT screen);
void MouseWheel(int delta, POINT screen);
// `text` is what the key types (empty for none); it comes as WM_CHAR through
// TranslateMessage.
void KeyDown(int vk, int scan_code = 0, bool extended = false, const std::wstring& text = L"");
void KeyUp(int vk, int scan_code = 0, bool extended = false);

void SetWorkArea(const RECT& rect);
void SetTaskbar(const RECT& rect, UINT edge);
void SetAnimation(bool on);
// Whether the desktop lists minimized windows (DesktopListsMinimizedWindows;
// true at first).
void SetMinimizedWindowsListed(bool listed);
// What DrawAnimatedRects was asked to animate (from, to).
std::vector<std::pair<RECT, RECT>> AnimatedRects();

// The cursor last set through SetCursor.
HCURSOR CurrentCursor();

// Answers message boxes of the null back end: a value answers at once,
// nullopt leaves the box open until AnswerMessageBox. Without an answerer a
// box answers IDOK (MB_OK) or IDCANCEL, writing its text to the log and
// stderr.
using MessageBoxAnswerer =
    std::function<std::optional<int>(const internal::MessageBoxRequest&)>;
void SetMessageBoxAnswerer(MessageBoxAnswerer answerer);
// The boxes open now.
std::vector<internal::MessageBoxRequest> OpenMessageBoxes();
// Answers the oldest open box; false when none is open.
bool AnswerMessageBox(int answer);

}  // namespace win::testing
