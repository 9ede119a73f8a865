/*
 * Implements the message loop, the per-thread loop registry and the dialog host declared in the
 * header. CMessageLoop::Run offers each queued message to the registered filters, newest first,
 * before translating and dispatching it, and calls the idle handlers when the queue is empty.
 * CAppModule maps the calling thread's id to its loop under a mutex. CDialogHost sizes a window
 * from a dialog template in the module's resources and ties the window to the object through
 * GWLP_USERDATA in DialogProc. It then sends WM_INITDIALOG, and for DoModal it runs a nested loop
 * that EndDialog or the window's destruction quits.
 */
#include "updater/skin/dialog_host.h"

#include <algorithm>

#include "platform/base/log.h"
#include "platform/win/ui_loop.h"
#include "platform/win/win_api.h"
#include "updater/skin/font_engine.h"
#include "updater/skin/resource_module.h"

using win::HWND;
using win::LPARAM;
using win::LRESULT;
using win::UINT;
using win::WPARAM;

// Null is refused; the same filter can be added twice and is then asked twice per message.
bool CMessageLoop::AddMessageFilter(CMessageFilter* filter) {
  if (!filter) return false;
  filters_.push_back(filter);
  return true;
}

// Removes only the first match, so a filter added twice needs two calls.
bool CMessageLoop::RemoveMessageFilter(CMessageFilter* filter) {
  auto it = std::find(filters_.begin(), filters_.end(), filter);
  if (it == filters_.end()) return false;
  filters_.erase(it);
  return true;
}

bool CMessageLoop::AddIdleHandler(CIdleHandler* handler) {
  if (!handler) return false;
  idle_handlers_.push_back(handler);
  return true;
}

bool CMessageLoop::RemoveIdleHandler(CIdleHandler* handler) {
  auto it = std::find(idle_handlers_.begin(), idle_handlers_.end(), handler);
  if (it == idle_handlers_.end()) return false;
  idle_handlers_.erase(it);
  return true;
}

int CMessageLoop::Run() {
  for (;;) {
    win::MSG msg{};
    // PM_NOREMOVE only peeks: the idle handlers run each time the queue is found empty, and the
    // message stays queued for GetMessageW below, which blocks until one arrives.
    if (!win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_NOREMOVE)) {
      // Iterates a copy so that a handler may add or remove handlers or filters while it runs
      // without upsetting this loop.
      const std::vector<CIdleHandler*> handlers = idle_handlers_;
      for (CIdleHandler* handler : handlers) handler->OnIdle();
    }
    // -1 is GetMessageW's error result and 0 means WM_QUIT, whose wParam is passed on as the
    // loop's exit code.
    const win::BOOL got = win::GetMessageW(&msg, nullptr, 0, 0);
    if (got == -1) return -1;
    if (got == 0) return static_cast<int>(msg.wParam);
    bool taken = false;
    // A copy again, walked from the back so the most recently added filter sees the message first;
    // the first filter returning true stops the walk, and the message is then neither translated
    // nor dispatched.
    const std::vector<CMessageFilter*> filters = filters_;
    for (auto it = filters.rbegin(); it != filters.rend() && !taken; ++it) {
      taken = (*it)->PreTranslateMessage(&msg);
    }
    if (taken) continue;
    win::TranslateMessage(&msg);
    win::DispatchMessageW(&msg);
  }
}

// Keyed by the calling thread's id. emplace leaves an existing entry alone, so a second loop on
// the same thread returns false and is not registered.
bool CAppModule::AddMessageLoop(CMessageLoop* loop) {
  if (!loop) return false;
  std::lock_guard lock(mu_);
  return loops_.emplace(std::this_thread::get_id(), loop).second;
}

// Only the calling thread's entry is removed; false when it had none.
bool CAppModule::RemoveMessageLoop() {
  std::lock_guard lock(mu_);
  return loops_.erase(std::this_thread::get_id()) > 0;
}

