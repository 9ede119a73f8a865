/*
 * Wraps a window handle in an object. Create registers either a class of its own, driven by
 * WindowProc, or a superclass copied from a system class, driven by ControlProc. It then passes
 * `this` through CreateWindowExW so the static procedure can bind the object. WindowProc keeps the
 * object in GWLP_USERDATA, while ControlProc keeps it in a window property, which Subclass also
 * sets for windows that already exist. Both send messages to the virtual HandleMessage, whose
 * default forwards to m_OldWndProc. On WM_NCDESTROY both unbind the object and call
 * OnFinalMessage. CUIWndLayer sets its alpha on WM_CREATE and deletes itself at the end.
 */
#include "updater/skin/window_wnd.h"

#include <string>

#include "platform/base/log.h"
#include "platform/win/win_api.h"
#include "updater/skin/ui_paint_manager.h"

using win::HWND;
using win::LPARAM;
using win::LRESULT;
using win::UINT;
using win::WPARAM;

namespace {
constexpr wchar_t kBindingProperty[] = L"WndX";
// The classes' solid background.
const SkinBrush kBackgroundBrush{win::RGB(128, 128, 128)};
}  // namespace

// Starting with DefWindowProcW means the default HandleMessage gives a class of its own ordinary
// default processing.
CWindowWnd::CWindowWnd() : m_OldWndProc(win::DefWindowProcW) {}

CWindowWnd::~CWindowWnd() = default;

UINT CWindowWnd::GetClassStyle() const { return 0; }
const wchar_t* CWindowWnd::GetSuperClassName() const { return nullptr; }

bool CWindowWnd::RegisterWindowClass() {
  win::WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = GetClassStyle();
  wc.lpfnWndProc = CWindowWnd::WindowProc;
  wc.hCursor = win::LoadCursorW(nullptr, win::IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<win::HBRUSH>(const_cast<SkinBrush*>(&kBackgroundBrush));
  wc.lpszClassName = GetWindowClassName();
  // A failed registration still counts as success when a class of that name already exists, as it
  // does when an earlier window registered it.
  if (win::RegisterClassExW(&wc)) return true;
  win::WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  return win::GetClassInfoExW(nullptr, GetWindowClassName(), &existing) != win::FALSE;
}

bool CWindowWnd::RegisterSuperclass() {
  win::WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  if (!win::GetClassInfoExW(nullptr, GetSuperClassName(), &wc)) {
    LOG(WARNING) << "no window class to superclass";
    return false;
  }
  // The system class's procedure is kept so HandleMessage can forward to it. The copied class
  // keeps every other field of the system class.
  m_OldWndProc = wc.lpfnWndProc;
  wc.lpfnWndProc = CWindowWnd::ControlProc;
  wc.lpszClassName = GetWindowClassName();
  if (win::RegisterClassExW(&wc)) return true;
  win::WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  return win::GetClassInfoExW(nullptr, GetWindowClassName(), &existing) != win::FALSE;
}

HWND CWindowWnd::Create(HWND owner, const wchar_t* title, win::DWORD style, win::DWORD ex_style,
                        int left, int top, int right, int bottom, win::HMENU menu) {
  // A non-null superclass name chooses the superclass path; otherwise the class of its own is
  // registered.
  if (GetSuperClassName() && !RegisterSuperclass()) return nullptr;
  if (!GetSuperClassName() && !RegisterWindowClass()) return nullptr;
  // Edges become a size: left 10 and right 110 give a width of 100. Passing `this` as the create
  // parameter lets WM_NCCREATE bind the object.
  m_hWnd = win::CreateWindowExW(ex_style, GetWindowClassName(), title, style, left, top,
                                right - left, bottom - top, owner, menu, nullptr, this);
  return m_hWnd;
}

void CWindowWnd::ShowLayer(bool show, bool activate) {
  if (!m_hWnd) return;
  win::ShowWindow(m_hWnd, show ? (activate ? win::SW_SHOWNORMAL : win::SW_SHOWNOACTIVATE)
                               : win::SW_HIDE);
}

void CWindowWnd::Close() {
  if (m_hWnd) win::PostMessageW(m_hWnd, win::WM_CLOSE, 0, 0);
}

HWND CWindowWnd::Subclass(HWND hwnd) {
  if (!win::IsWindow(hwnd)) return nullptr;
  m_OldWndProc = reinterpret_cast<win::WNDPROC>(win::SetWindowLongPtrW(
      hwnd, win::GWLP_WNDPROC, reinterpret_cast<win::LONG_PTR>(CWindowWnd::ControlProc)));
  // SetWindowLongPtrW returns the previous procedure, so zero means failure and the object stays
  // unbound.
  if (!m_OldWndProc) return nullptr;
  m_bSubclassed = true;
  m_hWnd = hwnd;
  // The property is how ControlProc finds this object for every later message.
  win::SetPropW(hwnd, kBindingProperty, this);
  return m_hWnd;
}

void CWindowWnd::Unsubclass() {
  if (!m_bSubclassed || !win::IsWindow(m_hWnd)) return;
  win::SetWindowLongPtrW(m_hWnd, win::GWLP_WNDPROC, reinterpret_cast<win::LONG_PTR>(m_OldWndProc));
  // After the reset, later HandleMessage calls get default processing instead of the old
  // procedure.
  m_OldWndProc = win::DefWindowProcW;
  m_bSubclassed = false;
}

LRESULT CWindowWnd::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  return win::CallWindowProcW(m_OldWndProc, m_hWnd, msg, wparam, lparam);
}

