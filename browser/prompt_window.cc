#include "browser/prompt_window.h"

#include "platform/win/win_api.h"

CPromptWindow::CPromptWindow(const CefString& text, CefRefPtr<CefJSDialogCallback> callback)
    : text_(text), answer_text_("暂未实现，如有需要请先设计"), callback_(callback) {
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

CPromptWindow::~CPromptWindow() {
  if (callback_) callback_->Continue(answer_, answer_text_);
  callback_ = nullptr;
}

int CPromptWindow::Show(win::HWND owner) {
  return DoModal(win::RECT{0, 0, 320, 220}, "qzres:///zip/prompt.html", owner, 0x80030000,
                 0x80000);
}

void CPromptWindow::OnYes() {
  answer_ = true;
  if (const win::HWND hwnd = GetHWND()) win::DestroyWindow(hwnd);
}

void CPromptWindow::OnExit() {
  answer_ = false;
  if (const win::HWND hwnd = GetHWND()) win::DestroyWindow(hwnd);
}
