/*
 * Implements a Win32-style message loop and window handle table over a pluggable display back end.
 * All state lives in one never-freed State guarded by one mutex. Handles pack a slot index plus
 * one with the slot's generation, so handles to freed slots fail lookup. NextMessage is the single
 * retrieval point behind GetMessageW, PeekMessageW, RunLoop and RunOnce; it releases the lock
 * around every call into user code and around back-end waits, so those calls may reenter. Other
 * threads only enqueue work and call WakeLoop to end the back end's Wait. Initialize comes first,
 * and Shutdown, on the UI thread, tears everything down.
 */
#include "platform/win/core.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <cwctype>

#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "platform/win/x11_backend.h"
#include "platform/win/x11_tray_host.h"

namespace win {
namespace internal {
namespace {

// Bit 62 on its own marks another process's window (IsRemoteHandle); FindLocked rejects any value
// with either bit set, so such handles never reach the slot table.
constexpr std::uint64_t kRemoteBit = 1ull << 62;
constexpr std::uint64_t kSpecialBit = 1ull << 63;

}  // namespace

// Allocated once and never deleted, so it stays usable even while static destructors run.
State& S() {
  static auto* state = new State;
  return *state;
}

// Lowers each wchar_t with towlower under the current C locale; RegisterWindowMessageW uses the
// result as a case-insensitive key.
std::wstring LowerName(std::wstring_view name) {
  std::wstring out(name);
  for (auto& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

// Caller holds s.mu. The low 32 bits hold the slot index plus one, and the high 32 bits hold the
// slot's generation. Example: generation 3 in slot 0 gives 0x0000000300000001; once that slot is
// freed and reused at generation 4, the old handle no longer matches and yields null. A low part
// of 0 wraps the index to a huge value, which the size check rejects.
Window* FindLocked(HWND hwnd) {
  const auto value = reinterpret_cast<std::uint64_t>(hwnd);
  if (value == 0 || (value & (kRemoteBit | kSpecialBit))) return nullptr;
  const std::uint64_t index = (value & 0xffffffffu) - 1;
  const auto generation = static_cast<std::uint32_t>(value >> 32);
  State& s = S();
  if (index >= s.slots.size()) return nullptr;
  Slot& slot = s.slots[index];
  if (slot.generation != generation || !slot.window) return nullptr;
  return slot.window.get();
}

bool IsRemoteHandle(HWND hwnd) {
  const auto value = reinterpret_cast<std::uint64_t>(hwnd);
  return (value & kRemoteBit) && !(value & kSpecialBit);
}

// Takes s.mu itself, so it must never be called with s.mu held, because std::mutex cannot be
// locked twice by the same thread.
bool OnUIThread() {
  State& s = S();
  std::lock_guard lock(s.mu);
  return s.initialized && s.ui_thread == std::this_thread::get_id();
}

bool CheckUIThread(const char* function) {
  if (OnUIThread()) return true;
  LOG(ERROR) << function << " refused: not on the UI thread";
  return false;
}

// Needs s.mu held. Now instead copies the shared_ptr under the lock and reads the clock unlocked,
// so the clock stays alive even if Shutdown resets it meanwhile.
std::int64_t NowLocked() {
  State& s = S();
  if (s.clock) return s.clock->NowMs();
  return SystemClock().NowMs();
}

std::int64_t Now() {
  std::shared_ptr<Clock> clock;
  {
    std::lock_guard lock(S().mu);
    clock = S().clock;
  }
  return clock ? clock->NowMs() : SystemClock().NowMs();
}

std::shared_ptr<Backend> GetBackend() {
  std::lock_guard lock(S().mu);
  return S().backend;
}

// Called after anything is enqueued, so that a UI thread blocked in Backend::Wait rechecks its
// queues; does nothing before Initialize.
void WakeLoop() {
  if (auto backend = GetBackend()) backend->Wake();
}

// Looks up the procedure under the lock, then calls it unlocked so that it may reenter this layer.
// An unknown or stale handle gives 0 without any call. dispatch_depth counts procedure calls in
// progress, which lets RunLoop tell whether it runs nested.
LRESULT CallProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w) return 0;
    proc = w->proc;
  }
  ++S().dispatch_depth;
  const LRESULT result = proc ? proc(hwnd, message, wparam, lparam)
                              : DefWindowProcW(hwnd, message, wparam, lparam);
  --S().dispatch_depth;
  return result;
}

namespace {

// The inverse of FindLocked's decoding; because index 0 becomes a low part of 1, no slot handle is
// ever zero.
HWND MakeHandle(std::uint32_t generation, std::uint64_t index) {
  return reinterpret_cast<HWND>((static_cast<std::uint64_t>(generation) << 32) | (index + 1));
}

// Walks parent links upward from hwnd; true only for strict descendants, never for hwnd equal to
// parent.
bool IsChildOfLocked(HWND parent, HWND hwnd) {
  for (Window* w = FindLocked(hwnd); w && w->parent; w = FindLocked(w->parent)) {
    if (w->parent == parent) return true;
  }
  return false;
}

// A null filter accepts any window, and a message range of 0 to 0 accepts every message; otherwise
// the range is inclusive. Thread messages (null hwnd) never pass a window filter, because
// FindLocked(null) ends the parent walk at once.
bool MatchesFilter(HWND msg_hwnd, UINT message, HWND filter, UINT min, UINT max) {
  if (filter && msg_hwnd != filter && !IsChildOfLocked(filter, msg_hwnd)) return false;
  if (min == 0 && max == 0) return true;
  return message >= min && message <= max;
}

// kMessage fills *out with a message, and kQuit fills it with WM_QUIT. kNone fills nothing: there
// is nothing ready without waiting, the give-up time passed, the frame was quit, or the layer is
// not initialized.
enum class Next { kMessage, kQuit, kNone };

// The one retrieval of every loop, in Win32's order: messages sent from
// other threads, posted messages and tasks, WM_QUIT, input, WM_PAINT,
// WM_TIMER (with hover notices).
Next NextMessage(MSG* out, HWND filter, UINT min, UINT max, bool remove, bool wait,
                 const LoopFrame* frame,
                 std::optional<std::chrono::steady_clock::time_point> give_up) {
  State& s = S();
  std::unique_lock lock(s.mu);
  for (;;) {
    // Shutdown clears initialized, so a loop still waiting here returns kNone.
    if (!s.initialized) return Next::kNone;
    // Sent from other threads.
    if (!s.sent.empty()) {
      // Each sent item runs with the lock released. Afterwards it is marked done and every waiting
      // sender is woken; each sender then checks its own item's flag.
      auto item = s.sent.front();
      s.sent.pop_front();
      lock.unlock();
      const LRESULT result = CallProc(item->hwnd, item->message, item->wparam, item->lparam);
      lock.lock();
      item->result = result;
      item->done = true;
      s.sent_cv.notify_all();
      continue;
    }
    // Delayed tasks that are due join the posted queue.
    const std::int64_t now = NowLocked();
    // delayed is ordered by due time, so its first entry is always the earliest. Due tasks are
    // appended behind whatever is already posted.
    while (!s.delayed.empty() && s.delayed.begin()->first <= now) {
      Posted task;
      task.task = std::move(s.delayed.begin()->second);
      s.delayed.erase(s.delayed.begin());
      s.posted.push_back(std::move(task));
    }
    // Posted messages and tasks, in posting order.
    bool ran_task = false;
    bool found = false;
    bool posted_waiting = false;
    // A task is taken wherever it stands in the queue, whatever the filter and even without
    // PM_REMOVE. After running one task, retrieval starts over, so that sent messages come first
    // again.
    for (auto it = s.posted.begin(); it != s.posted.end();) {
      if (it->task) {
        auto task = std::move(it->task);
        s.posted.erase(it);
        lock.unlock();
        task();
        lock.lock();
        ran_task = true;
        break;
      }
      if (it->hwnd && !FindLocked(it->hwnd)) {
        it = s.posted.erase(it);  // its window died before dispatch
        continue;
      }
      // Set for every live posted message, filtered out or not, so WM_QUIT waits behind posted
      // messages that this retrieval skips.
      posted_waiting = true;
      if (MatchesFilter(it->hwnd, it->message, filter, min, max)) {
        *out = MSG{it->hwnd, it->message, it->wparam, it->lparam, it->time, it->pt};
        if (remove) s.posted.erase(it);
        found = true;
        break;
      }
      ++it;
    }
    if (ran_task) continue;
    if (found) {
      if (remove) s.last_message_time = out->time;
      return Next::kMessage;
    }
    // WM_QUIT is a flag, not a queue entry; its wParam carries the exit code, and only a removing
    // retrieval clears the flag.
    if (s.quit_posted && !posted_waiting) {
      *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(s.quit_code), 0,
                 static_cast<DWORD>(now), s.cursor};
      if (remove) s.quit_posted = false;
      return Next::kQuit;
    }
    // Input.
    if (s.input_messages.empty() && !s.raw_input.empty()) {
      InputEvent event = std::move(s.raw_input.front());
      s.raw_input.pop_front();
      lock.unlock();
      RouteInput(event);
      lock.lock();
      continue;
    }
    while (!s.input_messages.empty() && s.input_messages.front().msg.hwnd &&
           !FindLocked(s.input_messages.front().msg.hwnd)) {
      s.input_messages.pop_front();
    }
    // Only the front input message is considered; when it fails the filter, no input is returned,
    // so input is never taken out of order.
    if (!s.input_messages.empty()) {
      InputMessage& m = s.input_messages.front();
      if (MatchesFilter(m.msg.hwnd, m.msg.message, filter, min, max)) {
        *out = m.msg;
        // On removal, the key snapshot carried by the message becomes the thread's key state. A
        // key-down and its text are remembered for TranslateMessage.
        if (remove) {
          if (m.keys) s.thread_keys = *m.keys;
          s.last_message_time = m.msg.time;
          if (m.msg.message == WM_KEYDOWN || m.msg.message == WM_SYSKEYDOWN) {
            s.last_key_message = m.msg;
            s.last_key_text = m.text;
          }
          s.input_messages.pop_front();
        }
        return Next::kMessage;
      }
    }
    // WM_PAINT for a visible window with something to repaint.
    for (auto& slot : s.slots) {
      Window* w = slot.window.get();
      if (!w || !w->has_update || w->destroying || !IsVisibleLocked(w)) continue;
      if (!MatchesFilter(w->hwnd, WM_PAINT, filter, min, max)) continue;
      *out = MSG{w->hwnd, WM_PAINT, 0, 0, static_cast<DWORD>(now), s.cursor};
      return Next::kMessage;
    }
    // WM_TIMER of the timer due first; hover notices come with the timers.
    std::optional<std::int64_t> next_due;
    Timer* due_timer = nullptr;
    // Window timers must pass the filter, and thread timers are skipped whenever a window filter
    // is set. The earliest due timer wins, while next_due tracks the earliest of all the timers
    // considered, to bound the wait.
    for (auto& [key, timer] : s.timers) {
      if (timer.hwnd && !MatchesFilter(timer.hwnd, WM_TIMER, filter, min, max)) continue;
      if (!timer.hwnd && filter) continue;
      if (timer.due <= now && (!due_timer || timer.due < due_timer->due)) due_timer = &timer;
      if (!next_due || timer.due < *next_due) next_due = timer.due;
    }
    if (due_timer) {
      *out = MSG{due_timer->hwnd, WM_TIMER, due_timer->id,
                 reinterpret_cast<LPARAM>(due_timer->proc), static_cast<DWORD>(now), s.cursor};
      // Rescheduled from now rather than from the old due time, so missed periods do not pile up:
      // with interval 100, due at 1000 and taken at 1250, the next due time is 1350.
      if (remove) {
        due_timer->due = now + due_timer->interval;
        s.last_message_time = out->time;
      }
      return Next::kMessage;
    }
    MouseTracking& t = s.tracking;
    // The hover notice fires once: lParam is the cursor relative to the window's screen rectangle,
    // for example cursor (500,300) and window at (400,250) give (100,50). Removal clears
    // TME_HOVER.
    if ((t.flags & TME_HOVER) && FindLocked(t.hwnd)) {
      if (t.hover_due <= now) {
        Window* w = FindLocked(t.hwnd);
        const RECT r = WindowScreenRectLocked(*w);
        *out = MSG{t.hwnd, WM_MOUSEHOVER, 0,
                   MAKELPARAM(s.cursor.x - r.left, s.cursor.y - r.top),
                   static_cast<DWORD>(now), s.cursor};
        if (s.async_keys[VK_LBUTTON] & 0x80) out->wParam |= MK_LBUTTON;
        if (s.async_keys[VK_RBUTTON] & 0x80) out->wParam |= MK_RBUTTON;
        if (remove) t.flags &= ~TME_HOVER;
        return Next::kMessage;
      }
      if (!next_due || t.hover_due < *next_due) next_due = t.hover_due;
    }
    // The earliest delayed task also bounds the wait, so that it is moved to the posted queue on
    // time.
    if (!s.delayed.empty() &&
        (!next_due || s.delayed.begin()->first < *next_due)) {
      next_due = s.delayed.begin()->first;
    }
    if (!wait) return Next::kNone;
    if (frame && frame->quit) return Next::kNone;
    const auto real_now = std::chrono::steady_clock::now();
    if (give_up && real_now >= *give_up) return Next::kNone;
    std::optional<std::chrono::steady_clock::time_point> deadline = give_up;
    // next_due is in clock milliseconds and is turned into a steady-clock deadline. With a manual
    // clock there is no timer deadline: the wait lasts until a Wake, for example from
    // ManualClock::Advance. s.clock is non-null here because initialized was checked.
    if (next_due && !s.clock->IsManual()) {
      const auto at = real_now + std::chrono::milliseconds(*next_due - now);
      if (!deadline || at < *deadline) deadline = at;
    }
    // The shared_ptr copy keeps the back end alive through the unlocked wait, even if Shutdown
    // resets s.backend meanwhile.
    auto backend = s.backend;
    lock.unlock();
    backend->Wait(deadline);
    lock.lock();
  }
}

}  // namespace
}  // namespace internal

