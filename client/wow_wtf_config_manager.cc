/*
 * Keeps the game's folders and moves account settings between the game's WTF\Account folder and
 * archives: Export packs one account into an archive at a given absolute path, Import unpacks an
 * archive into one account, Upload packs every account plus the game's Config.wtf and posts it to
 * the passport server, and Download fetches an archive the server names and merges it into the
 * accounts. Each operation takes a snapshot of the folders under mutex_, then holds work_mutex_
 * for as long as it uses the shared work, staging and archive paths under the temp data folder.
 * Packing reads a work copy that holds only the kept file types. Unpacking goes to a staging
 * folder first, so an archive that fails to unpack leaves the accounts as they were. A failure
 * returns false and, where the caller passes `why`, a reason taken from the folder probe or the
 * network result.
 */
#include "client/wow_wtf_config_manager.h"

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <optional>
#include <system_error>

#include "addons/folder_move.h"
#include "foundation/archive_bridge.h"
#include "foundation/file_util.h"
#include "foundation/http_download.h"
#include "lumet/wininet_helper.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "platform/net/http_transfer.h"

namespace fs = std::filesystem;

namespace {

// Allocated once and never deleted, so the list stays valid even for a call made while static
// objects are being destroyed; IsKeptFile compares against it ignoring ASCII case.
const std::vector<std::wstring>& KeptTypes() {
  static const auto* types = new std::vector<std::wstring>{L".txt", L".lua", L".wtf"};
  return *types;
}

constexpr char kCrlf[] = "\r\n";
// How long the upload waits to connect, and for the next byte once it has.
constexpr long kPostTimeoutSeconds = 30;

// Letters, digits and "-._~" stay; every other byte becomes %XX.
std::string EncodeQueryValue(std::string_view text) {
  // Indexed by one 4-bit half of a byte at a time, so any index is in 0..15.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // The byte is read as unsigned, so a UTF-8 byte such as 0xC3 gives c >> 4 == 12 and becomes
  // "%C3"; "a b&c" becomes "a%20b%26c".
  for (const unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// The archive's path from the download answer "success" + one separator +
// path. Only a path on the passport server itself is taken: it must start
// with one "/" and hold no "@" or "\" (which would name another host), no
// blank and no control character. A trailing line break is dropped.
std::optional<std::string> ArchivePathFromAnswer(const std::string& answer) {
  // Byte 8 is skipped whatever it is; an answer of 8 bytes or fewer has no path. For
  // "success|/f/a.zip\r\n" the path is "/f/a.zip".
  if (answer.compare(0, 7, "success") != 0 || answer.size() <= 8) return std::nullopt;
  std::string path = answer.substr(8);
  while (!path.empty() && (path.back() == '\r' || path.back() == '\n')) path.pop_back();
  if (path.empty() || path[0] != '/' || (path.size() > 1 && path[1] == '/')) return std::nullopt;
  for (const unsigned char c : path) {
    // The c < 0x20 test also refuses a tab or a line break inside the path, not only one at its
    // end.
    if (c == '@' || c == '\\' || c == ' ' || c < 0x20 || c == 0x7F) return std::nullopt;
  }
  return path;
}

// Copies the folders below `source` and the kept regular files among its
// files into `target` (which exists). Links and special files are never
// copied, so nothing outside the game's folder can reach an archive.
bool CopyKeptTree(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) {
    LOG(WARNING) << "cannot list " << source.string() << ": " << ec.message();
    return false;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& from = it->path();
    // symlink_status classifies a link as a link, so it is neither a directory nor a regular file
    // here and falls through both branches.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) {
      LOG(WARNING) << "cannot read " << from.string() << ": " << ec.message();
      return false;
    }
    const fs::path to = target / from.filename();
    if (fs::is_directory(status)) {
      // create_directory returns false with no error when the folder already exists, so an
      // existing folder is merged into rather than refused.
      if (!fs::create_directory(to, ec) && ec) {
        LOG(WARNING) << "cannot create " << to.string() << ": " << ec.message();
        return false;
      }
      if (!CopyKeptTree(from, to)) return false;
    } else if (fs::is_regular_file(status) && CWowWTFConfigManager::IsKeptFile(from.filename())) {
      // An existing file of the same name is replaced instead of failing the copy.
      if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) {
        LOG(WARNING) << "cannot copy " << from.string() << ": " << ec.message();
        return false;
      }
    }
  }
  // ec holds the last increment's result, so an error that ended the listing fails the copy
  // instead of leaving it short.
  if (ec) {
    LOG(WARNING) << "cannot list " << source.string() << ": " << ec.message();
    return false;
  }
  return true;
}

