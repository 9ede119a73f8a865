// The library's stream interfaces over file descriptors (opened O_CLOEXEC).
// Each stream is used by one thread at a time, as the library does.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/sevenzip/com_object.h"

namespace sevenzip {

// Reads a file: IInStream and IStreamGetSize.
class InFileStream final
    : public ComObject<InFileStream, IInStream, IStreamGetSize> {
 public:
  // A stream over `path` opened for reading; null (errno kept) when the file
  // cannot be opened or is not a regular file.
  static ComPtr<InFileStream> Open(const std::filesystem::path& path);

  HRESULT Read(void* data, uint32_t size, uint32_t* processed) override;
  HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* new_position) override;
  HRESULT GetSize(uint64_t* size) override;

  void* FindInterface(const GUID& iid);

 private:
  friend class ComObject<InFileStream, IInStream, IStreamGetSize>;
  explicit InFileStream(int fd) : fd_(fd) {}
  ~InFileStream();

  int fd_;
};

// Reads bytes held in memory, which must outlive the stream: IInStream and
// IStreamGetSize.
class InMemoryStream final
    : public ComObject<InMemoryStream, IInStream, IStreamGetSize> {
 public:
  explicit InMemoryStream(std::string_view data) : data_(data) {}

  HRESULT Read(void* data, uint32_t size, uint32_t* processed) override;
  HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* new_position) override;
  HRESULT GetSize(uint64_t* size) override;

  void* FindInterface(const GUID& iid);

 private:
  friend class ComObject<InMemoryStream, IInStream, IStreamGetSize>;
  ~InMemoryStream() = default;

  const std::string_view data_;
  uint64_t position_ = 0;
};

// Writes a file: IOutStream. The descriptor is closed by Close() (whose
// result the caller can check) or at the last release.
class OutFileStream final : public ComObject<OutFileStream, IOutStream> {
 public:
  // Takes ownership of `fd`.
  static ComPtr<OutFileStream> Adopt(int fd);
  // Creates `path` anew: an existing file or link at that place is unlinked
  // first, so nothing is ever written through a link. `mode` is subject to
  // the umask. Null (errno kept) on failure.
  static ComPtr<OutFileStream> Create(const std::filesystem::path& path, unsigned mode);

  HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override;
  HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* new_position) override;
  HRESULT SetSize(uint64_t size) override;

  void* FindInterface(const GUID& iid);

  // Makes writes past `*budget` bytes (shared by the streams of one
  // extraction, which counts it down) fail; null: no bound.
  void LimitTo(uint64_t* budget) { budget_ = budget; }

  int fd() const { return fd_; }
  // Closes the descriptor; false (errno kept) when the close reports an
  // error, such as a delayed write failure.
  bool Close();

 private:
  friend class ComObject<OutFileStream, IOutStream>;
  explicit OutFileStream(int fd) : fd_(fd) {}
  ~OutFileStream();

  int fd_;
  uint64_t* budget_ = nullptr;
};

// errno as a result code.
HRESULT HresultFromErrno(int error);

}  // namespace sevenzip
