// The rules by which the base pack tells its own folders of the game's
// add-on folder from those it must leave alone, shared by the folder scan
// (which moves things aside) and the repair (which writes): what one of them
// leaves alone, the other must too.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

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

// Lists and on-disk paths are compared component by component, ignoring
// letter case, whichever separator the list uses.
std::string PathKey(std::string_view relative);

}  // namespace addons
