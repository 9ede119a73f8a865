/*
 * Opens the library with dlopen and checks through GetModuleProp that it reports the interface
 * type these declarations assume. It then resolves the exports and reads each format's class id,
 * name, extensions, signatures and flags into FormatInfo. PropVariant holds each value the library
 * returns, reads string lengths through SysStringByteLen, and frees the value through the
 * library's own SysFreeString. Default loads the library once per process and keeps the result.
 */
#include "platform/sevenzip/library.h"

#include <dlfcn.h>
#include <langinfo.h>

#include <cstring>
#include <cwctype>
#include <mutex>

#include "platform/base/log.h"
#include "platform/base/settings.h"

namespace sevenzip {
namespace {

// dlsym yields null for a missing export; Load checks each result before use.
template <typename F>
F Symbol(void* handle, const char* name) {
  return reinterpret_cast<F>(::dlsym(handle, name));
}

// The appended space flushes the last word, runs of spaces give no empty entries, and every word
// is lowered. Example: "Zip  JAR" gives zip and jar.
std::vector<std::wstring> SplitExtensions(const std::wstring& text) {
  std::vector<std::wstring> out;
  std::wstring current;
  for (wchar_t c : text + L' ') {
    if (c == L' ') {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))));
    }
  }
  return out;
}

// A multi-signature is a run of entries, each a length byte and that many
// bytes of magic.
std::vector<std::string> SplitMultiSignature(const std::string& bytes) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t len = static_cast<unsigned char>(bytes[pos++]);
    // A zero length, or an entry running past the end, stops the split and drops it and everything
    // after. Example: the bytes 3 a b c 1 d give abc and d.
    if (len == 0 || pos + len > bytes.size()) break;
    out.push_back(bytes.substr(pos, len));
    pos += len;
  }
  return out;
}

}  // namespace

Library::~Library() {
  if (handle_) ::dlclose(handle_);
}

bool Library::HasExpectedInterfaceType(GetModulePropFunc get_module_prop) {
  if (!get_module_prop) return false;
  PROPVARIANT value{};
  value.vt = VT_EMPTY;
  // A missing export or a failing call counts as the wrong layout.
  if (get_module_prop(kModuleInterfaceType, &value) != S_OK) return false;
  // Only a plain integer is read; anything else is left alone rather than
  // freed with an allocator we do not trust yet.
  return value.vt == VT_UI4 && value.ulVal == kInterfaceTypeNoVirtualDestructor;
}

