/*
 * Checks the client's own files against the server and stages the changed ones. A check fetches
 * the update log, takes the remote version from it, fetches that version's file list and drops
 * every entry whose installed file already has its MD5; what is left decides between 0x8000 and
 * 0x8004. A staging run repeats the check on its own thread, with the stop event as the cancel
 * event. It then downloads each remaining package into the cache folder, unpacks and verifies it,
 * and swaps in the updater program at once. Start, ThreadMain and the destructor share running_,
 * thread_mutex_ and the thread handle, so at most one run exists at a time.
 */
#include "client/update_manager.h"

#include <json/json.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <random>
#include <system_error>
#include <thread>

#include "foundation/archive_bridge.h"
#include "foundation/client_install.h"
#include "lumet/memorymapfile.h"
#include "lumet/process_util.h"
#include "lumet/wininet_helper.h"
#include "platform/base/json_compat.h"
#include "platform/base/edition.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/paths.h"
#include "platform/base/program_files.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"

namespace {

namespace fs = std::filesystem;

// Passed to every HTTP fetch in this file.
constexpr uint32_t kTimeoutMs = 30000;
constexpr int kUpdateLogTries = 3;
// The pause between update-log tries: with three tries, a fetch that keeps failing costs at most
// two pauses.
constexpr std::chrono::milliseconds kRetryPause{200};
constexpr char kBackupFolder[] = "update_backup";
constexpr char kNoUpdateMarker[] = "wows.noupdate";

// Allocated with new and never deleted, so the mutex and the version below stay usable while
// static objects are torn down at exit. They are shared by every UpdateManager and by
// GetRemoteVersion.
std::mutex& RemoteVersionMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::wstring& RemoteVersion() {
  static auto* version = new std::wstring;
  return *version;
}

std::wstring Wide(const fs::path& path) { return base::UTF8ToWide(path.string()); }

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// True when `path` is a file with the MD5 text `md5` (case ignored).
bool FileHasMd5(const fs::path& path, const std::string& md5) {
  // A missing file fails before any hashing, and an empty hash result also counts as a mismatch.
  if (!Exists(path)) return false;
  const std::string actual = lumet::GetFileMd5(Wide(path));
  return !actual.empty() && Md5TextEquals(actual, md5);
}

// "<update server>/Tamwick-WOW/<version>/".
std::string ReleaseBaseUrl(const std::wstring& version) {
  // For version L"1.2.3" this gives "<update server>/Tamwick-WOW/1.2.3/", the folder that holds
  // both the file list and the packages.
  return base::GetSetting(base::kUpdateServer) + "/Tamwick-WOW/" + base::WideToUTF8(version) +
         "/";
}

}  // namespace

std::wstring GetRemoteVersion() {
  std::lock_guard<std::mutex> lock(RemoteVersionMutex());
  return RemoteVersion();
}

bool FetchUpdateLog(base::ManualResetEvent* cancel_event, const std::string& url,
                    std::wstring* version, std::wstring* time, std::wstring* content) {
  std::string body;
  bool fetched = false;
  // The loop ends on the first fetch that succeeds. Only the later tries wait first; the first try
  // starts at once.
  for (int attempt = 0; attempt < kUpdateLogTries && !fetched; ++attempt) {
    if (attempt > 0) {
      // The pause ends early when the caller cancels.
      if (cancel_event) {
        if (cancel_event->WaitFor(kRetryPause)) return false;
      } else {
        std::this_thread::sleep_for(kRetryPause);
      }
    }
    fetched = lumet::WininetHelper::HttpGet(cancel_event, url, nullptr, &body, nullptr,
                                            nullptr, kTimeoutMs);
  }
  if (!fetched) return false;
  ClientUpdateLog log;
  // A body that was fetched but does not parse is not retried.
  if (!ParseClientUpdateLog(body, &log)) return false;
  if (version) *version = log.version;
  if (time) *time = log.upd_time;
  if (content) *content = log.upd_content;
  return true;
}

