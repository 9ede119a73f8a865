/*
 * Carries out the placement the header describes through three private steps that share one
 * journal on disk. Run writes it uncommitted, moves each source to its staged name, rewrites it
 * committed and calls Finish. Undo and Finish are also what Recover calls for a journal that
 * another process left, which PendingAddOns finds by its run token. Journal contents read back
 * from disk pass through FolderOf, so every folder name and hidden name is checked before a path
 * is built from it. Each finished step is reported to the optional test hook.
 */
#include "addons/single_add_on_placement.h"

#include <json/json.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <random>
#include <system_error>
#include <tuple>
#include <utility>

#include "addons/folder_move.h"
#include "addons/single_add_on.h"
#include "platform/base/file_replace.h"
#include "platform/base/json_compat.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"

namespace addons {
namespace {

namespace fs = std::filesystem;

// Hidden names beside a folder's place: "." + name + these + a unique tail.
constexpr char kNewCopyTag[] = ".tamwick-new-";
constexpr char kOldCopyTag[] = ".tamwick-old-";
// The journal of the add-on `name`: "." + name + this, in the add-on folder.
constexpr char kJournalTag[] = ".tamwick-placement";

// Read with an atomic load at every step, so a test may set or clear the hook while a placement
// runs on another thread.
std::atomic<void (*)(PlacementStep)> g_step_hook{nullptr};

void Reached(PlacementStep step) {
  if (auto* hook = g_step_hook.load()) hook(step);
}

// Tells this process's runs from those of an earlier process, even one that
// had the same pid (a restart in a fresh pid namespace).
const std::string& RunToken() {
  // Made once per process from the pid, a dash and 64 bits built from two draws of
  // std::random_device, the first shifted up 32 bits, so two processes with the same pid still get
  // different tokens.
  static const std::string token = [] {
    std::random_device device;
    const uint64_t random = (static_cast<uint64_t>(device()) << 32) ^ device();
    return std::to_string(::getpid()) + "-" + std::to_string(random);
  }();
  return token;
}

std::string HiddenName(const std::string& name, const char* tag) {
  // One counter serves both tags. If AddFolder of "Foo" is the first call in process 4321, it
  // gives ".Foo.tamwick-new-4321-0" and ".Foo.tamwick-old-4321-1".
  static std::atomic<uint64_t> counter{0};
  return "." + name + tag + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

bool Exists(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link in a folder's place still counts as
  // there; an error leaves a status that reads as not existing.
  return fs::exists(fs::symlink_status(path, ec));
}

// A hidden name from a journal must be one this placement gives that
// folder, so that a journal someone else wrote cannot aim elsewhere.
bool IsHiddenNameOf(const std::string& hidden, const std::string& name, const char* tag) {
  const std::string prefix = "." + name + tag;
  // The tail after the prefix must not be empty: ".Foo.tamwick-new-" on its own is refused.
  return hidden.size() > prefix.size() && hidden.compare(0, prefix.size(), prefix) == 0 &&
         base::IsSafeFileName(hidden);
}

Json::Value FolderValue(const SingleAddOnPlacement::Folder& folder) {
  Json::Value value(Json::objectValue);
  value["interface"] = folder.in_interface;
  value["name"] = folder.name;
  if (!folder.staged.empty()) value["staged"] = folder.staged;
  if (!folder.aside.empty()) value["aside"] = folder.aside;
  return value;
}

// `swapped` is true for the "folders" array, whose entries must carry staged and aside names built
// from their own name; "removed" entries need only the interface flag and the name.
std::optional<SingleAddOnPlacement::Folder> FolderOf(const Json::Value& value, bool swapped) {
  if (!value.isObject() || !value["interface"].isBool() || !value["name"].isString())
    return std::nullopt;
  SingleAddOnPlacement::Folder folder;
  folder.in_interface = value["interface"].asBool();
  folder.name = value["name"].asString();
  if (!base::IsSafeFileName(folder.name)) return std::nullopt;
  if (!swapped) return folder;
  if (!value["staged"].isString() || !value["aside"].isString()) return std::nullopt;
  folder.staged = value["staged"].asString();
  folder.aside = value["aside"].asString();
  if (!IsHiddenNameOf(folder.staged, folder.name, kNewCopyTag) ||
      !IsHiddenNameOf(folder.aside, folder.name, kOldCopyTag))
    return std::nullopt;
  return folder;
}

std::optional<SingleAddOnPlacement::Journal> ReadJournal(const fs::path& path) {
  const std::optional<std::string> text = base::ReadFileToString(path);
  Json::Value root;
  // Any missing or mistyped field rejects the whole journal, and so does a single unusable folder
  // below, rather than acting on part of it.
  if (!text || !base::ParseJsonText(*text, &root) || !root.isObject() ||
      !root["addon"].isString() || !root["run"].isString() || !root["committed"].isBool() ||
      !root["folders"].isArray() || !root["removed"].isArray()) {
    LOG(ERROR) << "unreadable single add-on placement journal " << path.string();
    return std::nullopt;
  }
  SingleAddOnPlacement::Journal journal;
  journal.addon = root["addon"].asString();
  journal.run = root["run"].asString();
  journal.committed = root["committed"].asBool();
  // Walks both arrays with one loop: "folders" into journal.folders with hidden names required,
  // and "removed" into journal.removed without them.
  for (const auto& [values, swapped, into] :
       {std::tuple{&root["folders"], true, &journal.folders},
        std::tuple{&root["removed"], false, &journal.removed}}) {
    for (const Json::Value& value : *values) {
      std::optional<SingleAddOnPlacement::Folder> folder = FolderOf(value, swapped);
      if (!folder) {
        LOG(ERROR) << "single add-on placement journal " << path.string()
                   << " names an unusable folder";
        return std::nullopt;
      }
      into->push_back(std::move(*folder));
    }
  }
  return journal;
}

// Moves `folder` (or a file or link standing in its place), which the add-on
// did not place, into the obsoleted folder
// ("Interface.obsoleted" beside the interface folder, its "AddOns" for an
// add-on folder), merging with a folder of that name there.
bool MoveToObsoleted(const fs::path& folder, const fs::path& addon_folder, bool in_interface) {
  // Parent(true) is the add-on folder's parent, the interface folder, so two parents up is the
  // folder that holds the interface folder and gets "Interface.obsoleted".
  const fs::path edition = addon_folder.parent_path().parent_path();
  const std::optional<fs::path> obsoleted = base::ResolveCaseInsensitive(
      edition, in_interface ? "Interface.obsoleted" : "Interface.obsoleted\\AddOns");
  std::error_code ec;
  if (obsoleted) fs::create_directories(*obsoleted, ec);
  // Fails when the path could not be resolved or created; nothing is moved then, and Finish counts
  // the folder as unfinished.
  if (!obsoleted || ec) {
    LOG(ERROR) << "cannot make the obsoleted folder below " << edition.string();
    return false;
  }
  LOG(INFO) << "moving " << folder.string() << ", which the single add-on did not place, to "
            << obsoleted->string();
  const fs::path target = *obsoleted / folder.filename();
  // A real directory is moved as a folder; a file or a link, even a link to a directory, goes
  // through MoveFileReplacing.
  if (fs::is_directory(fs::symlink_status(folder, ec))) return MoveFolder(folder, target);
  return MoveFileReplacing(folder, target);
}

}  // namespace

void SetPlacementStepHookForTesting(void (*hook)(PlacementStep step)) { g_step_hook = hook; }

SingleAddOnPlacement::SingleAddOnPlacement(fs::path addon_folder, std::string addon_name)
    : addon_folder_(std::move(addon_folder)), addon_name_(std::move(addon_name)) {
  journal_.addon = addon_name_;
}

void SingleAddOnPlacement::AddFolder(const fs::path& source, bool in_interface) {
  // sources_ and journal_.folders grow together, so index i in Run pairs each source with its
  // journal entry.
  const std::string name = source.filename().string();
  journal_.folders.push_back(
      {in_interface, name, HiddenName(name, kNewCopyTag), HiddenName(name, kOldCopyTag)});
  sources_.push_back(source);
}

void SingleAddOnPlacement::RemoveFolder(const std::string& name, bool in_interface) {
  // FolderValue leaves the empty staged and aside names out of the written journal.
  journal_.removed.push_back({in_interface, name, "", ""});
}

fs::path SingleAddOnPlacement::Parent(bool in_interface) const {
  return in_interface ? addon_folder_.parent_path() : addon_folder_;
}

fs::path SingleAddOnPlacement::JournalPath() const {
  return addon_folder_ / ("." + addon_name_ + kJournalTag);
}

bool SingleAddOnPlacement::HoldsAddOn(const fs::path& folder, const std::string& addon_name) {
  // Found the way the manager's scan finds it: a copy the scan counts as
  // installed is one an uninstall or an update can remove.
  std::error_code ec;
  // A link to a folder is not followed, so it never counts as holding the add-on.
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return false;
  const std::optional<fs::path> info =
      base::ResolveCaseInsensitive(folder, CSingleAddOn::kInfoFileName);
  SingleAddOnAttributes attributes;
  if (!info || !CSingleAddOn::ReadInfoFile(*info, &attributes)) return false;
  const auto it = attributes.find(CefString("name"));
  // Only the info file's "name" attribute decides; a folder whose info file lacks it or names
  // another add-on is treated as foreign.
  return it != attributes.end() && it->second == CefString(addon_name);
}

bool SingleAddOnPlacement::IsHiddenCopyName(std::string_view name) {
  // The tag may appear anywhere after the leading dot, which covers every name HiddenName builds.
  return !name.empty() && name.front() == '.' &&
         (name.find(kNewCopyTag) != std::string_view::npos ||
          name.find(kOldCopyTag) != std::string_view::npos);
}

bool SingleAddOnPlacement::Write(const Journal& journal) const {
  Json::Value root(Json::objectValue);
  root["addon"] = journal.addon;
  root["run"] = journal.run;
  root["committed"] = journal.committed;
  root["folders"] = Json::Value(Json::arrayValue);
  for (const Folder& folder : journal.folders) root["folders"].append(FolderValue(folder));
  root["removed"] = Json::Value(Json::arrayValue);
  for (const Folder& folder : journal.removed) root["removed"].append(FolderValue(folder));
  // Called twice per Run: uncommitted before any move, then committed once every folder is staged.
  if (!base::WriteFileAtomically(JournalPath(), base::StyledJsonText(root))) {
    LOG(ERROR) << "cannot write the placement journal of single add-on " << journal.addon;
    return false;
  }
  return true;
}

SingleAddOnPlacement::Result SingleAddOnPlacement::Run() {
  // Stamped so that PendingAddOns in this process passes over the journal while this run may still
  // be working.
  journal_.run = RunToken();
  journal_.committed = false;
  for (const Folder& folder : journal_.folders) {
    // Every folder name is resolved up front; a null result, which the log reports as two folders
    // of that name, stops the run before the journal or anything else is written.
    if (!base::ResolveCaseInsensitive(Parent(folder.in_interface), folder.name)) {
      LOG(ERROR) << "two folders of the name " << folder.name << " in "
                 << Parent(folder.in_interface).string();
      return Result::kNotPlaced;
    }
  }
  // The journal reaches disk before the first move, so a crash during staging leaves a record
  // naming every hidden copy that Undo must remove.
  if (!Write(journal_)) return Result::kNotPlaced;
  Reached(PlacementStep::kPlanned);
  for (size_t i = 0; i < journal_.folders.size(); ++i) {
    const Folder& folder = journal_.folders[i];
    // On a failed move, Undo removes every staged name in the journal, including ones not made
    // yet; remove_all passes over those without an error.
    if (!MoveFolder(sources_[i], Parent(folder.in_interface) / folder.staged)) {
      Undo(journal_);
      return Result::kNotPlaced;
    }
    Reached(PlacementStep::kStaged);
  }
  // The commit point: once this write succeeds, a cut-short run is only ever finished, never
  // undone.
  journal_.committed = true;
  if (!Write(journal_)) {
    Undo(journal_);
    return Result::kNotPlaced;
  }
  Reached(PlacementStep::kCommitted);
  // A failed Finish keeps the committed journal, so the next Recover repeats whatever steps
  // remain.
  return Finish(journal_) ? Result::kPlaced : Result::kUnfinished;
}

bool SingleAddOnPlacement::Undo(const Journal& journal) const {
  bool undone = true;
  for (const Folder& folder : journal.folders) {
    std::error_code ec;
    // Removing an absent staged copy is not an error, which lets Undo run again after a partial
    // undo.
    fs::remove_all(Parent(folder.in_interface) / folder.staged, ec);
    if (ec) {
      LOG(ERROR) << "cannot remove the staged copy " << folder.staged << ": " << ec.message();
      undone = false;
    }
  }
  std::error_code ec;
  // The journal is removed only when every staged copy went; otherwise it stays for the next
  // Recover.
  if (undone) fs::remove(JournalPath(), ec);
  return undone && !ec;
}

bool SingleAddOnPlacement::Finish(const Journal& journal) const {
  bool finished = true;
  for (const Folder& folder : journal.folders) {
    const fs::path parent = Parent(folder.in_interface);
    const fs::path staged = parent / folder.staged;
    const fs::path aside = parent / folder.aside;
    const fs::path target = parent / folder.name;
    std::error_code ec;
    // Each folder is redone from what is on disk. After a crash at kOldMovedAside, the staged copy
    // is still there and nothing holds the name, so the staged copy is renamed in and the aside
    // copy is deleted. After a crash at kRenamedIn, the staged copy is gone and only the aside
    // copy remains to delete.
    if (Exists(staged)) {
      const std::optional<fs::path> existing = base::ResolveCaseInsensitive(parent, folder.name);
      if (!existing) {
        LOG(ERROR) << "two folders of the name " << folder.name << " in " << parent.string();
        finished = false;
        continue;
      }
      if (Exists(*existing)) {
        if (HoldsAddOn(*existing, journal.addon)) {
          // An aside copy left by an earlier attempt is cleared first, so the rename does not meet
          // a folder already at that name.
          fs::remove_all(aside, ec);
          if (!ec) fs::rename(*existing, aside, ec);
          if (ec) {
            LOG(ERROR) << "cannot move " << existing->string() << " aside: " << ec.message();
            finished = false;
            continue;
          }
          Reached(PlacementStep::kOldMovedAside);
        } else {
          if (!MoveToObsoleted(*existing, addon_folder_, folder.in_interface)) {
            finished = false;
            continue;
          }
          Reached(PlacementStep::kForeignMovedAway);
        }
      }
      // Renames to the journal's spelling of the name rather than to `*existing`, so an old folder
      // whose name differed only in case, once moved away, is replaced under the journal's name.
      fs::rename(staged, target, ec);
      if (ec) {
        LOG(ERROR) << "cannot move the new copy of " << folder.name
                   << " into place: " << ec.message();
        finished = false;
      } else {
        Reached(PlacementStep::kRenamedIn);
      }
    }
    if (!Exists(aside)) continue;
    // A missing target beside an aside copy means the rename in failed, now or in an earlier
    // attempt. The old copy goes back and the folder stays unfinished, so the next run moves it
    // aside again and retries.
    if (!Exists(target)) {
      // No new copy came in: the old one goes back rather than be lost.
      fs::rename(aside, target, ec);
      if (ec) LOG(ERROR) << "cannot restore " << target.string() << ": " << ec.message();
      finished = false;
      continue;
    }
    fs::remove_all(aside, ec);
    if (ec) {
      LOG(WARNING) << "cannot delete the old copy " << aside.string() << ": " << ec.message();
      finished = false;
      continue;
    }
    Reached(PlacementStep::kOldRemoved);
  }
  // The old copy's extra folders are deleted only after every new folder is in place.
  if (!finished) return false;

  for (const Folder& folder : journal.removed) {
    const fs::path parent = Parent(folder.in_interface);
    const std::optional<fs::path> old = base::ResolveCaseInsensitive(parent, folder.name);
    // A folder of that name that the user made, or another add-on placed,
    // stays.
    if (!old || !HoldsAddOn(*old, journal.addon)) continue;
    std::error_code ec;
    fs::remove_all(*old, ec);
    if (ec) {
      LOG(WARNING) << "cannot delete " << old->string() << ": " << ec.message();
      // Unlike the loop above, the first failure stops here; the journal stays, and the remaining
      // folders are retried next time.
      return false;
    }
    Reached(PlacementStep::kOldRemoved);
  }
  // The renames reach the disk before the journal that would redo them goes.
  base::SyncFolder(addon_folder_);
  // The add-on folder's parent is the interface folder, where folders placed in the interface were
  // renamed.
  base::SyncFolder(addon_folder_.parent_path());
  std::error_code ec;
  fs::remove(JournalPath(), ec);
  if (ec) {
    LOG(ERROR) << "cannot remove the placement journal " << JournalPath().string();
    return false;
  }
  Reached(PlacementStep::kDone);
  return true;
}

// Returns the sorted names of add-ons whose journals another process's run wrote. Journals that do
// not parse, that this process wrote, or whose file name does not match the add-on they name are
// skipped and left in place.
std::vector<std::string> SingleAddOnPlacement::PendingAddOns(const fs::path& addon_folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // An error on opening or advancing ends the loop quietly, keeping the names found so far.
  for (fs::directory_iterator it(addon_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (base::IsLeftoverSiblingTempName(entry) &&
        entry.find(std::string(kJournalTag) + ".tmp-") != std::string::npos) {
      // A journal write that a crash cut short; the journal it would have
      // replaced (if any) is whole.
      std::error_code remove_ec;
      fs::remove(it->path(), remove_ec);
      continue;
    }
    if (entry.front() != '.' || !entry.ends_with(kJournalTag)) continue;
    const std::optional<Journal> journal = ReadJournal(it->path());
    if (!journal || journal->run == RunToken()) continue;
    if ("." + journal->addon + kJournalTag != entry) {
      LOG(ERROR) << "placement journal " << entry << " names another add-on";
      continue;
    }
    names.push_back(journal->addon);
  }
  std::sort(names.begin(), names.end());
  return names;
}

SingleAddOnPlacement::Recovery SingleAddOnPlacement::Recover(const fs::path& addon_folder,
                                                             const std::string& addon_name) {
  // An unsafe name returns kNothing without looking on disk. The placement built here has no
  // sources, since Undo and Finish use only the journal and the folders.
  if (!base::IsSafeFileName(addon_name)) return Recovery::kNothing;
  SingleAddOnPlacement placement(addon_folder, addon_name);
  if (!Exists(placement.JournalPath())) return Recovery::kNothing;
  const std::optional<Journal> journal = ReadJournal(placement.JournalPath());
  // A journal that cannot be read or that names another add-on is left untouched and reported as
  // unfinished, not as nothing.
  if (!journal || journal->addon != addon_name) return Recovery::kUnfinished;
  if (!journal->committed) {
    LOG(INFO) << "undoing the cut-short placement of single add-on " << addon_name;
    return placement.Undo(*journal) ? Recovery::kUndone : Recovery::kUnfinished;
  }
  LOG(INFO) << "finishing the cut-short placement of single add-on " << addon_name;
  return placement.Finish(*journal) ? Recovery::kFinished : Recovery::kUnfinished;
}

}  // namespace addons
