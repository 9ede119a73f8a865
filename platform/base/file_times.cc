/*
 * Reads a file's times with statx and falls back to the change time when the file system reports
 * no birth time.
 */
#include "platform/base/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace base {

bool GetFileTimes(const std::filesystem::path& path, FileTimes* times) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME | STATX_CTIME | STATX_BTIME, &info) != 0) {
    return false;
  }
  times->last_write = info.stx_mtime.tv_sec;
  // STATX_BTIME is set in stx_mask only when a birth time was returned.
  times->creation = (info.stx_mask & STATX_BTIME) ? info.stx_btime.tv_sec : info.stx_ctime.tv_sec;
  return true;
}

}  // namespace base
