// The Windows error codes that the system's functions return, and the map
// from errno to them.
#pragma once

#include <cstdint>

namespace base {

inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorBadPathname = 161;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorFilenameExcedRange = 206;
inline constexpr uint32_t kErrorMoreData = 234;

// ENOENT 2, ENOTDIR 3, EACCES/EPERM/EROFS 5, ENOSPC/EDQUOT 112, EINVAL 161,
// EEXIST 183, ENAMETOOLONG 206, 0 for 0; anything else 31 (general failure).
uint32_t ErrnoToWinError(int error);

}  // namespace base