CMessageLoop* CAppModule::GetMessageLoop() const {
  std::lock_guard lock(mu_);
  auto it = loops_.find(std::this_thread::get_id());
  return it == loops_.end() ? nullptr : it->second;
}

namespace {

// When GetClassInfoExW already finds kDialogClass, nothing is registered and true is returned.
// Otherwise a class is registered whose windows route through CDialogHost::DialogProc and get
// double-click messages.
bool EnsureDialogClass(WPARAM) {
  win::WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  if (win::GetClassInfoExW(nullptr, kDialogClass, &existing)) return true;
  win::WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = win::CS_DBLCLKS;
  wc.lpfnWndProc = CDialogHost::DialogProc;
  wc.hCursor = win::LoadCursorW(nullptr, win::IDC_ARROW);
  wc.lpszClassName = kDialogClass;
  return win::RegisterClassExW(&wc) != 0;
}

// Dialog units to pixels through the template font's average character
// width and height.
win::RECT DialogRect(const DialogTemplate& t) {
  FontDesc desc;
  desc.face = t.font_face;
  // A point size becomes a negative (character) pixel height at 96 dpi, rounded: 9 pt gives
  // (9*96+36)/72 = 12, so -12. A size of zero or less keeps the engine's default.
  desc.height = t.font_size > 0 ? -((t.font_size * 96 + 36) / 72) : 0;
  FontMetrics metrics;
  if (auto font = GetFontEngine()->CreateFont(desc)) metrics = font->GetMetrics();
  // Without a font, base units of 8 by 16 pixels stand in. A dialog unit is a quarter of the base
  // width and an eighth of the base height: with 8x16, x=20 and cx=100 give left 40 and right 240.
  const int base_x = metrics.ave_char_width > 0 ? metrics.ave_char_width : 8;
  const int base_y = metrics.height > 0 ? metrics.height : 16;
  return win::RECT{t.x * base_x / 4, t.y * base_y / 8, (t.x + t.cx) * base_x / 4,
                   (t.y + t.cy) * base_y / 8};
}

}  // namespace

CDialogHost::CDialogHost(int template_id, CAppModule* module)
    : m_templateId(template_id), m_pModule(module) {}

CDialogHost::~CDialogHost() {
  if (m_hWnd && win::IsWindow(m_hWnd)) {
    // The object is going: the window must not call into it any more.
    win::SetWindowLongPtrW(m_hWnd, win::GWLP_USERDATA, 0);
    // DestroyWindow still sends WM_DESTROY and WM_NCDESTROY, but with the user data cleared
    // DialogProc hands them straight to DefWindowProcW.
    win::DestroyWindow(m_hWnd);
  }
}

win::WNDPROC CDialogHost::GetDialogProc() { return DialogProc; }

HWND CDialogHost::CreateDialogWindow(HWND parent, LPARAM init_param) {
  // A missing module, resource instance or template all end in the logged error and nullptr.
  ResourceModule* resources = m_pModule ? m_pModule->GetResourceInstance() : nullptr;
  const DialogTemplate* t = resources ? resources->FindDialog(m_templateId) : nullptr;
  if (!t) {
    LOG(ERROR) << "no dialog template " << m_templateId;
    return nullptr;
  }
  if (!EnsureDialogClass(0)) return nullptr;
  const win::RECT r = DialogRect(*t);
  // The window is created hidden whatever the template says. `this` is the creation parameter that
  // DialogProc takes at WM_NCCREATE, so m_hWnd is set before CreateWindowExW returns.
  HWND hwnd = win::CreateWindowExW(t->ex_style, kDialogClass, t->title.c_str(),
                                   t->style & ~win::WS_VISIBLE, r.left, r.top, r.right - r.left,
                                   r.bottom - r.top, parent, nullptr, nullptr, this);
  if (!hwnd) return nullptr;
  // The handler may destroy the window during WM_INITDIALOG, hence the second IsWindow check
  // before the handle is shown or returned.
  win::SendMessageW(hwnd, win::WM_INITDIALOG, 0, init_param);
  if (!win::IsWindow(hwnd)) return nullptr;
  if (t->style & win::WS_VISIBLE) win::ShowWindow(hwnd, win::SW_SHOWNORMAL);
  return hwnd;
}