bool ParseFileList(ClientFileMap* map, const std::string& text) {
  if (!map) return false;
  Json::Value root;
  if (!base::ParseJsonText(text, &root)) return false;
  // Any of these shape errors refuses the list before a single entry is added.
  if (!root.isObject() || !root.isMember("files") || !root["files"].isArray()) return false;
  for (const Json::Value& entry : root["files"]) {
    if (!entry.isObject()) return false;
    const Json::Value& filename = entry["filename"];
    const Json::Value& md5 = entry["md5"];
    // A filename or md5 that is not a string becomes empty, and the entry check then judges it.
    const std::wstring name =
        filename.isString() ? base::UTF8ToWide(filename.asString()) : std::wstring();
    const std::string md5_text = md5.isString() ? md5.asString() : std::string();
    if (!IsValidClientFileEntry(name, md5_text)) {
      // One bad entry makes the whole list doubtful.
      LOG(ERROR) << "client file list refused: bad entry \"" << base::WideToUTF8(name)
                 << "\"";
      return false;
    }
    AddClientFileEntry(map, name, md5_text);
  }
  return true;
}

bool FetchFileList(base::ManualResetEvent* cancel_event, const std::string& url,
                   ClientFileMap* map) {
  std::string body;
  if (!lumet::WininetHelper::HttpGet(cancel_event, url, nullptr, &body, nullptr, nullptr,
                                     kTimeoutMs)) {
    return false;
  }
  return ParseFileList(map, body);
}

void RemoveUpToDateFiles(const fs::path& folder, ClientFileMap* map) {
  if (!map) return;
  for (auto it = map->begin(); it != map->end();) {
    // SafeJoin gives nothing for a name it will not join below the folder. Such an entry stays in
    // the map, and Stage then ends with UPDATE_STATUS_ERR_DOWNLOAD_FILE on it.
    const std::optional<fs::path> installed = base::SafeJoin(folder, it->first);
    if (installed && FileHasMd5(*installed, it->second)) {
      // erase returns the following element, so the loop stays valid while entries are removed.
      it = map->erase(it);
    } else {
      ++it;
    }
  }
}

bool DownloadToFile(base::ManualResetEvent* cancel_event, const std::string& url,
                    const fs::path& local_path) {
  const std::wstring path = Wide(local_path);
  return lumet::WininetHelper::HttpGet(cancel_event, url, &path, nullptr, nullptr, nullptr,
                                       kTimeoutMs);
}

bool ExtractArchiveInto(const fs::path& archive_path, const fs::path& folder) {
  return CArchiveBridge().Extract(Wide(archive_path), Wide(folder), nullptr);
}

UpdateManager::UpdateManager(UpdateManagerDelegate* delegate) : delegate_(delegate) {}

UpdateManager::~UpdateManager() {
  // Holding thread_mutex_ keeps Start from putting a new thread into the handle while this joins
  // it.
  std::lock_guard<std::mutex> lock(thread_mutex_);
  // Joins, or detaches when the owner lets go of us on the update thread.
  base::PlatformThread::Join(&thread_);
}

int32_t UpdateManager::CheckForUpdateFiles(base::ManualResetEvent* cancel_event,
                                           ClientFileMap* map, std::wstring* version) {
  // The random number is a cache-busting query, so each check reads a fresh log; the generator is
  // seeded with the current second.
  std::minstd_rand random(static_cast<unsigned>(std::time(nullptr)));
  const std::string log_url = base::GetSetting(base::kProductSite) +
                              "/wow/update_log.html?_" + std::to_string(random());
  std::wstring remote_version;
  if (!FetchUpdateLog(cancel_event, log_url, &remote_version, nullptr, nullptr)) {
    return UPDATE_STATUS_ERR_REMOTE_UPDATE_LOGS;
  }
  if (remote_version.empty()) return UPDATE_STATUS_ERR_PARSE_REMOTE_UPDATE_LOGS;
  if (!base::IsSafeFileName(remote_version)) {
    // It names a folder on the server and the full installer's file here.
    LOG(ERROR) << "update log names an unusable version: " << base::WideToUTF8(remote_version);
    return UPDATE_STATUS_ERR_PARSE_REMOTE_UPDATE_LOGS;
  }
  if (version) *version = remote_version;
  {
    std::lock_guard<std::mutex> lock(RemoteVersionMutex());
    // Published only after the version passes both checks, so a failed check leaves the version of
    // the last good one.
    RemoteVersion() = remote_version;
  }

  ClientFileMap local_map;
  // Without a caller's map, the list is built in a local one that only decides the status.
  ClientFileMap* files = map ? map : &local_map;
  // Version L"1.2.3" gives "<update server>/Tamwick-WOW/1.2.3/filelist(1.2.3).json".
  const std::string list_url = ReleaseBaseUrl(remote_version) + "filelist(" +
                               base::WideToUTF8(remote_version) + ").json";
  if (!FetchFileList(cancel_event, list_url, files)) {
    LOG(ERROR) << "client file list failed: " << list_url;
    return UPDATE_STATUS_ERR_REMOTE_UPDATE_FILES;
  }
  // Compared with the installed copies in the program folder, not with the cache.
  RemoveUpToDateFiles(base::ProgramFolder(), files);
  return files->empty() ? UPDATE_STATUS_ERR_NO_NEED_UPDATE : UPDATE_STATUS_ERR_NEED_UPDATE;
}

