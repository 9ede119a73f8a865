/*
 * Create starts a writable message with a new, empty argument list. Both copy paths duplicate the
 * list through CopyList, and Copy always makes the copy writable.
 */
#include "platform/cef/cef_process_message.h"

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
  return new CefProcessMessage(name, CefListValue::Create(), false);
}

CefRefPtr<CefProcessMessage> CefProcessMessage::Copy() { return CopyForDelivery(false); }

CefRefPtr<CefProcessMessage> CefProcessMessage::CopyForDelivery(bool read_only) {
  return new CefProcessMessage(name_, cef_layer::CopyList(args_, read_only), read_only);
}