using namespace internal;

std::int64_t SystemClock::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t ManualClock::NowMs() const { return now_.load(); }

// Wakes the loop after the advance, so that timers and delayed tasks now due are found.
void ManualClock::Advance(std::chrono::milliseconds delta) {
  now_ += delta.count();
  WakeLoop();
}

namespace {

// Guarded by its own mutex rather than s.mu, so the handler can be set at any time, including
// before Initialize.
std::mutex g_display_lost_mu;
std::function<void()> g_display_lost_handler;
// Set by the first report after Initialize; cleared by Initialize.
std::atomic<bool> g_display_lost_reported{false};

}  // namespace

void SetDisplayLostHandler(std::function<void()> handler) {
  std::lock_guard lock(g_display_lost_mu);
  g_display_lost_handler = std::move(handler);
}

namespace internal {

void ReportDisplayLost() {
  // exchange lets only the first report act when both connections notice the loss.
  if (g_display_lost_reported.exchange(true)) return;
  LOG(ERROR) << "the display went away; the program closes";
  // Both the windows' connection and the tray's notice it, on their own
  // threads: one orderly close on the UI loop answers both.
  PostTask([] {
    // The handler is copied under the lock and called outside it, so it may call
    // SetDisplayLostHandler itself. Without a handler, the innermost loop is quit.
    std::function<void()> handler;
    {
      std::lock_guard lock(g_display_lost_mu);
      handler = g_display_lost_handler;
    }
    if (handler) {
      handler();
    } else {
      QuitMessageLoop();
    }
  });
}

}  // namespace internal

