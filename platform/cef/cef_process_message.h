// A named message with an argument list, sent between the browser side and
// the render side of the layer (CefBrowser::SendProcessMessage).
#pragma once

#include "platform/cef/cef_values.h"

class CefProcessMessage : public CefBase {
 public:
  static CefRefPtr<CefProcessMessage> Create(const CefString& name);

  bool IsValid() { return true; }
  bool IsReadOnly() { return read_only_; }
  // A writable copy.
  CefRefPtr<CefProcessMessage> Copy();
  CefString GetName() { return name_; }
  CefRefPtr<CefListValue> GetArgumentList() { return args_; }

  // Internal: a deep copy, read-only when asked, as the receiving side gets it.
  CefRefPtr<CefProcessMessage> CopyForDelivery(bool read_only);

 private:
  CefProcessMessage(const CefString& name, CefRefPtr<CefListValue> args, bool read_only)
      : name_(name), args_(std::move(args)), read_only_(read_only) {}
  CefString name_;
  CefRefPtr<CefListValue> args_;
  bool read_only_;
  IMPLEMENT_REFCOUNTING(CefProcessMessage);
};