// Empties (or makes) `folder`; false when that fails.
bool RecreateFolder(const fs::path& folder) {
  std::error_code ec;
  // remove_all on a folder that is not there is no error, so the first call only creates it.
  fs::remove_all(folder, ec);
  if (ec) {
    LOG(WARNING) << "cannot delete " << folder.string() << ": " << ec.message();
    return false;
  }
  if (!fs::create_directory(folder, ec)) {
    LOG(WARNING) << "cannot create " << folder.string() << ": " << ec.message();
    return false;
  }
  return true;
}

// Errors are ignored: it only clears leftovers, and whatever stays is cleared again before the
// next use.
void RemoveQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

bool IsAbsoluteArchivePath(const CefString& archive_path) {
  const std::wstring wide = archive_path.ToWString();
  // A wide string with an embedded NUL would be cut short by C-level file calls, so the path they
  // open would differ from the one checked here.
  return !wide.empty() && wide.find(L'\0') == std::wstring::npos && base::PathFromWide(wide).is_absolute();
}

// The account name and archive path that the page gives must be one plain
// name and an absolute path.
bool CheckAccountRequest(const char* operation, const CefString& archive_path,
                         const CefString& account) {
  if (!base::IsSafeFileName(account.ToWString())) {
    LOG(WARNING) << operation << " refused: the account is not one plain name";
    return false;
  }
  if (!IsAbsoluteArchivePath(archive_path)) {
    LOG(WARNING) << operation << " refused: the archive path is not absolute";
    return false;
  }
  return true;
}

// Which regular file is at a path: a replaced file is another one.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> IdentityOf(const fs::path& path) {
  struct stat info {};
  // lstat does not follow a link, so a link at the path gives std::nullopt rather than its
  // target's identity, as does anything that is not a regular file.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

// Gives `reason` to the caller that asked for it; false, for the return.
bool Fail(addons::FailureReason* why, addons::FailureReason reason) {
  // `why` may be null; PostFile passes nullptr and only the return value reports the failure.
  if (why) *why = reason;
  return false;
}

// A write into `folder` failed: why, as far as the folder tells.
bool FailWriting(addons::FailureReason* why, const fs::path& folder) {
  return Fail(why, addons::ProbeWriteFailure(folder));
}

// The chosen `path` is not there: nothing stands at its name.
bool IsMissing(const fs::path& path) {
  std::error_code ec;
  // When the status cannot be read it is file_type::none, which exists() treats as absent, so an
  // unreadable path also counts as missing; a dangling link counts as present.
  return !fs::exists(fs::symlink_status(path, ec));
}

bool IsFolder(const std::optional<fs::path>& path) {
  std::error_code ec;
  // An empty optional or a failed status check both give false.
  return path && fs::is_directory(*path, ec);
}

// The regular file `name` directly in `folder` (letter case ignored), or
// std::nullopt.
std::optional<fs::path> RegularFileIn(const fs::path& folder, std::string_view name) {
  std::optional<fs::path> path = base::ResolveCaseInsensitive(folder, name);
  std::error_code ec;
  // A link named Config.wtf is not taken, even when it points to a regular file.
  if (!path || !fs::is_regular_file(fs::symlink_status(*path, ec))) return std::nullopt;
  return path;
}

}  // namespace

CWowWTFConfigManager::CWowWTFConfigManager(const std::wstring& game_executable)
    : folders_(base::PathFromWide(game_executable)) {}