int CDialogHost::DoModal(HWND parent, LPARAM init_param) {
  m_bModal = true;
  ended_ = false;
  // The parent's top-level ancestor is disabled while the dialog runs. It is re-enabled afterwards
  // only if it was enabled before, so an already disabled owner stays disabled.
  HWND owner = parent ? win::GetAncestor(parent, win::GA_ROOT) : nullptr;
  const bool owner_was_enabled = owner && win::IsWindowEnabled(owner);
  if (owner_was_enabled) win::EnableWindow(owner, win::FALSE);
  HWND hwnd = CreateDialogWindow(parent, init_param);
  if (!hwnd) {
    if (owner_was_enabled) win::EnableWindow(owner, win::TRUE);
    return -1;
  }
  // EndDialog may already have run from WM_INITDIALOG; then no loop is entered and its code is
  // returned at once.
  if (!ended_) {
    win::ShowWindow(hwnd, win::SW_SHOWNORMAL);
    // in_modal_loop_ tells EndDialog and DialogProc that there is a nested loop to quit.
    in_modal_loop_ = true;
    win::RunMessageLoop();
    in_modal_loop_ = false;
  }
  if (owner_was_enabled) win::EnableWindow(owner, win::TRUE);
  // The window is destroyed here, not in EndDialog, which only hides it.
  if (win::IsWindow(hwnd)) win::DestroyWindow(hwnd);
  return end_code_;
}

// Only a modal dialog with a live window can end; a repeated call keeps the first code and still
// returns true.
bool CDialogHost::EndDialog(int result) {
  if (!m_bModal || !m_hWnd) return false;
  if (ended_) return true;
  ended_ = true;
  end_code_ = result;
  win::ShowWindow(m_hWnd, win::SW_HIDE);
  if (in_modal_loop_) win::QuitMessageLoop();
  return true;
}

// Recovers the host from GWLP_USERDATA, stored at WM_NCCREATE. Messages before that, or after the
// user data is cleared, go to DefWindowProcW.
LRESULT CDialogHost::DialogProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  CDialogHost* self = nullptr;
  if (msg == win::WM_NCCREATE) {
    const auto* create = reinterpret_cast<const win::CREATESTRUCTW*>(lparam);
    self = create ? static_cast<CDialogHost*>(create->lpCreateParams) : nullptr;
    if (self) {
      self->m_hWnd = hwnd;
      win::SetWindowLongPtrW(hwnd, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(self));
    }
  } else {
    self = reinterpret_cast<CDialogHost*>(win::GetWindowLongPtrW(hwnd, win::GWLP_USERDATA));
  }
  if (!self) return win::DefWindowProcW(hwnd, msg, wparam, lparam);
  LRESULT result = 0;
  // The message map runs before the WM_NCDESTROY clean-up, so it still sees m_hWnd on that
  // message.
  const bool handled = self->ProcessWindowMessage(hwnd, msg, wparam, lparam, result);
  if (msg == win::WM_NCDESTROY) {
    win::SetWindowLongPtrW(hwnd, win::GWLP_USERDATA, 0);
    self->m_hWnd = nullptr;
    // A modal dialog destroyed without EndDialog still ends its loop.
    if (self->in_modal_loop_ && !self->ended_) {
      self->ended_ = true;
      // IDCANCEL becomes the code DoModal returns.
      self->end_code_ = win::IDCANCEL;
      win::QuitMessageLoop();
    }
  }
  // Unhandled messages fall through to DefWindowProcW; a handled one returns the result its
  // handler set.
  return handled ? result : win::DefWindowProcW(hwnd, msg, wparam, lparam);
}
