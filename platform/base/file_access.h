// The few file-system calls that foundation and add-on code need beyond
// std::filesystem: opening a file that must be a regular one without
// blocking on a FIFO, a folder chain of one mode, a unique staging folder,
// and the machine's processor kind. (Private folders: paths.h.)
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

namespace base {

enum class RegularFileAccess {
  kRead,
  kReadWrite,
  kReadWriteEmptied,  // created (0644 before the umask) or emptied
};
// Opens `path` when it is a regular file. The open itself never blocks, so a
// FIFO or device in place of the file fails at once. The descriptor (closed
// on exec) or -1 with errno set (EISDIR for a folder, EINVAL for anything
// else not regular).
int OpenRegularFile(const std::filesystem::path& path, RegularFileAccess access);
int OpenRegularFileForReading(const std::filesystem::path& path);
// Opens `path` for reading when the entry itself is a regular file: a link
// there is refused (ELOOP), a FIFO or device fails at once (EINVAL), and
// `size` receives the file's size. Cheaper than OpenRegularFile for the many
// small files of a check: no separate stat, and the descriptor keeps
// O_NONBLOCK, which reads of a regular file ignore.
int OpenRegularFileNoFollow(const std::filesystem::path& path, uint64_t* size);
// The same as a stdio stream opened "rb"; null with errno set.
std::FILE* OpenRegularFileStream(const std::filesystem::path& path);

// Creates `folder` and its missing parents, each new one with `mode`.
bool CreateFolderChain(const std::filesystem::path& folder, unsigned mode);

// A new folder below `parent` named `prefix` followed by six random
// characters, 0700; std::nullopt (errno set) when it cannot be made.
std::optional<std::filesystem::path> CreateUniqueFolder(const std::filesystem::path& parent,
                                                        std::string_view prefix);

// True when the machine runs a 64-bit x86 (or Itanium) kernel, whatever this
// program was built for.
bool Is64BitMachine();

}  // namespace base
