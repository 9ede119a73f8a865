/*
 * Helpers for store tests that inspect files from outside. One helper takes the next temporary
 * name and blocks the one after it. The other two read a file's inode or its mode bits through
 * stat, and return 0 when stat fails.
 */
#include "tests/foundation/store_test_util.h"

#include <sys/stat.h>

#include <string>

#include "platform/base/path_util.h"

namespace test_support {

std::filesystem::path BlockNextTemporaryFile(const std::filesystem::path& target) {
  // Temporary names end in a process-wide counter: taking one name shows
  // which one the next write gets.
  const std::filesystem::path probe = base::SiblingTempPath(target);
  const std::string name = probe.filename().string();
  const size_t dash = name.rfind('-');
  // The counter follows the last dash: if the probe ends in -41, the folder that is created ends
  // in -42.
  const unsigned long next = std::stoul(name.substr(dash + 1)) + 1;
  const std::filesystem::path blocked =
      probe.parent_path() / (name.substr(0, dash + 1) + std::to_string(next));
  std::filesystem::create_directory(blocked);
  return blocked;
}

ino_t InodeOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_ino;
}

unsigned ModeOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  // The mask 07777 keeps the permission bits together with setuid, setgid and sticky, and drops
  // the file-type bits.
  return info.st_mode & 07777;
}

}  // namespace test_support