int32_t UpdateManager::CheckForUpdate() { return CheckForUpdateFiles(nullptr, nullptr, nullptr); }

bool UpdateManager::Start() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  // exchange sets the flag and returns the old value in one step, so two callers cannot both get
  // past it.
  if (running_.exchange(true)) return false;
  // An earlier run has told its end; its thread is about to return.
  base::PlatformThread::Join(&thread_);
  // Without the reset, a Stop meant for the earlier run would end this one at its first fetch.
  stop_event_.Reset();
  if (!base::PlatformThread::Create(this, &thread_)) {
    // Cleared again so a later Start can try once more.
    running_.store(false);
    return false;
  }
  return true;
}

void UpdateManager::Stop() { stop_event_.Set(); }

bool UpdateManager::StartUpdater() {
  const fs::path updater = base::ProgramFolder() / base::kUpdaterProgram;
  if (!Exists(updater)) return false;
  // The updater is passed the edition's folder name, and it is started elevated and shown.
  const std::wstring folder = base::UTF8ToWide(base::CurrentEditionTable().edition_folder);
  return lumet::RunProgram(Wide(updater), folder, L"", 0, /*elevate=*/true, /*show=*/true);
}

void UpdateManager::ThreadMain() {
  const int32_t status = Stage();
  // Read into a local before running_ is cleared. After that a new Start may begin, and the owner
  // may destroy this object inside OnUpdateFinished, so nothing of it is touched afterwards.
  UpdateManagerDelegate* const delegate = delegate_;
  running_.store(false);
  // The last use of this object: the owner may destroy it from inside.
  if (delegate) delegate->OnUpdateFinished(status);
}

