// The per-character add-on switches: every character's "AddOns.txt" below an
// account folder, read at once, switched for all characters together and
// written back. Safe to call from any thread.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CAddOnsTxtStates {
 public:
  CAddOnsTxtStates() = default;
  CAddOnsTxtStates(const CAddOnsTxtStates&) = delete;
  CAddOnsTxtStates& operator=(const CAddOnsTxtStates&) = delete;

  // Points the store at an account folder (trailing separators dropped),
  // forgets every file it knew and reads the new ones. Always true.
  bool SetRoot(const std::filesystem::path& account_folder);

  // Reads every character's switch file below `account_folder` into the
  // store, replacing what it held for those files and keeping the others.
  void Load(const std::filesystem::path& account_folder);

  // 0: no character has the folder switched off (or there is no character);
  // 1: every character has it off; 2: some but not all do.
  int GetState(std::wstring_view folder_name) const;

  // Value 0 switches the folder on, 1 off, for every character. False, with
  // nothing changed, for another value, when no character is known, or for a
  // name that one line of the file cannot hold (empty, blanks, ":", control
  // characters).
  bool SetState(std::wstring_view folder_name, int value);

  // Forgets the folder's switch for every character.
  void RemoveFolder(std::wstring_view folder_name);

  // Writes the changes made since the last save into every character's file.
  // Each file is read again right before it is written, so lines the game
  // wrote meanwhile (the player switches add-ons in the game while the
  // client waits) stay as the game left them. A file that is there but
  // cannot be read is left as it is; false when any file was not written.
  bool Save();

  // One step under the store's lock, so that no reload comes between a change
  // and its save: reads every file again, switches each of `folder_names`
  // whose state differs from `value`, and saves. The result of the last
  // switch made, false when none was needed, and false when the save failed:
  // true means the switch is in the files.
  bool SwitchAndSave(const std::vector<std::wstring>& folder_names, int value);
  // The same for forgetting folders; false when a file was not written.
  bool RemoveAndSave(const std::vector<std::wstring>& folder_names);

  // Level of `path` below the account folder (1 for an account, 3 for a
  // character); 0 for the account folder itself or a path not below it.
  int GetDepth(const std::filesystem::path& path) const;

 private:
  // One character's file. Folder names and states are the file's own bytes,
  // so names in any encoding are written back unchanged; byte order is the
  // order the file is written in.
  struct SwitchFile {
    std::map<std::string, std::string> states;
    // The file exists but could not be read: never overwritten, since its
    // content would be lost.
    bool unreadable = false;
  };

  void LoadLocked(const std::filesystem::path& account_folder);
  // Reads one character's file as it is on disk now.
  static SwitchFile ReadSwitchFile(const std::filesystem::path& file);
  int GetStateLocked(const std::string& name) const;
  bool SetStateLocked(const std::string& name, int value);
  bool SaveLocked();

  mutable std::mutex mutex_;
  std::string account_folder_;
  std::map<std::filesystem::path, SwitchFile> files_;
  // The changes since the last save: folder name -> state text, or nothing
  // for a folder to forget. Applied to each file as it is then on disk.
  std::map<std::string, std::optional<std::string>> pending_;
};
