// Placing a single add-on's prepared copy into the game so that a run cut
// short at any moment (a crash, a kill) is finished or undone by the next
// one: every folder ends up wholly the old or wholly the new version, and no
// hidden copy stays behind.
//
// A journal beside the add-on folders names every folder before anything is
// placed. Each new folder is first completed under a hidden name beside its
// place; while the journal is not committed a cut-short run is undone (the
// hidden copies go, nothing else was touched). Once every folder is staged
// the journal is committed, and from then on the placement is only ever
// finished: an old copy of the add-on is renamed aside, a folder the add-on
// did not place itself is moved to "Interface.obsoleted", the new copy is
// renamed in, and the old copy is deleted. Every step can be repeated, so
// the next start (Recover) finishes what the run left.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace addons {

// The steps of a placement, told to the test hook as each one finished.
enum class PlacementStep {
  kPlanned,           // the journal names every folder; nothing placed yet
  kStaged,            // one new folder complete under a hidden name beside its place
  kCommitted,         // every new folder staged: from here the placement is finished
  kOldMovedAside,     // an old folder of the add-on renamed to its hidden name
  kForeignMovedAway,  // a folder the add-on did not place moved to Interface.obsoleted
  kRenamedIn,         // a new folder renamed into its place
  kOldRemoved,        // an old copy deleted (one moved aside, or one the new copy lacks)
  kDone,              // the journal removed
};

// Tests stop a child process at a chosen step; null removes the hook.
void SetPlacementStepHookForTesting(void (*hook)(PlacementStep step));

class SingleAddOnPlacement {
 public:
  enum class Result {
    kNotPlaced,   // nothing in the game changed
    kPlaced,      // every folder is in place; the old copy is gone
    kUnfinished,  // committed but a step failed: the journal stays for the next run
  };

  // What Recover did.
  enum class Recovery {
    kNothing,     // no journal of the add-on
    kUndone,      // a run cut short before its commit: its hidden copies are gone
    kFinished,    // a committed run: its new copy is now in place
    kUnfinished,  // a step failed; the journal stays
  };

  // A placement of the add-on `addon_name` into `addon_folder` (the game's
  // add-on folder; its parent is the interface folder).
  SingleAddOnPlacement(std::filesystem::path addon_folder, std::string addon_name);

  // A prepared folder (already marked with the add-on's info file) that goes
  // under its own name into the interface folder (`in_interface`) or the
  // add-on folder.
  void AddFolder(const std::filesystem::path& source, bool in_interface);
  // A folder of the add-on's old copy that the new copy lacks: deleted once
  // the new copy is in place, while it still holds this add-on.
  void RemoveFolder(const std::string& name, bool in_interface);

  // Stages every folder, commits and finishes the placement.
  Result Run();

  // The add-ons whose placement a run of another process left in
  // `addon_folder` (a run of this process may still be under way). Removes
  // the temporary files of journal writes such runs cut short.
  static std::vector<std::string> PendingAddOns(const std::filesystem::path& addon_folder);
  // Finishes or undoes what a run cut short left of the add-on's placement.
  // The caller makes sure no placement of the add-on runs meanwhile.
  static Recovery Recover(const std::filesystem::path& addon_folder,
                          const std::string& addon_name);

  // True for the names this placement gives the hidden copies beside their
  // places: they are no add-on of their own.
  static bool IsHiddenCopyName(std::string_view name);

  // True when `folder` holds an info file (any letter case) naming the
  // add-on `addon_name`.
  static bool HoldsAddOn(const std::filesystem::path& folder, const std::string& addon_name);

  struct Folder {
    bool in_interface = false;
    std::string name;    // its name in place
    std::string staged;  // the hidden name of the new copy
    std::string aside;   // the hidden name the old copy is moved to
  };
  struct Journal {
    std::string addon;
    std::string run;  // which run of which process wrote it
    bool committed = false;
    std::vector<Folder> folders;
    std::vector<Folder> removed;  // only `in_interface` and `name`
  };

 private:
  bool Write(const Journal& journal) const;
  // Removes the staged copies of an uncommitted journal, then the journal.
  bool Undo(const Journal& journal) const;
  // Carries out every step of a committed journal that is still to do, then
  // removes it. False (the journal kept) when a step failed.
  bool Finish(const Journal& journal) const;
  std::filesystem::path Parent(bool in_interface) const;
  std::filesystem::path JournalPath() const;

  std::filesystem::path addon_folder_;
  std::string addon_name_;
  std::vector<std::filesystem::path> sources_;  // in the order of journal_.folders
  Journal journal_;
};

}  // namespace addons
