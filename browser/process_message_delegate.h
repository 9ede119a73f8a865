// A page window's message table: page-message names mapped to the window's
// handlers. Filled while the window is constructed, read on the UI thread.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "browser/client_handler.h"

using ProcessMessageHandler = std::function<void(
    CefRefPtr<CefBrowser>, CefProcessId, CefRefPtr<CefProcessMessage>)>;

class CProcessMessageDelegate : public ClientHandler::ProcessMessageDelegate {
 public:
  // A name that has a handler already keeps its first one.
  void AddHandler(const std::string& name, ProcessMessageHandler handler);
  // True when a handler of exactly that name (letter case counts) took it.
  bool OnProcessMessageReceived(CefRefPtr<ClientHandler> handler, CefRefPtr<CefBrowser> browser,
                                CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;

 private:
  std::map<std::string, ProcessMessageHandler> handlers_;
  IMPLEMENT_REFCOUNTING(CProcessMessageDelegate);
};
