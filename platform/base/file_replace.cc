#include "platform/base/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/file_access.h"
#include "platform/base/file_replace_internal.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"

namespace fs = std::filesystem;

namespace base {

namespace file_replace_internal {

std::atomic<void (*)(ReplaceStep)> g_step_hook{nullptr};
std::atomic<uint64_t> g_storage_full_errors{0};

void Reached(ReplaceStep step) {
  if (auto* hook = g_step_hook.load()) hook(step);
}

fs::path FolderOf(const fs::path& path) {
  const fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) NoteStorageError(errno);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SyncFile(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) return true;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  return ::close(fd) == 0 && synced;
}

bool IsFolder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace file_replace_internal

namespace {

using namespace file_replace_internal;

// With more than this waiting to be written on the machine (a large copy
// under way, say), a flush of a whole file system could wait seconds for
// other programs' writes, each time again while they go on. Up to this much
// is written in well under a second, and would be written soon anyway.
constexpr uint64_t kMostUnwrittenForFileSystemFlush = uint64_t{128} << 20;

std::atomic<int (*)(int)> g_syncfs_for_testing{nullptr};
std::atomic<std::optional<uint64_t> (*)()> g_unwritten_for_testing{nullptr};

// Linux reports failed writes through syncfs from 5.8 on.
bool SyncFsReportsWriteFailures() {
  struct utsname name {};
  unsigned major = 0, minor = 0;
  return ::uname(&name) == 0 && std::sscanf(name.release, "%u.%u", &major, &minor) == 2 &&
         (major > 5 || (major == 5 && minor >= 8));
}

std::optional<uint64_t> UnwrittenBytes() {
  if (auto* stand_in = g_unwritten_for_testing.load()) return stand_in();
  const std::optional<std::string> text = ReadFileToString("/proc/meminfo");
  return text ? UnwrittenBytesOfMeminfo(*text) : std::nullopt;
}

// Renames and flushes the target's folder; the rename is the step at which
// readers see the new file.
bool RenameAndSync(const fs::path& from, const fs::path& to, bool sync_folder = true) {
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  Reached(ReplaceStep::kRenamed);
  if (!sync_folder) return true;
  // The rename happened; a folder that cannot be flushed is logged, not
  // undone.
  if (!SyncFolder(FolderOf(to)))
    LOG(WARNING) << "cannot flush the folder of " << to.filename().string() << ": errno "
                 << errno;
  Reached(ReplaceStep::kFolderSynced);
  return true;
}

}  // namespace

fs::path SiblingTempPath(const fs::path& target) {
  // The longest name a folder entry can have.
  constexpr size_t kMaxNameBytes = 255;
  static std::atomic<unsigned> counter{0};
  const std::string suffix =
      ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  std::string stem = target.filename().string();
  // A long target name is shortened (at a character border), or the
  // temporary file could not be made for a name that is itself valid; the
  // suffix alone keeps the name unique.
  if (1 + stem.size() + suffix.size() > kMaxNameBytes) {
    stem.resize(kMaxNameBytes - 1 - suffix.size());
    while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80)
      stem.pop_back();
    if (!stem.empty() && static_cast<unsigned char>(stem.back()) >= 0xC0) stem.pop_back();
  }
  return target.parent_path() / ("." + stem + suffix);
}

ReplacementFile::ReplacementFile(const fs::path& target, unsigned mode)
    : target_(target), temp_(SiblingTempPath(target)) {
  fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               static_cast<mode_t>(mode));
  if (fd_ < 0) {
    LOG(ERROR) << "cannot create a temporary file for " << target.filename().string()
               << ": errno " << errno;
    return;
  }
  // The mode is set explicitly: the umask must not widen or narrow it. Only
  // when it did: every change of the file's metadata is one more entry in
  // the file system's journal, which a repair of thousands of files waits
  // for.
  struct stat st {};
  if ((::fstat(fd_, &st) != 0 || (st.st_mode & 07777) != (mode & 07777)) &&
      ::fchmod(fd_, static_cast<mode_t>(mode)) != 0)
    failed_ = true;
  Reached(ReplaceStep::kTempCreated);
}

ReplacementFile::~ReplacementFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

bool ReplacementFile::Write(const void* data, size_t size) {
  if (!ok()) return false;
  if (!WriteAll(fd_, static_cast<const char*>(data), size)) {
    failed_ = true;
    return false;
  }
  synced_ = false;
  Reached(ReplaceStep::kTempWritten);
  return true;
}

void ReplacementFile::StartWriteBack() {
  if (ok()) base::StartWriteBack(fd_);
}

bool ReplacementFile::Flush() {
  if (!ok()) return false;
  if (::fdatasync(fd_) != 0) {
    failed_ = true;
    return false;
  }
  synced_ = true;
  return true;
}

