/*
 * Lets tests drive the window layer on the null back end. ScopedWindowLayer first resets the
 * shared NullDisplay, under its mutex, to a fixed 1920x1080 desktop. It then starts the layer with
 * a manual clock while the back-end setting reads "null", and on destruction shuts the layer down
 * only if that start worked. RunUntil and RunPending pump the loop through internal::RunOnce. The
 * input helpers build InputEvent values and queue them, and the other functions read or change
 * NullDisplay fields under that same lock.
 */
#include "platform/win/testing.h"

#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/test_time_scale.h"
#include "platform/win/core.h"

namespace win {
namespace internal {
int RunOnce(bool wait, std::chrono::steady_clock::time_point give_up);
}  // namespace internal

namespace testing {

using internal::GetNullDisplay;
using internal::InputEvent;
using internal::NullDisplay;

ScopedWindowLayer::ScopedWindowLayer() : clock_(std::make_shared<ManualClock>()) {
  {
    NullDisplay& d = GetNullDisplay();
    std::lock_guard lock(d.mu);
    // The work area is the screen minus a 40-pixel taskbar along the bottom edge (1080 - 1040),
    // matching the taskbar rectangle and ABE_BOTTOM below.
    d.screen = RECT{0, 0, 1920, 1080};
    d.work_area = RECT{0, 0, 1920, 1040};
    d.taskbar = RECT{0, 1040, 1920, 1080};
    d.taskbar_edge = ABE_BOTTOM;
    d.animation = false;
    d.lists_minimized = true;
    d.answerer = nullptr;
    d.open_boxes.clear();
    d.cursor = nullptr;
  }
  // Initialize picks the back end from "window_backend", so the override has to be in place before
  // the call.
  base::ScopedSettingOverride backend("window_backend", "null");
  ok_ = Initialize(clock_);
}

ScopedWindowLayer::~ScopedWindowLayer() {
  // Shutdown runs only when Initialize succeeded.
  if (ok_) Shutdown();
  NullDisplay& d = GetNullDisplay();
  std::lock_guard lock(d.mu);
  // Drops the answerer and any boxes still open, so a later test does not inherit them.
  d.answerer = nullptr;
  d.open_boxes.clear();
}

bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  // The deadline is real time, stretched by the test time factor; the manual clock plays no part
  // in it.
  const auto give_up = std::chrono::steady_clock::now() + base::ScaleTestBound(bound);
  for (;;) {
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= give_up) return false;
    // Wake now and then to look at conditions other threads change.
    const auto slice = std::min(give_up, now + std::chrono::milliseconds(20));
    // A negative RunOnce result ends the wait, but done() is checked once more so that a condition
    // met during that last run still counts.
    if (internal::RunOnce(true, slice) < 0) return done();
  }
}

void RunPending() {
  // RunOnce gets no wait and a deadline of now, so this never blocks; it repeats while RunOnce
  // reports positive work and stops at zero or below.
  while (internal::RunOnce(false, std::chrono::steady_clock::now()) > 0) {
  }
}

namespace {

void Queue(InputEvent event) { internal::QueueInput(std::move(event)); }

}  // namespace

void MouseMove(POINT screen) {
  InputEvent e;
  e.kind = InputEvent::Kind::kMove;
  e.pt = screen;
  Queue(std::move(e));
}

void MouseDown(Button button, POINT screen) {
  InputEvent e;
  e.kind = InputEvent::Kind::kButtonDown;
  // The int follows the Button order: kLeft 0, kRight 1, kMiddle 2.
  e.button = static_cast<int>(button);
  e.pt = screen;
  Queue(std::move(e));
}

void MouseUp(Button button, POINT screen) {
  InputEvent e;
  e.kind = InputEvent::Kind::kButtonUp;
  e.button = static_cast<int>(button);
  e.pt = screen;
  Queue(std::move(e));
}

void MouseWheel(int delta, POINT screen) {
  InputEvent e;
  e.kind = InputEvent::Kind::kWheel;
  e.wheel_delta = delta;
  e.pt = screen;
  Queue(std::move(e));
}

void KeyDown(int vk, int scan_code, bool extended, const std::wstring& text) {
  InputEvent e;
  e.kind = InputEvent::Kind::kKeyDown;
  e.vk = vk;
  e.scan_code = scan_code;
  e.extended = extended;
  // An empty text means the key types no character.
  e.text = text;
  Queue(std::move(e));
}

void KeyUp(int vk, int scan_code, bool extended) {
  InputEvent e;
  e.kind = InputEvent::Kind::kKeyUp;
  e.vk = vk;
  e.scan_code = scan_code;
  e.extended = extended;
  Queue(std::move(e));
}

void SetWorkArea(const RECT& rect) {
  NullDisplay& d = GetNullDisplay();
  std::lock_guard lock(d.mu);
  d.work_area = rect;
}

void SetTaskbar(const RECT& rect, UINT edge) {
  NullDisplay& d = GetNullDisplay();
  std::lock_guard lock(d.mu);
  d.taskbar = rect;
  d.taskbar_edge = edge;
}

void SetAnimation(bool on) {
  NullDisplay& d = GetNullDisplay();
  std::lock_guard lock(d.mu);
  d.animation = on;
}

void SetMinimizedWindowsListed(bool listed) {
  NullDisplay& d = GetNullDisplay();
  std::lock_guard lock(d.mu);
  d.lists_minimized = listed;
}

std::vector<std::pair<RECT, RECT>> AnimatedRects() { return internal::AnimatedRectsForTesting(); }

HCURSOR CurrentCursor() {
  NullDisplay& d = GetNullDisplay();
  std::lock_guard lock(d.mu);
  return d.cursor;
}

void SetMessageBoxAnswerer(MessageBoxAnswerer answerer) {
  NullDisplay& d = GetNullDisplay();
  std::lock_guard lock(d.mu);
  d.answerer = std::move(answerer);
}

// Returns copies of the requests, so the caller holds a snapshot that does not depend on the lock.
std::vector<internal::MessageBoxRequest> OpenMessageBoxes() {
  NullDisplay& d = GetNullDisplay();
  std::lock_guard lock(d.mu);
  std::vector<internal::MessageBoxRequest> out;
  for (const auto& box : d.open_boxes) out.push_back(box.request);
  return out;
}

// Boxes are answered oldest first, from the front of open_boxes.
bool AnswerMessageBox(int answer) {
  std::function<void(int)> done;
  {
    NullDisplay& d = GetNullDisplay();
    std::lock_guard lock(d.mu);
    if (d.open_boxes.empty()) return false;
    done = std::move(d.open_boxes.front().done);
    d.open_boxes.pop_front();
  }
  // The callback runs after the lock is released, so it may itself call functions here that take
  // d.mu.
  done(answer);
  return true;
}

}  // namespace testing
}  // namespace win
