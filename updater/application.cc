/*
 * Runs the updater's worker thread. Update fetches the version log and the file list, then sorts
 * each listed file as current, staged or to be fetched. It fetches and unpacks the missing
 * packages into the staging folder and waits for the client window to close. It then installs
 * every staged file in one journalled InstallFiles call and starts the client. The worker reaches
 * the window only through PostUpdateStatus, which reads the atomic window_. Waiting, window
 * lookup, messages, dialogs and the client start all go through the replaceable function members
 * set in the constructor.
 */
#include "updater/application.h"

#include <json/json.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "lumet/memorymapfile.h"
#include "lumet/wininet_helper.h"
#include "platform/base/file_install.h"
#include "platform/base/file_replace.h"
#include "platform/base/json_compat.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "platform/win/win_api.h"
#include "updater/client_start.h"
#include "updater/curlwrapper.h"
#include "updater/extract_archive.h"

namespace {

namespace fs = std::filesystem;

// The question while the client stays open.
constexpr wchar_t kClientRunningText[] =
    L"检测到Tamwick-WOW户端正在运行, 请关闭后继续更新, 或者取消更新!";
constexpr wchar_t kClientRunningCaption[] = L"更新";

// Package steps stop at 99, so 100 is posted only after the install has succeeded.
constexpr int kLastProgress = 99;

std::wstring Wide(const fs::path& path) { return base::UTF8ToWide(path.string()); }

// The MD5 text of a file, "" when it cannot be read.
std::string FileMd5(const fs::path& path) {
  // The error_code overload does not throw, so a missing or unreadable path gives "" without
  // reading any MD5.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return {};
  return lumet::GetFileMd5(Wide(path));
}

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// One listed file's places.
struct Places {
  fs::path installed;
  fs::path staged;
  fs::path package;
};

// If any one of the three joins is refused, the whole result is empty, and the caller rejects the
// list.
std::optional<Places> PlacesOf(const fs::path& program, const fs::path& cache,
                               const std::wstring& name, const std::string& md5) {
  std::optional<fs::path> installed = base::SafeJoin(program, name);
  std::optional<fs::path> staged = base::SafeJoin(cache, name);
  std::optional<fs::path> package = base::SafeJoin(cache, ClientPackageName(name, md5));
  if (!installed || !staged || !package) return std::nullopt;
  return Places{*installed, *staged, *package};
}

// The update's two fetches by the base library's GET, each tried once more
// at once when it failed.
bool HttpGetTwice(const std::string& url, const std::wstring* save_path, std::string* body) {
  // Because of ||, the second GET runs only when the first returned false.
  return lumet::WininetHelper::HttpGet(url, save_path, body) ||
         lumet::WininetHelper::HttpGet(url, save_path, body);
}

}  // namespace