void CWindowWnd::OnFinalMessage(HWND) {}

LRESULT CWindowWnd::WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  CWindowWnd* self = nullptr;
  // Messages that arrive before WM_NCCREATE find no object and fall through to DefWindowProcW
  // below.
  if (msg == win::WM_NCCREATE) {
    const auto* create = reinterpret_cast<const win::CREATESTRUCTW*>(lparam);
    self = create ? static_cast<CWindowWnd*>(create->lpCreateParams) : nullptr;
    if (self) {
      self->m_hWnd = hwnd;
      win::SetWindowLongPtrW(hwnd, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(self));
    }
  } else {
    self = reinterpret_cast<CWindowWnd*>(win::GetWindowLongPtrW(hwnd, win::GWLP_USERDATA));
  }
  if (!self) return win::DefWindowProcW(hwnd, msg, wparam, lparam);
  if (msg == win::WM_NCDESTROY) {
    // The old procedure sees the final message first. The binding is then cleared so no later
    // message reaches the object. OnFinalMessage comes last because it may delete the object.
    const LRESULT result = win::CallWindowProcW(self->m_OldWndProc, hwnd, msg, wparam, lparam);
    win::SetWindowLongPtrW(hwnd, win::GWLP_USERDATA, 0);
    if (self->m_bSubclassed) self->Unsubclass();
    self->m_hWnd = nullptr;
    self->OnFinalMessage(hwnd);
    return result;
  }
  return self->HandleMessage(msg, wparam, lparam);
}

LRESULT CWindowWnd::ControlProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  CWindowWnd* self = nullptr;
  if (msg == win::WM_NCCREATE) {
    const auto* create = reinterpret_cast<const win::CREATESTRUCTW*>(lparam);
    self = create ? static_cast<CWindowWnd*>(create->lpCreateParams) : nullptr;
    if (self) {
      self->m_hWnd = hwnd;
      // Same binding as WindowProc, but through a property, so the window's user data stays free.
      win::SetPropW(hwnd, kBindingProperty, self);
    }
  } else {
    self = static_cast<CWindowWnd*>(win::GetPropW(hwnd, kBindingProperty));
  }
  if (!self) return win::DefWindowProcW(hwnd, msg, wparam, lparam);
  if (msg == win::WM_NCDESTROY) {
    const LRESULT result = win::CallWindowProcW(self->m_OldWndProc, hwnd, msg, wparam, lparam);
    win::RemovePropW(hwnd, kBindingProperty);
    if (self->m_bSubclassed) self->Unsubclass();
    self->m_hWnd = nullptr;
    self->OnFinalMessage(hwnd);
    return result;
  }
  return self->HandleMessage(msg, wparam, lparam);
}

LRESULT CUIWndLayer::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == win::WM_CREATE) {
    // The constant alpha is applied once, at creation; the default 80 out of 255 makes a mostly
    // transparent layer. It takes effect only if the window was created with WS_EX_LAYERED.
    win::SetLayeredWindowAttributes(m_hWnd, 0, static_cast<win::BYTE>(m_alpha), win::LWA_ALPHA);
  }
  return CWindowWnd::HandleMessage(msg, wparam, lparam);
}

// The object must have been allocated with new and must not be touched after this.
void CUIWndLayer::OnFinalMessage(HWND) { delete this; }
