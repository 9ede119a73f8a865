/*
 * Decides whether the original-art patch is present by resolving a fixed list of thirteen paths,
 * six below the game program's folder and seven below the edition folder, for the current game
 * location. Checking, deleting and starting the patch program all work on that list. The location
 * is the only state the threads share: it is copied under the mutex, and every path list is
 * rebuilt from the copy, so file work and page notices run without the lock. Each game path change
 * and each uninstall of a present patch ends with a JSON state notice to the main page.
 */
#include "addons/original.h"

#include <json/json.h>

#include <system_error>
#include <utility>

#include "foundation/file_util.h"
#include "lumet/memorymapfile.h"
#include "platform/base/json_compat.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/utf.h"
#include "platform/process/windows_program.h"

namespace fs = std::filesystem;

namespace {

// The patch paths below the game program's folder, then below the edition
// folder, in this order. The first two are the patch programs; the third is
// deleted with the patch but not required for it.
constexpr const char* kProgramFolderEntries[] = {"PatchWow.exe", "PatchWow64.exe",
                                                 "Character.zip", "SPELLS", "Sound",
                                                 "PARTICLES"};
constexpr const char* kEditionFolderEntries[] = {
    "Interface\\Buttons",        "Interface\\EncounterJournal", "Interface\\GLUES",
    "Interface\\ICONS",          "Interface\\TARGETINGFRAME",   "Interface\\WorldMap",
    "Interface\\Garrison"};
// Positions in the list PathsOf builds; they hold because the program-folder entries come first
// and in this order.
constexpr size_t kPatchWowIndex = 0;
constexpr size_t kPatchWow64Index = 1;
constexpr size_t kCharacterZipIndex = 2;

fs::path PathFromWide(std::wstring_view wide) { return fs::path(base::WideToUTF8(wide)); }

std::string FileMd5(const fs::path& path) {
  return lumet::GetFileMd5(base::UTF8ToWide(path.string()));
}

// True when nothing is left at any of the paths (an empty path stands for a
// name that several entries match in letter case, so something is there).
bool AllGone(const std::vector<fs::path>& paths) {
  for (const fs::path& path : paths) {
    std::error_code ec;
    // symlink_status makes a dangling link count as something left; an empty path ends the check
    // at once with false.
    if (path.empty() || fs::exists(fs::symlink_status(path, ec))) return false;
  }
  return true;
}

}  // namespace

COriginal::COriginal(const std::wstring& game_executable, const CefString& patch_url,
                     const CefString& patch_md5, const CefString& patch_wow_md5,
                     const CefString& patch_wow64_md5, IWowMainWindowSink* main_window)
    : main_window_(main_window),
      patch_url_(patch_url),
      patch_md5_(patch_md5),
      patch_wow_md5_(patch_wow_md5.ToString()),
      patch_wow64_md5_(patch_wow64_md5.ToString()),
      location_(LocationOf(game_executable)) {
  fs::path temp_folder;
  // Without a temporary data folder download_path_ stays empty and no folder is created.
  if (GetTempDataDir(&temp_folder)) {
    download_path_ = temp_folder / "qztemp" / "PatchWow.zip";
    if (!CreateDirectoryIfMissing(download_path_.parent_path())) {
      LOG(ERROR) << "cannot create " << download_path_.parent_path().string();
    }
  }
  PushCurrentState();
}

COriginal::~COriginal() = default;

COriginal::Location COriginal::LocationOf(const std::wstring& game_executable) {
  const fs::path program = PathFromWide(game_executable);
  return Location{addons::GameFolders(program), program.parent_path()};
}

// Always yields 13 entries in fixed order, with an empty path for a name that cannot be resolved,
// so the index constants stay valid even when the program folder is unknown and all six program
// entries are empty.
std::vector<fs::path> COriginal::PathsOf(const Location& location) {
  std::vector<fs::path> paths;
  for (const char* name : kProgramFolderEntries) {
    std::optional<fs::path> path;
    if (!location.program_folder.empty()) {
      path = base::ResolveCaseInsensitive(location.program_folder, std::string_view(name));
    }
    paths.push_back(path.value_or(fs::path()));
  }
  for (const char* relative : kEditionFolderEntries) {
    paths.push_back(location.folders.BelowEdition(relative).value_or(fs::path()));
  }
  return paths;
}

COriginal::Location COriginal::CurrentLocation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return location_;
}

