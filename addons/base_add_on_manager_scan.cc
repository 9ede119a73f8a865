// The scan of the game's add-on folder: what the base pack no longer wants is
// moved aside, and foreign add-ons are listed so that the user can isolate or
// keep them.
#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "addons/addon_folder_rules.h"
#include "addons/base_add_on_manager.h"
#include "addons/folder_move.h"
#include "addons/single_add_on_placement.h"
#include "platform/base/file_stream.h"
#include "platform/base/json_compat.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"

namespace fs = std::filesystem;

namespace {

using addons::kKeepMarker;
using addons::PathKey;

// The line every .toc of the pack carries.
constexpr std::string_view kPackMarker = "## X-Revision: Tamwick";

constexpr size_t kTocChunkSize = 64 * 1024;

std::string ToLowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The pack's entry for an add-on folder on disk. The repair finds a pack
// add-on's folder whatever its letter case (the game may sit in a Wine
// prefix), so the scan must too, or it would move aside the add-on it has just
// repaired: the exact name first, else the one entry that matches ignoring
// ASCII case.
CBaseAddOnManager::PackMap::const_iterator FindPackEntry(const CBaseAddOnManager::PackMap& pack,
                                                          const std::string& name) {
  const auto exact = pack.find(CefString(name));
  if (exact != pack.end()) return exact;
  auto match = pack.end();
  for (auto it = pack.begin(); it != pack.end(); ++it) {
    if (!base::EqualsIgnoringAsciiCase(it->first.ToString(), name)) continue;
    if (match != pack.end()) return pack.end();  // two candidates: neither
    match = it;
  }
  return match;
}



// Every file below `folder` at all depths (links are files, never followed),
// relative to it and sorted; std::nullopt when the folder cannot be listed.
std::optional<std::vector<fs::path>> FilesBelow(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (!fs::is_directory(status)) files.push_back(it->path().lexically_relative(folder));
  }
  if (ec) {
    LOG(ERROR) << "cannot list " << folder.string() << ": " << ec.message();
    return std::nullopt;
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool IsToc(const fs::path& relative) {
  return ToLowerAscii(relative.extension().string()) == ".toc";
}

// Searches the .toc a chunk at a time, keeping the end of the previous chunk
// so that a marker across the boundary is found. A file that cannot be read
// counts as one without the marker.
bool CarriesPackMarker(const fs::path& toc) {
  std::error_code ec;
  if (!fs::is_regular_file(toc, ec)) return false;
  base::InputFileStream in(toc);
  if (!in) {
    LOG(WARNING) << "cannot read " << toc.string();
    return false;
  }
  std::array<char, kTocChunkSize> chunk;
  std::string window;
  while (in) {
    in.read(chunk.data(), chunk.size());
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    window.append(chunk.data(), static_cast<size_t>(got));
    if (window.find(kPackMarker) != std::string::npos) return true;
    const size_t keep = kPackMarker.size() - 1;
    if (window.size() > keep) window.erase(0, window.size() - keep);
  }
  return false;
}

// The place of `name` in the obsoleted folder, taking an existing folder that
// differs only in letter case (the game runs under Wine).
std::optional<fs::path> ObsoletedPlace(const fs::path& obsoleted_folder, const fs::path& relative) {
  return base::ResolveCaseInsensitive(obsoleted_folder, relative.generic_string());
}

void MoveFolderAside(const fs::path& folder, const fs::path& obsoleted_folder) {
  const std::optional<fs::path> target = ObsoletedPlace(obsoleted_folder, folder.filename());
  if (!target) {
    LOG(ERROR) << "two folders in the obsoleted folder match " << folder.filename().string();
    return;
  }
  if (addons::MoveFolder(folder, *target)) {
    LOG(INFO) << "moved add-on " << folder.filename().string() << " aside";
  }
}

void MoveFilesAside(const fs::path& addon_folder, const std::string& name,
                    const std::vector<fs::path>& files, const fs::path& obsoleted_folder) {
  for (const fs::path& relative : files) {
    const std::optional<fs::path> target = ObsoletedPlace(obsoleted_folder, name / relative);
    if (!target) {
      LOG(ERROR) << "two places in the obsoleted folder match " << (name / relative).string();
      continue;
    }
    std::error_code ec;
    fs::create_directories(target->parent_path(), ec);
    if (ec) {
      LOG(ERROR) << "cannot create " << target->parent_path().string() << ": " << ec.message();
      continue;
    }
    if (addons::MoveFileReplacing(addon_folder / name / relative, *target)) {
      LOG(INFO) << "moved retired file " << (name / relative).string() << " aside";
    }
  }
}

// What the scan makes of one folder below the add-on folder.
enum class FolderKind {
  kLeftAlone,   // the game's, a single add-on's, kept by the user, or unreadable
  kForeign,     // not of the pack: offered for isolation
  kPackAddOn,   // one .toc carrying the pack marker
};

// Classifies `folder` and lists its files.
FolderKind ClassifyFolder(const fs::path& folder, std::vector<fs::path>* files) {
  if (addons::IsLeftAloneFolder(folder)) return FolderKind::kLeftAlone;
  std::optional<std::vector<fs::path>> listed = FilesBelow(folder);
  if (!listed) return FolderKind::kLeftAlone;  // looked at again by the next scan
  *files = std::move(*listed);
  const fs::path* toc = nullptr;
  for (const fs::path& file : *files) {
    if (!IsToc(file)) continue;
    if (toc) return FolderKind::kForeign;
    toc = &file;
  }
  return toc && CarriesPackMarker(folder / *toc) ? FolderKind::kPackAddOn : FolderKind::kForeign;
}

}  // namespace

bool CBaseAddOnManager::ScanInstalledAddOns() {
  std::lock_guard<std::mutex> scan_lock(scan_mutex_);
  addons::GameFolders folders;
  std::shared_ptr<const PackMap> pack_map;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    obsolete_addons_.clear();
    retired_addons_.clear();
    folders = game_folders_;
    pack_map = pack_map_;
  }
  if (folders.empty()) {
    LOG(WARNING) << "no game path: the add-on folder is not scanned";
    return false;
  }
  const std::optional<fs::path> addon_folder = folders.AddOnFolder();
  std::error_code ec;
  if (!addon_folder || !fs::is_directory(*addon_folder, ec)) {
    folders.CreateBelowEdition("Interface\\AddOns");
    return false;
  }

