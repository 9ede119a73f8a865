/*
 * Drives one skinned window. MessageHandler takes the window's messages, hit-tests the control
 * tree through ControlAt, and tracks the hover, pressed, key-down and focus controls. It turns
 * each message into a TEventUI for one control or a TNotifyUI for every registered notifier.
 * Painting lays the root out on the first WM_PAINT after a layout request, draws the damaged
 * rectangle into an offscreen bitmap and copies it to the window. AttachWindow must precede
 * message handling. Colours come from a fixed table, while fonts, metrics, pens and brushes live
 * in one process-wide store filled lazily by index.
 */
#include "updater/skin/ui_paint_manager.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>

#include "platform/base/log.h"
#include "platform/win/win_api.h"
#include "updater/skin/canvas.h"
#include "updater/skin/ui_control.h"

using win::HWND;
using win::LPARAM;
using win::LRESULT;
using win::POINT;
using win::RECT;
using win::UINT;
using win::WPARAM;

namespace {

// The process-wide fonts, colours, pens and brushes of every manager.
struct SharedResources {
  // Compared by pointer identity in FontsOfCurrentEngine; a different engine empties the fonts and
  // metrics below.
  std::shared_ptr<FontEngine> engine;  // the engine the fonts were made by
  // Indexed 1 to 10 as GetFont accepts them, so slot 0 stays empty.
  std::shared_ptr<SkinFont> fonts[11];
  // Each flag pairs with the metrics entry of the same index and is reset together with the fonts.
  bool metrics_made[11] = {};
  FontMetrics metrics[11];
  // Pens and brushes are indexed 1 to 63. They hold only a table colour, so an engine change
  // leaves them alone.
  bool pens_made[64] = {};
  SkinPen pens[64];
  bool brushes_made[64] = {};
  SkinBrush brushes[64];
};

// Allocated once and never freed, so the shared store outlives every manager and is still there
// for one destroyed late in the process.
SharedResources& Shared() {
  static auto* shared = new SharedResources;
  return *shared;
}

// The colour table, 0x00BBGGRR; indices not listed are 0.
constexpr struct {
  // Looked up linearly by GetColor, so the order of the entries does not matter; each index
  // appears at most once.
  int index;
  win::COLORREF color;
} kColors[] = {
    {1, 0xEBEFEF},  {3, 0xEEEEEE},  {5, 0x506060},  {6, 0xFCFAFA},  {7, 0xF8F8F8},
    {8, 0xE3D7D7},  {10, 0x140000}, {11, 0xCCCCCC}, {12, 0xBD9E7B}, {13, 0xBD9E7B},
    {14, 0xCCCCCC}, {15, 0x8C8C8C}, {16, 0xFFFFFF}, {17, 0xE7C3AD}, {18, 0xFFFFFF},
    {19, 0xFFFFFF}, {20, 0xFFF5E9}, {21, 0xF6F2F2}, {22, 0xFFFFFF}, {23, 0xB3ADAB},
    {24, 0xAD7B3D}, {25, 0xCCCCCC}, {28, 0xCCCCCC}, {30, 0xFFFFFF}, {31, 0xFFFBFF},
    {32, 0xFFFBFF}, {33, 0xFFFBFF}, {35, 0xAAA6A7}, {36, 0xAAA6A7}, {37, 0xB3ADAB},
    {38, 0xEAE3E2}, {39, 0xAD7B3D}, {40, 0xEDD9B7}, {41, 0xCCCCCC}, {42, 0xCCCCCC},
    {43, 0x50B4D0}, {44, 0x195181}, {45, 0xD7E7E9}, {46, 0xC9DBDA}, {47, 0xB1C1C5},
    {50, 0xCCFFFF}, {51, 0xCCCCFF}, {52, 0x779291}, {53, 0xB3C4C3}, {54, 0xFFFFFF},
    {55, 0xFF0000}, {56, 0xFFFBFF}, {58, 0xFFFBFF}, {59, 0xFFFBFF}, {60, 0xB5A694},
};

// The default GUI font's weight, and the face every font asks for.
constexpr int kDefaultWeight = 400;
constexpr wchar_t kFontFace[] = L"微软雅黑";

// Weights are offsets from kDefaultWeight, for example case 6 gives 400 + 300 = 700 at height -15.
// Index 0 and anything above 10 fall to the default description, but GetFont rejects them before
// calling.
FontDesc DescriptionOf(int index) {
  const FontDesc face{kFontFace, -12, kDefaultWeight, false};
  switch (index) {
    case 1: return face;
    case 2: return FontDesc{kFontFace, -12, kDefaultWeight + 700, false};
    case 3: return face;
    case 4: return FontDesc{};  // the system's default font
    case 5: return FontDesc{kFontFace, -12, kDefaultWeight, true};
    case 6: return FontDesc{kFontFace, -15, kDefaultWeight + 300, false};
    case 7: return FontDesc{kFontFace, -19, kDefaultWeight + 300, false};
    case 8: return FontDesc{kFontFace, -16, kDefaultWeight, false};
    case 9: return FontDesc{kFontFace, -10, kDefaultWeight, false};
    case 10: return FontDesc{kFontFace, -14, kDefaultWeight + 150, false};
    default: return FontDesc{};
  }
}

// Fonts made by an engine that is no longer the current one are remade.
SharedResources& FontsOfCurrentEngine() {
  // Shared by GetFont and GetFontMetrics so that both see the same engine check before touching a
  // cached entry.
  SharedResources& shared = Shared();
  std::shared_ptr<FontEngine> engine = GetFontEngine();
  if (shared.engine != engine) {
    shared.engine = engine;
    for (auto& font : shared.fonts) font.reset();
    for (bool& made : shared.metrics_made) made = false;
  }
  return shared;
}

// Walk callback that accepts the first control passing the walk's flags; the second argument is
// ignored.
CUIControl* FindAny(CUIControl* control, void*) { return control; }

// Every control of the tree, parents before children, first item first.
void CollectControls(CUIControl* control, std::vector<CUIControl*>* out) {
  // The order matters to BuildNameTable: earlier controls are inserted first, so among controls
  // sharing a name the lookup returns the one reached first here.
  if (!control) return;
  out->push_back(control);
  auto* container = static_cast<IContainerUI*>(control->CastTo(L"Container"));
  if (!container) return;
  for (int i = 0; i < container->GetCount(); ++i) CollectControls(container->GetItem(i), out);
}

// Controls that can take the focus through the tab order.
void CollectTabStops(CUIControl* control, std::vector<CUIControl*>* out) {
  // A hidden or disabled control cuts off its whole subtree, so children of a disabled container
  // never take tab focus. The collection order is the tab order MoveFocus cycles through.
  if (!control || !control->IsVisible() || !control->IsEnabled()) return;
  if (control->GetFlags() & UIFLAG_TABSTOP) out->push_back(control);
  auto* container = static_cast<IContainerUI*>(control->CastTo(L"Container"));
  if (!container) return;
  for (int i = 0; i < container->GetCount(); ++i) CollectTabStops(container->GetItem(i), out);
}

// Walks the name from its last character back, h = h * 33 + c with 32-bit wrap. For "ab", 'b'
// gives 98, then 98 * 33 + 97 = 3331.
std::uint32_t NameHash(const wchar_t* name) {
  std::uint32_t h = 0;
  for (std::size_t i = std::wcslen(name); i > 0; --i) h = h * 33 + static_cast<std::uint32_t>(name[i - 1]);
  return h;
}

// Looks only at direct children, in window order, and returns the first whose id matches.
HWND FindChildById(HWND parent, WPARAM id) {
  for (HWND child = win::GetWindow(parent, win::GW_CHILD); child;
       child = win::GetWindow(child, win::GW_HWNDNEXT)) {
    if (static_cast<WPARAM>(win::GetWindowLongPtrW(child, win::GWLP_ID)) == id) return child;
  }
  return nullptr;
}

}  // namespace