// A repeated call on the UI thread succeeds; a call from any other thread fails. The
// window_backend setting picks the back end: "x11" requires X, "auto" or empty tries X and then
// the null back end, "null" uses the null one, and any other value fails. The desktop tray host
// starts only with a real X back end.
bool Initialize(std::shared_ptr<Clock> clock) {
  State& s = S();
  {
    std::lock_guard lock(s.mu);
    if (s.initialized) {
      if (s.ui_thread == std::this_thread::get_id()) return true;
      LOG(ERROR) << "window layer already runs on another thread";
      return false;
    }
  }
  const std::string choice = base::GetSetting("window_backend");
  std::unique_ptr<Backend> backend;
  bool desktop = false;
  if (choice == "x11" || choice == "auto" || choice.empty()) {
    std::string error;
    backend = CreateX11Backend(&error);
    if (!backend && choice == "x11") {
      LOG(ERROR) << "window back end x11 cannot start: " << error;
      return false;
    }
    if (!backend) LOG(INFO) << "no X display (" << error << "); windows use the null back end";
    desktop = backend != nullptr;
  }
  if (!backend && (choice == "null" || choice == "auto" || choice.empty())) {
    backend = CreateNullBackend();
  } else if (!backend) {
    LOG(ERROR) << "window back end not available: " << choice;
    return false;
  }
  // Reset so that a loss after a later Initialize is reported again.
  g_display_lost_reported.store(false);
  {
    std::lock_guard lock(s.mu);
    s.initialized = true;
    s.ui_thread = std::this_thread::get_id();
    s.backend = std::move(backend);
    s.clock = clock ? std::move(clock) : std::make_shared<SystemClock>();
    s.cursor = s.backend->CursorPos();
    s.async_keys = {};
    s.thread_keys = {};
  }
  // These run after initialized is set, since the calls they make check it.
  RegisterBuiltInClasses();
  StartFrameDump();
  StartCrossProcess();
  if (desktop) StartDesktopTrayHost();
  return true;
}