bool ReplacementFile::NoteFlushedBy(const FileSystemFlush& flush) {
  if (!ok() || !flush.Covers(temp_)) return false;
  synced_ = true;
  return true;
}

bool ReplacementFile::Commit() { return CommitWith(/*sync_folder=*/true); }

bool ReplacementFile::CommitLeavingFolderUnsynced() { return CommitWith(/*sync_folder=*/false); }

bool ReplacementFile::CommitWith(bool sync_folder) {
  if (fd_ < 0 || committed_) return false;
  bool ok = !failed_ && (synced_ || ::fsync(fd_) == 0);
  if (ok) Reached(ReplaceStep::kTempSynced);
  if (::close(fd_) != 0) ok = false;
  fd_ = -1;
  if (ok && IsFolder(target_)) {
    LOG(ERROR) << "a folder stands where a file goes: " << target_.string();
    return false;
  }
  if (!ok || !RenameAndSync(temp_, target_, sync_folder)) {
    LOG(ERROR) << "cannot replace " << target_.filename().string() << ": errno " << errno;
    return false;
  }
  committed_ = true;
  return true;
}

bool MoveFlushedFileIntoPlace(const fs::path& flushed, const fs::path& target) {
  // A file is never renamed over a folder (EISDIR), so the folder is told
  // apart after the fact: a stat before every move of thousands would cost
  // more than the move.
  if (!RenameAndSync(flushed, target, /*sync_folder=*/false)) {
    if (errno == EISDIR) {
      LOG(ERROR) << "a folder stands where a file goes: " << target.string();
    } else {
      LOG(ERROR) << "cannot replace " << target.filename().string() << ": errno " << errno;
    }
    return false;
  }
  return true;
}

bool ReplacementFile::CommitKeepingBackup(fs::path* backup) {
  fs::path kept;
  if (backup) backup->clear();
  struct stat st {};
  if (fd_ >= 0 && !failed_ && ::lstat(target_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      LOG(ERROR) << "a folder stands where a file goes: " << target_.string();
      return false;
    }
    kept = SiblingTempPath(target_);
    if (::link(target_.c_str(), kept.c_str()) != 0) {
      // A file system without hard links: a full copy, flushed.
      if (!S_ISREG(st.st_mode) || !CopyFileReplacing(target_, kept)) {
        LOG(ERROR) << "cannot keep a backup of " << target_.string() << ": errno " << errno;
        ::unlink(kept.c_str());
        return false;
      }
    } else if (!SyncFolder(FolderOf(target_))) {
      LOG(WARNING) << "cannot flush the folder of " << target_.filename().string();
    }
  }
  if (!Commit()) {
    if (!kept.empty()) ::unlink(kept.c_str());
    return false;
  }
  if (backup) *backup = kept;
  return true;
}

bool CommitReplacement(const fs::path& temp, const fs::path& target) {
  if (!SyncFile(temp)) {
    LOG(ERROR) << "cannot flush the new " << target.filename().string() << ": errno " << errno;
    return false;
  }
  Reached(ReplaceStep::kTempSynced);
  if (IsFolder(target)) {
    LOG(ERROR) << "a folder stands where a file goes: " << target.string();
    return false;
  }
  if (!RenameAndSync(temp, target)) {
    LOG(ERROR) << "cannot replace " << target.filename().string() << ": errno " << errno;
    return false;
  }
  return true;
}

bool WriteFileAtomically(const fs::path& target, std::string_view content, unsigned mode) {
  ReplacementFile file(target, mode);
  return file.Write(content) && file.Commit();
}

bool CopyFileReplacing(const fs::path& source, const fs::path& target) {
  if (IsFolder(target)) {
    LOG(ERROR) << "a folder stands where a file goes: " << target.string();
    return false;
  }
  const int in = OpenRegularFileForReading(source);
  struct stat st {};
  if (in < 0 || ::fstat(in, &st) != 0) {
    LOG(ERROR) << "cannot copy " << source.string() << ": not a readable file";
    if (in >= 0) ::close(in);
    return false;
  }
  ReplacementFile file(target, st.st_mode & 0777);
  char buffer[64 * 1024];
  bool ok = file.ok();
  while (ok) {
    const ssize_t n = ::read(in, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      LOG(ERROR) << "cannot read " << source.string() << ": errno " << errno;
      ok = false;
    }
    if (n <= 0) break;
    ok = file.Write(buffer, static_cast<size_t>(n));
  }
  ::close(in);
  return ok && file.Commit();
}

