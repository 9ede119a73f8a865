/*
 * Decides which folders in the add-on folder the pack leaves alone, by name, by marker file or by
 * being a link. RepairWriteRules checks each write target against a cached per-folder answer plus
 * fresh marker and link checks. PathKey builds case-blind keys for comparing listed paths with
 * paths on disk.
 */
#include "addons/addon_folder_rules.h"

#include <optional>
#include <utility>
#include <system_error>

#include <sys/stat.h>

#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/utf.h"

namespace fs = std::filesystem;

namespace addons {

namespace {

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

bool IsLeftAloneByName(std::string_view name) {
  const std::string lower = LowerAscii(name);
  // The first two tests ignore ASCII case (one as a substring, one as the whole name); the last
  // compares the name exactly.
  return lower.find("blizzard_") != std::string::npos || lower == "midkp" || name == "Thumbnail";
}

bool HoldsMarker(const fs::path& folder, const char* marker) {
  const std::optional<fs::path> path = base::ResolveCaseInsensitive(folder, marker);
  std::error_code ec;
  // symlink_status, so a marker that is a dangling link still counts.
  return path && fs::exists(fs::symlink_status(*path, ec));
}

bool IsLeftAloneFolder(const fs::path& folder) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(folder, ec);
  if (status.type() == fs::file_type::not_found) return false;
  // symlink_status does not follow links, so a link to a folder lands here and is left alone.
  if (!fs::is_directory(status)) return true;
  return IsLeftAloneByName(folder.filename().string()) || HoldsMarker(folder, kSingleAddOnMarker) ||
         HoldsMarker(folder, kKeepMarker);
}

bool PassesThroughLink(const fs::path& root, const fs::path& path) {
  const fs::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
  fs::path current = root;
  auto end = relative.end();
  // Paths with no relation give an empty result and false.
  if (relative.begin() == end) return false;
  // For root /a and path /a/b/c/f, only /a/b and /a/b/c are checked.
  --end;  // the last component is the file itself
  for (auto it = relative.begin(); it != end; ++it) {
    current /= *it;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(current, ec))) return true;
  }
  return false;
}

RepairWriteRules::RepairWriteRules(fs::path addon_folder)
    : addon_folder_(std::move(addon_folder)) {}

bool RepairWriteRules::IsTopFolderLeftAlone(const fs::path& folder) {
  const std::string name = folder.filename().string();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = left_alone_.find(name);
    if (it != left_alone_.end()) return it->second;
  }
  // Worked out without the lock: two threads asking about one folder at
  // once both read it, and agree.
  const bool left_alone = IsLeftAloneFolder(folder);
  std::lock_guard<std::mutex> lock(mutex_);
  left_alone_.emplace(name, left_alone);
  return left_alone;
}

bool RepairWriteRules::MayWrite(const fs::path& target) {
  const fs::path relative = target.lexically_relative(addon_folder_);
  // Refuses targets with no relation to the add-on folder ("" ), the folder itself (".") and paths
  // outside it ("..").
  if (relative.empty() || *relative.begin() == "." || *relative.begin() == "..") return false;
  const fs::path folder = addon_folder_ / *relative.begin();
  struct stat st {};
  // Exact-name lstat calls are cheap enough to run before every write, unlike the cached
  // case-blind lookup.
  const bool marked_now = ::lstat((folder / kSingleAddOnMarker).c_str(), &st) == 0 ||
                          ::lstat((folder / kKeepMarker).c_str(), &st) == 0;
  if (marked_now || IsTopFolderLeftAlone(folder) || PassesThroughLink(addon_folder_, target)) {
    LOG(WARNING) << "pack file in a folder the pack leaves alone skipped: " << relative.string();
    return false;
  }
  return true;
}

std::string PathKey(std::string_view relative) {
  std::string key;
  for (const std::string& component : base::SplitPathComponents(relative)) {
    if (component.empty()) continue;
    // For Foo\Bar/Baz.lua the key is foo\bar\baz.lua: empty components dropped, backslashes
    // between, ASCII lowercased.
    if (!key.empty()) key += '\\';
    key += LowerAscii(component);
  }
  return key;
}

}  // namespace addons