int32_t UpdateManager::Stage() {
  ClientFileMap files;
  std::wstring version;
  // Using the stop event as the cancel event lets Stop also cut short the log and list fetches.
  const int32_t check = CheckForUpdateFiles(&stop_event_, &files, &version);
  if (check != UPDATE_STATUS_ERR_NEED_UPDATE) return check;

  const fs::path program_folder = base::ProgramFolder();
  const fs::path cache = program_folder / kUpdateCacheFolder;
  std::error_code ec;
  // Errors from creating either folder are ignored here.
  fs::create_directories(cache, ec);
  fs::create_directories(program_folder / kBackupFolder, ec);
  // What this run writes, given back should the disk fill up.
  StagingRecord written(cache);

  const std::string base_url = ReleaseBaseUrl(version);
  const int32_t total = static_cast<int32_t>(files.size());
  int32_t counter = 0;
  // The map is walked in its own key order. Progress counts every entry, including entries that
  // are skipped.
  for (const auto& [name, md5] : files) {
    if (stop_event_.IsSet()) break;
    // Entries with seven-zip module names are neither downloaded nor unpacked here; they only
    // advance the progress count.
    if (!IsSevenZipModuleName(name)) {
      const std::optional<fs::path> installed = base::SafeJoin(program_folder, name);
      const std::optional<fs::path> staged = base::SafeJoin(cache, name);
      const std::optional<fs::path> package = base::SafeJoin(cache, ClientPackageName(name, md5));
      // If SafeJoin refuses any of the three paths, the run ends.
      if (!installed || !staged || !package) return UPDATE_STATUS_ERR_DOWNLOAD_FILE;
      // A file that is already installed, or already staged, with the listed MD5 is not fetched
      // again, so a staged file left by an earlier run is reused.
      if (!FileHasMd5(*installed, md5) && !FileHasMd5(*staged, md5)) {
        // For file "a.dll" with MD5 "abc" under version 1.2.3, this is "<update
        // server>/Tamwick-WOW/1.2.3/a.dll.abc.7z".
        const std::string url = base_url + base::WideToUTF8(name) + "." + md5 + ".7z";
        if (!DownloadToFile(&stop_event_, url, *package)) {
          LOG(ERROR) << "client update package failed: " << url;
          return written.Failed(UPDATE_STATUS_ERR_DOWNLOAD_FILE);
        }
        // Recorded before unpacking, so the package is among the files given back even when
        // unpacking fails.
        written.Add(*package);
        // The package must give exactly the listed file; one that does not
        // leaves nothing of itself.
        switch (UnpackClientPackage(*package, *staged, md5, ExtractArchiveInto)) {
          case UnpackResult::kOk:
            written.Add(*staged);
            break;
          case UnpackResult::kExtractFailed:
            LOG(ERROR) << "client update package does not unpack: " << package->string();
            return written.Failed(UPDATE_STATUS_ERR_UNCOMPRESSION_FILE);
          case UnpackResult::kWrongFile:
            LOG(ERROR) << "client update package did not give " << base::WideToUTF8(name)
                       << " with its listed MD5";
            return written.Failed(UPDATE_STATUS_ERR_UNCOMPRESSION_FILE);
        }
      }
      // Only a top-level entry can be the updater; a file of the same name in a subfolder is
      // staged like any other.
      const bool updater = base::SplitPathComponents(base::WideToUTF8(name)).size() == 1 &&
                           IsUpdaterProgramName(name);
      // The marker file in the program folder turns off the immediate updater swap, and the staged
      // copy stays in the cache.
      if (updater && !Exists(program_folder / kNoUpdateMarker)) {
        const int32_t replaced = ReplaceUpdater(program_folder, *staged, md5);
        if (replaced != UPDATE_STATUS_OKAY) return written.Failed(replaced);
      }
    }
    // Reports the number of entries finished before this one: the first call is (0, total) and the
    // last is (total - 1, total).
    if (delegate_) delegate_->OnUpdateProgress(counter, total);
    ++counter;
  }
  return UPDATE_STATUS_OKAY;
}

int32_t UpdateManager::ReplaceUpdater(const fs::path& program_folder, const fs::path& staged,
                                      const std::string& md5) {
  const fs::path installed = program_folder / base::kUpdaterProgram;
  const fs::path backup =
      program_folder / kBackupFolder / (std::string(base::kUpdaterProgram) + ".bak");
  std::error_code ec;
  // The old backup is removed first. Its error is dropped by the clear below, so only the copy's
  // outcome is checked.
  if (Exists(backup)) fs::remove(backup, ec);
  ec.clear();
  // A failed backup only logs a warning; the swap goes ahead without it.
  fs::copy_file(installed, backup, fs::copy_options::overwrite_existing, ec);
  if (ec) LOG(WARNING) << "backup failed : " << backup.string();

  // The staged file is hashed again here, just before its bytes are read.
  if (!FileHasMd5(staged, md5)) {
    LOG(ERROR) << "the staged updater does not have its listed MD5";
    return UPDATE_STATUS_ERR_UNCOMPRESSION_FILE;
  }
  // The whole updater is read into memory and then written in one piece.
  const std::optional<std::string> bytes = base::ReadFileToString(staged);
  // Through a sibling file and a rename: a failed put leaves the old updater
  // whole and runnable.
  if (!bytes || !base::WriteFileAtomically(installed, *bytes, 0755)) {
    LOG(ERROR) << "cannot put the staged updater in place";
    return UPDATE_STATUS_ERR_UPDATE_FILE;
  }
  return UPDATE_STATUS_OKAY;
}
