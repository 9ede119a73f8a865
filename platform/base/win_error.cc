/*
 * Maps errno values from POSIX calls to the Windows error codes the callers return, folding
 * several errno values onto one code.
 */
#include "platform/base/win_error.h"

#include <cerrno>

namespace base {

uint32_t ErrnoToWinError(int error) {
  switch (error) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return kErrorAccessDenied;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case EINVAL:
      return kErrorBadPathname;
    case EEXIST:
      return kErrorAlreadyExists;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    // Unlisted errno values, EIO among them, become general failure 31.
    default:
      return kErrorGenFailure;
  }
}

}  // namespace base
