/*
 * Hosts a skinned dialog. WM_INITDIALOG registers it with the module's message loop, makes the
 * module's resources current and wires a new root layout into the paint manager.
 * ProcessWindowMessage tries the init, destroy and shadow handlers, then hands everything else to
 * PreHandleMessage and the paint manager. A layer window is rebuilt each time a region is set and
 * shown over the dialog's rectangle while the dialog is disabled. A 10 ms timer retries while the
 * dialog is still the foreground window.
 */
#include "updater/skin/skin_dialog.h"

#include <string>

#include "platform/win/win_api.h"
#include "updater/skin/dialog_layout_ui.h"
#include "updater/skin/resource_module.h"
#include "updater/skin/ui_label.h"
#include "updater/skin/ui_progress_bar.h"
#include "updater/skin/ui_paint_manager.h"
#include "updater/skin/window_wnd.h"

using win::HWND;
using win::LPARAM;
using win::LRESULT;
using win::POINT;
using win::RECT;
using win::UINT;
using win::WPARAM;

CSkinDialog::CSkinDialog(int template_id, CAppModule* module)
    : CDialogHost(template_id, module), m_pm(std::make_unique<CUIPaintManager>()) {}

CSkinDialog::~CSkinDialog() {
  // The dialog owns the entries of m_edits and deletes them here.
  for (CWindowWnd* edit : m_edits) delete edit;
  m_edits.clear();
  if (m_hWnd && win::IsWindow(m_hWnd)) {
    // The window outlives neither the manager nor this object; the loop
    // must not keep calling into it either.
    if (CMessageLoop* loop = m_pModule ? m_pModule->GetMessageLoop() : nullptr) {
      loop->RemoveMessageFilter(this);
      loop->RemoveIdleHandler(this);
    }
    // The user data is zeroed before DestroyWindow, because that call sends messages synchronously
    // while this object is being torn down.
    win::SetWindowLongPtrW(m_hWnd, win::GWLP_USERDATA, 0);
    win::DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
  }
  // The paint manager is released only after DestroyWindow has returned, so it still exists while
  // destruction messages run.
  m_pm.reset();
}

win::WNDPROC CSkinDialog::GetDialogProc() { return CDialogHost::GetDialogProc(); }

bool CSkinDialog::ProcessWindowMessage(HWND, UINT msg, WPARAM wparam, LPARAM lparam,
                                       LRESULT& result) {
  bool handled = false;
  switch (msg) {
    case win::WM_INITDIALOG:
      result = OnInitDialog(msg, wparam, lparam, handled);
      break;
    case win::WM_DESTROY:
      result = OnDestroy(msg, wparam, lparam, handled);
      break;
    case kShadowMessage:
      result = OnShadowMessage(msg, wparam, lparam, handled);
      break;
    default:
      break;
  }
  // OnDestroy leaves handled false, so WM_DESTROY still reaches PreHandleMessage and the paint
  // manager after the loop unregistration.
  if (handled) return true;
  result = PreHandleMessage(msg, wparam, lparam, handled);
  return handled;
}

LRESULT CSkinDialog::OnInitDialog(UINT, WPARAM, LPARAM, bool& handled) {
  if (CMessageLoop* loop = m_pModule ? m_pModule->GetMessageLoop() : nullptr) {
    loop->AddMessageFilter(this);
    loop->AddIdleHandler(this);
  }
  // Every WM_INITDIALOG makes this module's resources current. The first non-null module set also
  // becomes the fixed source for "%{id}" string tokens.
  SetResourceInstance(m_pModule ? m_pModule->GetResourceInstance() : nullptr);
  // CreateLabel and CreateProgressBar return nullptr until this root exists, so controls can only
  // be made after WM_INITDIALOG.
  m_pRoot = new CDialogLayoutUI();
  m_pm->AttachWindow(m_hWnd);
  m_pm->AttachRoot(m_pRoot);
  m_pm->AddNotifier(this);
  handled = true;
  return win::TRUE;
}

LRESULT CSkinDialog::OnDestroy(UINT, WPARAM, LPARAM, bool& handled) {
  if (CMessageLoop* loop = m_pModule ? m_pModule->GetMessageLoop() : nullptr) {
    loop->RemoveMessageFilter(this);
    loop->RemoveIdleHandler(this);
  }
  handled = false;
  return 0;
}