// The registered wheel message is remapped in MessageHandler so that it cannot collide with a real
// message number.
CUIPaintManager::CUIPaintManager() {
  // The first manager of the process made the colour table; GDI+ start-up,
  // the common controls and msimg32 have no counterpart here.
  wheel_message_ = win::RegisterWindowMessageW(L"MSWHEEL_ROLLMSG");
  scroll_bar_width_ = win::GetSystemMetrics(win::SM_CXVSCROLL);
}

// Timers are killed before any control is deleted so that no WM_TIMER reaches a freed control.
// root_ is cleared before the delete, so any call back into the manager during the teardown finds
// no root. The window DC is released last, after the offscreen DC made from it is gone.
CUIPaintManager::~CUIPaintManager() {
  for (const TimerInfo& t : timers_) win::KillTimer(t.hwnd, t.id);
  timers_.clear();
  DeleteRoots();
  CUIControl* root = root_;
  root_ = nullptr;
  delete root;
  focus_ = hover_ = pressed_ = key_down_ = nullptr;
  if (tooltip_) win::DestroyWindow(tooltip_);
  DeleteOffscreen();
  if (window_dc_) win::ReleaseDC(hwnd_, window_dc_);
}

// Releases the DC of the previous window first. A null hwnd detaches and leaves no DC.
void CUIPaintManager::AttachWindow(HWND hwnd) {
  if (window_dc_) win::ReleaseDC(hwnd_, window_dc_);
  hwnd_ = hwnd;
  window_dc_ = hwnd ? win::GetDC(hwnd) : nullptr;
}

