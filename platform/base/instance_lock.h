// A named lock that marks the one running instance of a program for this
// user: an exclusive flock on a file of that name in the per-user runtime
// folder (or on a file of the caller's choice), held until the object goes
// (or the process ends, whichever comes first). The lock file itself stays;
// only the lock counts.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace base {

class InstanceLock {
 public:
  enum class Result {
    kAcquired,
    kHeldElsewhere,  // another open file of this lock holds it
    kFailed,         // no runtime folder, a bad name, or the file cannot be opened
  };

  // Takes the lock `name` (one safe file name) without waiting. `lock` gets
  // the held lock on kAcquired and is reset otherwise.
  static Result Acquire(const std::string& name, std::unique_ptr<InstanceLock>* lock);
  // The same on the file `path` (created 0600 when missing, never through a
  // link): every process that names that file shares the lock, whatever its
  // environment.
  static Result AcquireFile(const std::filesystem::path& path,
                            std::unique_ptr<InstanceLock>* lock);

  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace base