  std::vector<fs::path> subfolders;
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(*addon_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    // A linked folder lives elsewhere (often a developer's own tree); it is
    // never emptied or moved from here. A sibling temporary folder is an
    // install under way, or what a crash left; those are removed. A single
    // add-on's hidden copies belong to its placement, which sees to them.
    if (!fs::is_directory(status)) continue;
    const std::string entry = it->path().filename().string();
    if (base::IsLeftoverSiblingTempName(entry)) {
      leftovers.push_back(it->path());
    } else if (!base::IsSiblingTempName(entry) &&
               !addons::SingleAddOnPlacement::IsHiddenCopyName(entry)) {
      subfolders.push_back(it->path());
    }
  }
  if (ec) {
    LOG(ERROR) << "cannot list " << addon_folder->string() << ": " << ec.message();
    return false;
  }
  std::sort(subfolders.begin(), subfolders.end());
  for (const fs::path& leftover : leftovers) {
    std::error_code remove_ec;
    fs::remove_all(leftover, remove_ec);
    if (remove_ec) LOG(WARNING) << "cannot remove the leftover " << leftover.string();
  }

  std::vector<AddOnFolderRecord> obsolete;
  std::vector<AddOnFolderRecord> retired;
  for (const fs::path& folder : subfolders) {
    const std::string name = folder.filename().string();
    std::vector<fs::path> files;
    const FolderKind kind = ClassifyFolder(folder, &files);
    if (kind == FolderKind::kLeftAlone) continue;
    const auto addon = FindPackEntry(*pack_map, name);
    if (kind == FolderKind::kForeign) {
      // A folder the pack's list names is the pack's own, whatever its .toc
      // says now (a repair that did not finish leaves the old one): it is
      // for the repair to put right, never offered as foreign.
      if (addon == pack_map->end()) obsolete.push_back({folder, std::move(files), true});
      continue;
    }
    if (addon == pack_map->end() || !IsInstallWanted(addon->first)) {
      retired.push_back({folder, {}, true});
      continue;
    }
    // A list that named no usable file says nothing about which files
    // belong: nothing of the add-on is retired on its word.
    if (addon->second.files.empty()) {
      LOG(WARNING) << "the pack lists no file of " << name << "; its files stay";
      continue;
    }
    std::set<std::string> listed;
    for (const auto& [path, md5] : addon->second.files) listed.insert(PathKey(path.ToString()));
    AddOnFolderRecord record{fs::path(name), {}, false};
    for (const fs::path& file : files) {
      // A sibling temporary file is a replace under way or a crash's
      // leftover, never a retired file of the pack; leftovers are removed.
      if (base::IsLeftoverSiblingTempName(file.filename().string())) {
        std::error_code remove_ec;
        fs::remove(folder / file, remove_ec);
        continue;
      }
      if (base::IsSiblingTempName(file.filename().string())) continue;
      if (!listed.contains(PathKey(file.string()))) record.files.push_back(file);
    }
    if (!record.files.empty()) retired.push_back(std::move(record));
  }

