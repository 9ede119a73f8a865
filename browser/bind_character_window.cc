/*
 * Character-binding page window. The constructor maps the page's action names to handlers.
 * SetBindData stores the four values the page later fetches with get_bind_item and then shows the
 * window. BindToMainMsg forwards the page's text to the owning window. Values are returned as
 * stored, so SetBindData must run before the page asks; otherwise the page reads empty strings,
 * false and 0.
 */
#include "browser/bind_character_window.h"

#include "browser/popup_window.h"
#include "platform/cef/cef_values.h"
#include "platform/win/win_api.h"

CBindCharacterWindow::CBindCharacterWindow(CTamwickUIWindow* owner) : owner_(owner) {
  caption_drag_ = true;
  caption_height_ = 72;
  // All three actions close the window the same way, and none of them reports which button was
  // used.
  for (const char* name : {"qz.action.exit", "qz.action.bindok", "qz.action.bindcancel"})
    RegisterHandler(name, [this](CefRefPtr<CefBrowser>, CefProcessId,
                                 CefRefPtr<CefProcessMessage>) { OnClose(); });
  RegisterHandler("qz.action.get_bind_item",
                  [this](CefRefPtr<CefBrowser>, CefProcessId, CefRefPtr<CefProcessMessage>) {
                    OnGetBindItem();
                  });
  RegisterHandler("qz.action.BindToMainMsg",
                  [this](CefRefPtr<CefBrowser>, CefProcessId,
                         CefRefPtr<CefProcessMessage> message) { OnBindToMainMsg(message); });
  RegisterHandler("qz.action.ShowWindow",
                  [this](CefRefPtr<CefBrowser>, CefProcessId, CefRefPtr<CefProcessMessage>) {
                    ShowWindow(win::SW_SHOW);
                  });
  RegisterHandler("qz.action.HideWindow",
                  [this](CefRefPtr<CefBrowser>, CefProcessId, CefRefPtr<CefProcessMessage>) {
                    ShowWindow(win::SW_HIDE);
                  });
}

bool CBindCharacterWindow::Create(win::HWND parent) {
  return CTamwickUIWindow::Create(win::RECT{0, 0, 410, 410}, "qzres:///zip/bindcharacter.html",
                                  parent, 0x80030000, 0x80088);
}

void CBindCharacterWindow::SetBindData(const CefString& first, const CefString& second, bool flag,
                                       int32_t number) {
  first_ = first;
  second_ = second;
  flag_ = flag;
  number_ = number;
  ShowWindow(win::SW_SHOW);
}

void CBindCharacterWindow::OnClose() {
  if (const win::HWND hwnd = GetHWND()) win::DestroyWindow(hwnd);
}

void CBindCharacterWindow::OnGetBindItem() {
  win::OutputDebugStringW(L"\r\nget_bind_item\r\n");
  CefRefPtr<ClientHandler> handler = client_handler();
  CefRefPtr<CefBrowser> browser = handler ? handler->GetBrowser() : nullptr;
  // Without a client handler or its browser, no reply is sent.
  if (!browser) return;
  CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("qz.action.get_bind_item");
  CefRefPtr<CefListValue> args = reply->GetArgumentList();
  args->SetString(0, first_);
  args->SetString(1, second_);
  args->SetBool(2, flag_);
  args->SetInt(3, number_);
  browser->SendProcessMessage(PID_RENDERER, reply);
}

void CBindCharacterWindow::OnBindToMainMsg(CefRefPtr<CefProcessMessage> message) {
  // With no owner, the message is dropped.
  if (owner_) owner_->SendJsMessage(FirstStringArgument(message));
}
