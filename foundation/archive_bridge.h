// TEMPORARY STAND-IN (wip branch only) until the archive bridge lands.
#pragma once
#include <cstdint>
#include <string>
class IExtractNotifer {
 public:
  virtual void OnTotal(uint64_t total) = 0;
  virtual void OnCompleted(uint64_t done) = 0;
  virtual void OnItem(const wchar_t* path) = 0;
 protected:
  ~IExtractNotifer() = default;
};
bool UnzipFile(const std::wstring& archive, const std::wstring& folder, IExtractNotifer* notifier);