LRESULT CSkinDialog::PreHandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) {
  handled = false;
  switch (msg) {
    case win::WM_ENABLE:
      // The shadow message is sent synchronously, so the layer follows each enable change. handled
      // stays false, so the paint manager still sees WM_ENABLE.
      win::SendMessageW(m_hWnd, kShadowMessage, 0, 0);
      break;
    case win::WM_TIMER:
      // While a layer update is pending each tick retries it. The first tick with nothing pending
      // kills the timer.
      if (wparam == kShadowTimer) {
        if (m_bLayerPending) {
          SyncShadowLayer();
        } else {
          win::KillTimer(m_hWnd, kShadowTimer);
        }
        handled = true;
        return 0;
      }
      break;
    case win::WM_KEYDOWN: {
      handled = true;
      // Arrow keys are swallowed. Every other key counts as handled whatever the paint manager
      // returns.
      if (wparam >= win::VK_LEFT && wparam <= win::VK_DOWN) return 0;
      LRESULT result = 0;
      m_pm->MessageHandler(msg, wparam, lparam, result);
      return result;
    }
    case win::WM_LBUTTONDOWN:
      // The click gives the dialog keyboard focus and then still falls through to the paint
      // manager below.
      win::SetFocus(m_hWnd);
      break;
    default:
      break;
  }
  LRESULT result = 0;
  if (m_pm->MessageHandler(msg, wparam, lparam, result)) {
    handled = true;
    return result;
  }
  return 0;
}

LRESULT CSkinDialog::OnShadowMessage(UINT, WPARAM, LPARAM, bool& handled) {
  // Clearing the pending flag and timer first lets this sync decide afresh whether it must retry.
  m_bLayerPending = false;
  win::KillTimer(m_hWnd, kShadowTimer);
  SyncShadowLayer();
  handled = true;
  return 0;
}

HWND CSkinDialog::GetLayerWindow() const {
  return m_hLayer && win::IsWindow(m_hLayer) ? m_hLayer : nullptr;
}

void CSkinDialog::SyncShadowLayer() {
  if (!m_hWnd) return;
  // The dialog is disabled while it is still the foreground window, for example in the moment a
  // child window opens, so the sync waits and retries every 10 ms until another window comes
  // forward.
  const bool disabled = !win::IsWindowEnabled(m_hWnd);
  if (disabled && win::GetForegroundWindow() == m_hWnd) {
    // Still in front: try again until something else comes forward.
    m_bLayerPending = true;
    win::SetTimer(m_hWnd, kShadowTimer, 10, nullptr);
    return;
  }
  m_bLayerPending = false;
  HWND layer = GetLayerWindow();
  if (!layer) return;
  // The layer is shown only while the dialog is both disabled and visible; in every other case it
  // is hidden.
  if (disabled && win::IsWindowVisible(m_hWnd)) {
    HWND foreground = win::GetForegroundWindow();
    RECT rect{};
    win::GetWindowRect(m_hWnd, &rect);
    // The layer takes the dialog's screen rectangle and Z-order position relative to the dialog
    // without being activated.
    win::SetWindowPos(layer, m_hWnd, rect.left, rect.top, rect.right - rect.left,
                      rect.bottom - rect.top, win::SWP_NOACTIVATE);
    m_pLayer->ShowLayer(true, false);
    // Showing the layer could change the foreground window, so the window that was in front is
    // brought back.
    if (foreground && foreground != m_hWnd) win::SetForegroundWindow(foreground);
  } else {
    m_pLayer->ShowLayer(false, false);
  }
}

bool CSkinDialog::RecreateLayer() {
  // The old layer is closed by a posted message, so it goes away later. The pointers are cleared
  // at once, so a failed creation leaves the dialog with no layer.
  if (HWND old = GetLayerWindow()) win::PostMessageW(old, win::WM_CLOSE, 0, 0);
  m_pLayer = nullptr;
  m_hLayer = nullptr;
  RECT rect{};
  win::GetWindowRect(m_hWnd, &rect);
  auto* layer = new CUIWndLayer(m_layerAlpha);
  HWND hwnd = layer->Create(m_hWnd, L"", win::WS_POPUP | win::WS_DISABLED,
                            win::WS_EX_LAYERED | win::WS_EX_WINDOWEDGE, rect.left, rect.top,
                            rect.right, rect.bottom);
  // On failure the new object is deleted here and the function returns false.
  if (!hwnd) {
    delete layer;
    return false;
  }
  m_pLayer = layer;
  m_hLayer = hwnd;
  return true;
}