CWowWTFConfigManager::~CWowWTFConfigManager() = default;

void CWowWTFConfigManager::OnGamePathChanged(const std::wstring& path) {
  // Built before the lock is taken, so mutex_ covers only the move.
  addons::GameFolders folders(base::PathFromWide(path));
  std::lock_guard<std::mutex> lock(mutex_);
  folders_ = std::move(folders);
}

addons::GameFolders CWowWTFConfigManager::Folders() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so a caller works on one consistent set of folders without holding mutex_
  // during file work.
  return folders_;
}

bool CWowWTFConfigManager::IsKeptFile(const fs::path& name) {
  // The extension keeps its dot and only the last one counts: "Chat.LUA" gives ".LUA", which
  // matches; "a.txt.bak" gives ".bak" and a name with no dot gives an empty string, neither of
  // which matches.
  const std::wstring extension = base::WideFromPath(name.extension());
  for (const std::wstring& kept : KeptTypes()) {
    if (base::EqualsIgnoringAsciiCase(extension, kept)) return true;
  }
  return false;
}

void CWowWTFConfigManager::ListAccounts(std::vector<CefString>* list) const {
  // With a null list nothing happens; otherwise the list is emptied first, so a game with no
  // account folder yields an empty list.
  if (list == nullptr) return;
  list->clear();
  const addons::GameFolders folders = Folders();
  const std::optional<fs::path> account_folder = folders.AccountFolder();
  if (!IsFolder(folders.WtfFolder()) || !IsFolder(account_folder)) return;
  FindFiles(*account_folder, {}, true, true, list);
}

bool CWowWTFConfigManager::PrepareWorkFolder(const fs::path& temp_data, const fs::path& source,
                                             std::vector<std::wstring>* items) {
  // Emptied before copying, so files left by an earlier call are never packed with this one.
  const fs::path work = temp_data / kTempFolderName;
  if (!RecreateFolder(work)) return false;
  if (!CopyKeptTree(source, work)) return false;
  // The items come from the copy, not from the game folder, so only kept regular files reach the
  // archive.
  FindFilesW(work, KeptTypes(), true, true, items);
  return true;
}

bool CWowWTFConfigManager::Export(const CefString& archive_path, const CefString& account,
                                  addons::FailureReason* why) {
  if (!CheckAccountRequest("export", archive_path, account)) return false;
  const addons::GameFolders folders = Folders();
  const std::optional<fs::path> account_folder = folders.AccountFolder();
  if (!IsFolder(folders.WtfFolder()) || !IsFolder(account_folder)) {
    LOG(WARNING) << "export: the game has no account folder";
    return false;
  }
  // The account is matched ignoring letter case, so the page may give "PLAYER" for a folder
  // "Player".
  const std::optional<fs::path> source =
      base::ResolveCaseInsensitive(*account_folder, account.ToWString());
  if (!IsFolder(source)) {
    LOG(WARNING) << "export: no such account folder";
    return false;
  }

  // Taken only after the cheap checks, so a refused request does not wait for another operation.
  std::lock_guard<std::mutex> lock(work_mutex_);
  fs::path temp_data;
  if (!GetTempDataDir(&temp_data)) return false;
  std::vector<std::wstring> items;
  if (!PrepareWorkFolder(temp_data, *source, &items)) return FailWriting(why, temp_data);
  const fs::path archive = base::PathFromWide(archive_path.ToWString());
  const std::optional<FileIdentity> old_archive = IdentityOf(archive);
  const int code = ZipFiles(items, archive_path.ToWString());
  // The packing can succeed and its archive still not reach its place: the
  // place then holds no file, or the old one.
  const std::optional<FileIdentity> new_archive = IdentityOf(archive);
  // For example, code 0 while the path still holds the same device and inode as before counts as a
  // failed export.
  if (code != 0 || !new_archive || new_archive == old_archive) {
    LOG(WARNING) << "export: packing the account ended with " << code;
    // A missing target folder is reported as missing rather than probed for writing.
    if (IsMissing(archive.parent_path())) return Fail(why, addons::FailureReason::kMissing);
    return FailWriting(why, archive.parent_path());
  }
  return true;
}

