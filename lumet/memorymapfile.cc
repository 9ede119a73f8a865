#include "lumet/memorymapfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "lumet/file_util.h"
#include "lumet/md5.h"
#include "platform/base/file_access.h"
#include "platform/base/log.h"
#include "platform/base/utf.h"
#include "platform/base/win_error.h"

namespace lumet {
namespace {

// The path as the system takes it; false for one with a NUL, which would
// name a different file once cut there.
bool ToNativePath(std::wstring_view path, std::string* native) {
  if (path.find(L'\0') != std::wstring_view::npos) {
    LOG(WARNING) << "refused a file path holding a NUL character";
    return false;
  }
  *native = base::WideToUTF8(path);
  return true;
}

// Bytes from `position` to the end of its window.
uint64_t WindowLeft(uint64_t position) {
  return memorymapfile::kAllocationGranularity -
         position % memorymapfile::kAllocationGranularity;
}

}  // namespace

memorymapfile::~memorymapfile() { Close(); }

bool memorymapfile::OpenForRead(std::wstring_view path) {
  if (!CheckValid(false)) Close();
  read_only_ = true;
  return Open(path, /*truncate=*/false);
}

bool memorymapfile::OpenForAppend(std::wstring_view path) {
  if (!CheckValid(false)) Close();
  std::string native;
  if (!ToNativePath(path, &native)) return false;
  const uint32_t result = CreateParentDirectoryChain(path);
  if (result != base::kErrorSuccess && result != base::kErrorFileExists &&
      result != base::kErrorAlreadyExists) {
    LOG(WARNING) << "cannot create the folders of " << native << ": error "
                 << result;
    return false;
  }
  read_only_ = false;
  return Open(path, /*truncate=*/true);
}

bool memorymapfile::Open(std::wstring_view path, bool truncate) {
  std::string native;
  if (!ToNativePath(path, &native)) return false;
  // A FIFO in the file's place must not stall the open; it is refused like
  // anything else that is not a regular file.
  const int fd = base::OpenRegularFile(
      native, read_only_ ? base::RegularFileAccess::kRead
                         : (truncate ? base::RegularFileAccess::kReadWriteEmptied
                                     : base::RegularFileAccess::kReadWrite));
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    // A missing file is an ordinary answer for the file checks.
    if (errno == EISDIR || errno == EINVAL)
      LOG(WARNING) << "not a regular file: " << native;
    else if (errno != ENOENT)
      LOG(WARNING) << "cannot open " << native << ": " << std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  fd_ = fd;
  file_size_ = truncate ? 0 : static_cast<uint64_t>(info.st_size);
  path_ = std::wstring(path);
  return true;
}

uint64_t memorymapfile::GetSize() {
  CheckValid(true);
  return file_size_;
}

uint32_t memorymapfile::Read(uint64_t offset, void* buffer) {
  if (!CheckValid(true)) return 0;
  if (!buffer) {
    LOG(ERROR) << "Check failed: lpBuffer && dwSizeOfBuffer. ";
    return 0;
  }
  if (offset >= file_size_) return 0;
  const uint64_t count = std::min<uint64_t>(kReadBlockSize, file_size_ - offset);
  return static_cast<uint32_t>(ReadAt(offset, buffer, count));
}

uint64_t memorymapfile::ReadAt(uint64_t offset, void* buffer, uint64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < count) {
    const uint64_t position = offset + done;
    const uint64_t piece = std::min(count - done, WindowLeft(position));
    const ssize_t n = ::pread(fd_, out + done, piece, static_cast<off_t>(position));
    if (n < 0) {
      if (errno == EINTR) continue;
      LOG(WARNING) << "cannot read " << base::WideToUTF8(path_) << ": "
                   << std::strerror(errno);
      return 0;
    }
    if (n == 0) break;  // another process made the file shorter
    done += static_cast<uint64_t>(n);
  }
  return done;
}

uint32_t memorymapfile::Append(const void* data, uint32_t count) {
  if (!CheckValid(true)) return 0;
  if (!data || count == 0) {
    LOG(ERROR) << "Check failed: lpBuffer && dwSizeOfBuffer. ";
    return 0;
  }
  const auto* in = static_cast<const uint8_t*>(data);
  uint32_t written = 0;
  // The file grows only by what was written, so a failure part way leaves
  // no zero-filled tail behind the data.
  while (written < count) {
    const uint64_t piece = std::min<uint64_t>(count - written, WindowLeft(file_size_));
    const ssize_t n = ::pwrite(fd_, in + written, piece, static_cast<off_t>(file_size_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      LOG(WARNING) << "cannot write " << base::WideToUTF8(path_) << ": "
                   << (n < 0 ? std::strerror(errno) : "nothing written");
      break;
    }
    written += static_cast<uint32_t>(n);
    file_size_ += static_cast<uint64_t>(n);
  }
  return written;
}

void memorymapfile::Close() {
  if (!valid()) return;
  ::close(fd_);
  fd_ = -1;
}

bool memorymapfile::CheckValid(bool expected) const {
  if (valid() == expected) return true;
  LOG(ERROR) << (expected ? "Check failed: valid(). " : "Check failed: !valid(). ");
  return false;
}

std::string GetFileMd5(std::wstring_view path) {
  memorymapfile file;
  if (!file.OpenForRead(path)) return {};
  const uint64_t size = file.GetSize();
  Md5Hasher hasher;
  // One window at a time keeps memory bounded whatever the file's size.
  std::vector<uint8_t> block(memorymapfile::kAllocationGranularity);
  for (uint64_t offset = 0; offset < size;) {
    const uint64_t want = std::min<uint64_t>(block.size(), size - offset);
    if (file.ReadAt(offset, block.data(), want) != want) {
      LOG(WARNING) << "file changed while its MD5 was taken: "
                   << base::WideToUTF8(path);
      return {};
    }
    if (!hasher.Update(block.data(), want)) return {};
    offset += want;
  }
  Md5Digest digest{};
  if (!hasher.Finish(&digest)) return {};
  return Md5DigestToText(digest);
}

}  // namespace lumet
