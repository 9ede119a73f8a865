/*
 * An off-screen page window: a native layered window that takes the page layer's render callbacks
 * and turns Win32 input into page events. WndProc finds the OSRWindow through GWLP_USERDATA and
 * lets an optional message delegate answer first. HandleMessage then turns mouse, keyboard, focus,
 * size and paint messages into calls on the browser host. Frames arrive through OnPaint into the
 * ClientOSRenderer, which composites at once, or later through the delayed Render task that
 * Invalidate posts. The native window holds one reference from CreateWnd until WM_DESTROY, and all
 * windows of the process share the click, drag and tracking state.
 */
#include "browser/osr_window.h"

#include <cstdlib>

#include "platform/base/log.h"
#include "platform/cef/cef_task.h"
#include "platform/win/cross_process.h"
#include "platform/win/win_api.h"

namespace {

// Input state shared by every off-screen window of the process; UI thread.
struct InputState {
  // Position, button and time of the click being counted. A press within half the system
  // double-click rectangle and within the double-click time of it adds to last_click_count.
  int last_click_x = 0;
  int last_click_y = 0;
  MouseButtonType last_click_button = MBT_LEFT;
  int last_click_count = 0;
  double last_click_time = 0;
  // True while a TrackMouseEvent leave request is pending, so mouse moves ask only once per entry.
  bool mouse_tracking = false;
  // Set by a shift-press; mouse moves and the release then send nothing to the page and only
  // redraw the window.
  bool drag_mode = false;
  // Whether the last press fell outside the popup rectangle; the release handler reads it.
  bool last_mouse_down_on_view = false;
};

InputState& Input() {
  static InputState state;
  return state;
}

// A negative GetKeyState value (high bit set) means the key is down, and the low bit means it is
// toggled on.
bool IsKeyDown(int vk) { return win::GetKeyState(vk) < 0; }
bool IsKeyToggled(int vk) { return (win::GetKeyState(vk) & 1) != 0; }

// The delay of a coalesced render, which gives at most about 30 renders a second.
constexpr int kRenderDelayMs = 33;
constexpr win::UINT kUpdaterCloseClient = 0x0C01;

}  // namespace

CefRefPtr<OSRWindow> OSRWindow::Create(OSRBrowserProvider* provider) {
  // A null provider gives no window.
  if (!provider) return nullptr;
  return new OSRWindow(provider);
}

OSRWindow::OSRWindow(OSRBrowserProvider* provider) : browser_provider_(provider) {}

OSRWindow::~OSRWindow() {
  // IsWindow skips a handle that is already gone.
  if (hwnd_ && win::IsWindow(hwnd_)) {
    // Its messages must not find this object any more.
    win::SetWindowLongPtrW(hwnd_, win::GWLP_USERDATA, 0);
    win::DestroyWindow(hwnd_);
  }
}

void OSRWindow::ResetInputStateForTesting() { Input() = InputState(); }

