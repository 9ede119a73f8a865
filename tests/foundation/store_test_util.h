// Helpers for the configuration store tests.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace test_support {

// Puts a folder where the next atomic replacement of `target` will create its
// temporary file, so that replacement fails. Call it right before the write
// under test, with no other atomic write in between on any thread.
std::filesystem::path BlockNextTemporaryFile(const std::filesystem::path& target);

// The file's inode: an atomic replacement gives a new one, so an unchanged
// inode shows the file was not written.
ino_t InodeOf(const std::filesystem::path& path);

// The permission bits of a file or folder.
unsigned ModeOf(const std::filesystem::path& path);

}  // namespace test_support