bool MoveFileReplacing(const fs::path& source, const fs::path& target) {
  if (IsFolder(target)) {
    LOG(ERROR) << "a folder stands where a file goes: " << target.string();
    return false;
  }
  if (::rename(source.c_str(), target.c_str()) == 0) {
    Reached(ReplaceStep::kRenamed);
    bool synced = SyncFolder(FolderOf(target));
    if (FolderOf(source) != FolderOf(target)) synced = SyncFolder(FolderOf(source)) && synced;
    if (!synced) LOG(WARNING) << "cannot flush the folders of " << target.filename().string();
    Reached(ReplaceStep::kFolderSynced);
    return true;
  }
  if (errno != EXDEV) {
    LOG(ERROR) << "cannot move " << source.string() << " to " << target.string() << ": errno "
               << errno;
    return false;
  }
  if (!CopyFileReplacing(source, target)) return false;
  if (::unlink(source.c_str()) != 0) {
    // Both copies stay; nothing is lost.
    LOG(ERROR) << "moved " << source.string() << " but cannot remove it: errno " << errno;
    return false;
  }
  SyncFolder(FolderOf(source));
  return true;
}

bool SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  return ::close(fd) == 0 && synced;
}

void StartWriteBack(int fd) {
  // Fails on file systems without it; the later flush does the work then.
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool FlushFileData(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const bool synced = ::fdatasync(fd) == 0;
  return ::close(fd) == 0 && synced;
}

FileSystemFlush::FileSystemFlush(const fs::path& folder) {
  if (!SyncFsReportsWriteFailures() && !g_syncfs_for_testing.load()) return;
  // A folder still to be made is on the file system of the nearest one
  // that is there (or one mounted on it, which Covers tells apart).
  fs::path at = folder;
  fd_ = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd_ < 0 && errno == ENOENT && at.has_relative_path()) {
    at = at.parent_path();
    fd_ = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  struct stat st {};
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0) device_ = st.st_dev;
}

FileSystemFlush::~FileSystemFlush() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileSystemFlush::FlushAll() {
  if (!device_) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (failed_) return false;
  const std::optional<uint64_t> unwritten = UnwrittenBytes();
  if (!unwritten || *unwritten > kMostUnwrittenForFileSystemFlush) return false;
  auto* stand_in = g_syncfs_for_testing.load();
  if ((stand_in ? stand_in(fd_) : ::syncfs(fd_)) != 0) {
    // Reported to this call only: later calls must not take their silence
    // for success.
    LOG(WARNING) << "a write on the file system failed or it cannot be flushed (errno " << errno
                 << "): its files are flushed one by one";
    failed_ = true;
  }
  return !failed_;
}

bool FileSystemFlush::Covers(const fs::path& file) const {
  struct stat st {};
  return device_ && ::lstat(file.c_str(), &st) == 0 && st.st_dev == *device_;
}

std::optional<uint64_t> UnwrittenBytesOfMeminfo(std::string_view text) {
  // Lines such as "Dirty:    1234 kB".
  std::optional<uint64_t> dirty, writeback;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    std::optional<uint64_t>* field =
        name == "Dirty" ? &dirty : name == "Writeback" ? &writeback : nullptr;
    unsigned long long kib = 0;
    char unit[4] = {};
    if (field && std::sscanf(std::string(line.substr(colon + 1)).c_str(), "%llu %3s", &kib,
                             unit) == 2 &&
        std::string_view(unit) == "kB")
      *field = uint64_t{kib} * 1024;
  }
  if (!dirty || !writeback) return std::nullopt;
  return *dirty + *writeback;
}

void SetFileSystemFlushForTesting(int (*syncfs)(int fd),
                                  std::optional<uint64_t> (*unwritten_bytes)()) {
  g_syncfs_for_testing = syncfs;
  g_unwritten_for_testing = unwritten_bytes;
}

void SetReplaceStepHookForTesting(void (*hook)(ReplaceStep step)) { g_step_hook = hook; }

void NoteStorageError(int error) {
  if (error == ENOSPC || error == EDQUOT) g_storage_full_errors.fetch_add(1);
}

uint64_t StorageFullErrors() { return g_storage_full_errors.load(); }

size_t RemoveAbandonedSiblingTemps(const fs::path& folder, bool recursive) {
  size_t removed = 0;
  std::error_code ec;
  std::vector<fs::path> subfolders;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (IsAbandonedSiblingTempName(name)) {
      // A link is removed itself, never what it points at.
      std::error_code remove_ec;
      fs::remove_all(it->path(), remove_ec);
      if (remove_ec) {
        LOG(WARNING) << "cannot remove the leftover " << it->path().string() << ": "
                     << remove_ec.message();
      } else {
        ++removed;
      }
    } else if (recursive && fs::is_directory(status) && !IsSiblingTempName(name)) {
      subfolders.push_back(it->path());
    }
  }
  for (const fs::path& subfolder : subfolders)
    removed += RemoveAbandonedSiblingTemps(subfolder, true);
  return removed;
}

}  // namespace base