void Shutdown() {
  if (!CheckUIThread("Shutdown")) return;
  State& s = S();
  // Top-level windows first; their children and owned windows go with them.
  for (;;) {
    HWND next = nullptr;
    {
      std::lock_guard lock(s.mu);
      for (auto& slot : s.slots) {
        if (slot.window && !slot.window->destroying && !slot.window->parent) {
          next = slot.window->hwnd;
          break;
        }
      }
    }
    if (!next) break;
    DestroyWindow(next);
  }
  StopDesktopTrayHost();
  StopCrossProcess();
  StopFrameDump();
  std::lock_guard lock(s.mu);
  // Marking the items done releases senders blocked in SendFromOtherThread.
  for (auto& item : s.sent) item->done = true;
  s.sent_cv.notify_all();
  s.sent.clear();
  s.posted.clear();
  s.delayed.clear();
  s.raw_input.clear();
  s.input_messages.clear();
  s.timers.clear();
  s.quit_posted = false;
  s.loops.clear();
  s.active = s.focus = s.capture = nullptr;
  s.tracking = {};
  s.mouse_window = nullptr;
  s.last_click = {};
  s.caption_move = {};
  s.cursor_handle = nullptr;
  s.last_message_time = 0;
  s.last_key_message = {};
  s.last_key_text.clear();
  s.classes.clear();
  s.backend.reset();
  s.clock.reset();
  s.initialized = false;
  s.ui_thread = {};
  ResetShellForTesting();
}

