/*
 * The confirm dialog window: OnYes and OnExit record the answer and destroy the window, and the
 * destructor passes that answer to the page's callback.
 */
#include "browser/confirm_window.h"

#include "platform/win/win_api.h"

CConfirmWindow::CConfirmWindow(const CefString& text, CefRefPtr<CefJSDialogCallback> callback)
    : text_(text), callback_(callback) {
  SetFixedFrame(320, 220, 35);
  CAlertWindow::RegisterDialogHandlers(this, text_, [this] { OnExit(); }, [this] { OnYes(); });
}

CConfirmWindow::~CConfirmWindow() {
  // The answer stays false unless OnYes ran, so any other way of closing answers no.
  if (callback_) callback_->Continue(answer_, "");
  callback_ = nullptr;
}

int CConfirmWindow::Show(win::HWND owner) {
  return DoModal(win::RECT{0, 0, 320, 220}, "qzres:///zip/confirm.html", owner, 0x80030000,
                 0x80000);
}

void CConfirmWindow::OnYes() {
  answer_ = true;
  if (const win::HWND hwnd = GetHWND()) win::DestroyWindow(hwnd);
}

void CConfirmWindow::OnExit() {
  answer_ = false;
  if (const win::HWND hwnd = GetHWND()) win::DestroyWindow(hwnd);
}
