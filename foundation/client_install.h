// What the client's self-update and the updater share about the program
// folder they change: the staging folder, the updater's lock and the install
// journal there, finishing an install that was cut short, unpacking one
// package into its staged file, giving back what a run wrote when it ran out
// of room, and the end of a hand-over to the updater.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/instance_lock.h"

// The staging folder beside the programs.
inline constexpr char kUpdateCacheFolder[] = "update_cache";
// In the program folder: the journal of the updater's install, which exists
// only while an install is under way or was cut short, and the file whose
// lock marks the one updater of that folder.
inline constexpr char kInstallJournalName[] = ".tamwick-install.journal";
inline constexpr char kUpdaterLockName[] = ".tamwick-updater.lock";

// The self-update status once no hand-over is pending (the one it stood for
// has ended): neither "accepted" (1) nor "found current" (2).
inline constexpr int32_t kUpdateStatusIdle = 0;

// True when a listed path names the journal or the lock: a release never
// installs those.
bool IsReservedClientFileName(std::wstring_view name);

// Takes the updater's lock of `program_folder` without waiting.
base::InstanceLock::Result LockProgramFolderForUpdate(const std::filesystem::path& program_folder,
                                                      std::unique_ptr<base::InstanceLock>* lock);

// With the updater's lock held: finishes or undoes an install the journal
// records (so the files are all of one version), then removes the sibling
// temporary files that ended processes left in the program folder itself and
// anywhere in the staging folder.
void CompleteInterruptedInstall(const std::filesystem::path& program_folder);

// What each client program does first at start: takes the program folder
// (kept for the life of the process) and, unless an updater is at work on
// it, completes what an updater cut short there. False when the program
// folder cannot be known; the program must not start then.
bool FinishInterruptedInstall();

// Unpacks a package that holds one file under the base name of `staged`:
// `extract` writes the archive's items into a new sibling temporary folder
// of the package; the file found there must have the MD5 text `md5` (case
// ignored) and is then renamed to `staged` (its folder made when missing).
// The temporary folder is removed whatever happens, and a package that did
// not give its file is removed too: what stays is whole and checked.
using PackageExtractor =
    std::function<bool(const std::filesystem::path& archive, const std::filesystem::path& folder)>;
enum class UnpackResult { kOk, kExtractFailed, kWrongFile };
UnpackResult UnpackClientPackage(const std::filesystem::path& package,
                                 const std::filesystem::path& staged, const std::string& md5,
                                 const PackageExtractor& extract);

// The files one staging run wrote below the staging folder. When the run
// ended while the file system was full, it gives them back: a full disk is
// not left full by an update that could not finish.
class StagingRecord {
 public:
  explicit StagingRecord(std::filesystem::path staging_folder);
  // Notes a file the run created or replaced.
  void Add(const std::filesystem::path& path);
  // The end of a failed run: when a write ran out of room since the record
  // was made, removes every noted file and the folders below the staging
  // folder that are empty then. Gives `code`, the run's result.
  int Failed(int code);

 private:
  bool RanOutOfRoom() const;
  void GiveBack();

  std::filesystem::path staging_folder_;
  uint64_t full_errors_at_start_;
  std::vector<std::filesystem::path> written_;
};

// The updater has finished or failed: the self-update status of the
// running edition stops saying that a hand-over is pending.
void EndSelfUpdateHandOver();
