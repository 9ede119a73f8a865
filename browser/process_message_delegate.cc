#include "browser/process_message_delegate.h"

void CProcessMessageDelegate::AddHandler(const std::string& name, ProcessMessageHandler handler) {
  handlers_.emplace(name, std::move(handler));
}

bool CProcessMessageDelegate::OnProcessMessageReceived(CefRefPtr<ClientHandler>,
                                                       CefRefPtr<CefBrowser> browser,
                                                       CefProcessId source_process,
                                                       CefRefPtr<CefProcessMessage> message) {
  if (!message) return false;
  auto it = handlers_.find(message->GetName().ToString());
  if (it == handlers_.end() || !it->second) return false;
  it->second(browser, source_process, message);
  return true;
}
