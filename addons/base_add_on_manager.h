// Keeps the base add-on pack of one game path: the pack map that the file
// lists fill, the user's per-add-on install choices, and the step progress
// that the list check and the repair report to the main window.
// Safe to call from any thread: one mutex guards the maps, folders and
// progress state; the main window is called after the lock is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "addons/base_add_on.h"
#include "addons/base_add_on_manager_update.h"
#include "addons/base_add_on_config.h"
#include "addons/failure_reason.h"
#include "addons/game_folders.h"
#include "addons/game_path_subject.h"
#include "addons/iwow_main_window_sink.h"
#include "foundation/extract_notifer.h"
#include "platform/base/ref_counted.h"
#include "platform/cef/cef_string.h"

namespace base {
class FileSystemFlush;
}

class CBaseAddOnManager : public IExtractNotifer,
                          public CGamePathObserver,
                          public base::RefCountedThreadSafe<CBaseAddOnManager> {
 public:
  // Add-on folder name -> add-on, in UTF-16 code-unit order.
  using PackMap = std::map<CefString, CBaseAddOn>;

  // The LocalInfo.ini section of the install choices.
  static constexpr wchar_t kInstallSection[] = L"base_addon";

  // Keeps the version (of the info package), the expected MD5 of the pack
  // archive and the main window (not owned; it outlives the manager), works
  // out every folder and opens "baseaddon.config". Reads nothing else. The
  // reference count starts at 0: the owner adds the first reference.
  CBaseAddOnManager(const std::wstring& version, const std::wstring& pack_md5,
                    const std::wstring& game_executable, IWowMainWindowSink* sink);

  CBaseAddOnManager(const CBaseAddOnManager&) = delete;
  CBaseAddOnManager& operator=(const CBaseAddOnManager&) = delete;

  // IExtractNotifer: the unpacking of the pack archive as one step.
  void OnTotal(uint64_t total) override;
  void OnCompleted(uint64_t done) override;
  void OnItem(const wchar_t* path) override;

  // CGamePathObserver: only the game folders change; the pack map stays.
  void OnGamePathChanged(const std::wstring& game_executable) override;

  // Fetches and merges the file lists (at most three attempts), keeps the
  // list mode and loads the merged document into the pack map.
  bool CheckFileList();
  // Reads the merged document into a new pack map and swaps it in. A
  // document that does not load leaves the pack map empty.
  bool LoadFileList();

  // The pack for the page: a styled JSON array of {"name", "forder",
  // "notes", "author", "install"} in folder-name order, or the JSON null
  // value when the pack map is empty.
  void GetBaseAddOnsInfoJson(CefString& text);
  // Stores the page's install choices (a JSON array of {"name", "install"}).
  void SaveInstallFlags(const CefString& text);
  // The install choice for an add-on: false only when it is stored as 0.
  static bool IsInstallWanted(const CefString& name);

  // Step progress: whole percentages of `count` equal steps, each reported
  // as a share now/total of the current step.
  void BeginSteps(int32_t count);
  void SetStep(int32_t index);
  void ReportStepProgress(double now, double total);

  // What the other steps and the page read.
  const std::wstring& version() const { return version_; }
  const std::string& base_url() const { return base_url_; }
  const std::wstring& pack_md5() const { return pack_md5_; }
  int list_mode() const;
  PackMap GetPackMap() const;
  // The pack map as it is now, shared rather than copied.
  std::shared_ptr<const PackMap> PackMapSnapshot() const;
  // The game's add-on folder and the folder that receives retired add-ons,
  // resolved now; std::nullopt without a game path.
  std::optional<std::filesystem::path> AddOnFolder() const;
  std::optional<std::filesystem::path> ObsoletedAddOnFolder() const;
  // The merged document "filelist.xml" in the temporary data folder; empty
  // when that folder is unusable.
  // Below the temporary data folder, which is checked (ours, not a link) at
  // each use; empty when it is unusable.
  std::filesystem::path filelist_path() const;
  std::filesystem::path pack_archive_path() const;

 protected:
  friend class base::RefCountedThreadSafe<CBaseAddOnManager>;
  virtual ~CBaseAddOnManager();

 private:
  IWowMainWindowSink* const sink_;
  const std::wstring version_;
  const std::string base_url_;
  CBaseAddOnConfig config_;
  const std::wstring pack_md5_;

  mutable std::mutex mutex_;
  addons::GameFolders game_folders_;
  int list_mode_ = 0;
  // Replaced whole, never changed in place: readers share it without a copy.
  std::shared_ptr<const PackMap> pack_map_ = std::make_shared<const PackMap>();
  int32_t step_index_ = 0;
  int32_t step_count_ = 0;
  uint64_t extract_total_ = 0;


  // Check and repair
 public:
  // Lists every file of the wanted pack add-ons and hashes the game's copy
  // of each; true when at least one is missing or differs.
  bool CheckForUpdates();
  // Repairs the changed files from the whole pack archive or one by one;
  // true when nothing had changed or every changed file was repaired.
  bool RunUpdate();
  // Why the last RunUpdate failed, as far as known.
  addons::FailureReason last_repair_failure() const { return repair_failure_.Get(); }
  bool BuildCheckList();
  bool ComputeChangedFiles();
  bool DownloadAndExtractPack();
  bool CopyChangedFilesFromPack();
  bool DownloadChangedFiles();
  // Checks the repaired files again: true when every changed file that the
  // repair may write now has its list's MD5.
  bool IsRepairComplete() const;
  // Removes what a crashed repair left in the temporary data folder.
  void RemoveLeftovers();
  // Sends the page's update button state ("SetUpdateBtnState").
  void SetUpdateBtnState(bool state);
  // One transfer of `url` (UTF-8) into `local_path`, with the repair's
  // progress and cancel; the connection is kept for the next one.
  bool DownloadFile(const std::string& url, const std::filesystem::path& local_path);
  std::vector<FileCheckRecord> check_records() const;
  std::vector<FileCheckRecord> changed_records() const;

 private:
  bool IsUpdateCancelled() const;
  void SetUpdateNotes(const std::wstring& notes) const;
  // The URL of one pack file by the list mode.
  std::string FileUrl(const FileCheckRecord& record) const;
  // Removes everything the pack archive unpacked beside it.
  void ClearUnpackedPack() const;

  // The add-on folder the check records were made for (guarded by mutex_).
  // The records' skip rules held for that folder only: RunUpdate refuses to
  // start once the game path has changed, and a change during the repair
  // does not redirect its writes.
  std::optional<std::filesystem::path> CheckedAddOnFolder() const;

  // The records of the last check, shared rather than copied: a pack of
  // many thousand files makes lists of several MB.
  using Records = std::shared_ptr<const std::vector<FileCheckRecord>>;
  Records CheckRecords() const;
  Records ChangedRecords() const;
  Records check_records_ = std::make_shared<const std::vector<FileCheckRecord>>();
  Records changed_records_ = std::make_shared<const std::vector<FileCheckRecord>>();
  std::optional<std::filesystem::path> checked_addon_folder_;
  std::shared_ptr<addons::AddonDownloader> downloader_;
  addons::FailureNote repair_failure_;
  // The flush for the files of the last unpacked pack archive, until they
  // are copied.
  std::unique_ptr<base::FileSystemFlush> unpacked_flush_;

  // Folder scan
 public:
  // An add-on folder and files below it: an obsolete add-on (its full path
  // and every file below it), a retired add-on (its full path, moved whole),
  // or a pack add-on's retired files (its folder name and their paths
  // relative to it).
  struct AddOnFolderRecord {
    std::filesystem::path folder;
    std::vector<std::filesystem::path> files;
    bool whole_folder = true;
  };

  // Moves aside what the pack no longer wants (pack add-ons it no longer
  // lists or the user switched off, files a pack add-on's list no longer
  // holds) and lists the foreign add-ons. True when it found a foreign one.
  bool ScanInstalledAddOns();
  // The foreign add-ons of the last scan for the page: a styled JSON array of
  // {"plugin_name", "plugin_number"}, or the JSON null value when there is none.
  void GetObsoleteAddOnsJson(CefString& text);
  // Moves every foreign add-on of the last scan into the obsoleted folder.
  void IsolateObsoleteAddOns();
  // Marks every foreign add-on of the last scan with an empty "Ignore.info",
  // so later scans leave it alone.
  void KeepObsoleteAddOns();

 private:
  // One scan, isolation or keeping at a time. Files are moved under this
  // lock only, so the page's readers of `mutex_` are never held up.
  std::mutex scan_mutex_;
  std::vector<AddOnFolderRecord> obsolete_addons_;  // guarded by mutex_
  std::vector<AddOnFolderRecord> retired_addons_;   // guarded by mutex_
};
