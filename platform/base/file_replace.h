// The one way a file is replaced: the new content goes to a sibling
// temporary file, which is flushed to the disk, renamed over the target in
// one step, and the folder is flushed too. A crash at any point leaves the
// old or the new file, never a part of one. A copy from another file system
// goes through the same steps on the target's file system.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

namespace base {

// A unique sibling name for a temporary file next to `target`
// (".<name>.tmp-<pid>-<n>"), not created.
std::filesystem::path SiblingTempPath(const std::filesystem::path& target);

class FileSystemFlush;

// A new file written beside its target and then put in its place. Used by
// one thread at a time.
class ReplacementFile {
 public:
  // Creates the sibling temporary file of `target` with exactly `mode`.
  explicit ReplacementFile(const std::filesystem::path& target, unsigned mode = 0644);
  // Removes the temporary file unless Commit succeeded.
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // True while the file exists and every write succeeded.
  bool ok() const { return fd_ >= 0 && !failed_; }
  bool Write(const void* data, size_t size);
  bool Write(std::string_view data) { return Write(data.data(), data.size()); }
  // The open file, for writers that need a descriptor of their own (they
  // duplicate it); stays owned by this object.
  int fd() const { return fd_; }
  const std::filesystem::path& temp_path() const { return temp_; }
  // Starts writing what was written so far to the disk without waiting
  // for it, so that a Flush soon after finds the work done or under way.
  void StartWriteBack();
  // Flushes what was written so far to the disk: the data and what reading
  // it back needs (fdatasync); Commit then flushes only what is written
  // after it. Lets a worker thread take the slow step ahead of the Commit.
  // False when the flush fails (the file is then not ok).
  bool Flush();
  // Takes a FlushAll of `flush` that returned true and began after this
  // file's last write for the file's own flush: Commit then flushes nothing
  // more. False, and nothing changes, when `flush` does not speak for the
  // file (another file system) or the file is not ok.
  bool NoteFlushedBy(const FileSystemFlush& flush);
  // Flushes the file, renames it over the target and flushes the folder.
  // False (with a log line, the target untouched) when any step fails.
  bool Commit();
  // The same without flushing the target's folder: the rename is whole
  // either way, but only a later SyncFolder of that folder makes it last
  // through a power loss. For many files in few folders, whose caller
  // flushes each folder once before it reports them done.
  bool CommitLeavingFolderUnsynced();
  // Commit that first keeps an existing target as a sibling backup (a hard
  // link, else a flushed copy); `backup` receives its path, or an empty path
  // when there was no old file. On failure the target is untouched and no
  // backup is left.
  bool CommitKeepingBackup(std::filesystem::path* backup);

 private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
  bool failed_ = false;
  bool committed_ = false;
  bool synced_ = false;  // nothing written since the last flush

