// Progress of an archive extraction, as the archive bridge reports it to the
// add-on managers that show it.
#pragma once

#include <cstdint>

// Called synchronously while an extraction runs, one call at a time, never
// after the extraction returned. The bridge does not own the notifier. An
// implementation must not call back into the archive bridge.
class IExtractNotifer {
 public:
  // The unpacked size, in bytes, that the archive announces for the items to
  // extract.
  virtual void OnTotal(uint64_t total) = 0;
  // Bytes processed so far, as the archive format reports them.
  virtual void OnCompleted(uint64_t done) = 0;
  // The full output path of the item about to be written (a folder item's
  // folder), zero-terminated and valid only during the call.
  virtual void OnItem(const wchar_t* path) = 0;

 protected:
  // Never deleted through the interface: the caller keeps its notifier.
  ~IExtractNotifer() = default;
};
