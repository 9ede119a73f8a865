/*
 * Turns failures into the few reasons the main page puts into words: a text code per reason, a
 * reason per file error number, and a probe that walks up to the nearest existing path, then
 * checks that it is a folder, has free blocks and takes a new file.
 */
#include "addons/failure_reason.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace addons {

const char* FailureReasonCode(FailureReason reason) {
  switch (reason) {
    case FailureReason::kCancelled:
      return "cancelled";
    case FailureReason::kNetwork:
      return "network";
    case FailureReason::kServerAnswer:
      return "server";
    case FailureReason::kDiskFull:
      return "disk_full";
    case FailureReason::kPermission:
      return "permission";
    case FailureReason::kDamagedPackage:
      return "damaged";
    case FailureReason::kMissing:
      return "missing";
    case FailureReason::kNone:
      // kNone has no code of its own and falls through to "unknown".
      break;
  }
  return "unknown";
}

FailureReason FailureReasonFromErrno(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return FailureReason::kDiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case ENOTDIR:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY:
      return FailureReason::kPermission;
    default:
      return FailureReason::kNone;
  }
}

FailureReason ProbeWriteFailure(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  // A folder not made yet is written through the nearest one that exists;
  // a file on the way is what stops it.
  fs::path existing = folder;
  std::error_code ec;
  while (!existing.empty() && !fs::exists(fs::symlink_status(existing, ec))) {
    // A root is its own parent, so the walk stops there; "/a/b" with both missing goes to "/a",
    // then "/".
    if (existing == existing.parent_path()) break;
    existing = existing.parent_path();
  }
  // A relative path with no existing part runs out to empty: nothing to probe.
  if (existing.empty()) return FailureReason::kNone;
  if (!fs::is_directory(existing, ec)) return FailureReason::kPermission;
  struct statvfs space {};
  // A failed statvfs skips this check rather than failing the probe.
  if (::statvfs(existing.c_str(), &space) == 0 && space.f_bavail == 0)
    return FailureReason::kDiskFull;
  const fs::path probe = existing / (".tamwick-probe-" + std::to_string(::getpid()));
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // Error numbers without a reason come back as kNone.
  if (fd < 0) return FailureReasonFromErrno(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return FailureReason::kNone;
}

}  // namespace addons
