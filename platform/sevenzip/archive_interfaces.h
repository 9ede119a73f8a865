// Our declarations of the 7-Zip format library's published COM-style archive
// interfaces, identifiers and property ids, in the layout the library reports
// through GetModuleProp as interface type 0: IUnknown has exactly three slots
// (no virtual destructor), OLECHAR is wchar_t and BSTR a length-prefixed
// wchar_t string that only the library's own SysAllocString and
// SysFreeString may create and free.
#pragma once

#include <cstdint>

namespace sevenzip {

using HRESULT = int32_t;
using ULONG = uint32_t;
using PROPID = uint32_t;
using VARTYPE = uint16_t;
using BSTR = wchar_t*;
using VARIANT_BOOL = int16_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);

// A Windows error code carried as a result code.
constexpr HRESULT HresultFromWin32(uint32_t error) {
  return error == 0 ? S_OK : static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u);
}

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct GUID {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.data4[i] != b.data4[i]) return false;
  }
  return true;
}

struct FILETIME {
  uint32_t low;
  uint32_t high;
};

enum VarType : VARTYPE {
  VT_EMPTY = 0,
  VT_I4 = 3,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_FILETIME = 64,
};

struct PROPVARIANT {
  VARTYPE vt;
  uint16_t reserved1;
  uint16_t reserved2;
  uint16_t reserved3;
  union {
    int32_t lVal;
    uint32_t ulVal;
    int64_t hVal;
    uint64_t uhVal;
    VARIANT_BOOL boolVal;
    FILETIME filetime;
    BSTR bstrVal;
  };
};
static_assert(sizeof(PROPVARIANT) == 16, "PROPVARIANT must match the library's layout");

// Interface ids: {23170F69-40C1-278A-0000-00gg00ii0000}, gg the group and ii
// the interface within it.
constexpr GUID ArchiveInterfaceId(uint8_t group, uint8_t id) {
  return GUID{0x23170F69u, 0x40C1, 0x278A, {0x00, 0x00, 0x00, group, 0x00, id, 0x00, 0x00}};
}
// Format handler class ids: {23170F69-40C1-278A-1000-000110ff0000}, ff the
// format byte.
constexpr GUID FormatClassId(uint8_t format_byte) {
  return GUID{0x23170F69u, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, format_byte, 0x00, 0x00}};
}

inline constexpr GUID IID_IUnknown{0x00000000u, 0x0000, 0x0000,
                                   {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID IID_IProgress = ArchiveInterfaceId(0x00, 0x05);
inline constexpr GUID IID_ISequentialInStream = ArchiveInterfaceId(0x03, 0x01);
inline constexpr GUID IID_ISequentialOutStream = ArchiveInterfaceId(0x03, 0x02);
inline constexpr GUID IID_IInStream = ArchiveInterfaceId(0x03, 0x03);
inline constexpr GUID IID_IOutStream = ArchiveInterfaceId(0x03, 0x04);
inline constexpr GUID IID_IStreamGetSize = ArchiveInterfaceId(0x03, 0x06);
inline constexpr GUID IID_ICryptoGetTextPassword = ArchiveInterfaceId(0x05, 0x10);
inline constexpr GUID IID_ISetProperties = ArchiveInterfaceId(0x06, 0x03);
inline constexpr GUID IID_IArchiveOpenCallback = ArchiveInterfaceId(0x06, 0x10);
inline constexpr GUID IID_IArchiveExtractCallback = ArchiveInterfaceId(0x06, 0x20);
inline constexpr GUID IID_IInArchive = ArchiveInterfaceId(0x06, 0x60);
inline constexpr GUID IID_IArchiveUpdateCallback = ArchiveInterfaceId(0x06, 0x80);
inline constexpr GUID IID_IOutArchive = ArchiveInterfaceId(0x06, 0xA0);

inline constexpr GUID CLSID_Format7z = FormatClassId(0x07);
inline constexpr GUID CLSID_FormatZip = FormatClassId(0x01);
inline constexpr GUID CLSID_FormatRar = FormatClassId(0x03);
inline constexpr GUID CLSID_FormatTar = FormatClassId(0xEE);

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};

class ISequentialInStream : public IUnknown {
 public:
  // Reads at most `size` bytes; fewer (or 0 at the end) is not an error.
  virtual HRESULT Read(void* data, uint32_t size, uint32_t* processed) = 0;
};

class ISequentialOutStream : public IUnknown {
 public:
  virtual HRESULT Write(const void* data, uint32_t size, uint32_t* processed) = 0;
};

enum SeekOrigin : uint32_t { kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2 };

class IInStream : public ISequentialInStream {
 public:
  virtual HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* new_position) = 0;
};

class IOutStream : public ISequentialOutStream {
 public:
  virtual HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* new_position) = 0;
  virtual HRESULT SetSize(uint64_t size) = 0;
};

class IStreamGetSize : public IUnknown {
 public:
  virtual HRESULT GetSize(uint64_t* size) = 0;
};

class IProgress : public IUnknown {
 public:
  virtual HRESULT SetTotal(uint64_t total) = 0;
  virtual HRESULT SetCompleted(const uint64_t* completed) = 0;
};

class ICryptoGetTextPassword : public IUnknown {
 public:
  // The password as a BSTR made with the library's SysAllocString.
  virtual HRESULT CryptoGetTextPassword(BSTR* password) = 0;
};

class ISetProperties : public IUnknown {
 public:
  virtual HRESULT SetProperties(const wchar_t* const* names, const PROPVARIANT* values,
                                uint32_t count) = 0;
};