std::vector<fs::path> COriginal::PatchPaths() const { return PathsOf(CurrentLocation()); }

void COriginal::OnGamePathChanged(const std::wstring& path) {
  // The folders are looked up before taking the lock; only the swap of the location is guarded.
  Location location = LocationOf(path);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    location_ = std::move(location);
  }
  PushCurrentState();
}

bool COriginal::IsInstalledAt(const std::vector<fs::path>& paths) const {
  for (size_t i = 0; i < paths.size(); ++i) {
    // A missing Character.zip alone never makes the patch count as absent.
    if (i == kCharacterZipIndex) continue;
    std::error_code ec;
    if (paths[i].empty() || !fs::exists(paths[i], ec)) return false;
  }
  // With either expected MD5 unset, existence of the twelve required paths is enough.
  if (patch_wow_md5_.empty() || patch_wow64_md5_.empty()) return true;
  return FileMd5(paths[kPatchWowIndex]) == patch_wow_md5_ &&
         FileMd5(paths[kPatchWow64Index]) == patch_wow64_md5_;
}

bool COriginal::IsInstalled() const { return IsInstalledAt(PatchPaths()); }

bool COriginal::Uninstall() {
  const Location location = CurrentLocation();
  std::function<bool(const fs::path&)> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The hook is copied under the lock so a concurrent SetDeleteHookForTesting cannot change it
    // while the paths are deleted.
    hook = delete_hook_;
  }
  const std::vector<fs::path> paths = PathsOf(location);
  // Nothing is deleted and no notice is sent; for example, a game folder holding only
  // Character.zip returns false here.
  if (!IsInstalledAt(paths)) return AllGone(paths);
  for (const fs::path& path : paths) {
    // An empty path is never deleted, and AllGone then reports it as left, so the result is false.
    if (path.empty() || (hook && !hook(path))) continue;
    // remove_all never follows a link: a link among the paths or below them
    // goes as a link, and what it points to stays.
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) LOG(ERROR) << "cannot delete patch path " << path.string() << ": " << ec.message();
  }
  // Resolved anew after the deletes so both the notice and the result reflect what is on disk now.
  const std::vector<fs::path> after = PathsOf(location);
  PushState(IsInstalledAt(after) ? kStateInstalled : kStateUninstalled);
  const bool gone = AllGone(after);
  if (!gone) LOG(ERROR) << "the original-art patch was not removed completely";
  return gone;
}

bool COriginal::RunPatch() {
  const std::vector<fs::path> paths = PatchPaths();
  if (!IsInstalledAt(paths)) return false;
  // The OS bitness, not the game's, picks PatchWow64.exe or PatchWow.exe.
  const bool is_64_bit = Is64BitOS();
  const fs::path& program = paths[is_64_bit ? kPatchWow64Index : kPatchWowIndex];
  const std::string& expected = is_64_bit ? patch_wow64_md5_ : patch_wow_md5_;
  // Only a program that matches the MD5 the info package gives is started.
  if (expected.empty()) {
    LOG(ERROR) << "no MD5 known for " << program.string() << "; not starting it";
    return false;
  }
  if (FileMd5(program) != expected) {
    LOG(ERROR) << program.string() << " does not match its MD5; not starting it";
    return false;
  }
  const auto child = platform::StartWindowsProgram(program, kPatchArgument, program.parent_path());
  return child != nullptr;
}

void COriginal::PushState(int state) {
  const char* text = nullptr;
  if (state == kStateInstalled) {
    text = "Original_install";
  } else if (state == kStateUninstalled) {
    text = "Original_uninstall";
  } else {
    LOG(WARNING) << "unknown patch state " << state;
    return;
  }
  // Unknown states are logged even without a main window; known states send nothing when it is
  // null.
  if (!main_window_) return;
  Json::Value notice(Json::objectValue);
  notice["type"] = "Original";
  notice["name"] = "Original_State";
  notice["state"] = text;
  main_window_->SendJsMessage(CefString(base::StyledJsonText(notice)));
}

void COriginal::PushCurrentState() {
  PushState(IsInstalled() ? kStateInstalled : kStateUninstalled);
}

// Nothing in this file reads the flag.
void COriginal::CancelInstall() { cancel_install_.store(true); }

void COriginal::SetDeleteHookForTesting(std::function<bool(const fs::path&)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  delete_hook_ = std::move(hook);
}