void OSRWindow::RegisterWndClass(win::HINSTANCE instance, const wchar_t* class_name) {
  win::WNDCLASSEXW wc;
  wc.cbSize = 48;
  wc.style = win::CS_OWNDC;
  wc.lpfnWndProc = &OSRWindow::WndProc;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 0;
  wc.hInstance = instance;
  wc.hIcon = nullptr;
  wc.hCursor = win::LoadCursorW(nullptr, win::IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<win::HBRUSH>(static_cast<std::intptr_t>(6));
  wc.lpszMenuName = nullptr;
  wc.lpszClassName = class_name;
  wc.hIconSm = win::LoadIconW(instance, win::MAKEINTRESOURCEW(128));
  // Registered already by an earlier window: nothing to do.
  win::RegisterClassExW(&wc);
  // From other processes only the updater's request to close the client
  // (WM_USER + 0x801); never the dialog messages, whose wParam is a pointer.
  win::AcceptFromOtherProcesses(class_name, {kUpdaterCloseClient});
}

bool OSRWindow::CreateWnd(win::HWND parent, const win::RECT& rect, win::HINSTANCE instance,
                          const wchar_t* class_name, win::DWORD style, win::DWORD ex_style) {
  RegisterWndClass(instance, class_name);
  win::HWND hwnd = win::CreateWindowExW(ex_style, class_name, nullptr, style, rect.left, rect.top,
                                        rect.right - rect.left, rect.bottom - rect.top, parent,
                                        nullptr, instance, nullptr);
  if (!hwnd) {
    LOG(ERROR) << "OSRWindow: the native window cannot be created";
    return false;
  }
  hwnd_ = hwnd;
  // From here on WndProc finds this object; messages sent during CreateWindowExW came earlier and
  // saw none.
  win::SetWindowLongPtrW(hwnd, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(this));
  AddRef();  // the native window's reference, until WM_DESTROY
  return true;
}

void OSRWindow::OnDestroy() {
  // Cleared first, so messages that arrive while destruction goes on find no object.
  if (hwnd_) win::SetWindowLongPtrW(hwnd_, win::GWLP_USERDATA, 0);
  hwnd_ = nullptr;
  if (browser_provider_) browser_provider_->CloseBrowser();
  // Drops the reference CreateWnd took; this may delete the object, so nothing may follow it.
  Release();
}

void OSRWindow::Invalidate() {
  // render_task_pending_ is only touched on the UI thread, so calls from other threads are
  // re-posted there.
  if (!CefCurrentlyOn(TID_UI)) {
    CefRefPtr<OSRWindow> self(this);
    cef_layer::PostTask(TID_UI, [self] { self->Invalidate(); });
    return;
  }
  // Any number of invalidations within 33 ms lead to one Render, and the self reference keeps the
  // window alive until the task runs.
  if (render_task_pending_) return;
  render_task_pending_ = true;
  CefRefPtr<OSRWindow> self(this);
  if (!CefPostDelayedTask(TID_UI, CefCreateClosureTask([self] { self->Render(); }),
                          kRenderDelayMs))
    render_task_pending_ = false;
}

void OSRWindow::Render() {
  // Cleared first, so an Invalidate during this render schedules another one.
  render_task_pending_ = false;
  // Attaches the handle in case no paint has done it yet.
  renderer_.AttachWindow(hwnd_);
  renderer_.Render();
}

// ---- Render handler ----

bool OSRWindow::GetRootScreenRect(CefRefPtr<CefBrowser>, CefRect& rect) {
  if (!hwnd_) return false;
  win::RECT r;
  // The rectangle of the top-level ancestor, in screen coordinates.
  if (!win::GetWindowRect(win::GetAncestor(hwnd_, win::GA_ROOT), &r)) return false;
  rect = CefRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
  return true;
}

bool OSRWindow::GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) {
  win::RECT r;
  if (!hwnd_ || !win::GetClientRect(hwnd_, &r)) return false;
  // The view origin is always 0,0; only the client size counts.
  rect = CefRect(0, 0, r.right - r.left, r.bottom - r.top);
  return true;
}

bool OSRWindow::GetScreenPoint(CefRefPtr<CefBrowser>, int viewX, int viewY, int& screenX,
                               int& screenY) {
  if (!hwnd_ || !win::IsWindow(hwnd_)) return false;
  win::POINT point{viewX, viewY};
  win::ClientToScreen(hwnd_, &point);
  screenX = point.x;
  screenY = point.y;
  return true;
}

void OSRWindow::OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) {
  if (!show) {
    // Copied before clearing, because popup_rect() returns a reference to the field that
    // ClearPopupRects resets.
    const CefRect where = renderer_.popup_rect();
    renderer_.ClearPopupRects();
    // Asks for the view under the former popup again, so its pixels replace the popup's.
    if (browser && browser->GetHost()) browser->GetHost()->Invalidate(where, PET_VIEW);
  }
  renderer_.OnPopupShow(show);
}

void OSRWindow::OnPopupSize(CefRefPtr<CefBrowser>, const CefRect& rect) {
  renderer_.OnPopupSize(rect);
}