class IArchiveOpenCallback : public IUnknown {
 public:
  virtual HRESULT SetTotal(const uint64_t* files, const uint64_t* bytes) = 0;
  virtual HRESULT SetCompleted(const uint64_t* files, const uint64_t* bytes) = 0;
};

// What IArchiveExtractCallback::GetStream and PrepareOperation are asked for.
enum AskMode : int32_t { kAskExtract = 0, kAskTest = 1, kAskSkip = 2, kAskReadExternal = 3 };

// The result of one item's extraction.
enum OperationResult : int32_t {
  kOpOk = 0,
  kOpUnsupportedMethod = 1,
  kOpDataError = 2,
  kOpCrcError = 3,
  kOpUnavailable = 4,
  kOpUnexpectedEnd = 5,
  kOpDataAfterEnd = 6,
  kOpIsNotArc = 7,
  kOpHeadersError = 8,
  kOpWrongPassword = 9,
};

class IArchiveExtractCallback : public IProgress {
 public:
  // A null stream with S_OK skips the item's data.
  virtual HRESULT GetStream(uint32_t index, ISequentialOutStream** stream, int32_t ask_mode) = 0;
  virtual HRESULT PrepareOperation(int32_t ask_mode) = 0;
  virtual HRESULT SetOperationResult(int32_t result) = 0;
};

class IInArchive : public IUnknown {
 public:
  virtual HRESULT Open(IInStream* stream, const uint64_t* max_check_start_position,
                       IArchiveOpenCallback* callback) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT GetNumberOfItems(uint32_t* count) = 0;
  virtual HRESULT GetProperty(uint32_t index, PROPID prop, PROPVARIANT* value) = 0;
  // `indices` null with `count` 0xFFFFFFFF extracts every item.
  virtual HRESULT Extract(const uint32_t* indices, uint32_t count, int32_t test_mode,
                          IArchiveExtractCallback* callback) = 0;
  virtual HRESULT GetArchiveProperty(PROPID prop, PROPVARIANT* value) = 0;
  virtual HRESULT GetNumberOfProperties(uint32_t* count) = 0;
  virtual HRESULT GetPropertyInfo(uint32_t index, BSTR* name, PROPID* prop, VARTYPE* type) = 0;
  virtual HRESULT GetNumberOfArchiveProperties(uint32_t* count) = 0;
  virtual HRESULT GetArchivePropertyInfo(uint32_t index, BSTR* name, PROPID* prop,
                                         VARTYPE* type) = 0;
};

class IArchiveUpdateCallback : public IProgress {
 public:
  // `index_in_archive` 0xFFFFFFFF: a new item.
  virtual HRESULT GetUpdateItemInfo(uint32_t index, int32_t* new_data, int32_t* new_props,
                                    uint32_t* index_in_archive) = 0;
  virtual HRESULT GetProperty(uint32_t index, PROPID prop, PROPVARIANT* value) = 0;
  // S_FALSE leaves the item out (its file could not be read).
  virtual HRESULT GetStream(uint32_t index, ISequentialInStream** stream) = 0;
  virtual HRESULT SetOperationResult(int32_t result) = 0;
};

class IOutArchive : public IUnknown {
 public:
  virtual HRESULT UpdateItems(ISequentialOutStream* stream, uint32_t count,
                              IArchiveUpdateCallback* callback) = 0;
  virtual HRESULT GetFileTimeType(uint32_t* type) = 0;
};

// Item and archive property ids.
enum PropId : PROPID {
  kpidPath = 3,
  kpidName = 4,
  kpidIsDir = 6,
  kpidSize = 7,
  kpidPackSize = 8,
  kpidAttrib = 9,
  kpidCTime = 10,
  kpidATime = 11,
  kpidMTime = 12,
  kpidEncrypted = 15,
  kpidCharacts = 47,
  kpidIsAnti = 21,
  kpidPosixAttrib = 53,
  kpidSymLink = 54,
  kpidError = 55,
  kpidErrorFlags = 71,
  kpidHardLink = 90,
};

// Handler properties of GetHandlerProperty2.
enum HandlerPropId : PROPID {
  kHandlerName = 0,
  kHandlerClassId = 1,
  kHandlerExtension = 2,
  kHandlerSignature = 6,
  kHandlerMultiSignature = 7,
  kHandlerSignatureOffset = 8,
  kHandlerFlags = 11,
};

// Handler flag bits (kHandlerFlags).
inline constexpr uint32_t kHandlerFlagByExtensionOnly = 1u << 12;

// Module properties of GetModuleProp.
enum ModulePropId : PROPID { kModuleInterfaceType = 0, kModuleVersion = 1 };
// The interface type our declarations assume.
inline constexpr uint32_t kInterfaceTypeNoVirtualDestructor = 0;

// Windows file attribute bits carried by kpidAttrib; with kAttributeUnixExtension
// the high 16 bits hold a POSIX mode.
inline constexpr uint32_t kAttributeReadOnly = 0x01;
inline constexpr uint32_t kAttributeDirectory = 0x10;
inline constexpr uint32_t kAttributeUnixExtension = 0x8000;

// The library's exports.
using CreateObjectFunc = HRESULT (*)(const GUID* class_id, const GUID* iid, void** out);
using GetNumberOfFormatsFunc = HRESULT (*)(uint32_t* count);
using GetHandlerProperty2Func = HRESULT (*)(uint32_t format_index, PROPID prop,
                                            PROPVARIANT* value);
using GetModulePropFunc = HRESULT (*)(PROPID prop, PROPVARIANT* value);
using SysAllocStringFunc = BSTR (*)(const wchar_t* text);
using SysFreeStringFunc = void (*)(BSTR text);
using SysStringByteLenFunc = uint32_t (*)(BSTR text);

}  // namespace sevenzip
