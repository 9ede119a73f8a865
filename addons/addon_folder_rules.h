// The rules by which the base pack tells its own folders of the game's
// add-on folder from those it must leave alone, shared by the folder scan
// (which moves things aside) and the repair (which writes): what one of them
// leaves alone, the other must too.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace addons {

// A single add-on's folder: the pack leaves it to the single add-on manager.
inline constexpr char kSingleAddOnMarker[] = "tamwick.info";
// A foreign add-on the user chose to keep.
inline constexpr char kKeepMarker[] = "Ignore.info";

// Game folders the pack never looks at: the game's own interface add-ons and
// a few folders the game and common tools keep there.
bool IsLeftAloneByName(std::string_view name);

// True when `folder` holds `marker` (any letter case; a link counts).
bool HoldsMarker(const std::filesystem::path& folder, const char* marker);

// A folder directly in the add-on folder that the pack neither scans nor
// writes into: left alone by name, a single add-on's, kept by the user, or
// not a real folder (a link lives elsewhere, often in the user's own tree).
// A folder that does not exist yet is not left alone: the repair makes it.
bool IsLeftAloneFolder(const std::filesystem::path& folder);

// True when a folder between `root` (exclusive) and `path` (exclusive) is a
// link: writing there would write into whatever the link names.
bool PassesThroughLink(const std::filesystem::path& root, const std::filesystem::path& path);

// Whether the repair may write a file below one add-on folder, for one run:
// never in a folder the scan leaves alone, never through a link. Whether a
// top-level folder is left alone is worked out once per run (that reads its
// listing for the markers; read for every file, a folder of thousands of
// files would be read thousands of times over). Right before each write the
// two markers are looked up again under their usual names, one stat each,
// and every folder on the way is checked for a link, so a folder marked or
// linked while the run goes on is still spared. Safe from any thread.
class RepairWriteRules {
 public:
  explicit RepairWriteRules(std::filesystem::path addon_folder);
  RepairWriteRules(const RepairWriteRules&) = delete;
  RepairWriteRules& operator=(const RepairWriteRules&) = delete;

  // False, with a log line, when `target` (below the add-on folder) lies in
  // a folder left alone or below a link.
  bool MayWrite(const std::filesystem::path& target);

 private:
  bool IsTopFolderLeftAlone(const std::filesystem::path& folder);

  const std::filesystem::path addon_folder_;
  std::mutex mutex_;
  // Top-level folder name -> left alone when first asked. Guarded by mutex_.
  std::unordered_map<std::string, bool> left_alone_;
};

// Lists and on-disk paths are compared component by component, ignoring
// letter case, whichever separator the list uses.
std::string PathKey(std::string_view relative);

}  // namespace addons
