/*
 * Wraps POSIX descriptors and an in-memory buffer in the library's stream interfaces. Each object
 * is reference-counted through ComObject and is deleted at its last Release. Read, seek and size
 * calls go straight to read, lseek, fstat and ftruncate, with SeekFd shared by both file streams.
 * Every errno failure becomes a result code through HresultFromErrno. OutFileStream also checks a
 * byte budget, which several streams may share, before each write, and has a Close that reports
 * the close result; after Close, Write, Seek and SetSize return E_FAIL.
 */
#include "platform/sevenzip/file_streams.h"

#include "platform/base/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/base/file_access.h"
#include "platform/base/file_replace.h"
#include "platform/base/win_error.h"

namespace sevenzip {
namespace {

// Only the three library origins are mapped; any other value fails without touching the
// descriptor. new_position may be null.
HRESULT SeekFd(int fd, int64_t offset, uint32_t origin, uint64_t* new_position) {
  int whence;
  switch (origin) {
    case kSeekSet: whence = SEEK_SET; break;
    case kSeekCur: whence = SEEK_CUR; break;
    case kSeekEnd: whence = SEEK_END; break;
    default: return STG_E_INVALIDFUNCTION;
  }
  const off_t position = ::lseek(fd, static_cast<off_t>(offset), whence);
  if (position < 0) return HresultFromErrno(errno);
  if (new_position) *new_position = static_cast<uint64_t>(position);
  return S_OK;
}

}  // namespace

// ENOMEM gets its own code. A zero errno is replaced by EIO before mapping, so a failure whose
// errno was never set still gets an error code.
HRESULT HresultFromErrno(int error) {
  if (error == ENOMEM) return E_OUTOFMEMORY;
  return HresultFromWin32(base::ErrnoToWinError(error == 0 ? EIO : error));
}

ComPtr<InFileStream> InFileStream::Open(const std::filesystem::path& path) {
  // A FIFO at the path would otherwise wait for a writer forever.
  const int fd = base::OpenRegularFileForReading(path);
  if (fd < 0) return {};
  // The ComPtr constructor takes the first reference, raising the count from zero to one.
  return ComPtr<InFileStream>(new InFileStream(fd));
}

InFileStream::~InFileStream() { ::close(fd_); }

void* InFileStream::FindInterface(const GUID& iid) {
  if (iid == IID_IUnknown || iid == IID_ISequentialInStream || iid == IID_IInStream)
    return static_cast<IInStream*>(this);
  if (iid == IID_IStreamGetSize) return static_cast<IStreamGetSize*>(this);
  return nullptr;
}

// Retries only on EINTR. A short count passes through unchanged, and end of file is S_OK with
// *processed 0.
HRESULT InFileStream::Read(void* data, uint32_t size, uint32_t* processed) {
  if (processed) *processed = 0;
  for (;;) {
    const ssize_t n = ::read(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return HresultFromErrno(errno);
    if (processed) *processed = static_cast<uint32_t>(n);
    return S_OK;
  }
}

HRESULT InFileStream::Seek(int64_t offset, uint32_t origin, uint64_t* new_position) {
  return SeekFd(fd_, offset, origin, new_position);
}

HRESULT InFileStream::GetSize(uint64_t* size) {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return HresultFromErrno(errno);
  *size = static_cast<uint64_t>(st.st_size);
  return S_OK;
}

void* InMemoryStream::FindInterface(const GUID& iid) {
  if (iid == IID_IUnknown || iid == IID_ISequentialInStream || iid == IID_IInStream)
    return static_cast<IInStream*>(this);
  if (iid == IID_IStreamGetSize) return static_cast<IStreamGetSize*>(this);
  return nullptr;
}

HRESULT InMemoryStream::Read(void* data, uint32_t size, uint32_t* processed) {
  // A position that Seek left past the end reads nothing. Example: with 10 bytes, position 8 and
  // size 5, count is 2 and position becomes 10.
  const uint64_t left = position_ < data_.size() ? data_.size() - position_ : 0;
  const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(size, left));
  if (count > 0) std::memcpy(data, data_.data() + position_, count);
  position_ += count;
  if (processed) *processed = count;
  return S_OK;
}

HRESULT InMemoryStream::Seek(int64_t offset, uint32_t origin, uint64_t* new_position) {
  int64_t base;
  switch (origin) {
    case kSeekSet: base = 0; break;
    case kSeekCur: base = static_cast<int64_t>(position_); break;
    case kSeekEnd: base = static_cast<int64_t>(data_.size()); break;
    default: return STG_E_INVALIDFUNCTION;
  }
  // Results below zero are refused; results past the end are allowed. Example: base 4 with offset
  // -5 fails with EINVAL, while base 4 with offset 20 sets position 24.
  if (offset < 0 && -offset > base) return HresultFromErrno(EINVAL);
  position_ = static_cast<uint64_t>(base + offset);
  if (new_position) *new_position = position_;
  return S_OK;
}

HRESULT InMemoryStream::GetSize(uint64_t* size) {
  *size = data_.size();
  return S_OK;
}

ComPtr<OutFileStream> OutFileStream::Adopt(int fd) {
  return ComPtr<OutFileStream>(new OutFileStream(fd));
}

ComPtr<OutFileStream> OutFileStream::Create(const std::filesystem::path& path,
                                            unsigned mode) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  // Most items are new: what stands at the path is looked at only when the
  // exclusive create finds something there.
  int fd = ::open(path.c_str(), kFlags, static_cast<mode_t>(mode));
  // With O_EXCL, EEXIST comes back for anything at the path, a dangling link included. lstat
  // examines the entry itself rather than what a link names. Only a folder is refused; anything
  // else is unlinked and the create is retried once with the same flags, so whatever reappears at
  // the path in between makes it fail.
  if (fd < 0 && errno == EEXIST) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return {};
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return {};
    }
    if (::unlink(path.c_str()) != 0) return {};
    fd = ::open(path.c_str(), kFlags, static_cast<mode_t>(mode));
  }
  if (fd < 0) return {};
  return Adopt(fd);
}

