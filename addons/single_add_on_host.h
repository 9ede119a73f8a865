// What a single add-on calls on the object that owns it while it downloads:
// progress figures and the cancel question. The single add-on manager
// implements it (and keeps the batch figures and the cancel flag behind it);
// tests implement it with a small double.
#pragma once

#include <cstdint>

#include "platform/cef/cef_string.h"

class ISingleAddOnHost {
 public:
  // Called on the downloading thread on every progress report of a package
  // download, also while `total` is still 0. Byte counts are clamped to the
  // 32-bit range.
  virtual void OnDownloadProgress(const CefString& name, int32_t downloaded,
                                  int32_t total) = 0;
  // Asked on the downloading thread before every write of a package
  // download; true aborts the download. Must be safe to call while another
  // thread sets the flag it answers from.
  virtual bool IsCancelled() = 0;

 protected:
  // Never deleted through this interface.
  ~ISingleAddOnHost() = default;
};
