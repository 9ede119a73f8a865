#include "browser/confirm_window.h"

#include "platform/win/win_api.h"

CConfirmWindow::CConfirmWindow(const CefString& text, CefRefPtr<CefJSDialogCallback> callback)
    : text_(text), callback_(callback) {
  min_track_width_ = max_track_width_ = 320;
  min_track_height_ = max_track_height_ = 220;
  caption_drag_ = true;
  caption_height_ = 35;
  RegisterHandler("qz.action.exit",
                  [this](CefRefPtr<CefBrowser>, CefProcessId, CefRefPtr<CefProcessMessage>) {
                    OnExit();
                  });
  RegisterHandler("qz.action.yes",
                  [this](CefRefPtr<CefBrowser>, CefProcessId, CefRefPtr<CefProcessMessage>) {
                    OnYes();
                  });
  RegisterHandler("qz.action.getalertmsg", [this](CefRefPtr<CefBrowser> browser, CefProcessId,
                                                  CefRefPtr<CefProcessMessage>) {
    CAlertWindow::OnGetAlertMsg(text_, browser);
  });
}

CConfirmWindow::~CConfirmWindow() {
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