OutFileStream::~OutFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

void* OutFileStream::FindInterface(const GUID& iid) {
  if (iid == IID_IUnknown || iid == IID_ISequentialOutStream || iid == IID_IOutStream)
    return static_cast<IOutStream*>(this);
  return nullptr;
}

HRESULT OutFileStream::Write(const void* data, uint32_t size, uint32_t* processed) {
  if (processed) *processed = 0;
  if (fd_ < 0) return E_FAIL;
  if (budget_) {
    // The whole request is checked against the budget before any byte is written, then counted
    // down in full. Example: with a budget of 100, size 150 fails with EFBIG and leaves 100, while
    // size 60 leaves 40.
    if (size > *budget_) {
      LOG(ERROR) << "extraction refused: it would write more than its bound";
      return HresultFromErrno(EFBIG);
    }
    *budget_ -= size;
  }
  const char* p = static_cast<const char*>(data);
  uint32_t done = 0;
  // Loops over partial writes. A write of zero bytes is treated as ENOSPC so the loop cannot spin.
  // On failure, *processed holds the bytes already written.
  while (done < size) {
    const ssize_t n = ::write(fd_, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      base::NoteStorageError(error);
      if (processed) *processed = done;
      return HresultFromErrno(error);
    }
    done += static_cast<uint32_t>(n);
  }
  if (processed) *processed = done;
  return S_OK;
}

HRESULT OutFileStream::Seek(int64_t offset, uint32_t origin, uint64_t* new_position) {
  if (fd_ < 0) return E_FAIL;
  return SeekFd(fd_, offset, origin, new_position);
}

HRESULT OutFileStream::SetSize(uint64_t size) {
  if (fd_ < 0) return E_FAIL;
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return HresultFromErrno(errno);
  return S_OK;
}

bool OutFileStream::Close() {
  if (fd_ < 0) return true;
  // fd_ is cleared before close, so a failed close is not repeated by the destructor, and later
  // Write, Seek and SetSize calls get E_FAIL.
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0;
}

}  // namespace sevenzip
