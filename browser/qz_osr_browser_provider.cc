/*
 * Forwards to the browser client; every call tolerates a missing client.
 */
#include "browser/qz_osr_browser_provider.h"

CefRefPtr<CefBrowser> CQZOSRBrowserProvider::GetBrowser() {
  return handler_ ? handler_->GetBrowser() : nullptr;
}

void CQZOSRBrowserProvider::CloseBrowser() {
  if (!handler_ || handler_->IsClosing()) return;
  CefRefPtr<CefBrowser> browser = handler_->GetBrowser();
  if (browser && browser->GetHost()) browser->GetHost()->CloseBrowser(false);
}

int CQZOSRBrowserProvider::Release() {
  // The provider deletes itself at zero, so nothing may touch it after that Release.
  const int left = --count_;
  if (left == 0) delete this;
  return left;
}