  if (!retired.empty()) {
    const std::optional<fs::path> obsoleted_folder =
        folders.CreateBelowEdition("Interface.obsoleted\\AddOns");
    for (const AddOnFolderRecord& record : retired) {
      if (!obsoleted_folder) break;  // logged; everything stays for the next scan
      if (record.whole_folder) {
        MoveFolderAside(record.folder, *obsoleted_folder);
      } else {
        MoveFilesAside(*addon_folder, record.folder.string(), record.files, *obsoleted_folder);
      }
    }
  }

  const bool found = !obsolete.empty();
  std::lock_guard<std::mutex> lock(mutex_);
  obsolete_addons_ = std::move(obsolete);
  retired_addons_ = std::move(retired);
  return found;
}

void CBaseAddOnManager::GetObsoleteAddOnsJson(CefString& text) {
  std::vector<AddOnFolderRecord> obsolete;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    obsolete = obsolete_addons_;
  }
  Json::Value list;  // null while nothing is added
  for (const AddOnFolderRecord& record : obsolete) {
    Json::Value item(Json::objectValue);
    item["plugin_name"] = record.folder.filename().string();
    item["plugin_number"] = static_cast<Json::UInt64>(record.files.size());
    list.append(item);
  }
  text.FromString(base::StyledJsonText(list));
}

void CBaseAddOnManager::IsolateObsoleteAddOns() {
  std::lock_guard<std::mutex> scan_lock(scan_mutex_);
  addons::GameFolders folders;
  std::vector<AddOnFolderRecord> obsolete;
  std::shared_ptr<const PackMap> pack_map;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    folders = game_folders_;
    obsolete = obsolete_addons_;
    pack_map = pack_map_;
  }
  const std::optional<fs::path> addon_folder = folders.AddOnFolder();
  const std::optional<fs::path> obsoleted_folder =
      folders.CreateBelowEdition("Interface.obsoleted\\AddOns");
  if (!addon_folder || !obsoleted_folder) return;
  for (const AddOnFolderRecord& record : obsolete) {
    // The game path may have changed while the page was asked: the list
    // then names another game's add-ons, which must not be carried into
    // this game's folder. The next scan of that game lists them again.
    if (record.folder.lexically_normal() !=
        (*addon_folder / record.folder.filename()).lexically_normal()) {
      LOG(WARNING) << "add-on " << record.folder.filename().string()
                   << " is not in the current add-on folder; left where it is";
      continue;
    }
    // The user may have taken a while to answer: what sits in the folder now
    // (a single add-on installed meanwhile, a folder kept since) is judged
    // again by the scan's rules before it is moved.
    std::vector<fs::path> files;
    if (ClassifyFolder(record.folder, &files) != FolderKind::kForeign ||
        FindPackEntry(*pack_map, record.folder.filename().string()) != pack_map->end()) {
      LOG(INFO) << "add-on " << record.folder.filename().string()
                << " no longer qualifies for isolation; left where it is";
      continue;
    }
    MoveFolderAside(record.folder, *obsoleted_folder);
  }
}

void CBaseAddOnManager::KeepObsoleteAddOns() {
  std::lock_guard<std::mutex> scan_lock(scan_mutex_);
  std::vector<AddOnFolderRecord> obsolete;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    obsolete = obsolete_addons_;
  }
  for (const AddOnFolderRecord& record : obsolete) {
    const std::optional<fs::path> marker =
        base::ResolveCaseInsensitive(record.folder, kKeepMarker);
    if (!marker || !base::WriteFileAtomically(*marker, "")) {
      LOG(ERROR) << "cannot mark " << record.folder.string() << " as kept";
    }
  }
}