// The old root is deleted later through a posted message, so a control of it that led to this call
// can finish returning. Without a window, or when posting fails, it is deleted at once. The flags
// make the next Paint lay out, send UINOTIFY_WINDOWINIT and pick a first focus. A null root
// returns false but still retires the old one.
bool CUIPaintManager::AttachRoot(CUIControl* root) {
  focus_ = hover_ = pressed_ = nullptr;
  ClearNameTable();
  if (root_ && root_ != root) {
    delayed_roots_.push_back(root_);
    if (!hwnd_ || !win::PostMessageW(hwnd_, kDeleteRootsMessage, 0, 0)) DeleteRoots();
  }
  root_ = root;
  layout_requested_ = true;
  first_layout_ = true;
  focus_requested_ = true;
  if (root) root->Attach(this, nullptr);
  return root != nullptr;
}

// Swapping out first lets a destructor that queues another root add to an empty list instead of
// the one being iterated.
void CUIPaintManager::DeleteRoots() {
  std::vector<CUIControl*> roots;
  roots.swap(delayed_roots_);
  for (CUIControl* root : roots) delete root;
}

// Null and duplicate notifiers are ignored; notifiers are called in the order they were added.
void CUIPaintManager::AddNotifier(INotifyUI* notifier) {
  if (!notifier) return;
  if (std::find(notifiers_.begin(), notifiers_.end(), notifier) != notifiers_.end()) return;
  notifiers_.push_back(notifier);
}

// Iterates a copy, so a notifier added during OnNotify does not invalidate the loop; it hears only
// later notifications.
void CUIPaintManager::SendNotify(CUIControl* sender, std::uint32_t type, WPARAM wparam,
                                 LPARAM lparam) {
  TNotifyUI msg;
  msg.Type = type;
  msg.pSender = sender;
  msg.dwTimestamp = win::GetTickCount();
  msg.ptMouse = last_mouse_;
  msg.wParam = wparam;
  msg.lParam = lparam;
  const std::vector<INotifyUI*> notifiers = notifiers_;
  for (INotifyUI* notifier : notifiers) notifier->OnNotify(msg);
}

// GetKeyState is negative when the key's high bit is set, that is, while the key is held down.
std::uint16_t CUIPaintManager::KeyState() const {
  std::uint16_t state = 0;
  if (win::GetKeyState(win::VK_RBUTTON) < 0) state |= UIKEY_RBUTTON;
  if (win::GetKeyState(win::VK_LBUTTON) < 0) state |= UIKEY_LBUTTON;
  if (win::GetKeyState(win::VK_SHIFT) < 0) state |= UIKEY_SHIFT;
  if (win::GetKeyState(win::VK_CONTROL) < 0) state |= UIKEY_CONTROL;
  if (win::GetKeyState(win::VK_MENU) < 0) state |= UIKEY_ALT;
  return state;
}

// Delivered synchronously; when HandleEvent returns, the control has handled the event.
void CUIPaintManager::SendEvent(CUIControl* control, std::uint32_t type, WPARAM wparam,
                                LPARAM lparam, wchar_t key) {
  if (!control) return;
  TEventUI event;
  event.Type = type;
  event.pSender = control;
  event.dwTimestamp = win::GetTickCount();
  event.ptMouse = last_mouse_;
  event.chKey = key;
  event.wKeyState = KeyState();
  event.wParam = wparam;
  event.lParam = lparam;
  control->HandleEvent(event);
}

bool CUIPaintManager::OwnsUsable(CUIControl* control) const {
  return control && control->GetManager() == this && control->IsEnabled();
}

// Finds the child the message belongs to: by control id for draw and measure messages (id 0 is
// skipped), from lparam for WM_COMMAND, and from the header for WM_NOTIFY. The message is resent
// to that child raised by kReflectBase, so WM_COMMAND (0x0111) arrives as 0x2111. Returns false
// when no live child is found.
bool CUIPaintManager::Reflect(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  HWND child = nullptr;
  switch (msg) {
    case win::WM_DRAWITEM:
    case win::WM_MEASUREITEM:
      if (wparam != 0) child = FindChildById(hwnd_, wparam);
      break;
    case win::WM_COMMAND:
      child = reinterpret_cast<HWND>(lparam);
      break;
    case win::WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      if (header) child = header->hwndFrom;
      break;
    }
    default:
      break;
  }
  if (!child || !win::IsWindow(child)) return false;
  result = win::SendMessageW(child, msg + kReflectBase, wparam, lparam);
  return true;
}

