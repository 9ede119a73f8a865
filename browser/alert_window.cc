#include "browser/alert_window.h"

#include "platform/cef/cef_values.h"
#include "platform/win/win_api.h"

namespace {

constexpr char kGetAlertMsg[] = "qz.action.getalertmsg";

}  // namespace

CAlertWindow::CAlertWindow(const CefString& text, CefRefPtr<CefJSDialogCallback> callback)
    : text_(text), callback_(callback) {
  min_track_width_ = max_track_width_ = 320;
  min_track_height_ = max_track_height_ = 220;
  caption_drag_ = true;
  caption_height_ = 35;
  RegisterHandler("qz.action.exit",
                  [this](CefRefPtr<CefBrowser>, CefProcessId, CefRefPtr<CefProcessMessage>) {
                    OnExit();
                  });
  RegisterHandler(kGetAlertMsg, [this](CefRefPtr<CefBrowser> browser, CefProcessId,
                                       CefRefPtr<CefProcessMessage>) {
    OnGetAlertMsg(text_, browser);
  });
}

// The browser client answered the alert when it posted the window.
CAlertWindow::~CAlertWindow() { callback_ = nullptr; }

int CAlertWindow::Show(win::HWND owner) {
  return DoModal(win::RECT{0, 0, 320, 220}, "qzres:///zip/alert.html", owner, 0x80030000,
                 0x80000);
}

void CAlertWindow::OnGetAlertMsg(const CefString& text, CefRefPtr<CefBrowser> browser) {
  if (!browser) return;
  CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create(kGetAlertMsg);
  reply->GetArgumentList()->SetString(0, text);
  browser->SendProcessMessage(PID_RENDERER, reply);
}

void CAlertWindow::OnExit() {
  if (!modal_) return;
  result_ = 0;
  if (const win::HWND hwnd = GetHWND()) win::DestroyWindow(hwnd);
}
