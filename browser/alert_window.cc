/*
 * Alert dialog window. The constructor fixes its frame and registers the page's exit and
 * getalertmsg handlers, Show runs it modally, and the exit handler ends that run by destroying the
 * native window. The handler registration and the text reply are static and take the window and
 * text as arguments, so any dialog window can register them with its own text and an optional yes
 * action.
 */
#include "browser/alert_window.h"

#include "platform/cef/cef_values.h"
#include "platform/win/win_api.h"

namespace {

// One name serves both the page's request and the reply that carries the text back.
constexpr char kGetAlertMsg[] = "qz.action.getalertmsg";

}  // namespace

CAlertWindow::CAlertWindow(const CefString& text, CefRefPtr<CefJSDialogCallback> callback)
    : text_(text), callback_(callback) {
  SetFixedFrame(320, 220, 35);
  RegisterDialogHandlers(this, text_, [this] { OnExit(); }, nullptr);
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

void CAlertWindow::RegisterDialogHandlers(CTamwickUIWindow* window, const CefString& text,
                                          std::function<void()> on_exit,
                                          std::function<void()> on_yes) {
  window->RegisterHandler("qz.action.exit",
                          [on_exit](CefRefPtr<CefBrowser>, CefProcessId,
                                    CefRefPtr<CefProcessMessage>) { on_exit(); });
  if (on_yes) {
    window->RegisterHandler("qz.action.yes",
                            [on_yes](CefRefPtr<CefBrowser>, CefProcessId,
                                     CefRefPtr<CefProcessMessage>) { on_yes(); });
  }
  window->RegisterHandler(kGetAlertMsg, [text](CefRefPtr<CefBrowser> browser, CefProcessId,
                                               CefRefPtr<CefProcessMessage>) {
    OnGetAlertMsg(text, browser);
  });
}

void CAlertWindow::OnExit() {
  // Acts only while the window runs modally: it records result 0, then destroys the native window,
  // which lets Show return.
  if (!modal_) return;
  result_ = 0;
  if (const win::HWND hwnd = GetHWND()) win::DestroyWindow(hwnd);
}