// Returns true only when the message is consumed and result holds its answer; false lets the
// caller go on with its own processing.
bool CUIPaintManager::MessageHandler(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  if (!hwnd_ || !win::IsWindow(hwnd_)) return false;
  // The remapped number lies above any 16-bit message, and its wparam is taken as the raw wheel
  // delta in the wheel case below.
  if (wheel_message_ && msg == wheel_message_) msg = win::WM_MOUSEWHEEL + 0x10000;
  switch (msg) {
    case win::WM_SIZE:
      // Layout is only requested here; it runs at the next Paint.
      if (focus_) SendEvent(focus_, UIEVENT_WINDOWSIZE);
      layout_requested_ = true;
      result = 0;
      return true;
    case win::WM_PAINT:
      Paint();
      result = 0;
      return true;
    case win::WM_CLOSE: {
      // Ends hover and press before the window goes, then hands focus to the owner. Returning
      // false lets the close proceed.
      if (hover_) SendEvent(hover_, UIEVENT_MOUSELEAVE);
      if (pressed_) SendEvent(pressed_, UIEVENT_BUTTONUP);
      HWND owner = win::GetWindow(hwnd_, win::GW_OWNER);
      if (owner) win::SetFocus(owner);
      return false;
    }
    case win::WM_ERASEBKGND:
      // Paint covers the whole damaged area, so skipping the erase avoids a blank flash.
      result = 1;
      return true;
    case win::WM_SETCURSOR: {
      POINT pt{};
      win::GetCursorPos(&pt);
      win::ScreenToClient(hwnd_, &pt);
      CUIControl* control = ControlAt(pt);
      // Only controls flagged UIFLAG_SETCURSOR, in an enabled window, choose the cursor; otherwise
      // default handling sets it.
      if (control && (control->GetFlags() & UIFLAG_SETCURSOR) && win::IsWindowEnabled(hwnd_)) {
        SendEvent(control, UIEVENT_SETCURSOR, wparam, lparam);
        result = win::TRUE;
        return true;
      }
      return false;
    }
    case win::WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<win::MINMAXINFO*>(lparam);
      // Enforces the minimum track size and still returns false so that default processing
      // continues.
      if (info) info->ptMinTrackSize = POINT{min_track_.cx, min_track_.cy};
      return false;
    }
    case win::WM_DRAWITEM:
    case win::WM_MEASUREITEM:
    case win::WM_NOTIFY:
    case win::WM_COMMAND:
      return Reflect(msg, wparam, lparam, result);
    case win::WM_KEYDOWN:
      if (!focus_) return false;
      SendEvent(focus_, UIEVENT_KEYDOWN, wparam, lparam, static_cast<wchar_t>(wparam));
      // Remembered so that WM_KEYUP reaches the control that saw the key go down, even if focus
      // has moved since.
      key_down_ = focus_;
      return false;
    case win::WM_CHAR:
      if (!focus_) return false;
      SendEvent(focus_, UIEVENT_CHAR, wparam, lparam, static_cast<wchar_t>(wparam));
      return false;
    case win::WM_KEYUP:
      if (!key_down_) return false;
      SendEvent(key_down_, UIEVENT_KEYUP, wparam, lparam, static_cast<wchar_t>(wparam));
      key_down_ = nullptr;
      return false;
    case win::WM_TIMER:
      for (const TimerInfo& t : timers_) {
        if (t.hwnd == hwnd_ && t.id == wparam) {
          // The control and key are copied and the loop ends at once, because the handler may stop
          // a timer and erase from timers_ mid-loop.
          CUIControl* control = t.control;
          const UINT key = t.key;
          SendEvent(control, UIEVENT_TIMER, key, lparam);
          break;
        }
      }
      return false;
    case win::WM_VSCROLL: {
      HWND bar = reinterpret_cast<HWND>(lparam);
      // A scroll bar window carries its owning control in the "WndX" property.
      auto* control = bar ? static_cast<CUIControl*>(win::GetPropW(bar, L"WndX")) : nullptr;
      if (control) SendEvent(control, UIEVENT_VSCROLL, wparam, lparam);
      return false;
    }
    case win::WM_CTLCOLOREDIT:
    case win::WM_CTLCOLORSTATIC: {
      auto hdc = reinterpret_cast<win::HDC>(wparam);
      // Index 34 is not in the colour table, so the text colour is 0; index 30 gives 0xFFFFFF for
      // the background and brush.
      SetDCTextColor(hdc, GetColor(34));
      SetDCBkColor(hdc, GetColor(30));
      result = reinterpret_cast<LRESULT>(GetBrush(30));
      return true;
    }
    case win::WM_MOUSEMOVE: {
      // Tracking is requested once and re-armed after WM_MOUSEHOVER or WM_MOUSELEAVE ends it. The
      // hover delay follows the tooltip's initial delay, or 1000 ms without a tooltip.
      if (!mouse_tracking_) {
        win::TRACKMOUSEEVENT track{};
        track.cbSize = sizeof(track);
        track.dwFlags = win::TME_HOVER | win::TME_LEAVE;
        track.hwndTrack = hwnd_;
        track.dwHoverTime =
            tooltip_ ? static_cast<win::DWORD>(
                           win::SendMessageW(tooltip_, win::TTM_GETDELAYTIME, win::TTDT_INITIAL, 0))
                     : 1000;
        win::TrackMouseEvent(&track);
        mouse_tracking_ = true;
      }
      const POINT pt{win::GET_X_LPARAM(lparam), win::GET_Y_LPARAM(lparam)};
      last_mouse_ = pt;
      CUIControl* control = ControlAt(pt);
      // A control belonging to another manager is left to that manager; hover is not changed.
      if (control && control->GetManager() != this) return false;
      if (control != hover_) {
        if (hover_) {
          SendEvent(hover_, UIEVENT_MOUSELEAVE);
          HideTooltip();
        }
        hover_ = control;
        if (control) SendEvent(control, UIEVENT_MOUSEENTER);
      }
      // While a button is held, moves go to the pressed control even when the cursor is over
      // another one.
      if (pressed_) {
        SendEvent(pressed_, UIEVENT_MOUSEMOVE);
      } else if (control) {
        SendEvent(control, UIEVENT_MOUSEMOVE);
      }
      return false;
    }
    case win::WM_LBUTTONDOWN: {
      const POINT pt{win::GET_X_LPARAM(lparam), win::GET_Y_LPARAM(lparam)};
      last_mouse_ = pt;
      CUIControl* control = ControlAt(pt);
      // The root and foreign or disabled controls do not take a press. Capture makes the matching
      // button-up arrive even outside the window.
      if (!control || control == root_ || !OwnsUsable(control)) return false;
      pressed_ = control;
      control->TakeFocus();
      SendEvent(control, UIEVENT_BUTTONDOWN, wparam, lparam);
      win::SetCapture(hwnd_);
      return false;
    }
    case win::WM_LBUTTONUP: {
      last_mouse_ = POINT{win::GET_X_LPARAM(lparam), win::GET_Y_LPARAM(lparam)};
      if (!pressed_) return false;
      CUIControl* control = pressed_;
      SendEvent(control, UIEVENT_BUTTONUP, wparam, lparam);
      win::ReleaseCapture();
      pressed_ = nullptr;
      return false;
    }
    case win::WM_LBUTTONDBLCLK: {
      const POINT pt{win::GET_X_LPARAM(lparam), win::GET_Y_LPARAM(lparam)};
      last_mouse_ = pt;
      CUIControl* control = ControlAt(pt);
      if (!control || !OwnsUsable(control)) return false;
      SendEvent(control, UIEVENT_DBLCLICK, wparam, lparam);
      // Marks the control as pressed so that the button-up following the double click is delivered
      // to it.
      pressed_ = control;
      return false;
    }
    case win::WM_RBUTTONDOWN: {
      const POINT pt{win::GET_X_LPARAM(lparam), win::GET_Y_LPARAM(lparam)};
      last_mouse_ = pt;
      CUIControl* control = ControlAt(pt);
      // A right click on the root itself is consumed. Any other click first takes keyboard focus
      // from native child windows.
      if (control == root_ && control) {
        result = 0;
        return true;
      }
      win::SetFocus(nullptr);
      if (!control || !OwnsUsable(control)) return false;
      pressed_ = control;
      control->TakeFocus();
      SendEvent(control, UIEVENT_CONTEXTMENU, wparam, lparam);
      return false;
    }
    case win::WM_MOUSEHOVER: {
      // Hover tracking ends with this message, so the next mouse move arms it again. The tooltip
      // is chosen by the control under the hover point, not by hover_.
      mouse_tracking_ = false;
      const POINT pt{win::GET_X_LPARAM(lparam), win::GET_Y_LPARAM(lparam)};
      if (hover_) SendEvent(hover_, UIEVENT_MOUSEHOVER, wparam, lparam);
      CUIControl* control = ControlAt(pt);
      if (control && !control->GetToolTip().IsEmpty()) ShowTooltip(control);
      result = 0;
      return true;
    }
    case win::WM_MOUSELEAVE:
      HideTooltip();
      mouse_tracking_ = false;
      return false;
    case win::WM_PRINTCLIENT: {
      auto hdc = reinterpret_cast<win::HDC>(wparam);
      RECT client{};
      win::GetClientRect(hwnd_, &client);
      PaintTree(hdc, client);
      // Child windows keep no pixels of their own in the window layer, so
      // win::PRF_CHILDREN has nothing to add.
      return false;
    }
    // Posted by AttachRoot when it retires a root.
    case kDeleteRootsMessage:
      DeleteRoots();
      return false;
    case win::WM_MOUSEWHEEL:
    case win::WM_MOUSEWHEEL + 0x10000: {
      // One VSCROLL event per 40 units of delta: a 120 delta gives three events (120, 80, 40),
      // with wParam 0 upward and 1 downward. The loop stops early if a handler moves focus. The
      // synthesized mouse move then refreshes hover, since the content under the cursor may have
      // scrolled.
      const int delta = msg == win::WM_MOUSEWHEEL ? win::GET_WHEEL_DELTA_WPARAM(wparam)
                                                  : static_cast<int>(wparam);
      if (focus_) {
        CUIControl* control = focus_;
        TEventUI event;
        event.Type = UIEVENT_SCROLLWHEEL;
        event.pSender = control;
        event.dwTimestamp = win::GetTickCount();
        event.ptMouse = last_mouse_;
        event.wKeyState = KeyState();
        event.wParam = delta > 0 ? 0 : 1;
        event.lParam = lparam;
        control->HandleEvent(event);
        event.Type = UIEVENT_VSCROLL;
        for (int units = std::abs(delta); units > 0 && focus_ == control; units -= 40) {
          control->HandleEvent(event);
        }
        win::SendMessageW(hwnd_, win::WM_MOUSEMOVE, 0,
                          win::MAKELPARAM(last_mouse_.x, last_mouse_.y));
      }
      return false;
    }
    default:
      return false;
  }
}

