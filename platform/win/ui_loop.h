// The one UI loop of the program: the thread that calls win::Initialize()
// runs every window procedure, and its loop also runs tasks posted from any
// thread (the browser layer's UI tasks among them). Timers, delayed tasks and
// message times read one win::Clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace win {

// Milliseconds on a monotonic time line. Safe for concurrent use.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t NowMs() const = 0;
  // True for a clock that moves only when told: waits for its deadlines do
  // not pass by themselves.
  virtual bool IsManual() const { return false; }
};

// The steady system clock.
class SystemClock : public Clock {
 public:
  std::int64_t NowMs() const override;
};

// A clock tests advance by hand; advancing wakes the UI loop.
class ManualClock : public Clock {
 public:
  explicit ManualClock(std::int64_t start_ms = 1000) : now_(start_ms) {}
  std::int64_t NowMs() const override;
  bool IsManual() const override { return true; }
  void Advance(std::chrono::milliseconds delta);

 private:
  std::atomic<std::int64_t> now_;
};

// Makes the calling thread the UI thread and starts the back end chosen by
// the setting "window_backend" (auto, x11, null). With the setting
// "frame_dump_dir" a writer thread keeps each window's newest frame there.
// False when the back end cannot start or another thread is the UI thread
// already. `clock` null means the system clock.
bool Initialize(std::shared_ptr<Clock> clock = nullptr);
// Destroys every window, drops queued work and ends the back end; the next
// Initialize starts afresh. UI thread only.
void Shutdown();
bool IsInitialized();

// Any thread. True on the UI thread.
bool IsUIThread();
// Any thread. Runs `task` on the UI thread from whichever loop runs there, in
// posting order with posted messages. False before Initialize.
bool PostTask(std::function<void()> task);
// Any thread. Runs `task` once `delay` of the layer's clock has passed.
bool PostDelayedTask(std::function<void()> task, std::chrono::milliseconds delay);
// UI thread. Dispatches messages until QuitMessageLoop() ends this loop or
// WM_QUIT comes; a nested loop that meets WM_QUIT posts it again for the
// loops around it. False when called elsewhere; true otherwise.
bool RunMessageLoop();
// Any thread. Ends the innermost running RunMessageLoop().
void QuitMessageLoop();
// The clock of the layer (the system clock before Initialize).
std::shared_ptr<Clock> GetClock();

// What the program does when the display its windows are on goes away (the
// X server ended): the layer runs `handler` once, on the UI thread from the
// loop, and the program closes as it would normally. Without a handler the
// innermost loop ends. Any thread; null removes the handler.
void SetDisplayLostHandler(std::function<void()> handler);

}  // namespace win
