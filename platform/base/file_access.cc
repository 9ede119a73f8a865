/*
 * Thin wrappers over POSIX open, mkdir, mkdtemp and uname. Openers check the type with fstat on
 * the descriptor itself, so the check and the open see the same file; O_NONBLOCK stops open from
 * waiting on a FIFO. On failure each closes what it opened and returns -1 or null with the first
 * error's errno restored.
 */
#include "platform/base/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/base/log.h"

namespace base {

namespace fs = std::filesystem;

int OpenRegularFile(const fs::path& path, RegularFileAccess access) {
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  switch (access) {
    case RegularFileAccess::kRead:
      flags |= O_RDONLY;
      break;
    case RegularFileAccess::kReadWrite:
      flags |= O_RDWR;
      break;
    case RegularFileAccess::kReadWriteEmptied:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
  }
  int fd;
  do {
    // Retries when a signal interrupts the open; 0644 matters only with O_CREAT.
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st {};
  int error = 0;
  if (::fstat(fd, &st) != 0)
    error = errno;
  else if (!S_ISREG(st.st_mode))
    error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  // Reads of a regular file block as usual once it is known to be one.
  else if (const int status = ::fcntl(fd, F_GETFL);
           status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
    error = errno;
  // close may change errno, so the saved error is put back after it.
  if (error != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int OpenRegularFileNoFollow(const fs::path& path, uint64_t* size) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st {};
  int error = 0;
  if (::fstat(fd, &st) != 0)
    error = errno;
  else if (!S_ISREG(st.st_mode))
    error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  if (error != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return fd;
}

int OpenRegularFileForReading(const fs::path& path) {
  return OpenRegularFile(path, RegularFileAccess::kRead);
}

std::FILE* OpenRegularFileStream(const fs::path& path) {
  const int fd = OpenRegularFileForReading(path);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "rb");
  // The descriptor is closed so it does not leak; errno is saved first because close may overwrite
  // it.
  if (!file) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

bool CreateFolderChain(const fs::path& folder, unsigned mode) {
  if (folder.empty()) return true;
  std::vector<fs::path> missing;
  std::error_code ec;
  // Walks upward collecting missing folders until one exists; for "/a/b/c" with only "/a" there it
  // collects c, then b, and the loop below makes b, then c. The self-parent test stops at the
  // root.
  for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
    if (fs::exists(p, ec)) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted, so a folder another process made meanwhile does not fail the chain.
    if (::mkdir(it->c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      LOG(ERROR) << "cannot create folder " << it->filename().string() << ": errno " << errno;
      return false;
    }
  }
  return true;
}

std::optional<fs::path> CreateUniqueFolder(const fs::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp replaces the six X's in place and creates the folder.
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return fs::path(pattern);
}

bool Is64BitMachine() {
  struct utsname name {};
  if (::uname(&name) != 0) return false;
  const std::string_view machine(name.machine);
  // uname reports the running kernel's machine, not the build target.
  return machine == "x86_64" || machine == "ia64";
}

}  // namespace base
