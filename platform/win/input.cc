// The input router (one for every back end), activation, focus, capture,
// mouse tracking, key state and the caption move.
#include <algorithm>
#include <cstdlib>

#include "platform/base/log.h"
#include "platform/win/core.h"

namespace win {
namespace internal {
namespace {

// A second press counts as a double click when it comes within 500 ms of the first. Its x and y
// must each stay within kDoubleClickWidth / 2 = 2 pixels of the first press. GetDoubleClickTime
// reports the same 500.
constexpr UINT kDoubleClickTime = 500;
constexpr int kDoubleClickWidth = 4;
// The hover wait restarts when the pointer strays more than kHoverWidth / 2 = 2 pixels on either
// axis from the hover origin.
constexpr int kHoverWidth = 4;
// Used by TrackMouseEvent when the caller passes HOVER_DEFAULT.
constexpr DWORD kDefaultHoverTime = 400;

// Each key byte keeps 0x80 as the held bit and 0x01 as the toggle bit. Codes outside 1..255 are
// ignored.
void SetKey(KeyArray& keys, int vk, bool down) {
  if (vk <= 0 || vk > 255) return;
  // The toggle flips only on an up-to-down change, so repeats of a held key leave it alone. For
  // example, 0x00 becomes 0x81 on a press, stays 0x81 on a repeat, becomes 0x01 on release and
  // becomes 0x80 on the next press.
  if (down && !(keys[vk] & 0x80)) keys[vk] ^= 0x01;  // toggles on each press
  keys[vk] = static_cast<BYTE>((keys[vk] & 0x01) | (down ? 0x80 : 0));
}

// Keeps the generic shift/control/alt keys in step with their left and
// right keys.
void SetKeyWithGeneric(KeyArray& keys, int vk, bool down) {
  // Only shift, control and alt codes take the paired path below. Every other code is stored as
  // is.
  int left = 0, right = 0, generic = 0;
  switch (vk) {
    case VK_SHIFT: case VK_LSHIFT: case VK_RSHIFT:
      generic = VK_SHIFT; left = VK_LSHIFT; right = VK_RSHIFT; break;
    case VK_CONTROL: case VK_LCONTROL: case VK_RCONTROL:
      generic = VK_CONTROL; left = VK_LCONTROL; right = VK_RCONTROL; break;
    case VK_MENU: case VK_LMENU: case VK_RMENU:
      generic = VK_MENU; left = VK_LMENU; right = VK_RMENU; break;
    default:
      SetKey(keys, vk, down);
      return;
  }
  // A generic code such as VK_SHIFT is recorded on the left key. The generic byte is then
  // recomputed as held while either side is held. For example, holding left Shift and releasing
  // right Shift leaves VK_SHIFT held.
  SetKey(keys, vk == generic ? left : vk, down);
  SetKey(keys, generic, (keys[left] & 0x80) || (keys[right] & 0x80));
}

// Folds side-specific modifier codes onto their generic code, so key messages carry VK_SHIFT,
// VK_CONTROL or VK_MENU as wParam.
int GenericKey(int vk) {
  switch (vk) {
    case VK_LSHIFT: case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL: case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU: case VK_RMENU: return VK_MENU;
    default: return vk;
  }
}

// Builds the MK_ flags of mouse messages from the held bits of a key snapshot. Shift and control
// are read from the generic bytes, which SetKeyWithGeneric keeps in step with both sides.
WPARAM MouseKeyFlags(const KeyArray& keys) {
  WPARAM flags = 0;
  if (keys[VK_LBUTTON] & 0x80) flags |= MK_LBUTTON;
  if (keys[VK_RBUTTON] & 0x80) flags |= MK_RBUTTON;
  if (keys[VK_MBUTTON] & 0x80) flags |= MK_MBUTTON;
  if (keys[VK_SHIFT] & 0x80) flags |= MK_SHIFT;
  if (keys[VK_CONTROL] & 0x80) flags |= MK_CONTROL;
  return flags;
}

// Appends a routed message to input_messages under the state lock. It carries the event's time,
// screen point and key snapshot, plus text, which only key presses pass.
void PushInput(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, const InputEvent& event,
               const std::wstring& text = L"") {
  State& s = S();
  std::lock_guard lock(s.mu);
  InputMessage m;
  m.msg = MSG{hwnd, message, wparam, lparam, event.time, event.pt};
  m.keys = event.keys;
  m.text = text;
  s.input_messages.push_back(std::move(m));
}

// Queues WM_MOUSELEAVE with the current time and cursor. It takes the lock itself, so callers must
// not hold it.
void PostLeave(HWND hwnd) {
  std::lock_guard lock(S().mu);
  S().posted.push_back(Posted{hwnd, WM_MOUSELEAVE, 0, 0, static_cast<DWORD>(NowLocked()),
                              S().cursor, nullptr});
}

// Ends leave tracking when the pointer is no longer over the tracked
// window's client area; restarts the hover wait when it moved too far.
void UpdateTracking(HWND target, LRESULT hit) {
  // The window to notify is kept outside the locked block, so PostLeave, which locks again, runs
  // only after the lock is released.
  HWND leave = nullptr;
  {
    std::lock_guard lock(S().mu);
    MouseTracking& t = S().tracking;
    if (!t.hwnd || !t.flags) return;
    // Inside means the routed target is the tracked window and the hit is in the client area. A
    // nonclient hit or any other window, including none, ends tracking.
    const bool inside = target == t.hwnd && hit == HTCLIENT;
    if (!inside) {
      if (t.flags & TME_LEAVE) leave = t.hwnd;
      // A leave clears the whole slot, so hover tracking ends with it.
      t = MouseTracking{};
    } else if (t.flags & TME_HOVER) {
      const POINT c = S().cursor;
      // For example, with origin (100,100) and cursor (103,100), 3 > 2, so the origin moves to the
      // cursor and hover_due restarts from now.
      if (std::abs(c.x - t.hover_origin.x) > kHoverWidth / 2 ||
          std::abs(c.y - t.hover_origin.y) > kHoverWidth / 2) {
        t.hover_origin = c;
        t.hover_due = NowLocked() + t.hover_time;
      }
    }
  }
  if (leave) PostLeave(leave);
}

// Picks a client or nonclient button message. Because the row is indexed by the bool down, column
// 1 holds the press and column 0 the release.
UINT ButtonBase(int button, bool down, bool client) {
  static constexpr UINT kClient[3][2] = {{WM_LBUTTONUP, WM_LBUTTONDOWN},
                                         {WM_RBUTTONUP, WM_RBUTTONDOWN},
                                         {WM_MBUTTONUP, WM_MBUTTONDOWN}};
  static constexpr UINT kNonClient[3][2] = {{WM_NCLBUTTONUP, WM_NCLBUTTONDOWN},
                                            {WM_NCRBUTTONUP, WM_NCRBUTTONDOWN},
                                            {WM_NCMBUTTONUP, WM_NCMBUTTONDOWN}};
  // Out-of-range button indices are clamped, so 5 maps to the middle-button row and -1 to the
  // left.
  const int b = std::clamp(button, 0, 2);
  return client ? kClient[b][down] : kNonClient[b][down];
}

// Chooses the target, hit code and message for a pointer event. It sends WM_SETCURSOR and
// WM_MOUSEACTIVATE synchronously, then queues the mouse message itself.
void RoutePointer(const InputEvent& event) {
  State& s = S();
  HWND capture;
  {
    std::lock_guard lock(s.mu);
    // Capture is copied under the lock and used unlocked afterwards, because the SendMessageW
    // calls below run window code.
    capture = s.capture;
  }
  // The wheel goes to the focus window, or else the active window, and not to the window under the
  // pointer. Its lParam keeps screen coordinates.
  if (event.kind == InputEvent::Kind::kWheel) {
    HWND target = GetFocus();
    if (!target) target = GetActiveWindow();
    if (!target || !IsWindowEnabled(target)) return;
    // The delta is cast to WORD first, so -120 lands as 0xFF88 in the high word instead of
    // sign-extending over the flag bits.
    const WPARAM wparam = (static_cast<WPARAM>(static_cast<WORD>(event.wheel_delta)) << 16) |
                          MouseKeyFlags(*event.keys);
    PushInput(target, WM_MOUSEWHEEL, wparam, MAKELPARAM(event.pt.x, event.pt.y), event);
    return;
  }
  // While a window holds capture, every pointer event goes to it and counts as client area without
  // a WM_NCHITTEST.
  HWND target = capture ? capture : WindowFromPoint(event.pt);
  LRESULT hit = HTNOWHERE;
  if (target) {
    hit = capture ? HTCLIENT
                  : SendMessageW(target, WM_NCHITTEST, 0, MAKELPARAM(event.pt.x, event.pt.y));
  }
  // A disabled top-level window or a disabled target drops the event. mouse_window then becomes
  // null.
  if (target && !IsWindowEnabled(GetAncestor(target, GA_ROOT))) target = nullptr;
  if (target && !IsWindowEnabled(target)) target = nullptr;
  // Without capture, these hit codes mean no window receives the event.
  if (hit == HTNOWHERE || hit == HTTRANSPARENT || hit == HTERROR) {
    if (!capture) target = nullptr;
  }
  // Tracking sees the final target, so a dropped event (null target) ends leave tracking and posts
  // WM_MOUSELEAVE.
  UpdateTracking(target, hit);
  {
    std::lock_guard lock(s.mu);
    // TrackMouseEvent compares against this last routed target to decide whether the pointer is
    // already elsewhere.
    s.mouse_window = target;
  }
  if (!target) return;
  const bool client = hit == HTCLIENT;
  const bool down = event.kind == InputEvent::Kind::kButtonDown;
  UINT message;
  if (event.kind == InputEvent::Kind::kMove) {
    message = client ? WM_MOUSEMOVE : WM_NCMOUSEMOVE;
  } else {
    message = ButtonBase(event.button, down, client);
  }
  // WM_SETCURSOR is skipped while capture is held, so the capturing window's cursor stays.
  if (!capture) {
    SendMessageW(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
                 MAKELPARAM(static_cast<int>(hit), static_cast<int>(message)));
  }
  // A press on a window whose top-level window is not active asks WM_MOUSEACTIVATE. MA_ACTIVATE
  // and MA_ACTIVATEANDEAT activate with WA_CLICKACTIVE, and both EAT answers drop the press.
  if (down) {
    HWND root = GetAncestor(target, GA_ROOT);
    if (root && root != GetActiveWindow()) {
      const LRESULT how = SendMessageW(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(root),
                                       MAKELPARAM(static_cast<int>(hit), static_cast<int>(message)));
      if (how == MA_ACTIVATE || how == MA_ACTIVATEANDEAT) ActivateWindow(root, WA_CLICKACTIVE);
      if (how == MA_ACTIVATEANDEAT || how == MA_NOACTIVATEANDEAT) return;
    }
    // Activation ran window code that may have destroyed the target.
    if (!IsWindow(target)) return;
    // A second press close in time and place is a double click: for the
    // client area only when the class asks for it.
    bool double_click = false;
    {
      std::lock_guard lock(s.mu);
      ClickMemory& last = s.last_click;
      const bool near = std::abs(event.pt.x - last.pt.x) <= kDoubleClickWidth / 2 &&
                        std::abs(event.pt.y - last.pt.y) <= kDoubleClickWidth / 2;
      // The same message is required, so a left press right after a right press never pairs. For
      // example, a first press at time 1000 and a second at 1400 on the same window give 400 <=
      // 500, a candidate.
      const bool candidate = last.message == message && last.hwnd == target && near &&
                             static_cast<std::int64_t>(event.time) - last.time <= kDoubleClickTime;
      Window* w = FindLocked(target);
      // Nonclient double clicks always count. Client-area ones need CS_DBLCLKS in the window's
      // class style.
      const bool wants = !client || (w && (w->cls->style & CS_DBLCLKS));
      if (candidate && wants) {
        double_click = true;
        // The memory is cleared after a double click, so a third quick press starts a new pair
        // instead of giving another double click.
        last = ClickMemory{};
      } else {
        last = ClickMemory{message, target, static_cast<std::int64_t>(event.time), event.pt};
      }
    }
    if (double_click) message += 2;  // WM_xBUTTONDOWN + 2 is WM_xBUTTONDBLCLK
  }
  // Client messages carry MK_ flags and coordinates relative to the window rect's top-left corner.
  // For example, point (300,200) with rect left 250 and top 150 gives (50,50). Nonclient messages
  // carry the hit code and screen coordinates.
  if (client) {
    RECT r;
    GetWindowRect(target, &r);
    PushInput(target, message, MouseKeyFlags(*event.keys),
              MAKELPARAM(event.pt.x - r.left, event.pt.y - r.top), event);
  } else {
    PushInput(target, message, static_cast<WPARAM>(hit), MAKELPARAM(event.pt.x, event.pt.y),
              event);
  }
}

// Keys go to the focus window, or to the active window when nothing has focus. In that case every
// key message takes the SYS variant.
void RouteKey(const InputEvent& event) {
  HWND target = GetFocus();
  const bool no_focus = target == nullptr;
  if (!target) target = GetActiveWindow();
  if (!target || !IsWindowEnabled(target)) return;
  const bool down = event.kind == InputEvent::Kind::kKeyDown;
  // wParam uses the generic code, so a right-control press reports VK_CONTROL.
  const int vk = GenericKey(event.vk);
  // The snapshot already includes this event, so releasing Alt has cleared its own bit. The next
  // line restores the Alt context for that release.
  bool alt = (*event.keys)[VK_MENU] & 0x80;
  if (!down && vk == VK_MENU) alt = true;  // the release of Alt itself
  const bool sys = alt || vk == VK_F10 || no_focus;
  // Bits 0-15 hold a repeat count of 1 and bits 16-23 the scan code. Bit 24 marks extended, bit 29
  // Alt, bit 30 releases and repeats, and bit 31 releases.
  LPARAM lparam = 1;  // repeat count
  lparam |= static_cast<LPARAM>(event.scan_code & 0xff) << 16;
  if (event.extended) lparam |= 1 << 24;
  if (alt) lparam |= 1 << 29;
  if (!down || event.repeat) lparam |= 1 << 30;
  if (!down) lparam |= static_cast<LPARAM>(1u << 31);
  const UINT message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  PushInput(target, message, static_cast<WPARAM>(vk), lparam, event, down ? event.text : L"");
}

}  // namespace

// Safe to call from any thread. It stamps the time, updates async keys and cursor under the lock,
// snapshots the keys into the event, appends it to raw_input and wakes the loop. Events before
// initialization are dropped.
void QueueInput(InputEvent event) {
  State& s = S();
  {
    std::lock_guard lock(s.mu);
    if (!s.initialized) return;
    event.time = static_cast<DWORD>(NowLocked());
    // The display's lock states win over the toggles counted here.
    if (event.caps_lock) {
      // Only the toggle bit is replaced. Whether the key is held stays as counted.
      s.async_keys[VK_CAPITAL] = (s.async_keys[VK_CAPITAL] & 0x80) | (*event.caps_lock ? 1 : 0);
    }
    if (event.num_lock) {
      s.async_keys[VK_NUMLOCK] = (s.async_keys[VK_NUMLOCK] & 0x80) | (*event.num_lock ? 1 : 0);
    }
    switch (event.kind) {
      case InputEvent::Kind::kButtonDown:
      case InputEvent::Kind::kButtonUp: {
        static constexpr int kButtons[3] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON};
        // Buttons are stored under VK_LBUTTON, VK_RBUTTON and VK_MBUTTON, so MouseKeyFlags and
        // GetAsyncKeyState see them. Out-of-range indices are clamped.
        SetKey(s.async_keys, kButtons[std::clamp(event.button, 0, 2)],
               event.kind == InputEvent::Kind::kButtonDown);
        s.cursor = event.pt;
        break;
      }
      case InputEvent::Kind::kMove:
      case InputEvent::Kind::kWheel:
        s.cursor = event.pt;
        break;
      case InputEvent::Kind::kKeyDown:
      case InputEvent::Kind::kKeyUp:
        // Repeat is read from the held bit before this event updates it, so a second press of a
        // held key counts as a repeat.
        if (event.vk > 0 && event.vk < 256) event.repeat = s.async_keys[event.vk] & 0x80;
        SetKeyWithGeneric(s.async_keys, event.vk, event.kind == InputEvent::Kind::kKeyDown);
        break;
    }
    // The snapshot is shared and immutable, so routing later sees keys as of this event's arrival,
    // not the current state.
    event.keys = std::make_shared<const KeyArray>(s.async_keys);
    s.raw_input.push_back(std::move(event));
  }
  WakeLoop();
}

// An active caption move takes every event first. Otherwise key events and pointer events go their
// separate ways.
void RouteInput(const InputEvent& event) {
  if (HandleCaptionMove(event)) return;
  if (event.kind == InputEvent::Kind::kKeyDown || event.kind == InputEvent::Kind::kKeyUp) {
    RouteKey(event);
  } else {
    RoutePointer(event);
  }
}

// While a move is active, moves and button releases reposition the window by the pointer's offset
// from the start. Left release ends the move and Escape restores the start position. Every other
// event is swallowed. A move whose window is gone is cleared, and the event routes normally.
bool HandleCaptionMove(const InputEvent& event) {
  CaptionMove move;
  {
    std::lock_guard lock(S().mu);
    // Copied, so the lock is not held while SetWindowPos and the window procedure run.
    move = S().caption_move;
    if (!move.active) return false;
    if (!FindLocked(move.hwnd)) {
      S().caption_move = {};
      return false;
    }
  }
  // State is cleared before restoring and before WM_EXITSIZEMOVE, so window code reached from
  // there sees no move in progress.
  auto finish = [&](bool restore) {
    {
      std::lock_guard lock(S().mu);
      S().caption_move = {};
    }
    if (restore) {
      SetWindowPos(move.hwnd, nullptr, move.start_rect.left, move.start_rect.top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    CallProc(move.hwnd, WM_EXITSIZEMOVE, 0, 0);
  };
  switch (event.kind) {
    case InputEvent::Kind::kMove:
    case InputEvent::Kind::kButtonUp: {
      // For example, with start left 100, start cursor x 150 and pointer x 170, the window's left
      // edge goes to 120.
      SetWindowPos(move.hwnd, nullptr,
                   move.start_rect.left + event.pt.x - move.start_cursor.x,
                   move.start_rect.top + event.pt.y - move.start_cursor.y, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      // Releasing another button still moves the window but does not end the move.
      if (event.kind == InputEvent::Kind::kButtonUp && event.button == 0) finish(false);
      return true;
    }
    case InputEvent::Kind::kKeyDown:
      if (event.vk == VK_ESCAPE) finish(true);
      return true;
    default:
      return true;
  }
}

// Drops every input reference to the window without sending any messages.
void ForgetWindowInput(HWND hwnd) {
  State& s = S();
  if (s.active == hwnd) s.active = nullptr;
  if (s.focus == hwnd) s.focus = nullptr;
  if (s.capture == hwnd) s.capture = nullptr;
  if (s.tracking.hwnd == hwnd) s.tracking = {};
  if (s.mouse_window == hwnd) s.mouse_window = nullptr;
  if (s.caption_move.hwnd == hwnd) s.caption_move = {};
  if (s.last_click.hwnd == hwnd) s.last_click = {};
}

// Prefers the leaving window's owner. Otherwise it takes the first usable non-tool window in
// zorder, which ActivateWindow keeps with the most recently activated window first. It returns
// null when none qualify.
HWND PickNextActive(HWND leaving) {
  State& s = S();
  auto usable = [&](Window* w) {
    return w && w->hwnd != leaving && !w->destroying && (w->style & WS_VISIBLE) &&
           !(w->style & (WS_DISABLED | WS_MINIMIZE)) && !(w->ex_style & WS_EX_NOACTIVATE);
  };
  Window* leaving_window = FindLocked(leaving);
  if (leaving_window) {
    Window* owner = FindLocked(leaving_window->owner);
    if (usable(owner)) return owner->hwnd;
  }
  for (HWND h : s.zorder) {
    Window* w = FindLocked(h);
    if (usable(w) && !(w->ex_style & WS_EX_TOOLWINDOW)) return h;
  }
  return nullptr;
}

// Activation always lands on the top-level window, and unknown or disabled windows fail. An
// unchanged window returns true with no messages, and a null hwnd deactivates.
bool ActivateWindow(HWND hwnd, WORD how) {
  State& s = S();
  HWND old;
  {
    std::lock_guard lock(s.mu);
    if (hwnd) {
      hwnd = RootLocked(hwnd);
      Window* w = FindLocked(hwnd);
      if (!w || (w->style & WS_DISABLED)) return false;
    }
    old = s.active;
    if (old == hwnd) return true;
    s.active = hwnd;
    if (hwnd) {
      // Moves the window to the front of zorder, so PickNextActive finds it first.
      std::erase(s.zorder, hwnd);
      s.zorder.insert(s.zorder.begin(), hwnd);
    }
  }
  if (hwnd) {
    // Keep the bands and owners in order after raising.
    SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOSENDCHANGING);
  }
  // The old window hears of losing activation before the new one gains it. Each WM_ACTIVATE names
  // the other window in lParam and sets the high word of wParam when its own window is minimized.
  if (old && IsWindow(old)) {
    CallProc(old, WM_NCACTIVATE, FALSE, 0);
    CallProc(old, WM_ACTIVATE, MAKELONG(WA_INACTIVE, IsIconic(old) ? 1 : 0),
             reinterpret_cast<LPARAM>(hwnd));
  }
  if (hwnd) {
    if (auto backend = GetBackend()) backend->Activate(hwnd);
    CallProc(hwnd, WM_NCACTIVATE, TRUE, 0);
    CallProc(hwnd, WM_ACTIVATE, MAKELONG(how, IsIconic(hwnd) ? 1 : 0),
             reinterpret_cast<LPARAM>(old));
  }
  // The focus never stays in a window that is no longer active.
  HWND focus = GetFocus();
  // This compares against the active window as it stands after the handlers above ran, not against
  // hwnd.
  if (focus && GetAncestor(focus, GA_ROOT) != GetActiveWindow()) SetFocus(nullptr);
  return true;
}

}  // namespace internal

using namespace internal;

// Returns the window that was active before, or null when called off the UI thread, with an
// unknown window, or when activation fails.
HWND SetActiveWindow(HWND hwnd) {
  if (!CheckUIThread("SetActiveWindow")) return nullptr;
  HWND old = GetActiveWindow();
  if (hwnd && !IsWindow(hwnd)) return nullptr;
  if (!ActivateWindow(hwnd, WA_ACTIVE)) return nullptr;
  return old;
}

HWND GetActiveWindow() {
  std::lock_guard lock(S().mu);
  return S().active;
}

// Here foreground is the same as activation, and GetForegroundWindow returns the active window.
BOOL SetForegroundWindow(HWND hwnd) {
  if (!CheckUIThread("SetForegroundWindow") || !IsWindow(hwnd)) return FALSE;
  return ActivateWindow(hwnd, WA_ACTIVE) ? TRUE : FALSE;
}

HWND GetForegroundWindow() { return GetActiveWindow(); }

// Focusing a window first activates its top-level window. It returns the previous focus, or null
// when refused. A null hwnd clears focus.
HWND SetFocus(HWND hwnd) {
  if (!CheckUIThread("SetFocus")) return nullptr;
  if (hwnd && (!IsWindow(hwnd) || !IsWindowEnabled(hwnd))) return nullptr;
  if (hwnd) {
    HWND root = GetAncestor(hwnd, GA_ROOT);
    if (root != GetActiveWindow() && !ActivateWindow(root, WA_ACTIVE)) return nullptr;
  }
  HWND old;
  {
    std::lock_guard lock(S().mu);
    old = S().focus;
    // Setting the window that already has focus sends no messages.
    if (old == hwnd) return old;
    S().focus = hwnd;
  }
  if (old && IsWindow(old)) CallProc(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  // Rechecked because the WM_KILLFOCUS handler may have moved focus. In that case WM_SETFOCUS is
  // not sent.
  if (hwnd && GetFocus() == hwnd) {
    CallProc(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  }
  return old;
}

HWND GetFocus() {
  std::lock_guard lock(S().mu);
  return S().focus;
}

// The previous holder gets WM_CAPTURECHANGED naming the new window, and the back end is told on
// every successful call.
HWND SetCapture(HWND hwnd) {
  if (!CheckUIThread("SetCapture") || !IsWindow(hwnd)) return nullptr;
  HWND old;
  {
    std::lock_guard lock(S().mu);
    old = S().capture;
    S().capture = hwnd;
  }
  if (old && old != hwnd) CallProc(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  if (auto backend = GetBackend()) backend->SetCapture(hwnd);
  return old;
}

// Returns TRUE on the UI thread even when nothing held capture. Messages and the back-end call
// happen only when a window held it.
BOOL ReleaseCapture() {
  if (!CheckUIThread("ReleaseCapture")) return FALSE;
  HWND old;
  {
    std::lock_guard lock(S().mu);
    old = S().capture;
    S().capture = nullptr;
  }
  if (old) {
    CallProc(old, WM_CAPTURECHANGED, 0, 0);
    if (auto backend = GetBackend()) backend->SetCapture(nullptr);
  }
  return TRUE;
}

HWND GetCapture() {
  std::lock_guard lock(S().mu);
  return S().capture;
}

// Tracking has a single slot. A request for another window replaces it, and one for the same
// window adds flags. TME_CANCEL removes the named flags only from the tracked window.
BOOL TrackMouseEvent(TRACKMOUSEEVENT* event) {
  if (!event || !CheckUIThread("TrackMouseEvent")) return FALSE;
  if (!IsWindow(event->hwndTrack)) return FALSE;
  State& s = S();
  bool leave_now = false;
  {
    std::lock_guard lock(s.mu);
    MouseTracking& t = s.tracking;
    if (event->dwFlags & TME_CANCEL) {
      if (t.hwnd == event->hwndTrack) {
        t.flags &= ~(event->dwFlags & (TME_HOVER | TME_LEAVE));
        if (!t.flags) t = MouseTracking{};
      }
      return TRUE;
    }
    // With HOVER_DEFAULT, a hover requested at time 1000 is due at 1400.
    const DWORD hover = event->dwHoverTime == HOVER_DEFAULT ? kDefaultHoverTime
                                                            : event->dwHoverTime;
    if (t.hwnd != event->hwndTrack) t = MouseTracking{};
    t.hwnd = event->hwndTrack;
    t.flags |= event->dwFlags & (TME_HOVER | TME_LEAVE);
    if (event->dwFlags & TME_HOVER) {
      t.hover_time = hover;
      t.hover_due = NowLocked() + hover;
      t.hover_origin = s.cursor;
    }
    // Asking to hear of a leave while the pointer is already elsewhere
    // answers at once.
    if ((event->dwFlags & TME_LEAVE) && s.mouse_window != event->hwndTrack) {
      leave_now = true;
      // The leave is answered at once, so the flag is not kept. The slot empties unless hover
      // remains.
      t.flags &= ~TME_LEAVE;
      if (!t.flags) t = MouseTracking{};
    }
  }
  // Posted after the lock is released, since PostLeave locks.
  if (leave_now) PostLeave(event->hwndTrack);
  // The loop is woken after every successful non-cancel request, including one that only posted a
  // leave.
  WakeLoop();
  return TRUE;
}

// Reads thread_keys, not async_keys. For example, Caps Lock toggled on and up gives 1, and toggled
// and held gives 0x8001, negative as a short.
short GetKeyState(int vk) {
  if (vk <= 0 || vk > 255) return 0;
  std::lock_guard lock(S().mu);
  const BYTE k = S().thread_keys[vk];
  return static_cast<short>(((k & 0x80) ? 0x8000 : 0) | (k & 0x01));
}

// Reports only the held bit, never the toggle.
short GetAsyncKeyState(int vk) {
  if (vk <= 0 || vk > 255) return 0;
  // A display that knows the keyboard answers for now; otherwise the state
  // the input so far left.
  if (auto backend = GetBackend()) {
    if (const std::optional<bool> down = backend->KeyDownNow(vk)) {
      return static_cast<short>(*down ? 0x8000 : 0);
    }
  }
  std::lock_guard lock(S().mu);
  return static_cast<short>((S().async_keys[vk] & 0x80) ? 0x8000 : 0);
}

BOOL GetCursorPos(POINT* point) {
  if (!point) return FALSE;
  std::lock_guard lock(S().mu);
  *point = S().cursor;
  return TRUE;
}

// Only ids in a fixed range with a null instance load. Each maps to a constant handle, so loading
// the same id twice gives equal handles.
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  if (instance || !IS_INTRESOURCE(name)) return nullptr;
  const auto id = reinterpret_cast<std::uintptr_t>(name);
  if (id < 32512 || id > 32651) return nullptr;
  // System cursors are fixed handles that never need destroying.
  return reinterpret_cast<HCURSOR>(0x7f0000000000ull + id);
}

// The back end is told only when the handle changes. The previous handle is returned either way.
HCURSOR SetCursor(HCURSOR cursor) {
  if (!CheckUIThread("SetCursor")) return nullptr;
  HCURSOR old;
  {
    std::lock_guard lock(S().mu);
    old = S().cursor_handle;
    S().cursor_handle = cursor;
  }
  if (old != cursor) {
    if (auto backend = GetBackend()) backend->SetCursor(cursor);
  }
  return old;
}

UINT GetDoubleClickTime() { return kDoubleClickTime; }

}  // namespace win