void OSRWindow::OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type,
                        const RectList&, const void* buffer, int width, int height) {
  renderer_.AttachWindow(hwnd_);
  // A paint that arrives while the view paint below asks for the popup only copies its frame; the
  // outer call does the compositing.
  if (painting_popup_) {
    renderer_.OnPaint(type, buffer, width, height);
    return;
  }
  renderer_.OnPaint(type, buffer, width, height);
  const CefRect& popup = renderer_.popup_rect();
  // After each view frame the popup is painted again, because the whole-frame copy overwrote its
  // pixels.
  if (type == PET_VIEW && popup.width > 0 && popup.height > 0 && browser &&
      browser->GetHost()) {
    painting_popup_ = true;
    // The rectangle is given in popup coordinates, so its origin is 0,0.
    browser->GetHost()->Invalidate(CefRect(0, 0, popup.width, popup.height), PET_POPUP);
    painting_popup_ = false;
  }
  // Composites at once, not through Invalidate's delayed task.
  renderer_.Render();
}

void OSRWindow::OnCursorChange(CefRefPtr<CefBrowser>, CefCursorHandle cursor) {
  if (!hwnd_ || !win::IsWindow(hwnd_)) return;
  // The class cursor: every page window shows it.
  win::SetClassLongW(hwnd_, win::GCL_HCURSOR, reinterpret_cast<win::LONG_PTR>(cursor));
  win::SetCursor(cursor);
}

// ---- Input ----

uint32 OSRWindow::GetCefMouseModifiers(win::WPARAM wParam) {
  // Ctrl, Shift and the buttons come from wParam; Alt and the lock keys come from the keyboard
  // state, because wParam has no bits for them.
  uint32 modifiers = 0;
  if (wParam & win::MK_CONTROL) modifiers |= EVENTFLAG_CONTROL_DOWN;
  if (wParam & win::MK_SHIFT) modifiers |= EVENTFLAG_SHIFT_DOWN;
  if (IsKeyDown(win::VK_MENU)) modifiers |= EVENTFLAG_ALT_DOWN;
  if (wParam & win::MK_LBUTTON) modifiers |= EVENTFLAG_LEFT_MOUSE_BUTTON;
  if (wParam & win::MK_MBUTTON) modifiers |= EVENTFLAG_MIDDLE_MOUSE_BUTTON;
  if (wParam & win::MK_RBUTTON) modifiers |= EVENTFLAG_RIGHT_MOUSE_BUTTON;
  if (IsKeyToggled(win::VK_NUMLOCK)) modifiers |= EVENTFLAG_NUM_LOCK_ON;
  if (IsKeyToggled(win::VK_CAPITAL)) modifiers |= EVENTFLAG_CAPS_LOCK_ON;
  return modifiers;
}

uint32 OSRWindow::GetCefKeyboardModifiers(win::WPARAM wParam, win::LPARAM lParam) {
  uint32 modifiers = 0;
  if (IsKeyDown(win::VK_SHIFT)) modifiers |= EVENTFLAG_SHIFT_DOWN;
  if (IsKeyDown(win::VK_CONTROL)) modifiers |= EVENTFLAG_CONTROL_DOWN;
  if (IsKeyDown(win::VK_MENU)) modifiers |= EVENTFLAG_ALT_DOWN;
  if (IsKeyToggled(win::VK_NUMLOCK)) modifiers |= EVENTFLAG_NUM_LOCK_ON;
  if (IsKeyToggled(win::VK_CAPITAL)) modifiers |= EVENTFLAG_CAPS_LOCK_ON;
  // Bit 24 of lParam is the extended-key flag.
  const bool extended = (lParam & (1 << 24)) != 0;
  const int vk = static_cast<int>(wParam);
  switch (vk) {
    case win::VK_RETURN:
      // Only the extended Enter is the keypad one.
      if (extended) modifiers |= EVENTFLAG_IS_KEY_PAD;
      break;
    case win::VK_INSERT:
    case win::VK_DELETE:
    case win::VK_HOME:
    case win::VK_END:
    case win::VK_PRIOR:
    case win::VK_NEXT:
    case win::VK_UP:
    case win::VK_DOWN:
    case win::VK_LEFT:
    case win::VK_RIGHT:
      // These keys without the extended bit come from the keypad with num lock off; the extended
      // ones are the separate cluster.
      if (!extended) modifiers |= EVENTFLAG_IS_KEY_PAD;
      break;
    case win::VK_NUMLOCK:
    case win::VK_DIVIDE:
    case win::VK_MULTIPLY:
    case win::VK_SUBTRACT:
    case win::VK_ADD:
    case win::VK_DECIMAL:
    case win::VK_CLEAR:
      modifiers |= EVENTFLAG_IS_KEY_PAD;
      break;
    case win::VK_SHIFT:
      // Left is checked first, so with both keys down IS_LEFT is set.
      if (IsKeyDown(win::VK_LSHIFT)) modifiers |= EVENTFLAG_IS_LEFT;
      else if (IsKeyDown(win::VK_RSHIFT)) modifiers |= EVENTFLAG_IS_RIGHT;
      break;
    case win::VK_CONTROL:
      if (IsKeyDown(win::VK_LCONTROL)) modifiers |= EVENTFLAG_IS_LEFT;
      else if (IsKeyDown(win::VK_RCONTROL)) modifiers |= EVENTFLAG_IS_RIGHT;
      break;
    case win::VK_MENU:
      if (IsKeyDown(win::VK_LMENU)) modifiers |= EVENTFLAG_IS_LEFT;
      else if (IsKeyDown(win::VK_RMENU)) modifiers |= EVENTFLAG_IS_RIGHT;
      break;
    case win::VK_LWIN:
      modifiers |= EVENTFLAG_IS_LEFT;
      break;
    case win::VK_RWIN:
      modifiers |= EVENTFLAG_IS_RIGHT;
      break;
    default:
      if (vk >= win::VK_NUMPAD0 && vk <= win::VK_NUMPAD9) modifiers |= EVENTFLAG_IS_KEY_PAD;
      break;
  }
  return modifiers;
}

