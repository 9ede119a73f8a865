// Byte streams and the ZIP reader of the layer, shaped like CEF's
// CefStreamReader and CefZipReader. The ZIP reader works over any stream
// (libzip), opens traditional PKWARE-encrypted ("ZipCrypto") entries with a
// password, and reports a damaged entry (CRC mismatch) as a read error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "platform/cef/cef_base.h"

// What a custom stream implements.
class CefReadHandler : public virtual CefBase {
 public:
  virtual size_t Read(void* ptr, size_t size, size_t n) = 0;
  virtual int Seek(int64 offset, int whence) = 0;
  virtual int64 Tell() = 0;
  virtual int Eof() = 0;
  virtual bool MayBlock() { return false; }
};

class CefStreamReader : public virtual CefBase {
 public:
  static CefRefPtr<CefStreamReader> CreateForFile(const CefString& fileName);
  // Copies the data.
  static CefRefPtr<CefStreamReader> CreateForData(void* data, size_t size);
  static CefRefPtr<CefStreamReader> CreateForHandler(CefRefPtr<CefReadHandler> handler);

  // Reads up to `n` items of `size` bytes; the number of whole items read.
  virtual size_t Read(void* ptr, size_t size, size_t n) = 0;
  // SEEK_SET, SEEK_CUR or SEEK_END; 0 on success.
  virtual int Seek(int64 offset, int whence) = 0;
  virtual int64 Tell() = 0;
  virtual int Eof() = 0;
  virtual bool MayBlock() = 0;
};

class CefZipReader : public virtual CefBase {
 public:
  // Null when the stream does not hold a ZIP archive.
  static CefRefPtr<CefZipReader> Create(CefRefPtr<CefStreamReader> stream);

  virtual bool MoveToFirstFile() = 0;
  virtual bool MoveToNextFile() = 0;
  // Exact name when `caseSensitive`, else the first entry equal ignoring
  // ASCII letter case.
  virtual bool MoveToFile(const CefString& fileName, bool caseSensitive) = 0;
  virtual bool Close() = 0;
  virtual CefString GetFileName() = 0;
  virtual int64 GetFileSize() = 0;
  virtual time_t GetFileLastModified() = 0;
  // An empty password opens unencrypted entries only.
  virtual bool OpenFile(const CefString& password) = 0;
  virtual bool CloseFile() = 0;
  // Bytes read; 0 at the end of the entry; negative on error (a wrong
  // password's garbage and other damage end in a CRC error).
  virtual int ReadFile(void* buffer, size_t bufferSize) = 0;
  virtual int64 Tell() = 0;
  virtual bool Eof() = 0;
};