void CUIPaintManager::PaintTree(win::HDC hdc, const RECT& rect) {
  if (!root_) return;
  // Saving and restoring the DC keeps any state a control leaves on it from reaching the next
  // paint.
  const int saved = win::SaveDC(hdc);
  root_->Paint(hdc, rect);
  win::RestoreDC(hdc, saved);
}

void CUIPaintManager::DeleteOffscreen() {
  if (offscreen_dc_) {
    // The original bitmap is selected back before the DC is deleted, so the offscreen bitmap is no
    // longer selected when it is deleted.
    if (offscreen_old_) win::SelectObject(offscreen_dc_, offscreen_old_);
    win::DeleteDC(offscreen_dc_);
  }
  if (offscreen_bitmap_) win::DeleteObject(offscreen_bitmap_);
  offscreen_dc_ = nullptr;
  offscreen_bitmap_ = nullptr;
  offscreen_old_ = nullptr;
}

void CUIPaintManager::Paint() {
  RECT client{};
  win::GetClientRect(hwnd_, &client);
  const int width = client.right - client.left, height = client.bottom - client.top;
  // Layout needs a non-empty client area. UINOTIFY_WINDOWINIT goes out once, after the first
  // layout that actually ran.
  if (layout_requested_ && width > 0 && height > 0 && root_) {
    root_->SetPos(client);
    layout_requested_ = false;
    if (first_layout_) {
      first_layout_ = false;
      SendNotify(root_, UINOTIFY_WINDOWINIT);
    }
  }
  DeleteOffscreen();
  // If layout has not run yet, first_layout_ is still set and MoveFocus only requests another
  // paint.
  if (focus_requested_) MoveFocus(true);
  // The offscreen bitmap is remade at the client size on every paint. If either object fails,
  // painting falls back to drawing on the window DC.
  if (offscreen_paint_ && width > 0 && height > 0) {
    offscreen_dc_ = win::CreateCompatibleDC(window_dc_);
    offscreen_bitmap_ = win::CreateCompatibleBitmap(window_dc_, width, height);
    if (offscreen_dc_ && offscreen_bitmap_) {
      offscreen_old_ = win::SelectObject(offscreen_dc_, offscreen_bitmap_);
    } else {
      DeleteOffscreen();
    }
  }
  win::PAINTSTRUCT ps{};
  win::HDC hdc = win::BeginPaint(hwnd_, &ps);
  if (!hdc) return;
  const RECT& rc = ps.rcPaint;
  if (rc.right > rc.left && rc.bottom > rc.top) {
    if (offscreen_dc_) {
      PaintTree(offscreen_dc_, rc);
      win::BitBlt(hdc, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, offscreen_dc_,
                  rc.left, rc.top, win::SRCCOPY);
    } else {
      PaintTree(hdc, rc);
    }
  }
  win::EndPaint(hwnd_, &ps);
  // A layout still pending, for example because the client area was empty or a control requested
  // one while painting, causes another paint.
  if (layout_requested_) win::InvalidateRect(hwnd_, nullptr, win::FALSE);
}

