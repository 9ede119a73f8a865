// The game's folders for one game executable path: the game root (the
// executable's folder, or its parent when that folder is the "_classic_" or
// "_retail_" folder), the edition folder below it, and the folders the
// components use below that. The game runs under Wine, where names differ in
// letter case from the spelling used here, so every folder is resolved
// case-insensitively each time it is asked for; a component that does not
// exist yet keeps this spelling, and is created with it.
// Immutable once made; safe to use from several threads.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/edition.h"

namespace addons {

namespace fs = std::filesystem;

// The game root for `game_executable`: its folder, or that folder's parent
// when the folder is named "_classic_" or "_retail_" (ASCII case ignored, in
// both editions). No trailing separator; empty for an empty path.
fs::path GameRootFromExecutable(const fs::path& game_executable);

class GameFolders {
 public:
  // No game path: every folder is empty.
  GameFolders() = default;
  GameFolders(const fs::path& game_executable, const base::EditionTable& edition);
  explicit GameFolders(const fs::path& game_executable)
      : GameFolders(game_executable, base::CurrentEditionTable()) {}

  bool empty() const { return root_.empty(); }
  const fs::path& root() const { return root_; }
  const std::string& edition_folder_name() const { return edition_folder_; }

  // `relative` ("Interface\AddOns", "WTF\Config.wtf") below the edition
  // folder, resolved now. std::nullopt when there is no game path or a
  // component matches two entries that differ only in case.
  std::optional<fs::path> BelowEdition(std::string_view relative) const;
  // The same below the game root.
  std::optional<fs::path> BelowRoot(std::string_view relative) const;

  std::optional<fs::path> EditionFolder() const { return BelowEdition(""); }
  std::optional<fs::path> InterfaceFolder() const { return BelowEdition("Interface"); }
  std::optional<fs::path> AddOnFolder() const { return BelowEdition("Interface\\AddOns"); }
  std::optional<fs::path> ObsoletedAddOnFolder() const {
    return BelowEdition("Interface.obsoleted\\AddOns");
  }
  std::optional<fs::path> WtfFolder() const { return BelowEdition("WTF"); }
  std::optional<fs::path> AccountFolder() const { return BelowEdition("WTF\\Account"); }
  std::optional<fs::path> ConfigWtf() const { return BelowEdition("WTF\\Config.wtf"); }
  std::optional<fs::path> FontsFolder() const { return BelowEdition("Fonts"); }

  // Resolves `relative` below the edition folder and creates whatever of it
  // is missing (missing components with the spelling given here). The folder,
  // or std::nullopt with a log line when it cannot be made.
  std::optional<fs::path> CreateBelowEdition(std::string_view relative) const;

 private:
  fs::path root_;
  std::string edition_folder_;
};

}  // namespace addons
