// Steps the replace and the install share; not for use outside this library.
#pragma once

#include <cstddef>
#include <filesystem>

#include "platform/base/file_replace.h"

namespace base::file_replace_internal {

// Tells the test hook that `step` finished.
void Reached(ReplaceStep step);
// The folder of `path` ("." for a bare name).
std::filesystem::path FolderOf(const std::filesystem::path& path);
// Writes all of `data`; false (errno set, a full file system noted) on failure.
bool WriteAll(int fd, const char* data, size_t size);
// Flushes the file at `path` (a link has nothing of its own to flush).
bool SyncFile(const std::filesystem::path& path);
// True when the entry at `path` itself is a folder.
bool IsFolder(const std::filesystem::path& path);

}  // namespace base::file_replace_internal
