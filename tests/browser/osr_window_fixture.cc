/*
 * Records each host call the off-screen window makes as a named HostCall under a mutex, and builds
 * and tears down the fixture around one window. SetUp starts the browser layer's threads and
 * resets the window class's shared input state. It then gives the provider a StubBrowser over
 * host_, builds the main window and empties the log, so each test sees only its own calls.
 * TearDown destroys every window made through MakeWindow, resets the input state again and stops
 * the threads only if they started.
 */
#include "tests/browser/osr_window_fixture.h"

#include "platform/cef/threads.h"

namespace browser_test {
namespace {

// Builds a call that carries only a name, for host methods without arguments; every other field
// keeps its default.
HostCall Named(const char* name) {
  HostCall c;
  c.name = name;
  return c;
}

}  // namespace

// Returns a copy taken under the lock, so a test can read while other threads keep appending.
std::vector<HostCall> RecordingHost::calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

// Filters a snapshot from calls(), so the lock is not held while filtering and calls added later
// are not in the result.
std::vector<HostCall> RecordingHost::calls(const std::string& name) {
  std::vector<HostCall> out;
  for (const HostCall& c : calls())
    if (c.name == name) out.push_back(c);
  return out;
}

void RecordingHost::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

void RecordingHost::Add(HostCall call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(call));
}

// The shared flag field holds force_close here; the name tells a reader which meaning the flag
// has.
void RecordingHost::CloseBrowser(bool force_close) {
  HostCall c;
  c.name = "close";
  c.flag = force_close;
  Add(c);
}

void RecordingHost::WasResized() { Add(Named("resized")); }

void RecordingHost::Invalidate(const CefRect& rect, PaintElementType type) {
  HostCall c;
  c.name = "invalidate";
  c.rect = rect;
  c.element = type;
  Add(c);
}

void RecordingHost::SendKeyEvent(const CefKeyEvent& event) {
  HostCall c;
  c.name = "key";
  c.key = event;
  Add(c);
}

void RecordingHost::SendMouseClickEvent(const CefMouseEvent& event, MouseButtonType type,
                                        bool mouseUp, int clickCount) {
  HostCall c;
  c.name = "click";
  c.mouse = event;
  c.button = type;
  c.flag = mouseUp;
  c.count = clickCount;
  Add(c);
}

void RecordingHost::SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) {
  HostCall c;
  c.name = "move";
  c.mouse = event;
  c.flag = mouseLeave;
  Add(c);
}

void RecordingHost::SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) {
  HostCall c;
  c.name = "wheel";
  c.mouse = event;
  c.dx = deltaX;
  c.dy = deltaY;
  Add(c);
}

void RecordingHost::SendFocusEvent(bool setFocus) {
  HostCall c;
  c.name = "focus";
  c.flag = setFocus;
  Add(c);
}

void RecordingHost::SendCaptureLostEvent() { Add(Named("capture_lost")); }

void OSRWindowTest::SetUp() {
  ASSERT_TRUE(layer_.ok());
  // The browser layer's threads, for its UI tasks.
  threads_started_ = cef_layer::StartThreads();
  ASSERT_TRUE(threads_started_);
  // Done before the window exists, so click counting and drag state left by an earlier test cannot
  // carry into this one.
  OSRWindow::ResetInputStateForTesting();
  provider_.browser = new StubBrowser(host_.get());
  window_ = MakeWindow(win::RECT{100, 100, 500, 400}, &provider_, host_);
  ASSERT_TRUE(window_);
  // Whatever the host recorded while the window was being created is dropped, so expectations
  // start from an empty log.
  host_->clear();
}

void OSRWindowTest::TearDown() {
  // Windows whose native window is already gone, with a null hwnd(), are skipped.
  for (auto& w : windows_)
    if (w->hwnd()) win::DestroyWindow(w->hwnd());
  windows_.clear();
  window_ = nullptr;
  OSRWindow::ResetInputStateForTesting();
  // Waits at most two seconds for the threads to stop, and is skipped when SetUp failed before
  // starting them.
  if (threads_started_) cef_layer::StopThreads(std::chrono::seconds(2));
}

CefRefPtr<OSRWindow> OSRWindowTest::MakeWindow(const win::RECT& rect, StubProvider* provider,
                                               CefRefPtr<RecordingHost>) {
  CefRefPtr<OSRWindow> w = OSRWindow::Create(provider);
  // Create fails without a provider; a failed CreateWnd also yields null, and that window is not
  // kept.
  if (!w || !w->CreateWnd(nullptr, rect, nullptr, OSRWindow::kClassName,
                          win::WS_POPUP | win::WS_VISIBLE, win::WS_EX_LAYERED))
    return nullptr;
  windows_.push_back(w);
  // Handles the messages queued by creation, so the window is settled before the caller uses it.
  win::testing::RunPending();
  return w;
}

}  // namespace browser_test