bool CWowWTFConfigManager::Import(const CefString& archive_path, const CefString& account,
                                  addons::FailureReason* why) {
  if (!CheckAccountRequest("import", archive_path, account)) return false;
  const addons::GameFolders folders = Folders();
  if (folders.empty()) {
    LOG(WARNING) << "import: no game path";
    return false;
  }

  std::lock_guard<std::mutex> lock(work_mutex_);
  fs::path temp_data;
  if (!GetTempDataDir(&temp_data)) return false;
  const fs::path staging = temp_data / kStagingFolderName;
  // Cleared so that leftovers of an earlier call are not merged along with this archive.
  RemoveQuietly(staging);
  // The whole archive must unpack before anything of the account changes.
  if (!UnzipFile(archive_path.ToWString(), base::WideFromPath(staging), nullptr)) {
    LOG(WARNING) << "import: the archive did not unpack; the account is unchanged";
    RemoveQuietly(staging);
    // A missing archive is reported as such; otherwise a probe of the temp folder that finds no
    // write problem (kNone) means the archive itself is damaged.
    if (IsMissing(base::PathFromWide(archive_path.ToWString())))
      return Fail(why, addons::FailureReason::kMissing);
    const addons::FailureReason space = addons::ProbeWriteFailure(temp_data);
    return Fail(why, space != addons::FailureReason::kNone
                         ? space
                         : addons::FailureReason::kDamagedPackage);
  }
  const std::optional<fs::path> account_folder = folders.CreateBelowEdition("WTF\\Account");
  const std::optional<fs::path> target =
      account_folder ? base::ResolveCaseInsensitive(*account_folder, account.ToWString())
                     : std::nullopt;
  // Staging is merged into the account folder only after the whole archive has unpacked; on
  // failure the reason is probed on the target, or on the WTF folder when there is no target.
  if (!target || !addons::MoveFolder(staging, *target)) {
    LOG(WARNING) << "import: cannot merge the archive into the account";
    RemoveQuietly(staging);
    return FailWriting(why, target ? *target : folders.WtfFolder().value_or(fs::path()));
  }
  // Runs after the merge; a failure to delete is only logged and the import still succeeds, and
  // fs::remove returning false with no error means the file was already gone.
  if (const std::optional<fs::path> config = RegularFileIn(*target, "Config.wtf")) {
    std::error_code ec;
    if (!fs::remove(*config, ec) && ec) {
      LOG(WARNING) << "import: cannot delete the account's Config.wtf: " << ec.message();
    }
  }
  return true;
}

bool CWowWTFConfigManager::Upload(const CefString& user_id, addons::FailureReason* why) {
  const addons::GameFolders folders = Folders();
  const std::optional<fs::path> account_folder = folders.AccountFolder();
  if (!IsFolder(folders.WtfFolder()) || !IsFolder(account_folder)) {
    LOG(WARNING) << "upload: the game has no account folder";
    return false;
  }

  std::lock_guard<std::mutex> lock(work_mutex_);
  fs::path temp_data;
  if (!GetTempDataDir(&temp_data)) return false;
  std::vector<std::wstring> items;
  // The work copy is of the whole account folder, so every account goes into one archive.
  if (!PrepareWorkFolder(temp_data, *account_folder, &items)) return FailWriting(why, temp_data);
  if (const std::optional<fs::path> wtf = folders.WtfFolder()) {
    // The game-wide Config.wtf is added straight from the WTF folder, without passing through the
    // work copy.
    if (const std::optional<fs::path> config = RegularFileIn(*wtf, "Config.wtf"))
      items.push_back(base::WideFromPath(*config));
  }
  const fs::path archive = temp_data / kUploadArchiveName;
  const int code = ZipFiles(items, base::WideFromPath(archive));
  if (code != 0) {
    LOG(WARNING) << "upload: packing the accounts ended with " << code;
    return FailWriting(why, temp_data);
  }
  // Called with work_mutex_ still held, so the archive cannot be replaced between packing and
  // posting.
  return PostFileLocked(user_id, archive, why);
}

