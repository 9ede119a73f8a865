// Finds the game characters played since the last look, so that the client
// can offer to bind them to the user's account. The product's game add-on
// writes a table "Tamwick_Character" into each character's "tamwick.lua";
// CRoleBind keeps a snapshot of those files' modification times and, after
// each game, reads the new or changed ones, keeps the characters of level 10
// or more that the user has not chosen to ignore, and hands them to the main
// window. The ignored characters live in "IgnoreList.xml" beside the program.
//
// Safe to call from any thread: one mutex guards the game folders, the
// snapshot, the found list and the ignore list; the main window is called
// after the lock is released.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "addons/bind_character_info.h"
#include "addons/game_folders.h"
#include "addons/game_path_subject.h"
#include "addons/iwow_main_window_sink.h"
#include "platform/base/ref_counted.h"
#include "platform/base/utf.h"

class CRoleBind final : public CGamePathObserver, public base::RefCountedThreadSafe<CRoleBind> {
 public:
  static constexpr char kIgnoreListFileName[] = "IgnoreList.xml";
  static constexpr char kCharacterFileName[] = "tamwick.lua";
  // account \ realm \ character \ SavedVariables \ file
  static constexpr int kCharacterFileDepth = 5;
  static constexpr int32_t kMinimumLevel = 10;

  // Full path of every character file to its last-modified time in seconds
  // since 1970 (fractions kept).
  using Snapshot = std::map<std::wstring, double, base::UTF16Less>;

  // Takes the first snapshot of the game at `game_path` and loads the ignore
  // list. `main_window` is not owned and may be null.
  CRoleBind(const std::wstring& game_path, IWowMainWindowSink* main_window);
  CRoleBind(const CRoleBind&) = delete;
  CRoleBind& operator=(const CRoleBind&) = delete;

  // CGamePathObserver: the new game's folders and a new snapshot.
  void OnGamePathChanged(const std::wstring& path) override;

  // Takes a new snapshot (before a game starts).
  void Rescan();
  // Reads the character files that are new or changed since the snapshot,
  // replaces the snapshot, and hands the characters that are not ignored to
  // the main window's NotifyBindRoles (only when there is one).
  void CheckNewCharacters();
  // Appends `character` to the ignore list on disk (only its Realm, Name and
  // Gender are kept).
  void AddIgnored(const BindCharacterInfo& character);
  // Deletes the ignore list.
  void RemoveAllIgnored();

  // The characters the last check found, ignored ones included.
  std::vector<BindCharacterInfo> found_characters() const;
  const std::filesystem::path& ignore_list_path() const { return ignore_list_path_; }

  // The inner steps; they touch no member and may run on any thread.
  //
  // Every file named "tamwick.lua" (ASCII case ignored) at depth 5 below the
  // account folder. Links to folders are not followed and unreadable folders
  // are skipped; `snapshot` is emptied first.
  static void ScanCharacterFiles(const std::filesystem::path& account_folder,
                                 Snapshot* snapshot);
  // Appends the characters of the file's "Tamwick_Character" tables that have
  // a Region, Realm and Name and are level 10 or more. Nothing when the file
  // does not load or parse.
  static void ParseCharacterFile(const std::filesystem::path& path,
                                 std::vector<BindCharacterInfo>* found);
  // Reads every child of the root with its realm, name and gender. A missing
  // or unparsable file gives an empty list and false.
  static bool LoadIgnoreList(const std::filesystem::path& path,
                             std::vector<BindCharacterInfo>* list);
  // Writes the whole list (temporary file and rename); false when it cannot.
  static bool SaveIgnoreList(const std::filesystem::path& path,
                             const std::vector<BindCharacterInfo>& list);
  // The number of path components of `path` below `account_folder`; 0 when
  // `path` does not lie below it.
  static int CharacterDepth(const std::filesystem::path& account_folder,
                            const std::filesystem::path& path);

 private:
  friend class base::RefCountedThreadSafe<CRoleBind>;
  ~CRoleBind() = default;

  // The snapshot of the current game; the caller holds the lock.
  Snapshot ScanLocked() const;

  IWowMainWindowSink* const main_window_;
  const std::filesystem::path ignore_list_path_;

  mutable std::mutex mutex_;
  addons::GameFolders folders_;
  Snapshot snapshot_;
  std::vector<BindCharacterInfo> found_;
  std::vector<BindCharacterInfo> ignore_list_;
};