bool IsInitialized() {
  std::lock_guard lock(S().mu);
  return S().initialized;
}

bool IsUIThread() { return OnUIThread(); }

bool PostTask(std::function<void()> task) {
  // False for an empty task or before Initialize. Tasks run on the UI thread in posting order,
  // interleaved with posted messages.
  if (!task) return false;
  State& s = S();
  {
    std::lock_guard lock(s.mu);
    if (!s.initialized) return false;
    Posted p;
    p.task = std::move(task);
    s.posted.push_back(std::move(p));
  }
  WakeLoop();
  return true;
}

bool PostDelayedTask(std::function<void()> task, std::chrono::milliseconds delay) {
  if (!task) return false;
  State& s = S();
  {
    std::lock_guard lock(s.mu);
    if (!s.initialized) return false;
    // A negative delay becomes 0. The due time is in the layer's clock, so under a manual clock
    // the task waits for Advance.
    s.delayed.emplace(NowLocked() + std::max<std::int64_t>(0, delay.count()), std::move(task));
  }
  WakeLoop();
  return true;
}

namespace internal {

bool RunLoop(LoopFrame& frame, bool always_nested) {
  State& s = S();
  bool nested;
  {
    std::lock_guard lock(s.mu);
    // Nested when asked, when another loop already runs, or when called from inside a window
    // procedure. A nested loop that meets WM_QUIT posts it again, so the loops outside it end too.
    nested = always_nested || !s.loops.empty() || s.dispatch_depth > 0;
    s.loops.push_back(&frame);
  }
  bool quit_seen = false;
  for (;;) {
    MSG msg;
    {
      std::lock_guard lock(s.mu);
      if (frame.quit) break;
    }
    const Next next = NextMessage(&msg, nullptr, 0, 0, true, true, &frame, std::nullopt);
    if (next == Next::kQuit) {
      if (nested) PostQuitMessage(static_cast<int>(msg.wParam));
      quit_seen = true;
      break;
    }
    if (next == Next::kMessage) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    } else if (!IsInitialized()) {
      break;
    }
  }
  std::lock_guard lock(s.mu);
  auto it = std::find(s.loops.begin(), s.loops.end(), &frame);
  if (it != s.loops.end()) s.loops.erase(it);
  return quit_seen;
}

