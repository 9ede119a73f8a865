/*
 * Derives the game's root folder from its executable path and resolves paths below the root, or
 * below the edition folder taken from the edition table, ignoring letter case. CreateBelowEdition
 * builds on BelowEdition and also makes the folders.
 */
#include "addons/game_folders.h"

#include "platform/base/log.h"
#include "platform/base/path_util.h"

namespace addons {

fs::path GameRootFromExecutable(const fs::path& game_executable) {
  if (game_executable.empty()) return {};
  // "C:/Game/_retail_/game.exe" and "C:/Game/game.exe" both give "C:/Game"; the suffix folder is
  // matched ignoring ASCII case.
  fs::path folder = game_executable.parent_path();
  const std::string name = folder.filename().string();
  if (base::EqualsIgnoringAsciiCase(name, "_classic_") ||
      base::EqualsIgnoringAsciiCase(name, "_retail_")) {
    folder = folder.parent_path();
  }
  return folder;
}

GameFolders::GameFolders(const fs::path& game_executable,
                         const base::EditionTable& edition)
    : root_(GameRootFromExecutable(game_executable)),
      edition_folder_(edition.edition_folder) {}

std::optional<fs::path> GameFolders::BelowRoot(std::string_view relative) const {
  // Without an executable path there is no root, and the result is nullopt without a log line.
  if (root_.empty()) return std::nullopt;
  std::optional<fs::path> resolved = base::ResolveCaseInsensitive(root_, relative);
  if (!resolved) {
    LOG(WARNING) << "game folder is ambiguous in letter case: " << relative;
  }
  return resolved;
}

std::optional<fs::path> GameFolders::BelowEdition(std::string_view relative) const {
  // The edition folder and `relative` are joined with a backslash, the pack separator, before
  // case-insensitive resolution.
  std::string path = edition_folder_;
  if (!relative.empty()) {
    path += '\\';
    path += relative;
  }
  return BelowRoot(path);
}

std::optional<fs::path> GameFolders::CreateBelowEdition(std::string_view relative) const {
  std::optional<fs::path> folder = BelowEdition(relative);
  if (!folder) return std::nullopt;
  std::error_code ec;
  fs::create_directories(*folder, ec);
  // Also fails when something that is not a folder already stands at the path.
  if (ec || !fs::is_directory(*folder, ec)) {
    LOG(ERROR) << "cannot create game folder " << folder->string() << ": " << ec.message();
    return std::nullopt;
  }
  return folder;
}

}  // namespace addons
