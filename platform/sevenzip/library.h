// The 7-Zip format library, loaded with dlopen by absolute path. It is used
// only when its GetModuleProp export reports the interface layout our
// declarations assume; anything else is "cannot load", never a crash.
// A loaded Library is immutable and safe for concurrent use.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sevenzip/archive_interfaces.h"

namespace sevenzip {

// One archive format the library offers.
struct FormatInfo {
  std::wstring name;                    // "7z", "zip", "tar", ...
  GUID class_id{};
  std::vector<std::wstring> extensions;  // lower case, without the dot
  std::vector<std::string> signatures;   // magic bytes at `signature_offset`
  uint32_t signature_offset = 0;
  uint32_t flags = 0;
};

class Library {
 public:
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Loads the library at `path`; nullptr with a log line when it cannot be
  // opened, lacks an export we need, or reports another interface layout.
  static std::unique_ptr<Library> Load(const std::filesystem::path& path);

  // The process-wide library at the path of the "sevenzip_library" setting,
  // loaded at the first call and kept for the life of the process; nullptr
  // when it could not be loaded (not retried). Safe from any thread.
  static const Library* Default();

  // True when `get_module_prop` reports interface type 0 (three-slot
  // IUnknown without a virtual destructor) as a VT_UI4.
  static bool HasExpectedInterfaceType(GetModulePropFunc get_module_prop);

  // A new object of the handler class `class_id` asked for `iid`; the caller
  // owns the reference. Anything but S_OK leaves *out null.
  HRESULT CreateObject(const GUID& class_id, const GUID& iid, void** out) const;

  const std::vector<FormatInfo>& formats() const { return formats_; }
  // The format with this class id, or null.
  const FormatInfo* FindFormat(const GUID& class_id) const;
  // (major << 16) | minor, as the library reports it.
  uint32_t version() const { return version_; }
  // Whether the process locale was UTF-8 when the library was loaded, which
  // fixes how it turns legacy ZIP names into text (see item_names.h).
  bool loaded_in_utf8_locale() const { return loaded_in_utf8_locale_; }

  // Held for the whole of every archive operation. The library converts
  // times through the C library's non-reentrant localtime/gmtime/mktime, so
  // two operations at once can corrupt each other's timestamps; operations on
  // different threads therefore run one after the other.
  std::mutex& operation_lock() const { return operation_lock_; }

  // BSTR and PROPVARIANT handling through the library's own allocator.
  BSTR AllocString(std::wstring_view text) const;
  void FreeString(BSTR text) const;
  // Frees what `value` holds and leaves it VT_EMPTY.
  void ClearVariant(PROPVARIANT* value) const;

 private:
  Library() = default;

  void* handle_ = nullptr;
  CreateObjectFunc create_object_ = nullptr;
  SysAllocStringFunc sys_alloc_string_ = nullptr;
  SysFreeStringFunc sys_free_string_ = nullptr;
  SysStringByteLenFunc sys_string_byte_len_ = nullptr;
  uint32_t version_ = 0;
  bool loaded_in_utf8_locale_ = false;
  mutable std::mutex operation_lock_;
  std::vector<FormatInfo> formats_;

  friend class PropVariant;
};

// A PROPVARIANT filled by the library, cleared through the library.
class PropVariant {
 public:
  explicit PropVariant(const Library& library) : library_(library) { value_.vt = VT_EMPTY; }
  ~PropVariant() { library_.ClearVariant(&value_); }
  PropVariant(const PropVariant&) = delete;
  PropVariant& operator=(const PropVariant&) = delete;

  // Cleared before the library writes into it.
  PROPVARIANT* Receive() {
    library_.ClearVariant(&value_);
    return &value_;
  }
  const PROPVARIANT& get() const { return value_; }
  VARTYPE vt() const { return value_.vt; }
  // The string of a VT_BSTR value (empty for others).
  std::wstring String() const;
  // The bytes of a VT_BSTR value used as a byte buffer (class ids, magic).
  std::string Bytes() const;

 private:
  const Library& library_;
  PROPVARIANT value_{};
};

}  // namespace sevenzip
