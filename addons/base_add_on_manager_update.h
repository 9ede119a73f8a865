// The base pack's check records, and the parts of the check and repair that
// need no manager: the rule that picks the whole pack archive, where a
// record's game file lies, and the hashing of the game's files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One file of the pack to check. Plain data, copied by value.
struct FileCheckRecord {
  std::wstring url_path;    // add-on name + "/" + list path, "/"-separated
  std::wstring local_path;  // add-on name + "\" + list path, "\"-separated
  std::string md5;          // the list's checksum, as the list writes it

  bool operator==(const FileCheckRecord&) const = default;
};

namespace addons {

class AddonDownloader;
class FolderListing;

// True when repairing from the whole pack archive pays off: strictly more
// than a fifth of the checked files and strictly more than 1000 changed.
bool PrefersWholePack(size_t changed, size_t checked);

// The file `local_path` ("\"- or "/"-separated) below `root`, resolved
// ignoring ASCII case as the game (and a pack made on Windows) spells it.
// std::nullopt, with a log line, when the path is unusable or would leave
// `root`.
std::optional<std::filesystem::path> ResolveBelow(const std::filesystem::path& root,
                                                  std::wstring_view local_path);

// Archives of single files larger than `bytes` go through a file instead
// of memory; 0 restores the built-in cap.
void SetRepairMemoryCapForTesting(size_t bytes);

// The threads ComputeChangedFiles hashes on: the setting "check_threads",
// or one per core (at most 8) when that is 0 or not a number.
int CheckThreadCount();

// The records whose game file below `addon_folder` is missing, unreadable
// or has another MD5, in the order of `records`, hashed on `threads` threads.
std::vector<FileCheckRecord> FindChangedFiles(const std::vector<FileCheckRecord>& records,
                                              const std::filesystem::path& addon_folder,
                                              int threads);
// The same, resolving through `listing` (its root is the add-on folder), so
// that folders listed for one file are not listed again for the next.
std::vector<FileCheckRecord> FindChangedFiles(const std::vector<FileCheckRecord>& records,
                                              FolderListing* listing, int threads);

}  // namespace addons
