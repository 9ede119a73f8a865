// The natives of the page extension "v8/app": sendMessage,
// setMessageCallback and removeMessageCallback. Every call counts as
// handled; arguments that break the rules throw "Invalid method arguments".
#pragma once

#include "browser/client_app.h"

class ClientAppExtensionHandler : public CefV8Handler {
 public:
  explicit ClientAppExtensionHandler(CefRefPtr<client_app> app);

  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override;

 private:
  CefRefPtr<client_app> client_app_;
  IMPLEMENT_REFCOUNTING(ClientAppExtensionHandler);
};