void QuitLoop(LoopFrame& frame) {
  {
    std::lock_guard lock(S().mu);
    frame.quit = true;
  }
  WakeLoop();
}

}  // namespace internal

bool RunMessageLoop() {
  if (!CheckUIThread("RunMessageLoop")) return false;
  LoopFrame frame;
  RunLoop(frame, false);
  return true;
}

// Ends only the innermost running loop and does nothing when no loop runs, unlike PostQuitMessage,
// whose flag stays set.
void QuitMessageLoop() {
  {
    std::lock_guard lock(S().mu);
    if (S().loops.empty()) return;
    S().loops.back()->quit = true;
  }
  WakeLoop();
}

std::shared_ptr<Clock> GetClock() {
  std::lock_guard lock(S().mu);
  if (S().clock) return S().clock;
  // Before Initialize, each call returns a new system clock.
  return std::make_shared<SystemClock>();
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max) {
  // -1 for a null msg, the wrong thread, or after Shutdown; FALSE when WM_QUIT comes.
  if (!msg || !CheckUIThread("GetMessageW")) return -1;
  for (;;) {
    const Next next =
        NextMessage(msg, hwnd, filter_min, filter_max, true, true, nullptr, std::nullopt);
    if (next == Next::kMessage) return TRUE;
    if (next == Next::kQuit) return FALSE;
    if (!IsInitialized()) return -1;
  }
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove) {
  if (!msg || !CheckUIThread("PeekMessageW")) return FALSE;
  // Never waits, yet still runs any sent messages and tasks it meets.
  const Next next = NextMessage(msg, hwnd, filter_min, filter_max, (remove & PM_REMOVE) != 0,
                                false, nullptr, std::nullopt);
  return next == Next::kNone ? FALSE : TRUE;
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  State& s = S();
  std::lock_guard lock(s.mu);
  const MSG& last = s.last_key_message;
  // Only the key-down removed most recently, with identical fields and unused text, produces
  // characters.
  if (last.hwnd != msg->hwnd || last.message != msg->message || last.wParam != msg->wParam ||
      last.lParam != msg->lParam || s.last_key_text.empty()) {
    return FALSE;
  }
  const UINT char_message = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
  const std::u16string units = base::WideToUTF16(s.last_key_text);
  s.last_key_text.clear();
  // WM_CHAR comes next, ahead of what was posted before.
  for (auto it = units.rbegin(); it != units.rend(); ++it) {
    s.posted.push_front(Posted{msg->hwnd, char_message, static_cast<WPARAM>(*it), msg->lParam,
                               msg->time, msg->pt, nullptr});
  }
  return TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg || (!msg->hwnd && msg->message != WM_TIMER)) return 0;
  if (!CheckUIThread("DispatchMessageW")) return 0;
  // lParam names a procedure only when a live timer with that window and id holds that same
  // procedure; otherwise nothing is called.
  if (msg->message == WM_TIMER && msg->lParam) {
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    {
      // Only a timer of ours names a procedure here.
      std::lock_guard lock(S().mu);
      auto it = S().timers.find({msg->hwnd, msg->wParam});
      if (it == S().timers.end() || it->second.proc != proc) return 0;
    }
    ++S().dispatch_depth;
    proc(msg->hwnd, WM_TIMER, msg->wParam, static_cast<DWORD>(Now()));
    --S().dispatch_depth;
    return 0;
  }
  if (!msg->hwnd) return 0;
  return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Remote handles go to RemotePostMessage; a null hwnd posts a thread message, and a stale one
  // fails. The time and cursor are taken at posting.
  if (IsRemoteHandle(hwnd)) return RemotePostMessage(hwnd, message, wparam, lparam);
  State& s = S();
  {
    std::lock_guard lock(s.mu);
    if (!s.initialized) return FALSE;
    if (hwnd && !FindLocked(hwnd)) return FALSE;
    s.posted.push_back(Posted{hwnd, message, wparam, lparam,
                              static_cast<DWORD>(NowLocked()), s.cursor, nullptr});
  }
  WakeLoop();
  return TRUE;
}