std::unique_ptr<Library> Library::Load(const std::filesystem::path& path) {
  if (!path.is_absolute()) {
    LOG(ERROR) << "7-Zip library path is not absolute: " << path.string();
    return nullptr;
  }
  // The codeset is read before dlopen because the library fixes its legacy-name rule at load time.
  // Only the exact name UTF-8 counts, so a spelling such as utf8 gives false.
  const char* codeset = ::nl_langinfo(CODESET);
  const bool utf8_locale = codeset && std::strcmp(codeset, "UTF-8") == 0;
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* error = ::dlerror();
    LOG(ERROR) << "cannot load 7-Zip library " << path.string() << ": "
               << (error ? error : "unknown error");
    return nullptr;
  }
  // From here on, every early return frees the Library, whose destructor calls dlclose.
  std::unique_ptr<Library> library(new Library);
  library->handle_ = handle;
  library->loaded_in_utf8_locale_ = utf8_locale;
  const auto get_module_prop = Symbol<GetModulePropFunc>(handle, "GetModuleProp");
  if (!HasExpectedInterfaceType(get_module_prop)) {
    LOG(ERROR) << "cannot load 7-Zip library " << path.string()
               << ": it does not report the interface layout we use";
    return nullptr;
  }
  library->create_object_ = Symbol<CreateObjectFunc>(handle, "CreateObject");
  library->sys_alloc_string_ = Symbol<SysAllocStringFunc>(handle, "SysAllocString");
  library->sys_free_string_ = Symbol<SysFreeStringFunc>(handle, "SysFreeString");
  library->sys_string_byte_len_ = Symbol<SysStringByteLenFunc>(handle, "SysStringByteLen");
  const auto get_number_of_formats =
      Symbol<GetNumberOfFormatsFunc>(handle, "GetNumberOfFormats");
  const auto get_handler_property =
      Symbol<GetHandlerProperty2Func>(handle, "GetHandlerProperty2");
  if (!library->create_object_ || !library->sys_alloc_string_ || !library->sys_free_string_ ||
      !library->sys_string_byte_len_ || !get_number_of_formats || !get_handler_property) {
    LOG(ERROR) << "cannot load 7-Zip library " << path.string() << ": missing export";
    return nullptr;
  }

  PropVariant version(*library);
  // version_ stays 0 when the property is missing or is not a VT_UI4.
  if (get_module_prop(kModuleVersion, version.Receive()) == S_OK && version.vt() == VT_UI4)
    library->version_ = version.get().ulVal;

  uint32_t count = 0;
  // A failing count call leaves a library with no formats rather than failing the load.
  if (get_number_of_formats(&count) != S_OK) count = 0;
  for (uint32_t i = 0; i < count; ++i) {
    FormatInfo info;
    // One PropVariant is reused for all properties of a format; each Receive frees the previous
    // value first.
    PropVariant value(*library);
    if (get_handler_property(i, kHandlerClassId, value.Receive()) != S_OK ||
        value.vt() != VT_BSTR)
      continue;
    const std::string class_id = value.Bytes();
    // The class id arrives as a byte buffer and must be exactly the size of a GUID; otherwise the
    // format is skipped.
    if (class_id.size() != sizeof(GUID)) continue;
    std::memcpy(&info.class_id, class_id.data(), sizeof(GUID));
    // Name and extensions are taken whatever the value type, since String returns empty for
    // anything but a VT_BSTR.
    if (get_handler_property(i, kHandlerName, value.Receive()) == S_OK)
      info.name = value.String();
    if (get_handler_property(i, kHandlerExtension, value.Receive()) == S_OK)
      info.extensions = SplitExtensions(value.String());
    if (get_handler_property(i, kHandlerSignature, value.Receive()) == S_OK &&
        value.vt() == VT_BSTR && !value.Bytes().empty())
      info.signatures.push_back(value.Bytes());
    if (get_handler_property(i, kHandlerMultiSignature, value.Receive()) == S_OK &&
        value.vt() == VT_BSTR)
      for (std::string& s : SplitMultiSignature(value.Bytes())) info.signatures.push_back(std::move(s));
    if (get_handler_property(i, kHandlerSignatureOffset, value.Receive()) == S_OK &&
        value.vt() == VT_UI4)
      info.signature_offset = value.get().ulVal;
    if (get_handler_property(i, kHandlerFlags, value.Receive()) == S_OK &&
        value.vt() == VT_UI4)
      info.flags = value.get().ulVal;
    library->formats_.push_back(std::move(info));
  }
  // Example: version 0x00170001 is printed as 23.1.
  LOG(INFO) << "loaded 7-Zip library " << path.string() << " version "
            << (library->version_ >> 16) << "." << (library->version_ & 0xFFFF) << " with "
            << library->formats_.size() << " formats";
  return library;
}

const Library* Library::Default() {
  static std::once_flag once;
  static const Library* library = nullptr;
  std::call_once(once, [] {
    // release() hands the Library to a static pointer that is never freed, so the library stays
    // loaded for the process. call_once makes a failed load final.
    library = Load(base::GetSetting(base::kSevenZipLibrary)).release();
  });
  return library;
}

HRESULT Library::CreateObject(const GUID& class_id, const GUID& iid, void** out) const {
  *out = nullptr;
  const HRESULT result = create_object_(&class_id, &iid, out);
  // Forces *out back to null on failure, whatever the export left there.
  if (result != S_OK) *out = nullptr;
  return result;
}

const FormatInfo* Library::FindFormat(const GUID& class_id) const {
  for (const FormatInfo& format : formats_) {
    if (format.class_id == class_id) return &format;
  }
  return nullptr;
}

BSTR Library::AllocString(std::wstring_view text) const {
  // The copy gives a NUL-terminated buffer, which a string_view need not have.
  const std::wstring copy(text);
  return sys_alloc_string_(copy.c_str());
}

void Library::FreeString(BSTR text) const {
  if (text) sys_free_string_(text);
}

void Library::ClearVariant(PROPVARIANT* value) const {
  // Only a BSTR owns memory here. Other types are just reset, and zeroing the 64-bit member clears
  // any stale value.
  if (value->vt == VT_BSTR) FreeString(value->bstrVal);
  value->vt = VT_EMPTY;
  value->uhVal = 0;
}

std::wstring PropVariant::String() const {
  if (value_.vt != VT_BSTR || !value_.bstrVal) return {};
  // The stored length, so that an embedded NUL stays visible to checks.
  const uint32_t size = library_.sys_string_byte_len_(value_.bstrVal);
  // Example: with a 4-byte wchar_t, a byte length of 12 gives 3 characters.
  return std::wstring(value_.bstrVal, size / sizeof(wchar_t));
}

std::string PropVariant::Bytes() const {
  if (value_.vt != VT_BSTR || !value_.bstrVal) return {};
  const uint32_t size = library_.sys_string_byte_len_(value_.bstrVal);
  // Uses the byte length, not a terminator, so class ids and magic bytes that contain zeros come
  // through whole.
  return std::string(reinterpret_cast<const char*>(value_.bstrVal), size);
}

}  // namespace sevenzip
