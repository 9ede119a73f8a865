// The game's fonts: the game loads its main, chat and combat-text fonts from
// fixed file names in the "Fonts" folder of its edition folder, so a font the
// user picks is copied under those names, and deleting them brings the game's
// own fonts back. The font page calls each operation and shows its answer.
//
// Safe to call from any thread: one mutex guards the game path and runs the
// operations one at a time (page calls come on the UI thread, path changes on
// the settings thread). The fonts folder and every slot file are looked up
// ignoring ASCII letter case each time, as the game does under Wine.
#pragma once

#include <array>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "addons/game_folders.h"
#include "addons/game_path_subject.h"
#include "platform/base/ref_counted.h"
#include "platform/cef/cef_string.h"

class CFontManager : public CGamePathObserver,
                     public base::RefCountedThreadSafe<CFontManager> {
 public:
  // One slot: its key in the page's JSON and its file names, the game's
  // first choice first.
  struct Slot {
    const char* key;
    std::array<const char*, 2> file_names;
  };
  static const Slot kMainSlot;
  static const Slot kChatSlot;
  static const Slot kFightSlot;

  // Takes the fonts folder from the game program path.
  explicit CFontManager(const std::wstring& game_executable);
  CFontManager(const CFontManager&) = delete;
  CFontManager& operator=(const CFontManager&) = delete;

  // CGamePathObserver: the slots move to the new game's fonts folder; the
  // old folder is left as it is.
  void OnGamePathChanged(const std::wstring& path) override;

  // The page's view: a JSON object (jsoncpp's styled writer) with "chat",
  // "fight" and "main", each the name (as the game spells it) of the slot's
  // first file that exists, or "". All "" without a fonts folder.
  void GetFontsJson(CefString* out) const;

  // Puts a copy of the font file `source` under every file name of the slot.
  // The source is copied aside first, so a source inside the fonts folder
  // (even one of the slot's own files) survives; other letter-case variants
  // of the slot's names are removed afterwards, so the game cannot load a
  // stale one. False, with a log line, when the source is not a regular file
  // (a link to one is fine), when there is no edition folder of the game,
  // when the fonts folder cannot be made, or when a slot file cannot be
  // placed. The user's other files stay.
  bool AddMainFont(const std::wstring& source);
  bool AddChatFont(const std::wstring& source);
  bool AddFightFont(const std::wstring& source);

  // Deletes the slot's files in every letter case; links are removed as
  // links. True when nothing of the slot is left (also when nothing was
  // there).
  bool DelMainFont();
  bool DelChatFont();
  bool DelFightFont();

  // Empties the fonts folder completely (the user's other files too) and puts
  // a copy of `source` under all six names. The source is copied aside before
  // the folder goes. Same failures as the single slots, and false when the
  // folder cannot be removed.
  bool AddAllFonts(const std::wstring& source);
  // Deletes the fonts folder with everything in it (a link is removed as a
  // link). True when it is gone, also when it never existed.
  bool DelAllFonts();

 protected:
  friend class base::RefCountedThreadSafe<CFontManager>;
  virtual ~CFontManager();

 private:
  // The fonts folder of the current game, resolved now; std::nullopt without
  // a game path or when its name is ambiguous in letter case.
  std::optional<std::filesystem::path> FontsFolderLocked() const;
  // The fonts folder, created when missing, but only inside an existing
  // edition folder.
  std::optional<std::filesystem::path> EnsureFontsFolderLocked() const;

  bool AddSlotFont(const Slot& slot, const std::wstring& source);
  bool DelSlotFont(const Slot& slot);

  mutable std::mutex mutex_;
  addons::GameFolders game_folders_;
};
