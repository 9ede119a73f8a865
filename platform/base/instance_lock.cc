/*
 * Takes a lock by opening a file and flocking it without waiting. Acquire checks the name, places
 * the file in the runtime folder and hands over to AcquireFile. The lock lasts as long as the
 * descriptor held by the returned InstanceLock, whose destructor closes it and so releases the
 * flock.
 */
#include "platform/base/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/paths.h"

namespace base {

InstanceLock::Result InstanceLock::Acquire(const std::string& name,
                                           std::unique_ptr<InstanceLock>* lock) {
  // Reset first so that every failing return leaves the caller with no lock.
  if (lock) lock->reset();
  if (!IsSafeFileName(name)) {
    LOG(ERROR) << "refused instance lock name \"" << name << "\"";
    return Result::kFailed;
  }
  const std::filesystem::path folder = RuntimeFolder();
  if (folder.empty()) return Result::kFailed;
  return AcquireFile(folder / name, lock);
}

InstanceLock::Result InstanceLock::AcquireFile(const std::filesystem::path& path,
                                               std::unique_ptr<InstanceLock>* lock) {
  if (lock) lock->reset();
  // O_NOFOLLOW: a link planted in the folder is never followed; O_NONBLOCK:
  // nor does a planted pipe hold the open up.
  const int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  struct stat st {};
  // Only a regular file is locked; a folder, pipe or device at the path is refused.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    LOG(ERROR) << "cannot open the instance lock " << path.string() << ": errno " << errno;
    if (fd >= 0) ::close(fd);
    return Result::kFailed;
  }
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    ::close(fd);
    // EWOULDBLOCK means another open file holds the lock, the usual case for a second instance, so
    // it is not logged.
    if (error == EWOULDBLOCK) return Result::kHeldElsewhere;
    LOG(ERROR) << "cannot lock " << path.string() << ": errno " << error;
    return Result::kFailed;
  }
  // With no `lock` to fill, the lock is only probed: closing the descriptor releases it at once.
  if (lock) {
    lock->reset(new InstanceLock(fd));
  } else {
    ::close(fd);
  }
  return Result::kAcquired;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace base
