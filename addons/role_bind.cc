/*
 * Finds game characters in the per-character saved-variables files and passes the ones not on the
 * user's ignore list to the main window. Each scan maps every character file below the account
 * folder to its modification time. A check compares a fresh scan with the stored one, parses only
 * the files that are new or changed, then replaces the stored scan. The ignore list is an XML file
 * that is read again from disk before each use and written back whole. All member state is touched
 * only under one mutex.
 */
#include "addons/role_bind.h"

#include <tinyxml.h>

#include <chrono>
#include <cmath>
#include <system_error>
#include <utility>

#include "addons/account_files.h"
#include "addons/lua_saved_variables.h"
#include "foundation/file_util.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/paths.h"
#include "platform/base/utf.h"

namespace {

namespace fs = std::filesystem;

// Paths and wide text convert through UTF-8, whatever the C library's locale.
fs::path PathFromWide(std::wstring_view wide) { return fs::path(base::WideToUTF8(wide)); }
std::wstring WideFromPath(const fs::path& path) { return base::UTF8ToWide(path.string()); }

// Two modification times closer than this are the same time.
constexpr double kTimeTolerance = 1e-6;

// Top-level key in a character file whose table value describes one character; other keys are
// skipped.
constexpr char kCharacterTable[] = "Tamwick_Character";
constexpr char kIgnoreRoot[] = "IgnoreCharacterList";
constexpr char kIgnoreElement[] = "Character";

// Converts the file clock to the system clock so the seconds count from 1970. A file whose time
// cannot be read gets nullopt and is left out of the scan.
std::optional<double> ModifiedSeconds(const fs::path& path) {
  std::error_code ec;
  const fs::file_time_type time = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  const auto system_time = std::chrono::file_clock::to_sys(time);
  return std::chrono::duration<double>(system_time.time_since_epoch()).count();
}

// Keeps the low 32 bits and reads them as signed: 4294967306 (2^32+10) gives 10, and -1 stays -1.
int32_t Low32Bits(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// Entries with non-string keys or with a value of the wrong kind are skipped, so their fields keep
// whatever the caller's object already held.
void FillCharacter(const LuaNode& table, BindCharacterInfo* character) {
  for (const LuaEntry& entry : table.entries) {
    if (entry.key->kind != LuaNode::kString) continue;
    const std::string& key = entry.key->string;
    const LuaNode& value = *entry.value;
    const bool is_string = value.kind == LuaNode::kString;
    const bool is_integer = value.kind == LuaNode::kInteger;
    if (is_string && key == "Region") {
      character->Region = base::UTF8ToWide(value.string);
    } else if (is_string && key == "Realm") {
      character->Realm = base::UTF8ToWide(value.string);
    } else if (is_string && key == "Name") {
      character->Name = base::UTF8ToWide(value.string);
    } else if (is_string && key == "Class") {
      character->Class = base::UTF8ToWide(value.string);
    } else if (is_string && key == "Race") {
      character->Race = base::UTF8ToWide(value.string);
    } else if (is_string && key == "Guild") {
      character->Guild = base::UTF8ToWide(value.string);
    } else if (is_string && key == "VCode") {
      character->VCode = base::UTF8ToWide(value.string);
    } else if (is_integer && key == "Gender") {
      character->Gender = Low32Bits(value.integer);
    } else if (is_integer && key == "Level") {
      character->Level = Low32Bits(value.integer);
    } else if (is_integer && key == "Faction") {
      // Faction keeps the full integer as decimal text, with no truncation to 32 bits.
      character->Faction = std::to_wstring(value.integer);
    }
  }
}

// A match needs an exact, case-sensitive Realm and Name; Gender is not compared.
bool IsIgnored(const BindCharacterInfo& character,
               const std::vector<BindCharacterInfo>& ignore_list) {
  for (const BindCharacterInfo& ignored : ignore_list) {
    if (ignored.Realm == character.Realm && ignored.Name == character.Name) return true;
  }
  return false;
}

}  // namespace

CRoleBind::CRoleBind(const std::wstring& game_path, IWowMainWindowSink* main_window)
    : main_window_(main_window),
      ignore_list_path_(base::ProgramFolder() / kIgnoreListFileName),
      folders_(PathFromWide(game_path)) {
  // ScanLocked expects the lock to be held, so the constructor takes it too.
  std::lock_guard<std::mutex> lock(mutex_);
  snapshot_ = ScanLocked();
  // A missing ignore list simply leaves the list empty; the return value is not needed.
  LoadIgnoreList(ignore_list_path_, &ignore_list_);
}

void CRoleBind::OnGamePathChanged(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  folders_ = addons::GameFolders(PathFromWide(path));
  snapshot_ = ScanLocked();
}

void CRoleBind::Rescan() {
  std::lock_guard<std::mutex> lock(mutex_);
  snapshot_ = ScanLocked();
}

void CRoleBind::CheckNewCharacters() {
  std::vector<BindCharacterInfo> kept;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared first, so found_characters reports only what this check found.
    found_.clear();
    Snapshot fresh = ScanLocked();
    for (const auto& [path, time] : fresh) {
      const auto old = snapshot_.find(path);
      // A path missing from the old scan, or whose time moved by more than the tolerance, is
      // parsed. For example, 100.0 against 100.0000005 differs by 5e-7 and is not parsed again.
      // Files that disappeared just drop out of the new scan.
      if (old == snapshot_.end() || std::fabs(old->second - time) > kTimeTolerance) {
        ParseCharacterFile(PathFromWide(path), &found_);
      }
    }
    snapshot_ = std::move(fresh);
    // Read from disk again, so entries added by AddIgnored or by another writer since the last
    // load are honoured.
    LoadIgnoreList(ignore_list_path_, &ignore_list_);
    for (const BindCharacterInfo& character : found_) {
      if (!IsIgnored(character, ignore_list_)) kept.push_back(character);
    }
  }
  // Called after the lock is released, so the sink can call back into this object without blocking
  // on the non-recursive mutex.
  if (!kept.empty() && main_window_) main_window_->NotifyBindRoles(kept);
}