// The old control hears KILLFOCUS before focus_ is cleared. The new control must belong to this
// manager and be visible and enabled; otherwise focus ends up null and focus_requested_ stays as
// it was.
void CUIPaintManager::SetFocusControl(CUIControl* control) {
  if (control == focus_) return;
  if (focus_) {
    CUIControl* old = focus_;
    SendEvent(old, UIEVENT_KILLFOCUS);
    SendNotify(old, UINOTIFY_KILLFOCUS);
    focus_ = nullptr;
  }
  if (control && control->GetManager() == this && control->IsVisible() && control->IsEnabled()) {
    focus_ = control;
    SendEvent(control, UIEVENT_SETFOCUS);
    SendNotify(control, UINOTIFY_SETFOCUS);
    focus_requested_ = false;
  }
}

void CUIPaintManager::MoveFocus(bool forward) {
  // Before the first layout no tab stops have positions, so the move is postponed to the next
  // Paint.
  if (first_layout_) {
    focus_requested_ = true;
    Invalidate();
    return;
  }
  std::vector<CUIControl*> stops;
  CollectTabStops(root_, &stops);
  if (stops.empty()) return;  // nothing can take the focus: the search ends
  const int count = static_cast<int>(stops.size());
  auto it = std::find(stops.begin(), stops.end(), focus_);
  int index;
  if (it == stops.end()) {
    index = forward ? 0 : count - 1;
  } else {
    const int current = static_cast<int>(it - stops.begin());
    // With three stops and focus at index 2, forward wraps to 0; backward from 0 gives (0 + 3 - 1)
    // % 3 = 2. A focus that is not a stop starts at the first or last stop.
    index = forward ? (current + 1) % count : (current + count - 1) % count;
  }
  SetFocusControl(stops[index]);
}