// Posts the archive left by the last Upload again; when there is none, reading it fails and false
// is returned with no reason.
bool CWowWTFConfigManager::PostFile(const CefString& user_id) {
  std::lock_guard<std::mutex> lock(work_mutex_);
  fs::path temp_data;
  if (!GetTempDataDir(&temp_data)) return false;
  return PostFileLocked(user_id, temp_data / kUploadArchiveName, nullptr);
}

std::string CWowWTFConfigManager::BuildMultipartBody(std::string_view boundary,
                                                     std::string_view bytes) {
  std::string body;
  // The 200 extra bytes cover the fixed header lines and line breaks around the two boundaries.
  body.reserve(bytes.size() + 2 * boundary.size() + 200);
  body.append("--").append(boundary).append(kCrlf);
  body.append("Content-Disposition: form-data; name=\"data\"; filename=\"wowconfig.dat\"")
      .append(kCrlf);
  body.append("Content-Type: application/octet-stream").append(kCrlf);
  body.append("Content-Transfer-Encoding: binary").append(kCrlf).append(kCrlf);
  body.append(bytes);
  // For boundary "b" and bytes "xy" the body ends "\r\n\r\nxy\r\n--b--\r\n", the closing delimiter
  // that ends the form.
  body.append(kCrlf).append("--").append(boundary).append("--").append(kCrlf);
  return body;
}

std::string CWowWTFConfigManager::DownloadUrl(const CefString& user_id) {
  // The uid is percent-encoded, so a value such as "1&type=x" cannot add a query parameter of its
  // own.
  return base::GetSetting(base::kPassportServer) +
         "/passport_download_files.php?type=wowconfig&uid=" + EncodeQueryValue(user_id.ToString());
}

std::string CWowWTFConfigManager::UploadUrl(const CefString& user_id) {
  return base::GetSetting(base::kPassportServer) +
         "/passport_upload_files.php?type=wowconfig&uid=" + EncodeQueryValue(user_id.ToString());
}

bool CWowWTFConfigManager::PostFileLocked(const CefString& user_id, const fs::path& archive,
                                          addons::FailureReason* why) {
  std::string body;
  {
    // The scope frees the archive's bytes once they are copied into the body, so two copies are
    // not kept during the transfer.
    std::optional<std::string> bytes = base::ReadFileToString(archive);
    if (!bytes) {
      LOG(WARNING) << "upload: cannot read the packed archive";
      return false;
    }
    body = BuildMultipartBody(kBoundary, *bytes);
  }

  // The answer is kept to read the server's verdict.
  platform::StringBodySink sink;
  platform::HttpTransferRequest request;
  request.url = UploadUrl(user_id);
  request.method = "POST";
  request.body = std::move(body);
  request.version = platform::HttpTransferRequest::Version::kHttp11;
  request.user_agent = kUserAgent;
  request.header_lines = {"Content-Type: multipart/form-data, boundary=tamwickboundary1",
                          "Cache-Control: no-cache", "Accept: */*",
                          // No "Expect: 100-continue": the body goes at once.
                          "Expect:"};
  // A redirect answer is not followed; its status falls outside 200..299 below and counts as a
  // server refusal.
  request.follow_redirects = false;
  request.ignore_environment_proxy = true;
  request.connect_timeout = std::chrono::seconds(kPostTimeoutSeconds);
  // A transfer that moves no byte for the time-out is given up.
  request.stall_timeout = std::chrono::seconds(kPostTimeoutSeconds);
  platform::HttpTransfer transfer;
  // A transfer that cannot start returns false with no reason given.
  if (!transfer.Start(std::move(request), &sink)) return false;
  if (!transfer.RunToEnd()) {
    LOG(WARNING) << "upload failed: " << transfer.error_text();
    return Fail(why, addons::FailureReason::kNetwork);
  }
  const std::string& answer = sink.body();
  const int status = transfer.status();
  if (status < 200 || status > 299) {
    LOG(WARNING) << "upload failed: status " << status;
    return Fail(why, addons::FailureReason::kServerAnswer);
  }
  // rfind with position 0 only tests whether the answer begins with "success".
  if (base::UTF8ToWide(answer).rfind(L"success", 0) != 0) {
    LOG(WARNING) << "upload refused by the passport server";
    return Fail(why, addons::FailureReason::kServerAnswer);
  }
  return true;
}