  bool CommitWith(bool sync_folder);
};

// Puts the finished sibling file `temp` (a file or a symbolic link) in place
// of `target`: flushes it, renames it over the target (a link there is
// replaced, never written through) and flushes the folder. On failure `temp`
// stays where it is and false is returned with a log line.
bool CommitReplacement(const std::filesystem::path& temp, const std::filesystem::path& target);
// Renames `flushed`, a file whose content the caller has already flushed to
// the disk (fsync), over `target` without flushing the target's folder (see
// ReplacementFile::CommitLeavingFolderUnsynced). `flushed` may lie in
// another folder of the same file system: it is moved. On failure it stays
// where it is and false is returned with a log line.
bool MoveFlushedFileIntoPlace(const std::filesystem::path& flushed,
                              const std::filesystem::path& target);

// Replaces `target` with `content` through a ReplacementFile; the new file
// gets exactly `mode`. On failure the old file stays whole.
bool WriteFileAtomically(const std::filesystem::path& target, std::string_view content,
                         unsigned mode = 0644);

// Replaces the file `target` with a copy of the regular file `source`
// (permissions kept) through a ReplacementFile. A folder at the target fails.
bool CopyFileReplacing(const std::filesystem::path& source,
                       const std::filesystem::path& target);

// Moves the file `source` over `target`: by rename on the same file system
// (both folders flushed), else by CopyFileReplacing and then removing the
// source. A folder at the target fails and both stay.
bool MoveFileReplacing(const std::filesystem::path& source,
                       const std::filesystem::path& target);

// Flushes a folder's entries to the disk.
bool SyncFolder(const std::filesystem::path& folder);

// Starts writing the open file's data to the disk without waiting for it
// (a hint: nothing is promised until a flush).
void StartWriteBack(int fd);
// Flushes the regular file's data and what reading it back needs
// (fdatasync); false when it cannot be opened (links are not followed) or
// flushed.
bool FlushFileData(const std::filesystem::path& file);

// Makes the data of many new files on one file system durable with one call
// (syncfs) instead of one flush per file, each of which also has the disk
// empty its cache: a few hundred small files take a tenth of the time. It
// pays where many files are written before any is flushed (an unpacked
// archive), not where they come one by one. The files' flush still comes
// before their renames, so the crash argument of a replace holds unchanged.
// The call writes whatever else waits to be written on the file system too,
// so it is only made while little does (else the caller flushes its files
// one by one); and it reports a failed write of any file there since this
// object was made, only once and without saying which: after one, the
// caller flushes one by one, which tells its own files' failures, for the
// rest of the run. Before Linux 5.8 such failures were not reported at
// all, and the object never flushes there.
class FileSystemFlush {
 public:
  // `folder`: a folder on the file system, or one still to be made there;
  // make this before the files are written, so that any failure to write
  // them is reported.
  explicit FileSystemFlush(const std::filesystem::path& folder);
  ~FileSystemFlush();
  FileSystemFlush(const FileSystemFlush&) = delete;
  FileSystemFlush& operator=(const FileSystemFlush&) = delete;

  // True when everything written on the file system before the call is now
  // on the disk and no write there failed since this object was made. False
  // when that cannot be said: flush the files one by one then.
  bool FlushAll();
  // Whether FlushAll speaks for the file at `file` (a link is not
  // followed): whether it lies on this file system.
  bool Covers(const std::filesystem::path& file) const;
  // False when FlushAll will not speak for any file again: the kernel
  // does not report failed writes through it, or one was reported.
  bool usable() const { return device_.has_value() && !failed_; }

 private:
  int fd_ = -1;
  std::optional<uint64_t> device_;
  std::mutex mutex_;                 // one flush at a time
  std::atomic<bool> failed_{false};  // once set, for good
};

// How many bytes /proc/meminfo's `text` says wait to be written (dirty or
// being written back); none when it says neither.
std::optional<uint64_t> UnwrittenBytesOfMeminfo(std::string_view text);

// The steps of a replace, told to the test hook as each one finished.
enum class ReplaceStep {
  kTempCreated,
  kTempWritten,  // after the first write to the temporary file
  kTempSynced,
  kRenamed,
  kFolderSynced,
};
// Tests stop a child process at a chosen step; null removes the hook.
void SetReplaceStepHookForTesting(void (*hook)(ReplaceStep step));
// Tests stand in for the file system's flush (syncfs) and for the amount
// of data waiting to be written; null restores each.
void SetFileSystemFlushForTesting(int (*syncfs)(int fd),
                                  std::optional<uint64_t> (*unwritten_bytes)());

// Counts a write or create that failed with `error` when that error says the
// file system (or the user's quota) is full. Writers of this library do it
// themselves; other writers call it with their errno.
void NoteStorageError(int error);
// How many such failures this process has seen: a caller compares the count
// before and after a run to learn whether the run ran out of room.
uint64_t StorageFullErrors();

// Removes the sibling temporary files and folders below `folder` (its
// sub-folders too when `recursive`; links are never followed) that a process
// now gone left behind (base::IsAbandonedSiblingTempName). The count removed.
size_t RemoveAbandonedSiblingTemps(const std::filesystem::path& folder, bool recursive);

}  // namespace base