bool CUIPaintManager::StartControlTimer(CUIControl* control, UINT key, UINT elapse_ms) {
  // The id is the counter modulo 255: after 238 starts it wraps to 0 and
  // may meet a timer still running. Controls start few timers in a
  // window's life, so the ids are kept as they are.
  timer_counter_ = (timer_counter_ + 1) % 255;
  const UINT id = timer_counter_;
  // On failure nothing is recorded, so WM_TIMER never matches an unrecorded id.
  if (!hwnd_ || !win::SetTimer(hwnd_, id, elapse_ms, nullptr)) return false;
  timers_.push_back(TimerInfo{control, key, hwnd_, id});
  return true;
}

// Removes only the first record matching the control, key and current window.
bool CUIPaintManager::StopControlTimer(CUIControl* control, UINT key) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->control == control && it->hwnd == hwnd_ && it->key == key) {
      win::KillTimer(it->hwnd, it->id);
      timers_.erase(it);
      return true;
    }
  }
  return false;
}

void CUIPaintManager::ClearNameTable() {
  name_table_.clear();
  name_table_built_ = false;
}

void CUIPaintManager::BuildNameTable() {
  std::vector<CUIControl*> all;
  CollectControls(root_, &all);
  const std::size_t count = all.size();
  // One slot more than the controls: a missing name always meets an empty
  // slot.
  name_table_.assign(std::max(count + count / 10, count + 1), nullptr);
  for (CUIControl* control : all) {
    const CStdString name = control->GetName();
    if (name.IsEmpty()) continue;
    // Linear probing from the hash slot. Since slots outnumber named controls, every insertion
    // finds a free slot within the bounded loop.
    std::size_t slot = NameHash(name) % name_table_.size();
    for (std::size_t probe = 0; probe < name_table_.size(); ++probe) {
      if (!name_table_[slot]) {
        name_table_[slot] = control;
        break;
      }
      slot = (slot + 1) % name_table_.size();
    }
  }
  name_table_built_ = true;
}

// Null or empty names, and a missing root, find nothing. The table is built lazily after any
// ClearNameTable.
CUIControl* CUIPaintManager::FindControlByName(const wchar_t* name) {
  if (!name || !*name || !root_) return nullptr;
  if (!name_table_built_) BuildNameTable();
  std::size_t slot = NameHash(name) % name_table_.size();
  for (std::size_t probe = 0; probe < name_table_.size(); ++probe) {
    CUIControl* control = name_table_[slot];
    // An empty slot ends the probe chain, so the name is not in the table.
    if (!control) return nullptr;
    if (control->GetName() == name) return control;
    slot = (slot + 1) % name_table_.size();
  }
  return nullptr;
}

CUIControl* CUIPaintManager::ControlAt(POINT pt) const {
  if (!root_) return nullptr;
  // Only visible, enabled controls that pass the hit test at pt can be returned.
  return root_->WalkControls(FindAny, &pt, UIFIND_VISIBLE | UIFIND_ENABLED | UIFIND_HITTEST);
}

void CUIPaintManager::Invalidate() {
  // The whole-window form also requests a layout; the rectangle form only repaints.
  layout_requested_ = true;
  if (hwnd_) win::InvalidateRect(hwnd_, nullptr, win::FALSE);
}

void CUIPaintManager::Invalidate(const RECT& rect) {
  if (hwnd_) win::InvalidateRect(hwnd_, &rect, win::FALSE);
}

void CUIPaintManager::ForgetControl(CUIControl* control) {
  if (hover_ == control) hover_ = nullptr;
  if (pressed_ == control) pressed_ = nullptr;
  if (key_down_ == control) key_down_ = nullptr;
  if (focus_ == control) focus_ = nullptr;
  if (root_ == control) root_ = nullptr;
  // Its timers would otherwise fire at a control that is gone.
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->control == control) {
      win::KillTimer(it->hwnd, it->id);
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
  // The control may sit in the name table, so the table is dropped and rebuilt on its next use.
  ClearNameTable();
}

