/*
 * Builds the archive command's argument vectors and routes archive work through one work file in
 * the temporary data folder. UnzipFile copies the source archive into the work file and extracts
 * from that copy. ZipFiles compresses into the work file and then moves it over the target. Both,
 * and RemoveWorkFileLeftover, hold ArchiveLock for their whole run, so the work file is cleared,
 * used and removed by one call at a time.
 */
#include "foundation/archive_bridge.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "foundation/file_util.h"
#include "platform/base/file_replace.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/utf.h"

namespace {

namespace fs = std::filesystem;

constexpr char kWorkFileName[] = "TEMP.zip";


// Serialises every use of the one work file within the process.
std::mutex& ArchiveLock() {
  static std::mutex lock;
  return lock;
}

void RemoveWorkFile(const fs::path& work) {
  std::error_code ec;
  fs::remove(work, ec);
  // Failure is only logged; a work file that does not exist gives no error, and callers go on
  // either way.
  if (ec) LOG(WARNING) << "cannot remove " << work.string() << ": " << ec.message();
}

// Moves the finished archive `work` to `target` in one step; across
// volumes the shared replace copies it beside the target first, so the
// target is never half written.
bool MoveArchive(const fs::path& work, const fs::path& target) {
  std::error_code ec;
  // symlink_status does not follow links, so a link at the target is replaced by the move instead
  // of the folder it points to being deleted.
  if (fs::symlink_status(target, ec).type() == fs::file_type::directory) {
    fs::remove_all(target, ec);
    if (ec) {
      LOG(ERROR) << "cannot remove the folder " << target.string() << ": " << ec.message();
      return false;
    }
  }
  if (!base::MoveFileReplacing(work, target)) {
    LOG(ERROR) << "cannot move the archive to " << target.string();
    return false;
  }
  return true;
}

}  // namespace

bool CArchiveBridge::Extract(std::wstring_view archive_path, std::wstring_view output_folder,
                             IExtractNotifer* notifier) {
  const std::vector<std::wstring> arguments = {
      L"exec", L"x", std::wstring(archive_path), L"-o" + std::wstring(output_folder), L"-y"};
  // Any other code, the warning 1 included, counts as failure.
  return RunArchiveCommand(arguments, notifier) == kArchiveExitSuccess;
}

int CArchiveBridge::Compress(const std::vector<std::wstring>& files,
                             std::wstring_view archive_path, IExtractNotifer* notifier) {
  std::vector<std::wstring> arguments = {L"exec", L"u", std::wstring(archive_path)};
  arguments.insert(arguments.end(), files.begin(), files.end());
  arguments.push_back(L"-y");
  return RunArchiveCommand(arguments, notifier);
}

std::wstring GetTempZipPath() {
  fs::path folder;
  // An unusable temporary data folder gives "", which every caller below treats as failure.
  if (!GetTempDataDir(&folder)) return std::wstring();
  return base::UTF8ToWide((folder / kWorkFileName).native());
}

void RemoveWorkFileLeftover() {
  std::lock_guard<std::mutex> lock(ArchiveLock());
  const std::wstring work = GetTempZipPath();
  if (work.empty()) return;
  std::error_code ec;
  const fs::path path = base::PathFromWide(work);
  // Only a regular file or a link is removed; a folder of that name is left alone.
  if (fs::is_regular_file(fs::symlink_status(path, ec)) || fs::is_symlink(path, ec))
    fs::remove(path, ec);
}

bool UnzipFile(std::wstring_view archive_path, std::wstring_view output_folder,
               IExtractNotifer* notifier) {
  std::lock_guard<std::mutex> lock(ArchiveLock());
  const fs::path archive = base::PathFromWide(archive_path);
  std::error_code ec;
  if (!fs::exists(archive, ec)) {
    LOG(ERROR) << "no archive to extract at " << archive.string();
    return false;
  }
  const std::wstring work_text = GetTempZipPath();
  if (work_text.empty()) return false;
  const fs::path work = base::PathFromWide(work_text);

  // Made before extraction starts, so the output folder exists after a failed extraction too.
  CreateDirectoryIfMissing(base::PathFromWide(output_folder));
  // A stale work file must go first: copy_file with default options fails when the target exists.
  RemoveWorkFile(work);
  fs::copy_file(archive, work, ec);
  if (ec) {
    LOG(ERROR) << "cannot copy " << archive.string() << " to the work file: " << ec.message();
    RemoveWorkFile(work);
    return false;
  }
  const bool extracted = CArchiveBridge().Extract(work_text, output_folder, notifier);
  // The copy is removed whether extraction succeeded or not.
  RemoveWorkFile(work);
  return extracted;
}

int ZipFiles(const std::vector<std::wstring>& files, std::wstring_view target_path) {
  std::lock_guard<std::mutex> lock(ArchiveLock());
  const std::wstring work_text = GetTempZipPath();
  if (work_text.empty()) return kArchiveExitFatalError;
  const fs::path work = base::PathFromWide(work_text);

  // A work file left by an earlier run would otherwise count as an archive
  // to update.
  RemoveWorkFile(work);
  const int code = CArchiveBridge().Compress(files, work_text, nullptr);
  // A warning (some inputs skipped) still delivers the partial archive; on a failed move the work
  // file is dropped and the old target stays.
  if (code == kArchiveExitSuccess || code == kArchiveExitWarning) {
    if (!MoveArchive(work, base::PathFromWide(target_path))) RemoveWorkFile(work);
  }
  return code;
}
