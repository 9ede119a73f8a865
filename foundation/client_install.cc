#include "foundation/client_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "foundation/client_file_list.h"
#include "foundation/local_info.h"
#include "lumet/memorymapfile.h"
#include "platform/base/file_install.h"
#include "platform/base/file_replace.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/paths.h"
#include "platform/base/utf.h"

namespace fs = std::filesystem;

namespace {

// True when `path` lies strictly below `folder`.
bool IsBelow(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

}  // namespace

bool IsReservedClientFileName(std::wstring_view name) {
  const std::vector<std::string> parts = base::SplitPathComponents(base::WideToUTF8(name));
  if (parts.size() != 1) return false;
  return base::EqualsIgnoringAsciiCase(parts[0], kInstallJournalName) ||
         base::EqualsIgnoringAsciiCase(parts[0], kUpdaterLockName);
}

base::InstanceLock::Result LockProgramFolderForUpdate(const fs::path& program_folder,
                                                      std::unique_ptr<base::InstanceLock>* lock) {
  return base::InstanceLock::AcquireFile(program_folder / kUpdaterLockName, lock);
}

void CompleteInterruptedInstall(const fs::path& program_folder) {
  base::CompleteInstallJournal(program_folder / kInstallJournalName, program_folder);
  // A staging run or an install killed midway leaves its sibling files here:
  // in the staging folder (packages and staged files under way) and beside
  // the programs (the journal, the updater the client puts in place).
  base::RemoveAbandonedSiblingTemps(program_folder, /*recursive=*/false);
  std::error_code ec;
  if (fs::is_directory(program_folder / kUpdateCacheFolder, ec))
    base::RemoveAbandonedSiblingTemps(program_folder / kUpdateCacheFolder, /*recursive=*/true);
}

bool FinishInterruptedInstall() {
  const fs::path program_folder = base::ProgramFolder();
  if (program_folder.empty()) return false;
  std::unique_ptr<base::InstanceLock> lock;
  switch (LockProgramFolderForUpdate(program_folder, &lock)) {
    case base::InstanceLock::Result::kAcquired:
      CompleteInterruptedInstall(program_folder);
      break;
    case base::InstanceLock::Result::kHeldElsewhere:
      // An updater at work finishes its own install.
      LOG(INFO) << "an updater works on the program folder; its install is left to it";
      break;
    case base::InstanceLock::Result::kFailed:
      // A folder this user cannot write to holds no install of this user's.
      break;
  }
  return true;
}

UnpackResult UnpackClientPackage(const fs::path& package, const fs::path& staged,
                                 const std::string& md5, const PackageExtractor& extract) {
  const fs::path folder = base::SiblingTempPath(package);
  std::error_code ec;
  UnpackResult result = UnpackResult::kExtractFailed;
  if (::mkdir(folder.c_str(), 0700) != 0) {
    base::NoteStorageError(errno);
    LOG(ERROR) << "cannot make a folder to unpack " << package.string() << ": errno " << errno;
  } else if (extract(package, folder)) {
    // The package holds its file under its own name, and nothing else counts.
    const fs::path unpacked = folder / staged.filename();
    struct stat st {};
    if (::lstat(unpacked.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !Md5TextEquals(lumet::GetFileMd5(base::UTF8ToWide(unpacked.string())), md5)) {
      LOG(ERROR) << "the package " << package.string() << " did not give its listed file";
      result = UnpackResult::kWrongFile;
    } else {
      fs::create_directories(staged.parent_path(), ec);
      // Staged files are checked again before anything is installed from
      // them, so the rename need not be flushed.
      if (::rename(unpacked.c_str(), staged.c_str()) == 0) {
        result = UnpackResult::kOk;
      } else {
        LOG(ERROR) << "cannot stage " << staged.string() << ": errno " << errno;
      }
    }
  }
  fs::remove_all(folder, ec);
  if (ec) LOG(WARNING) << "cannot remove " << folder.string() << ": " << ec.message();
  if (result != UnpackResult::kOk) fs::remove(package, ec);
  return result;
}

StagingRecord::StagingRecord(fs::path staging_folder)
    : staging_folder_(std::move(staging_folder)),
      full_errors_at_start_(base::StorageFullErrors()) {}

void StagingRecord::Add(const fs::path& path) { written_.push_back(path); }

bool StagingRecord::RanOutOfRoom() const {
  return base::StorageFullErrors() != full_errors_at_start_;
}

void StagingRecord::GiveBack() {
  std::error_code ec;
  for (const fs::path& path : written_) {
    fs::remove(path, ec);
    if (ec) LOG(ERROR) << "cannot give back " << path.string() << ": " << ec.message();
    // Empty folders the run made go too; rmdir leaves any other alone.
    for (fs::path folder = path.parent_path(); IsBelow(folder, staging_folder_);
         folder = folder.parent_path()) {
      if (::rmdir(folder.c_str()) != 0) break;
    }
  }
  written_.clear();
}

int StagingRecord::Failed(int code) {
  if (RanOutOfRoom()) {
    LOG(ERROR) << "the disk is full; what this run fetched is given back";
    GiveBack();
  }
  return code;
}

void EndSelfUpdateHandOver() {
  if (GetSelfUpdateStatus(-1) == 1 && !SetSelfUpdateStatus(kUpdateStatusIdle))
    LOG(WARNING) << "cannot clear the self-update status";
}