bool CWowWTFConfigManager::Download(const CefString& user_id, addons::FailureReason* why) {
  const addons::GameFolders folders = Folders();
  if (folders.empty()) {
    LOG(WARNING) << "download: no game path";
    return false;
  }

  std::lock_guard<std::mutex> lock(work_mutex_);
  std::string answer;
  // The answer must arrive within kDownloadAnswerTimeoutMs or the download counts as a network
  // failure.
  if (!lumet::WininetHelper::HttpGet(nullptr, DownloadUrl(user_id), nullptr, &answer, nullptr,
                                     nullptr, kDownloadAnswerTimeoutMs)) {
    LOG(WARNING) << "download: the passport server did not answer";
    return Fail(why, addons::FailureReason::kNetwork);
  }
  const std::optional<std::string> path = ArchivePathFromAnswer(answer);
  if (!path) {
    LOG(WARNING) << "download: the answer names no archive on the passport server";
    return Fail(why, addons::FailureReason::kServerAnswer);
  }

  fs::path temp_data;
  if (!GetTempDataDir(&temp_data)) return false;
  const fs::path archive = temp_data / kDownloadArchiveName;
  const fs::path staging = temp_data / kStagingFolderName;
  // An archive of an earlier call must never be taken for this one's.
  RemoveQuietly(archive);
  RemoveQuietly(staging);
  // Only a path that passed ArchivePathFromAnswer is appended to the configured server, so the
  // fetch stays on that server.
  if (!HttpDownloadFile(base::GetSetting(base::kPassportServer) + *path, base::WideFromPath(archive))) {
    LOG(WARNING) << "download: cannot fetch the archive";
    const addons::FailureReason space = addons::ProbeWriteFailure(temp_data);
    // A probe that finds no write problem in the temp folder means the fetch itself failed.
    return Fail(why, space != addons::FailureReason::kNone ? space
                                                            : addons::FailureReason::kNetwork);
  }
  const bool unpacked = UnzipFile(base::WideFromPath(archive), base::WideFromPath(staging), nullptr);
  // The downloaded archive is deleted whether or not it unpacked.
  RemoveQuietly(archive);
  if (!unpacked) {
    LOG(WARNING) << "download: the archive did not unpack; the accounts are unchanged";
    RemoveQuietly(staging);
    const addons::FailureReason space = addons::ProbeWriteFailure(temp_data);
    return Fail(why, space != addons::FailureReason::kNone
                         ? space
                         : addons::FailureReason::kDamagedPackage);
  }
  const std::optional<fs::path> account_folder = folders.CreateBelowEdition("WTF\\Account");
  // Unlike Import, the archive is merged into the whole account folder, since it holds every
  // account.
  if (!account_folder || !addons::MoveFolder(staging, *account_folder)) {
    LOG(WARNING) << "download: cannot merge the archive into the accounts";
    RemoveQuietly(staging);
    return FailWriting(why, account_folder ? *account_folder
                                           : folders.WtfFolder().value_or(fs::path()));
  }
  // A Config.wtf at the archive's top level arrives in the account folder and is moved over the
  // game's own; when this fails the accounts are already merged.
  if (const std::optional<fs::path> config = RegularFileIn(*account_folder, "Config.wtf")) {
    const std::optional<fs::path> game_config = folders.ConfigWtf();
    if (!game_config || !addons::MoveFileReplacing(*config, *game_config)) {
      LOG(WARNING) << "download: cannot replace the game's Config.wtf";
      return FailWriting(why, folders.WtfFolder().value_or(fs::path()));
    }
  }
  return true;
}
