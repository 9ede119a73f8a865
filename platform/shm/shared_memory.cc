#include "platform/shm/shared_memory.h"

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/base/log.h"

namespace platform {
namespace {

// Holders per name in this process: a component made anew before its
// predecessor is released shares the name, and the predecessor must not
// unlink it from under the new one.
std::mutex& HoldersMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::map<std::string, int>& Holders() {
  static auto* holders = new std::map<std::string, int>;
  return *holders;
}

}  // namespace

SharedMemory::~SharedMemory() { Close(); }

bool SharedMemory::Create(std::string_view name, size_t size) {
  Close();
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    LOG(ERROR) << "refused shared memory name \"" << std::string(name) << "\"";
    return false;
  }
  const std::string object = "/" + std::string(name);
  std::lock_guard<std::mutex> lock(HoldersMutex());
  const int fd = ::shm_open(object.c_str(), O_CREAT | O_RDWR, 0600);
  if (fd < 0) {
    const int error = errno;
    LOG(ERROR) << "cannot open shared memory " << object << ": " << ::strerror(error);
    return false;
  }
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    const int error = errno;
    LOG(ERROR) << "cannot size shared memory " << object << ": " << ::strerror(error);
    ::close(fd);
    // Unlinked only when nobody else of ours holds it.
    if (Holders().count(object) == 0) ::shm_unlink(object.c_str());
    return false;
  }
  fd_ = fd;
  name_ = object;
  ++Holders()[object];
  return true;
}

void SharedMemory::Close() {
  if (fd_ < 0) return;
  std::lock_guard<std::mutex> lock(HoldersMutex());
  ::close(fd_);
  fd_ = -1;
  auto it = Holders().find(name_);
  if (it != Holders().end() && --it->second == 0) {
    Holders().erase(it);
    if (::shm_unlink(name_.c_str()) != 0 && errno != ENOENT) {
      const int error = errno;
      LOG(WARNING) << "cannot unlink shared memory " << name_ << ": " << ::strerror(error);
    }
  }
  name_.clear();
}

}  // namespace platform
