// The game's per-account configuration (the folders below the game's
// "WTF\Account") copied to and from archives: listing the accounts, import
// into one account, export of one account, and a copy of every account and
// the game's "Config.wtf" kept on the passport server for a user id.
//
// Safe to call from any thread. One lock guards the game folders; another
// serialises every operation that uses the work folder "WTF_TEMP", the
// staging folder and the upload and download archives in the temporary data
// folder, so an export on the UI thread and an upload on the file thread
// never share them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "addons/failure_reason.h"
#include "addons/game_folders.h"
#include "addons/game_path_subject.h"
#include "platform/base/ref_counted.h"
#include "platform/cef/cef_string.h"

class CWowWTFConfigManager : public CGamePathObserver,
                             public base::RefCountedThreadSafe<CWowWTFConfigManager> {
 public:
  // Work files in the temporary data folder.
  static constexpr char kTempFolderName[] = "WTF_TEMP";
  static constexpr char kStagingFolderName[] = "WTF_STAGING";
  static constexpr char kUploadArchiveName[] = "WTF_UPLOAD.zip";
  static constexpr char kDownloadArchiveName[] = "WTF_DOWNLOAD.zip";

  // The upload's form: the passport server reads exactly this framing.
  static constexpr char kBoundary[] = "tamwickboundary1";
  static constexpr char kUserAgent[] = "tamwick v";
  static constexpr char kContentType[] = "multipart/form-data, boundary=tamwickboundary1";

  static constexpr uint32_t kDownloadAnswerTimeoutMs = 30000;

  explicit CWowWTFConfigManager(const std::wstring& game_executable);
  CWowWTFConfigManager(const CWowWTFConfigManager&) = delete;
  CWowWTFConfigManager& operator=(const CWowWTFConfigManager&) = delete;

  // CGamePathObserver: the folders of the new game path.
  void OnGamePathChanged(const std::wstring& path) override;

  // The full path of every folder directly inside the Account folder, in
  // name order; empty when the WTF or the Account folder does not exist.
  // `list` is emptied first.
  void ListAccounts(std::vector<CefString>* list) const;

  // Unpacks the archive into the account's folder (made when missing), then
  // deletes "Config.wtf" from that folder. The archive is unpacked whole into
  // a staging folder first; only then is it merged into the account, so a
  // damaged archive leaves the account as it was. False for an account that
  // is not one plain name, a relative archive path, or a failure on the way.
  // On failure `why` (when given) receives what stopped it, as far as known;
  // the same for the other operations below.
  bool Import(const CefString& archive_path, const CefString& account,
              addons::FailureReason* why = nullptr);

  // Packs the account's folders and its files of the kept types into the
  // archive (replacing it), the account's content at the archive's top.
  // False when there is no WTF or Account folder, for an account that is not
  // one plain name, a relative archive path, or a failure on the way.
  bool Export(const CefString& archive_path, const CefString& account,
              addons::FailureReason* why = nullptr);

  // Packs every account and the game's "Config.wtf" (kept types only) and
  // posts them to the passport server for `user_id`. True when the server
  // answered with a 2xx status and a text starting with "success".
  bool Upload(const CefString& user_id, addons::FailureReason* why = nullptr);

  // Asks the passport server for `user_id`'s copy, fetches it, unpacks it
  // whole and merges it into the Account folder; a "Config.wtf" it brings
  // replaces the game's. False when the answer is not "success" with a path
  // on the passport server, or when the fetch or the unpacking fails (the
  // accounts then stay as they were).
  bool Download(const CefString& user_id, addons::FailureReason* why = nullptr);

  // Posts the archive the last upload packed ("WTF_UPLOAD.zip").
  bool PostFile(const CefString& user_id);

  // The upload's body: the form part "data" named "wowconfig.dat" holding
  // `bytes`, framed by `boundary`.
  static std::string BuildMultipartBody(std::string_view boundary, std::string_view bytes);

  // The passport server's URLs for `user_id` (percent-encoded: every byte
  // but letters, digits, "-", ".", "_" and "~").
  static std::string DownloadUrl(const CefString& user_id);
  static std::string UploadUrl(const CefString& user_id);

  // True for a file name whose extension is ".txt", ".lua" or ".wtf"
  // (ASCII case ignored): the only files an archive of ours carries.
  static bool IsKeptFile(const std::filesystem::path& name);

 protected:
  friend class base::RefCountedThreadSafe<CWowWTFConfigManager>;
  virtual ~CWowWTFConfigManager();

 private:
  addons::GameFolders Folders() const;

  // Posts `archive` to the upload URL; the caller holds work_mutex_.
  bool PostFileLocked(const CefString& user_id, const std::filesystem::path& archive,
                      addons::FailureReason* why);

  // Fills the emptied work folder with the kept files and every folder below
  // `source`, and gives the work folder's top-level folders and kept files
  // as archive items.
  bool PrepareWorkFolder(const std::filesystem::path& temp_data,
                         const std::filesystem::path& source, std::vector<std::wstring>* items);

  mutable std::mutex mutex_;  // guards folders_
  addons::GameFolders folders_;

  // Held for the whole of every operation that uses the work files.
  std::mutex work_mutex_;
};