void CRoleBind::AddIgnored(const BindCharacterInfo& character) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Reloading first appends to the current file contents rather than a stale copy. Adding the same
  // character twice stores two entries.
  LoadIgnoreList(ignore_list_path_, &ignore_list_);
  BindCharacterInfo entry;
  entry.Realm = character.Realm;
  entry.Name = character.Name;
  entry.Gender = character.Gender;
  ignore_list_.push_back(std::move(entry));
  if (!SaveIgnoreList(ignore_list_path_, ignore_list_)) {
    LOG(ERROR) << "cannot save the ignored characters to " << ignore_list_path_.string();
  }
}

void CRoleBind::RemoveAllIgnored() {
  std::lock_guard<std::mutex> lock(mutex_);
  ignore_list_.clear();
  std::error_code ec;
  // Removing a file that does not exist sets no error, so an already empty list logs nothing.
  fs::remove(ignore_list_path_, ec);
  if (ec) {
    LOG(ERROR) << "cannot delete " << ignore_list_path_.string() << ": " << ec.message();
  }
}

std::vector<BindCharacterInfo> CRoleBind::found_characters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return found_;
}

CRoleBind::Snapshot CRoleBind::ScanLocked() const {
  Snapshot snapshot;
  // Resolved each time: the game may create or respell its folders.
  if (std::optional<fs::path> account = folders_.AccountFolder()) {
    ScanCharacterFiles(*account, &snapshot);
  }
  return snapshot;
}

void CRoleBind::ScanCharacterFiles(const fs::path& account_folder, Snapshot* snapshot) {
  snapshot->clear();
  // An empty path would make the walk start at the working directory.
  if (account_folder.empty()) return;
  addons::ForEachAccountFile(account_folder, kCharacterFileDepth, kCharacterFileName,
                             [snapshot](const fs::path& path) {
                               if (std::optional<double> time = ModifiedSeconds(path))
                                 (*snapshot)[WideFromPath(path)] = *time;
                             });
}

