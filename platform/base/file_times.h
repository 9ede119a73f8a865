// A file's last-write and creation times, as the Windows file-time queries
// gave them. Linux keeps a creation (birth) time only on some file systems;
// where it does not, the change time stands in for it.
#pragma once

#include <cstdint>
#include <filesystem>

namespace base {

struct FileTimes {
  // Whole seconds since 1970.
  int64_t last_write = 0;
  int64_t creation = 0;
};

// The times of `path` (links followed); false when it cannot be examined.
bool GetFileTimes(const std::filesystem::path& path, FileTimes* times);

}  // namespace base
