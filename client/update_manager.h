// The client's self-update: checks whether the client's own files are
// current, stages the changed files in "update_cache" beside the program on
// a thread of its own, replaces the updater program at once, and starts the
// updater, which finishes the update. Each package is unpacked and checked
// as it arrives; one that fails leaves nothing of itself, and a run that
// fills the disk gives back everything it wrote.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "foundation/client_file_list.h"
#include "lumet/singleton.h"
#include "platform/base/manual_reset_event.h"
#include "platform/base/platform_thread.h"

// Status codes of a check and of a staging run.
enum : int32_t {
  UPDATE_STATUS_OKAY = 0,
  UPDATE_STATUS_ERR_UNKOWN = -1,
  UPDATE_STATUS_ERR_NEED_UPDATE = 0x8000,
  UPDATE_STATUS_ERR_REMOTE_UPDATE_LOGS = 0x8001,
  UPDATE_STATUS_ERR_REMOTE_UPDATE_FILES = 0x8002,
  UPDATE_STATUS_ERR_LOCAL_NEED_UPDATE_FILES = 0x8003,
  UPDATE_STATUS_ERR_NO_NEED_UPDATE = 0x8004,
  UPDATE_STATUS_ERR_DOWNLOAD_FILE = 0x8005,
  UPDATE_STATUS_ERR_UNCOMPRESSION_FILE = 0x8006,
  UPDATE_STATUS_ERR_UPDATE_FILE = 0x8007,
  UPDATE_STATUS_ERR_PARSE_REMOTE_UPDATE_LOGS = 0x8008,
};

// Told about a staging run, on the update thread.
class UpdateManagerDelegate {
 public:
  // After each listed file: `done` files before it of `total`.
  virtual void OnUpdateProgress(int32_t done, int32_t total) {}
  // Once, at the end of the run; the owner may destroy the manager from here.
  virtual void OnUpdateFinished(int32_t status) {}

 protected:
  virtual ~UpdateManagerDelegate() = default;
};

class UpdateManager : public lumet::Singleton<UpdateManager>,
                      public base::PlatformThread::Delegate {
 public:
  // `delegate` may be null; it must outlive the staging run.
  explicit UpdateManager(UpdateManagerDelegate* delegate);
  // Waits for a running staging run to end (Stop() first to end it soon);
  // from the update thread itself (inside OnUpdateFinished) it lets the
  // thread end on its own.
  ~UpdateManager() override;
  UpdateManager(const UpdateManager&) = delete;
  UpdateManager& operator=(const UpdateManager&) = delete;

  // The check: fetches the update log and the file list of its version and
  // leaves in `map` the files whose installed copy differs. `cancel_event`
  // and `version` may be null. 0x8000 when files differ, 0x8004 when none
  // does, else the failure's code.
  int32_t CheckForUpdateFiles(base::ManualResetEvent* cancel_event, ClientFileMap* map,
                              std::wstring* version);
  int32_t CheckForUpdate();

  // Starts a staging run on the update thread; false while one runs or when
  // the thread cannot be created.
  bool Start();
  // Ends a staging run at the next file or download read.
  void Stop();
  // Starts the updater program beside the program with this edition's
  // folder name; false when it is missing or does not start.
  bool StartUpdater();

  // The staging run.
  void ThreadMain() override;

 private:
  int32_t Stage();
  // Puts the staged updater over the installed one.
  int32_t ReplaceUpdater(const std::filesystem::path& program_folder,
                         const std::filesystem::path& staged, const std::string& md5);

  UpdateManagerDelegate* const delegate_;
  std::mutex thread_mutex_;  // guards thread_
  base::PlatformThreadHandle thread_;
  base::ManualResetEvent stop_event_;
  std::atomic<bool> running_{false};
};

// The version of the last check that read one, for the whole process.
std::wstring GetRemoteVersion();

// Fetches the update log (three tries 200 ms apart) and reads its members.
bool FetchUpdateLog(base::ManualResetEvent* cancel_event, const std::string& url,
                    std::wstring* version, std::wstring* time, std::wstring* content);
// Fetches and parses a client file list into `map`.
bool FetchFileList(base::ManualResetEvent* cancel_event, const std::string& url,
                   ClientFileMap* map);
// Reads the list's "files" into `map`. False for text that is no object, a
// missing or non-list "files", an element that is no object, or an entry
// whose name or MD5 fails the entry check (entries read before it stay; the
// caller uses nothing of a list that failed).
bool ParseFileList(ClientFileMap* map, const std::string& text);
// Removes from `map` every file installed below `folder` with its listed MD5.
void RemoveUpToDateFiles(const std::filesystem::path& folder, ClientFileMap* map);
// Fetches `url` into `local_path` (30000 ms time-out per wait).
bool DownloadToFile(base::ManualResetEvent* cancel_event, const std::string& url,
                    const std::filesystem::path& local_path);
// Unpacks an archive into `folder` through the client's archive front end
// (bounded by the setting "extract_limit_mb", decoded on this thread).
bool ExtractArchiveInto(const std::filesystem::path& archive_path,
                        const std::filesystem::path& folder);