win::COLORREF CUIPaintManager::GetColor(int index) const {
  // Out-of-range and unlisted indices both give 0.
  if (index < 1 || index > 63) return 0;
  for (const auto& entry : kColors) {
    if (entry.index == index) return entry.color;
  }
  return 0;
}

std::shared_ptr<SkinFont> CUIPaintManager::GetFont(int index) const {
  if (index < 1 || index > 10) return nullptr;
  SharedResources& shared = FontsOfCurrentEngine();
  // Made by the current engine on first use and kept until the engine changes.
  if (!shared.fonts[index]) shared.fonts[index] = shared.engine->CreateFont(DescriptionOf(index));
  return shared.fonts[index];
}

FontMetrics CUIPaintManager::GetFontMetrics(int index) const {
  if (index < 1 || index > 10) return FontMetrics{};
  SharedResources& shared = FontsOfCurrentEngine();
  if (!shared.metrics_made[index]) {
    std::shared_ptr<SkinFont> font = GetFont(index);
    // A null font caches empty metrics, and the flag is still set, so the font is not asked for
    // again under this engine.
    shared.metrics[index] = font ? font->GetMetrics() : FontMetrics{};
    shared.metrics_made[index] = true;
  }
  return shared.metrics[index];
}

const SkinPen* CUIPaintManager::GetPen(int index) const {
  if (index < 1 || index > 63) return nullptr;
  SharedResources& shared = Shared();
  if (!shared.pens_made[index]) {
    shared.pens[index].color = GetColor(index);
    shared.pens_made[index] = true;
  }
  // The returned pointer points into the process-wide array, so it stays valid for the life of the
  // process.
  return &shared.pens[index];
}

const SkinBrush* CUIPaintManager::GetBrush(int index) const {
  if (index < 1 || index > 63) return nullptr;
  SharedResources& shared = Shared();
  if (!shared.brushes_made[index]) {
    shared.brushes[index].color = GetColor(index);
    shared.brushes_made[index] = true;
  }
  return &shared.brushes[index];
}

bool CUIPaintManager::SetBackgroundImage(int slot, int id, ResourceModule* module) {
  if (slot < 1 || slot > 4) return false;
  // Slots are numbered 1 to 4 and stored at 0 to 3.
  return LoadPngBitmap(&backgrounds_[slot - 1], id, module);
}

const Bitmap* CUIPaintManager::GetBackgroundImage(int slot) const {
  if (slot < 1 || slot > 4) return nullptr;
  return backgrounds_[slot - 1].get();
}

void CUIPaintManager::ShowTooltip(CUIControl* control) {
  CStdString text = control->GetToolTip();
  text.ExpandResourceTokens();
  // The text is kept in a member because the tooltip window is handed a pointer to it, which must
  // remain valid after this call.
  tooltip_text_ = text.str();
  // The first call creates the tooltip window and registers one tool. Later calls reuse that tool,
  // updating its rectangle and text before showing it again.
  if (!tooltip_) {
    tooltip_ = win::CreateWindowExW(win::WS_EX_TOPMOST, win::TOOLTIPS_CLASSW, nullptr,
                                    win::WS_POPUP | win::TTS_NOPREFIX | win::TTS_ALWAYSTIP,
                                    win::CW_USEDEFAULT, win::CW_USEDEFAULT, win::CW_USEDEFAULT,
                                    win::CW_USEDEFAULT, hwnd_, nullptr, nullptr, nullptr);
    if (!tooltip_) return;
    tool_info_ = win::TOOLINFOW{};
    tool_info_.hwnd = hwnd_;
    tool_info_.uId = reinterpret_cast<win::UINT_PTR>(hwnd_);
    tool_info_.rect = control->GetPos();
    tool_info_.lpszText = tooltip_text_.data();
    win::SendMessageW(tooltip_, win::TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool_info_));
  }
  tool_info_.rect = control->GetPos();
  tool_info_.lpszText = tooltip_text_.data();
  win::SendMessageW(tooltip_, win::TTM_SETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&tool_info_));
  win::SendMessageW(tooltip_, win::TTM_TRACKACTIVATE, win::TRUE, reinterpret_cast<LPARAM>(&tool_info_));
}

void CUIPaintManager::HideTooltip() {
  // Only deactivates tracking; the window is kept for the next ShowTooltip and destroyed with the
  // manager.
  if (tooltip_) {
    win::SendMessageW(tooltip_, win::TTM_TRACKACTIVATE, win::FALSE, reinterpret_cast<LPARAM>(&tool_info_));
  }
}