void CRoleBind::ParseCharacterFile(const fs::path& path, std::vector<BindCharacterInfo>* found) {
  CLuaSavedVariables document;
  if (!document.LoadFile(path)) {
    LOG(WARNING) << "character file does not parse: " << path.string();
    return;
  }
  for (const LuaEntry& entry : document.entries()) {
    // Every matching top-level entry yields its own character, so one file can add several.
    if (entry.key->kind != LuaNode::kString || entry.key->string != kCharacterTable) continue;
    if (entry.value->kind != LuaNode::kTable) continue;
    BindCharacterInfo character;
    FillCharacter(*entry.value, &character);
    if (character.Region.empty() || character.Realm.empty() || character.Name.empty()) continue;
    if (character.Level < kMinimumLevel) continue;
    found->push_back(std::move(character));
  }
}

bool CRoleBind::LoadIgnoreList(const fs::path& path, std::vector<BindCharacterInfo>* list) {
  list->clear();
  std::error_code ec;
  // A missing file returns false without trying to parse it.
  if (!fs::exists(path, ec)) return false;
  TiXmlDocument document;
  if (!LoadXmlFile(&document, WideFromPath(path))) return false;
  const TiXmlElement* root = document.RootElement();
  if (!root) return false;
  // Child element names are not checked, so every child counts. A missing attribute, or a gender
  // that is not an integer, leaves that field at its default.
  for (const TiXmlElement* element = root->FirstChildElement(); element;
       element = element->NextSiblingElement()) {
    BindCharacterInfo character;
    if (const char* realm = element->Attribute("realm")) {
      character.Realm = base::UTF8ToWide(realm);
    }
    if (const char* name = element->Attribute("name")) {
      character.Name = base::UTF8ToWide(name);
    }
    int gender = 0;
    if (element->QueryIntAttribute("gender", &gender) == TIXML_SUCCESS) {
      character.Gender = gender;
    }
    list->push_back(std::move(character));
  }
  return true;
}

bool CRoleBind::SaveIgnoreList(const fs::path& path, const std::vector<BindCharacterInfo>& list) {
  TiXmlDocument document;
  document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
  auto* root = new TiXmlElement(kIgnoreRoot);
  document.LinkEndChild(root);
  for (const BindCharacterInfo& character : list) {
    auto* element = new TiXmlElement(kIgnoreElement);
    // Region, faction, race and class are written empty; loading reads back only realm, name and
    // gender.
    element->SetAttribute("region", "");
    element->SetAttribute("realm", base::WideToUTF8(character.Realm));
    element->SetAttribute("name", base::WideToUTF8(character.Name));
    element->SetAttribute("faction", "");
    element->SetAttribute("race", "");
    element->SetAttribute("class", "");
    element->SetAttribute("gender", character.Gender);
    root->LinkEndChild(element);
  }
  return SaveXmlFile(document, WideFromPath(path));
}

int CRoleBind::CharacterDepth(const fs::path& account_folder, const fs::path& path) {
  // Works purely on the text of the paths, without touching the filesystem. For account "A", path
  // "A/r/c/s/f.lua" gives "r/c/s/f.lua" and a depth of 4, while "B/x" gives "../B/x" and a depth
  // of 0.
  const fs::path relative = path.lexically_normal().lexically_relative(
      account_folder.lexically_normal());
  // The relative path is empty when none can be formed, for example when the paths have different
  // roots.
  if (relative.empty()) return 0;
  int depth = 0;
  for (const fs::path& component : relative) {
    if (component == "..") return 0;
    // A path equal to the account folder gives ".", which counts as depth 0. A trailing separator
    // adds an empty component, which is skipped.
    if (component.empty() || component == ".") continue;
    ++depth;
  }
  return depth;
}
