/*
 * Runs a fixed-size modal prompt page whose buttons destroy the window; the answer reaches the
 * page only when the object is destroyed.
 */
#include "browser/prompt_window.h"

#include "platform/win/win_api.h"

CPromptWindow::CPromptWindow(const CefString& text, CefRefPtr<CefJSDialogCallback> callback)
    : text_(text), answer_text_("暂未实现，如有需要请先设计"), callback_(callback) {
  SetFixedFrame(320, 220, 35);
  CAlertWindow::RegisterDialogHandlers(this, text_, [this] { OnExit(); }, [this] { OnYes(); });
}

CPromptWindow::~CPromptWindow() {
  // The answer is false unless the yes button ran; callback_ is cleared so the answer goes out
  // once.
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