int OSRWindow::GetPopupXOffset() const {
  // How far clamping moved the popup: original x 750 and clamped x 700 give 50, which is added to
  // a point over the popup to reach the place the page chose.
  return renderer_.original_popup_rect().x - renderer_.popup_rect().x;
}

int OSRWindow::GetPopupYOffset() const {
  return renderer_.original_popup_rect().y - renderer_.popup_rect().y;
}

bool OSRWindow::IsOverPopupWidget(int x, int y) const {
  const CefRect& r = renderer_.popup_rect();
  // Half-open: a point on the right or bottom edge is outside.
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

void OSRWindow::ApplyPopupOffset(int& x, int& y) const {
  if (IsOverPopupWidget(x, y)) {
    x += GetPopupXOffset();
    y += GetPopupYOffset();
  }
}

win::LRESULT OSRWindow::WndProc(win::HWND hwnd, win::UINT message, win::WPARAM wParam,
                                win::LPARAM lParam) {
  // Absent before CreateWnd stored it and after WM_DESTROY cleared it.
  CefRefPtr<OSRWindow> self(
      reinterpret_cast<OSRWindow*>(win::GetWindowLongPtrW(hwnd, win::GWLP_USERDATA)));
  // The host stays null without a browser; the handlers then only update their state.
  CefRefPtr<CefBrowserHost> host;
  if (self && self->browser_provider_) {
    CefRefPtr<CefBrowser> browser = self->browser_provider_->GetBrowser();
    if (browser) host = browser->GetHost();
  }
  if (self && self->message_delegate_) {
    bool handled = false;
    const win::LRESULT result =
        self->message_delegate_->OnWindowMessage(message, wParam, lParam, handled);
    // A handled message returns the delegate's result and skips all handling below.
    if (handled) return result;
  }
  return HandleMessage(self.get(), hwnd, message, wParam, lParam, host);
}

win::LRESULT OSRWindow::HandleMessage(OSRWindow* self, win::HWND hwnd, win::UINT message,
                                      win::WPARAM wParam, win::LPARAM lParam,
                                      CefRefPtr<CefBrowserHost> host) {
  InputState& input = Input();

  // Click bookkeeping.
  bool cancel_previous_click = false;
  // For WM_MOUSEWHEEL these are screen coordinates, and the wheel case converts them.
  const int x = win::GET_X_LPARAM(lParam);
  const int y = win::GET_Y_LPARAM(lParam);
  const double now = win::GetMessageTime();
  if (message == win::WM_LBUTTONDOWN || message == win::WM_RBUTTONDOWN ||
      message == win::WM_MBUTTONDOWN || message == win::WM_MOUSEMOVE ||
      message == win::WM_MOUSELEAVE) {
    // A press counts as a repeat only within half the double-click rectangle and the double-click
    // time. With an SM_CXDOUBLECLK of 4, a press 3 pixels away starts a new count.
    cancel_previous_click =
        std::abs(input.last_click_x - x) > win::GetSystemMetrics(win::SM_CXDOUBLECLK) / 2 ||
        std::abs(input.last_click_y - y) > win::GetSystemMetrics(win::SM_CYDOUBLECLK) / 2 ||
        (now - input.last_click_time) > win::GetDoubleClickTime();
    // Moves and leaves reset the count once they are out of range; presses restart it below.
    if (cancel_previous_click &&
        (message == win::WM_MOUSEMOVE || message == win::WM_MOUSELEAVE)) {
      input.last_click_count = 0;
      input.last_click_x = 0;
      input.last_click_y = 0;
      input.last_click_time = 0;
    }
  }

  switch (message) {
    case win::WM_LBUTTONDOWN:
    case win::WM_RBUTTONDOWN:
    case win::WM_MBUTTONDOWN: {
      // Capture keeps the release coming to this window even when it happens outside it.
      win::SetCapture(hwnd);
      win::SetFocus(hwnd);
      if (wParam & win::MK_SHIFT) {
        // A drag of the window: the page sees nothing until a release.
        input.drag_mode = true;
        break;
      }
      const MouseButtonType button = message == win::WM_LBUTTONDOWN   ? MBT_LEFT
                                     : message == win::WM_RBUTTONDOWN ? MBT_RIGHT
                                                                      : MBT_MIDDLE;
      // The same button pressed near and soon raises the count to 2, 3 and so on, so the page sees
      // double and triple clicks.
      if (!cancel_previous_click && button == input.last_click_button) {
        ++input.last_click_count;
      } else {
        // The anchor moves only when a new count starts, so a series is measured from its first
        // press.
        input.last_click_count = 1;
        input.last_click_x = x;
        input.last_click_y = y;
      }
      input.last_click_time = now;
      input.last_click_button = button;
      if (host && self) {
        CefMouseEvent event;
        event.x = x;
        event.y = y;
        // Decided on the raw coordinates, before the offset moves them.
        input.last_mouse_down_on_view = !self->IsOverPopupWidget(x, y);
        self->ApplyPopupOffset(event.x, event.y);
        event.modifiers = GetCefMouseModifiers(wParam);
        host->SendMouseClickEvent(event, button, false, input.last_click_count);
      }
      break;
    }

    case win::WM_LBUTTONUP:
    case win::WM_RBUTTONUP:
    case win::WM_MBUTTONUP: {
      if (win::GetCapture() == hwnd) win::ReleaseCapture();
      // The release ends a drag without a page event and redraws.
      if (input.drag_mode) {
        input.drag_mode = false;
        if (self) self->Invalidate();
        break;
      }
      if (host && self) {
        CefMouseEvent event;
        event.x = x;
        event.y = y;
        // A press beside a shifted popup whose release lands on it is no
        // click on the popup.
        if (input.last_mouse_down_on_view && self->IsOverPopupWidget(x, y) &&
            (self->GetPopupXOffset() || self->GetPopupYOffset()))
          break;
        self->ApplyPopupOffset(event.x, event.y);
        event.modifiers = GetCefMouseModifiers(wParam);
        const MouseButtonType button = message == win::WM_LBUTTONUP   ? MBT_LEFT
                                       : message == win::WM_RBUTTONUP ? MBT_RIGHT
                                                                      : MBT_MIDDLE;
        // The release carries the count of its press.
        host->SendMouseClickEvent(event, button, true, input.last_click_count);
      }
      break;
    }

    case win::WM_MOUSEMOVE: {
      if (input.drag_mode) {
        if (self) self->Invalidate();
        break;
      }
      // TrackMouseEvent asks for one WM_MOUSELEAVE; the leave case clears the flag, so the next
      // move asks again.
      if (!input.mouse_tracking) {
        win::TRACKMOUSEEVENT tme;
        tme.cbSize = sizeof(tme);
        tme.dwFlags = win::TME_LEAVE;
        tme.hwndTrack = hwnd;
        win::TrackMouseEvent(&tme);
        input.mouse_tracking = true;
      }
      if (host && self) {
        CefMouseEvent event;
        event.x = x;
        event.y = y;
        self->ApplyPopupOffset(event.x, event.y);
        event.modifiers = GetCefMouseModifiers(wParam);
        host->SendMouseMoveEvent(event, false);
      }
      break;
    }

    case win::WM_MOUSELEAVE:
      input.mouse_tracking = false;
      // A leave event needs no position; only the modifiers are set.
      if (host) {
        CefMouseEvent event;
        event.modifiers = GetCefMouseModifiers(wParam);
        host->SendMouseMoveEvent(event, true);
      }
      break;

    case win::WM_MOUSEWHEEL:
      if (host && self) {
        win::POINT screen{x, y};
        // A wheel turned over another window is dropped.
        if (win::WindowFromPoint(screen) != hwnd) break;
        win::ScreenToClient(hwnd, &screen);
        const int delta = win::GET_WHEEL_DELTA_WPARAM(wParam);
        CefMouseEvent event;
        event.x = screen.x;
        event.y = screen.y;
        self->ApplyPopupOffset(event.x, event.y);
        event.modifiers = GetCefMouseModifiers(wParam);
        // Shift makes the wheel scroll sideways.
        if (IsKeyDown(win::VK_SHIFT))
          host->SendMouseWheelEvent(event, delta, 0);
        else
          host->SendMouseWheelEvent(event, 0, delta);
      }
      break;

    case win::WM_CANCELMODE:
    case win::WM_CAPTURECHANGED:
      // Capture changes during a drag are not passed to the page.
      if (!input.drag_mode && host) host->SendCaptureLostEvent();
      break;

    case win::WM_SETFOCUS:
    case win::WM_KILLFOCUS:
      if (host) host->SendFocusEvent(message == win::WM_SETFOCUS);
      break;

    case win::WM_SIZE:
      // The host is only told about the change; it asks for the new size through GetViewRect.
      if (host) host->WasResized();
      break;

    case win::WM_KEYDOWN:
    case win::WM_KEYUP:
    case win::WM_CHAR:
    case win::WM_SYSKEYDOWN:
    case win::WM_SYSKEYUP:
    case win::WM_SYSCHAR: {
      CefKeyEvent event;
      event.windows_key_code = static_cast<int>(wParam);
      // lParam carries the scan code, the repeat count and the flag bits.
      event.native_key_code = static_cast<int>(lParam);
      event.is_system_key = message == win::WM_SYSCHAR || message == win::WM_SYSKEYDOWN ||
                            message == win::WM_SYSKEYUP;
      if (message == win::WM_KEYDOWN || message == win::WM_SYSKEYDOWN)
        event.type = KEYEVENT_RAWKEYDOWN;
      else if (message == win::WM_KEYUP || message == win::WM_SYSKEYUP)
        event.type = KEYEVENT_KEYUP;
      else
        event.type = KEYEVENT_CHAR;
      event.modifiers = GetCefKeyboardModifiers(wParam, lParam);
      if (host) host->SendKeyEvent(event);
      break;
    }

    case win::WM_PAINT: {
      win::PAINTSTRUCT ps;
      // Validates the region so WM_PAINT stops, and then asks the page to repaint that area.
      win::BeginPaint(hwnd, &ps);
      win::EndPaint(hwnd, &ps);
      if (host) {
        host->Invalidate(CefRect(ps.rcPaint.left, ps.rcPaint.top,
                                 ps.rcPaint.right - ps.rcPaint.left,
                                 ps.rcPaint.bottom - ps.rcPaint.top),
                         PET_VIEW);
      }
      return 0;
    }

    case win::WM_ERASEBKGND:
      // Nothing is erased, because the page frames cover the whole window.
      return 0;

    case win::WM_DESTROY:
      // Clears the user data, closes the browser and drops the window's reference.
      if (self) self->OnDestroy();
      return 0;
  }
  // Every message that breaks out of the switch, handled or not, still reaches DefWindowProcW.
  return win::DefWindowProcW(hwnd, message, wParam, lParam);
}