namespace {

// A send from another thread: queued for the UI thread, waited for.
bool SendFromOtherThread(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                         std::optional<std::chrono::milliseconds> timeout, LRESULT* result) {
  State& s = S();
  auto item = std::make_shared<SentItem>();
  item->hwnd = hwnd;
  item->message = message;
  item->wparam = wparam;
  item->lparam = lparam;
  std::unique_lock lock(s.mu);
  // Fails without queueing when not initialized or when the window is unknown. The back end is
  // woken with the lock released.
  if (!s.initialized || !FindLocked(hwnd)) return false;
  s.sent.push_back(item);
  auto backend = s.backend;
  lock.unlock();
  backend->Wake();
  lock.lock();
  if (timeout) {
    // On timeout the item is removed if it is still queued. An item the UI thread has already
    // taken still runs; only its result is lost.
    if (!s.sent_cv.wait_for(lock, *timeout, [&] { return item->done; })) {
      auto it = std::find(s.sent.begin(), s.sent.end(), item);
      if (it != s.sent.end()) s.sent.erase(it);
      return false;
    }
  } else {
    // Also ends when FreeWindowLocked or Shutdown marks the item done.
    s.sent_cv.wait(lock, [&] { return item->done; });
  }
  *result = item->result;
  return true;
}

}  // namespace

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (IsRemoteHandle(hwnd)) {
    LOG(WARNING) << "SendMessageW to another process's window refused";
    return 0;
  }
  // On the UI thread the procedure is called directly, with no queueing; other threads block until
  // it is handled.
  if (OnUIThread()) return CallProc(hwnd, message, wparam, lparam);
  LRESULT result = 0;
  SendFromOtherThread(hwnd, message, wparam, lparam, std::nullopt, &result);
  return result;
}

LRESULT SendMessageTimeoutW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT flags,
                            UINT timeout_ms, ULONG_PTR* result) {
  if (IsRemoteHandle(hwnd)) return 0;
  // Returns 1 once the procedure ran, and 0 for remote handles, unknown windows, a layer not
  // initialized, or a timeout.
  if (OnUIThread()) {
    if (!IsWindow(hwnd)) return 0;
    const LRESULT r = CallProc(hwnd, message, wparam, lparam);
    if (result) *result = static_cast<ULONG_PTR>(r);
    return 1;
  }
  LRESULT r = 0;
  if (!SendFromOtherThread(hwnd, message, wparam, lparam, std::chrono::milliseconds(timeout_ms),
                           &r)) {
    return 0;
  }
  if (result) *result = static_cast<ULONG_PTR>(r);
  return 1;
}

void PostQuitMessage(int exit_code) {
  {
    std::lock_guard lock(S().mu);
    // Only one quit can be pending; a later call replaces the exit code.
    S().quit_posted = true;
    S().quit_code = exit_code;
  }
  WakeLoop();
}

LONG GetMessageTime() {
  std::lock_guard lock(S().mu);
  return static_cast<LONG>(S().last_message_time);
}

// Milliseconds truncated to 32 bits, so the count wraps after about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(Now()); }

