/*
 * Gives the menu popup its close rules and relays the popup page's messages to the owner window's
 * page; the message handler is registered during construction, with the window bound as `this`.
 */
#include "browser/popup_window.h"

#include "platform/cef/cef_values.h"
#include "platform/win/win_api.h"

CefString FirstStringArgument(CefRefPtr<CefProcessMessage> message) {
  CefRefPtr<CefListValue> args = message ? message->GetArgumentList() : nullptr;
  if (!args || args->GetType(0) != VTYPE_STRING) return CefString();
  return args->GetString(0);
}

CPopupWindow::CPopupWindow(CefRefPtr<CTamwickUIWindow> owner, const CefString& url)
    : url_(url), owner_(owner) {
  caption_drag_ = false;
  caption_height_ = 0;
  RegisterHandler("qz.action.PopupToMainMsg",
                  [this](CefRefPtr<CefBrowser>, CefProcessId,
                         CefRefPtr<CefProcessMessage> message) { OnPopupToMainMsg(message); });
}

bool CPopupWindow::Create(win::HWND parent) {
  return CTamwickUIWindow::Create(win::RECT{0, 0, 128, 246}, url_, parent, 0x80030000, 0x80088);
}

win::LRESULT CPopupWindow::OnWindowMessage(win::UINT message, win::WPARAM wParam,
                                           win::LPARAM lParam, bool& handled) {
  // Escape closes the menu, as it closes a menu of the desktop.
  if (message == win::WM_KEYDOWN && wParam == win::VK_ESCAPE) {
    // Posted so the close runs after this message is finished; handled keeps the base class from
    // seeing the key.
    if (const win::HWND hwnd = GetHWND()) win::PostMessageW(hwnd, win::WM_CLOSE, 0, 0);
    handled = true;
    return 0;
  }
  const win::LRESULT result = CTamwickUIWindow::OnWindowMessage(message, wParam, lParam, handled);
  // Losing activation closes the popup only when the base class left that message unhandled.
  if (!handled && message == win::WM_ACTIVATE && win::LOWORD(wParam) == win::WA_INACTIVE) {
    if (const win::HWND hwnd = GetHWND()) win::PostMessageW(hwnd, win::WM_CLOSE, 0, 0);
  }
  return result;
}

void CPopupWindow::OnPopupToMainMsg(CefRefPtr<CefProcessMessage> message) {
  // A message without a string argument relays an empty string; with no owner nothing is sent.
  if (owner_) owner_->SendJsMessage(FirstStringArgument(message));
}