void CSkinDialog::SetRoundRegion(int diameter) {
  if (!m_hWnd) return;
  RECT client{};
  win::GetClientRect(m_hWnd, &client);
  // GDI round-rect regions leave out their right and bottom edges, hence the +1. A 300x200 client
  // area gives a region from 0,0 to 301,201. The system owns the region once it is set.
  win::SetWindowRgn(m_hWnd,
                    win::CreateRoundRectRgn(0, 0, client.right + 1, client.bottom + 1, diameter,
                                            diameter),
                    win::TRUE);
  // A layer is rebuilt and cut to the same shape only when m_layerAlpha is above zero, which it is
  // by default at 80.
  if (m_layerAlpha > 0 && RecreateLayer()) {
    win::SetWindowRgn(m_hLayer,
                      win::CreateRoundRectRgn(0, 0, client.right, client.bottom, diameter,
                                              diameter),
                      win::TRUE);
  }
}

void CSkinDialog::SetPolygonRegion(const std::vector<POINT>& top_left,
                                   const std::vector<POINT>& top_right,
                                   const std::vector<POINT>& bottom_right,
                                   const std::vector<POINT>& bottom_left) {
  if (!m_hWnd) return;
  RECT client{};
  win::GetClientRect(m_hWnd, &client);
  const int width = client.right, height = client.bottom;
  // Example with a 400x300 client area: a top-right point (-5,0) becomes (395,0), and a
  // bottom-left point (0,-5) becomes (0,295).
  std::vector<POINT> points(top_left);
  for (POINT p : top_right) points.push_back(POINT{p.x + width, p.y});
  for (POINT p : bottom_right) points.push_back(POINT{p.x + width, p.y + height});
  for (POINT p : bottom_left) points.push_back(POINT{p.x, p.y + height});
  // With too few points neither the window region nor the layer is touched.
  if (points.size() < 5) return;
  const int count = static_cast<int>(points.size());
  win::SetWindowRgn(m_hWnd, win::CreatePolygonRgn(points.data(), count, win::WINDING), win::TRUE);
  if (m_layerAlpha > 0 && RecreateLayer()) {
    win::SetWindowRgn(m_hLayer, win::CreatePolygonRgn(points.data(), count, win::WINDING), win::TRUE);
  }
}

bool CSkinDialog::PreTranslateMessage(win::MSG*) { return false; }
bool CSkinDialog::OnIdle() { return true; }
void CSkinDialog::OnNotify(TNotifyUI&) {}

HWND CSkinDialog::Create(HWND parent, LPARAM init_param) {
  // Clearing the modal flag makes Close use DestroyWindow for this window.
  m_bModal = false;
  return CreateDialogWindow(parent, init_param);
}

CUIControl* CSkinDialog::FindControlById(int id) {
  if (!m_pm->GetRoot()) return nullptr;
  // Controls are looked up by their decimal id name, which AddControl sets. Id 42 is found under
  // "42".
  return m_pm->FindControlByName(std::to_wstring(id).c_str());
}

namespace {

// The new control is stored under its id both as tag and as decimal name. The root takes it
// through Add, which attaches it to the root's manager.
template <typename Control>
Control* AddControl(CDialogLayoutUI* root, int id, const RECT& rect, const wchar_t* text) {
  if (!root) return nullptr;
  auto* control = new Control();
  control->SetTag(id);
  control->SetPos(rect);
  control->SetName(std::to_wstring(id).c_str());
  if (text) control->SetText(text);
  root->Add(control);
  return control;
}

}  // namespace

CUILabel* CSkinDialog::CreateLabel(int id, const RECT& rect, const wchar_t* text, bool) {
  return AddControl<CUILabel>(m_pRoot, id, rect, text);
}

CUIProgressBar* CSkinDialog::CreateProgressBar(int id, const RECT& rect, const wchar_t* text) {
  return AddControl<CUIProgressBar>(m_pRoot, id, rect, text);
}

void CSkinDialog::SetBackgroundImages(int id1, int id2, int id3, int id4,
                                      ResourceModule* module) {
  const int ids[4] = {id1, id2, id3, id4};
  // Slot 1 receives id1, up to slot 4 with id4.
  for (int slot = 1; slot <= 4; ++slot) m_pm->SetBackgroundImage(slot, ids[slot - 1], module);
}

void CSkinDialog::Close(int result) {
  if (m_bModal) {
    EndDialog(result);
  } else if (m_hWnd) {
    win::DestroyWindow(m_hWnd);
  }
}