UINT RegisterWindowMessageW(LPCWSTR name) {
  static std::mutex mutex;
  static auto* names = new std::map<std::wstring, UINT>;
  if (!name || !*name) return 0;
  std::lock_guard lock(mutex);
  const std::wstring key = LowerName(name);
  auto it = names->find(key);
  if (it != names->end()) return it->second;
  // Values start at 0xC000 and rise by one per new name; a different case of a known name returns
  // its value. From the 16385th distinct name on, 0 is returned and nothing is recorded.
  const UINT value = 0xC000 + static_cast<UINT>(names->size());
  if (value > 0xFFFF) return 0;
  names->emplace(key, value);
  return value;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc) {
  if (!CheckUIThread("SetTimer")) return 0;
  State& s = S();
  {
    std::lock_guard lock(s.mu);
    if (hwnd && !FindLocked(hwnd)) return 0;
    // A thread timer ignores the id passed in and gets a new one from next_timer_id.
    if (!hwnd) {
      id = s.next_timer_id++;
    }
    // Setting a timer under an existing key replaces it and restarts its period.
    Timer& t = s.timers[{hwnd, id}];
    t.hwnd = hwnd;
    t.id = id;
    // The interval is at least 10 ms: 0 becomes 10.
    t.interval = std::max<UINT>(elapse_ms, 10);
    t.proc = proc;
    t.due = NowLocked() + t.interval;
  }
  WakeLoop();
  return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  std::lock_guard lock(S().mu);
  // May be called from any thread; true only when a timer existed under exactly that window and
  // id.
  return S().timers.erase({hwnd, id}) ? TRUE : FALSE;
}

namespace internal {

// Handle allocation, used by CreateWindowExW.
HWND AllocateWindowLocked(std::unique_ptr<Window> window) {
  State& s = S();
  std::uint64_t index;
  // Reuses the slot at the back of free_slots. FreeWindowLocked inserts freed slots at the front,
  // so the slot freed longest ago is reused first. Bumping the generation makes old handles stale:
  // slot 2 freed at generation 5 comes back at generation 6 as (6<<32)|3.
  if (!s.free_slots.empty()) {
    index = s.free_slots.back();
    s.free_slots.pop_back();
  } else {
    index = s.slots.size();
    s.slots.emplace_back();
  }
  Slot& slot = s.slots[index];
  ++slot.generation;
  window->hwnd = MakeHandle(slot.generation, index);
  // Increases with every window ever made.
  window->serial = s.next_serial++;
  slot.window = std::move(window);
  return slot.window->hwnd;
}

void FreeWindowLocked(HWND hwnd) {
  State& s = S();
  const auto value = reinterpret_cast<std::uint64_t>(hwnd);
  const std::uint64_t index = (value & 0xffffffffu) - 1;
  if (index >= s.slots.size()) return;
  // Pending sends to the window are completed with result 0 and its timers are dropped, so neither
  // outlives it.
  s.slots[index].window.reset();
  s.free_slots.insert(s.free_slots.begin(), static_cast<std::uint32_t>(index));
  for (auto it = s.sent.begin(); it != s.sent.end();) {
    if ((*it)->hwnd == hwnd) {
      (*it)->done = true;
      (*it)->result = 0;
      it = s.sent.erase(it);
    } else {
      ++it;
    }
  }
  s.sent_cv.notify_all();
  for (auto it = s.timers.begin(); it != s.timers.end();) {
    it = it->first.first == hwnd ? s.timers.erase(it) : std::next(it);
  }
}

// For tests: dispatches one ready message (1), or waits for one until
// `give_up` (0 when none came); -1 when WM_QUIT came (it stays posted).
int RunOnce(bool wait, std::chrono::steady_clock::time_point give_up) {
  MSG msg;
  const Next next = NextMessage(&msg, nullptr, 0, 0, true, wait, nullptr, give_up);
  if (next == Next::kMessage) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    return 1;
  }
  if (next == Next::kQuit) {
    // WM_QUIT is posted again, so it stays pending for the next retrieval.
    PostQuitMessage(static_cast<int>(msg.wParam));
    return -1;
  }
  return 0;
}

}  // namespace internal
}  // namespace win