namespace korvel {

// The defaults call the real Windows functions and StartClientProgram; tests assign other
// callables after construction.
Application::Application()
    : sleep_for([](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }),
      find_window([](const wchar_t* class_name, const wchar_t* title) {
        return win::FindWindowW(class_name, title);
      }),
      post_message([](win::HWND hwnd, win::UINT message, win::WPARAM wparam,
                      win::LPARAM lparam) { return win::PostMessageW(hwnd, message, wparam, lparam); }),
      message_box([](win::HWND owner, const wchar_t* text, const wchar_t* caption,
                     win::UINT type) { return win::MessageBoxW(owner, text, caption, type); }),
      start_client(StartClientProgram) {}

Application::~Application() = default;

void Application::PostUpdateStatus(win::WPARAM wparam, win::LPARAM lparam) {
  // The handle is loaded once, so the check and the post use the same window even if set_window
  // runs at the same time.
  const win::HWND window = window_.load();
  if (window && win::IsWindow(window))
    win::PostMessageW(window, WM_UPDATE_STATUS, wparam, lparam);
}

void Application::ThreadMain() {
  // A successful Update has already ended the hand-over and posted 100. Only nonzero results,
  // kResultNothingToDo included, are reported as kUpdateResult.
  const int result = Update();
  if (result != 0) {
    LOG(ERROR) << "the update ended with result " << result;
    // Whatever the window does next (it may start the client), no hand-over
    // is pending any more.
    EndSelfUpdateHandOver();
    PostUpdateStatus(kUpdateResult, result);
  }
}

int Application::Update() {
  const fs::path program = base::ProgramFolder();
  const fs::path cache = program / kUpdateCacheFolder;

  // The query number changes from run to run, so the log URL differs each time, e.g.
  // "/wow/update_log.html?_12345".
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  const std::string log_url = base::GetSetting(base::kProductSite) +
                              "/wow/update_log.html?_" + std::to_string(std::rand());
  std::wstring version, time, content;
  if (!FetchUpdateInfo(log_url, &version, &time, &content)) return kResultNoVersion;
  // The version names a folder on the server: one plain name, nothing else.
  if (!base::IsSafeFileName(version)) {
    LOG(ERROR) << "the update log names an unusable version: " << base::WideToUTF8(version);
    return kResultNoVersion;
  }
  PostUpdateStatus(kUpdateProgress, 5);

  const std::string version_text = base::WideToUTF8(version);
  // For version "1.2", the list is fetched from <server>/Tamwick-WOW/1.2/filelist(1.2).json.
  const std::string base_url =
      base::GetSetting(base::kUpdateServer) + "/Tamwick-WOW/" + version_text + "/";
  std::string list;
  if (!HttpGetTwice(base_url + "filelist(" + version_text + ").json", nullptr, &list))
    return kResultNoFileList;
  ClientFileMap downloads;
  if (!ParseUpdateFileList(list, &downloads)) return kResultBadFileList;
  PostUpdateStatus(kUpdateProgress, 10);

  // Sort: already installed, staged by the client, or to be fetched.
  ClientFileMap copies;
  std::set<fs::path> folders;
  // erase returns the next entry, so the iterator advances by ++ only when the entry stays.
  for (auto it = downloads.begin(); it != downloads.end();) {
    const std::optional<Places> places = PlacesOf(program, cache, it->first, it->second);
    if (!places) {
      LOG(ERROR) << "unusable path in the file list: " << base::WideToUTF8(it->first);
      return kResultBadFileList;
    }
    // Folders are gathered for every listed entry, including those erased below, so each one gets
    // its temporary files cleared.
    folders.insert(places->installed.parent_path());
    const bool special = IsSpecialClientFile(it->first);
    // A matching staged file needs no fetch; unless it is special, it is queued for install. A
    // special file never enters copies or the fetch list.
    if (Md5TextEquals(it->second, FileMd5(places->staged))) {
      if (!special) copies.emplace(it->first, it->second);
      it = downloads.erase(it);
    } else if (Md5TextEquals(it->second, FileMd5(places->installed)) || special) {
      it = downloads.erase(it);
    } else {
      ++it;
    }
  }
  // What earlier installs killed midway left beside the release's files
  // (an older updater kept its backups there) goes now.
  for (const fs::path& folder : folders) base::RemoveAbandonedSiblingTemps(folder, false);
  // This returns before the staging folder is created.
  if (downloads.empty() && copies.empty()) return kResultNothingToDo;

  // Each package adds one step: 11 plus 88 packages reaches 99, and any further packages stay at
  // 99.
  int progress = 11;
  PostUpdateStatus(kUpdateProgress, progress);
  std::error_code ec;
  // A failure is ignored here; it shows up later as a failed fetch.
  fs::create_directories(cache, ec);

  // Each package is fetched, unpacked beside itself and checked before the
  // next: only whole, checked packages and files stay in the staging folder.
  StagingRecord written(cache);
  for (const auto& [name, md5] : downloads) {
    // PlacesOf returned a value for the same name and MD5 in the sorting loop, so the optional is
    // not empty.
    const Places places = *PlacesOf(program, cache, name, md5);
    // For example, name "Data/a.dll" gives <base_url>Data/a.dll.<md5>.7z.
    const std::string url = base_url + base::WideToUTF8(name) + "." + md5 + ".7z";
    const std::wstring package = Wide(places.package);
    // The Exists check also catches a GET that reported success but left no file.
    if (!HttpGetTwice(url, &package, nullptr) || !Exists(places.package)) {
      LOG(ERROR) << "cannot fetch the package " << url;
      return written.Failed(kResultDownloadFailed);
    }
    // The package is recorded before it is unpacked, so Failed also covers a package whose unpack
    // fails.
    written.Add(places.package);
    const UnpackResult unpacked = UnpackClientPackage(
        places.package, places.staged, md5, [](const fs::path& archive, const fs::path& folder) {
          return ExtractArchive(Wide(archive), Wide(folder));
        });
    if (unpacked != UnpackResult::kOk) {
      LOG(ERROR) << "the package of " << base::WideToUTF8(name) << " did not give its file";
      return written.Failed(kResultUnpackFailed);
    }
    written.Add(places.staged);
    progress = std::min(progress + 1, kLastProgress);
    PostUpdateStatus(kUpdateProgress, progress);
  }

  // The client is asked to close only after every fetch has succeeded, so it stays usable while
  // packages download.
  if (const int waited = WaitForClient(); waited != 0) return waited;

  // Then everything staged goes in at once, in path order.
  ClientFileMap staged_files = copies;
  // The sort puts each entry either in copies or in downloads, so these inserts never meet an
  // existing key.
  for (const auto& entry : downloads) staged_files.insert(entry);
  std::vector<base::FileInstall> installs;
  std::map<fs::path, std::string> listed_md5;
  for (const auto& [name, md5] : staged_files) {
    const Places places = *PlacesOf(program, cache, name, md5);
    // An entry listed without an MD5 is never fetched. If nothing is staged for it, it only has to
    // exist at its installed place.
    if (Exists(places.staged)) {
      installs.push_back({places.staged, places.installed});
      listed_md5[places.installed] = md5;
    } else if (!Exists(places.installed)) {
      // A listed file without an MD5 that nobody staged must be there.
      LOG(ERROR) << "missing file " << places.installed.string();
      return kResultCopyFailed;
    }
  }
  const base::InstallJournal journal{program / kInstallJournalName, program, version_text};
  const bool installed = base::InstallFiles(
      installs,
      [&listed_md5](const fs::path& copy, const base::FileInstall& file) {
        // listed_md5 got an entry for every install target at the push above, so this compares the
        // copy with its own listed MD5.
        return Md5TextEquals(FileMd5(copy), listed_md5[file.target]);
      },
      journal);
  if (!installed) return written.Failed(kResultCopyFailed);
  // The copied files add their progress steps only after the install has succeeded.
  for (size_t i = 0; i < copies.size(); ++i) {
    progress = std::min(progress + 1, kLastProgress);
    PostUpdateStatus(kUpdateProgress, progress);
  }

  // The hand-over ends before the client starts and reads its settings.
  EndSelfUpdateHandOver();
  PostUpdateStatus(kUpdateProgress, 100);
  // The callable is tested first because a test may leave start_client empty.
  if (start_client) start_client();
  return 0;
}

int Application::WaitForClient() {
  // The close request is posted once. In the first kSilentClientRounds rounds the wait only pauses
  // and looks again. After that, every round asks first, and any answer but Retry cancels. A
  // client that closes after 10 one-second rounds gives 0 without a question.
  win::HWND client = find_window(kClientWindowClass, kClientWindowTitle);
  if (client) post_message(client, kCloseClientMessage, 0, 0);
  for (int round = 1; client; ++round) {
    if (round > kSilentClientRounds &&
        message_box(nullptr, kClientRunningText, kClientRunningCaption, win::MB_RETRYCANCEL) !=
            win::IDRETRY) {
      return kResultCancelled;
    }
    sleep_for(kClientRoundPause);
    client = find_window(kClientWindowClass, kClientWindowTitle);
  }
  return 0;
}

}  // namespace korvel

