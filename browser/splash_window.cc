/*
 * Start-up page window of fixed size. Its page asks for the program version and forwards status
 * notices to the owner window's page; both requests arrive as renderer process messages that are
 * handled by name.
 */
#include "browser/splash_window.h"

#include "browser/popup_window.h"
#include "platform/base/program_version.h"
#include "platform/cef/cef_values.h"

CSplashWindow::CSplashWindow(CefRefPtr<CTamwickUIWindow> owner) : owner_(owner) {
  // The whole window drags.
  SetFixedFrame(560, 240, 240);
  RegisterHandler("qz.action.SplashToMainMsg",
                  [this](CefRefPtr<CefBrowser>, CefProcessId,
                         CefRefPtr<CefProcessMessage> message) { OnSplashToMainMsg(message); });
  RegisterHandler("qz.action.GetHintText",
                  [this](CefRefPtr<CefBrowser>, CefProcessId,
                         CefRefPtr<CefProcessMessage> message) { OnGetHintText(message); });
}

bool CSplashWindow::Create(win::HWND parent) {
  return CTamwickUIWindow::Create(win::RECT{0, 0, 560, 240}, "qzres:///zip/splash.html", parent,
                                  0x80030000, 0x80008);
}

void CSplashWindow::OnSplashToMainMsg(CefRefPtr<CefProcessMessage> message) {
  // The text reaches the owner's page as a "qz.action.onJsMsg" message.
  if (owner_) owner_->SendJsMessage(FirstStringArgument(message));
}

void CSplashWindow::OnGetHintText(CefRefPtr<CefProcessMessage> message) {
  std::string text = "unknow version";
  const std::string version = base::ProgramProductVersion();
  if (!version.empty()) text = version;
  CefRefPtr<ClientHandler> handler = client_handler();
  CefRefPtr<CefBrowser> browser = handler ? handler->GetBrowser() : nullptr;
  if (!browser) return;
  CefRefPtr<CefProcessMessage> reply =
      CefProcessMessage::Create(message ? message->GetName() : CefString("qz.action.GetHintText"));
  reply->GetArgumentList()->SetString(0, text);
  browser->SendProcessMessage(PID_RENDERER, reply);
}
