// How a page window's off-screen window reaches the main browser of the
// window's browser client. Counted by its holder: at 0 the holder deletes it.
#pragma once

#include <atomic>

#include "browser/client_handler.h"
#include "browser/osr_window.h"

class CQZOSRBrowserProvider : public OSRBrowserProvider {
 public:
  explicit CQZOSRBrowserProvider(CefRefPtr<ClientHandler> handler) : handler_(handler) {}
  ~CQZOSRBrowserProvider() override = default;

  // The client's main browser; null without a client or browser.
  CefRefPtr<CefBrowser> GetBrowser() override;
  // An unforced close of the main browser, unless the client closes already.
  void CloseBrowser() override;

  int AddRef() { return ++count_; }
  // Deletes the provider when the count reaches 0; the count after the call.
  int Release();

 private:
  CefRefPtr<ClientHandler> handler_;
  std::atomic<int> count_{0};
};