bool FetchUpdateInfo(const std::string& url, std::wstring* version, std::wstring* time,
                     std::wstring* content) {
  CurlDownload2Buffer download;
  // The body is parsed only after the whole transfer succeeded. Null output pointers are skipped.
  if (!download.Download(url)) return false;
  ClientUpdateLog log;
  if (!ParseClientUpdateLog(download.body(), &log)) return false;
  if (version) *version = log.version;
  if (time) *time = log.upd_time;
  if (content) *content = log.upd_content;
  return true;
}

bool ParseUpdateFileList(const std::string& text, ClientFileMap* files) {
  if (!files) return false;
  Json::Value root;
  if (!base::ParseJsonText(text, &root)) return false;
  if (!root.isObject() || !root["files"].isArray()) return false;
  // Entries are collected in a local map first, so `files` is left unchanged when any entry is
  // refused.
  ClientFileMap read;
  for (const Json::Value& entry : root["files"]) {
    if (!entry.isObject()) return false;
    const Json::Value& filename = entry["filename"];
    const Json::Value& md5 = entry["md5"];
    if (!filename.isString() || !(md5.isString() || md5.isNull())) return false;
    const std::wstring name = base::UTF8ToWide(filename.asString());
    // A null "md5" reads as empty, and such an entry is checked only as a safe relative path that
    // is not a reserved client name.
    const std::string md5_text = md5.isString() ? md5.asString() : std::string();
    // An entry without an MD5 only asks that the file be there.
    const bool usable =
        md5_text.empty() ? base::IsSafeRelativePath(name) && !IsReservedClientFileName(name)
                         : IsValidClientFileEntry(name, md5_text);
    if (!usable) {
      LOG(ERROR) << "client file list refused: bad entry \"" << filename.asString() << "\"";
      return false;
    }
    AddClientFileEntry(&read, name, md5_text);
  }
  // insert leaves any entry that `files` already had for the same path.
  for (const auto& entry : read) files->insert(entry);
  return true;
}

// This always returns false.
bool EnableDebugPrivilege() { return false; }
