// Why an operation that changes the game or talks to a server failed, in a
// few kinds the main page can put into words for the user. An operation
// notes the first reason it meets on its way to the failure; what it met
// later (the clean-up after it) does not replace it.
#pragma once

#include <atomic>
#include <filesystem>

namespace addons {

enum class FailureReason {
  kNone,            // nothing noted: the reason is not known
  kCancelled,       // the user cancelled
  kNetwork,         // the server could not be reached, or the transfer broke off
  kServerAnswer,    // the server answered, but not with what was asked for
  kDiskFull,        // no space left on the disk
  kPermission,      // a folder or file could not be written
  kDamagedPackage,  // what was fetched or chosen does not unpack, or differs from its list
  kMissing,         // the file or folder the user chose is not there
};

// The code the main page gets: "cancelled", "network", "server", "disk_full",
// "permission", "damaged", "missing"; "unknown" for kNone.
const char* FailureReasonCode(FailureReason reason);

// The reason of a failed file operation's error number: disk full for ENOSPC
// and EDQUOT; permission for EACCES, EPERM, EROFS, ETXTBSY and for a file
// standing where a folder is needed or the reverse (ENOTDIR, EISDIR, EEXIST,
// ENOTEMPTY); kNone for the rest.
FailureReason FailureReasonFromErrno(int error);

// Why `folder` cannot be written now, found after a write there failed: a
// file standing in its path, a file that cannot be made in it (read-only,
// no permission) or a disk without space. kNone when the folder takes a
// file (the failure lay elsewhere).
FailureReason ProbeWriteFailure(const std::filesystem::path& folder);

// The reason of a failed download whose final response had `status` (0: no
// response arrived).
inline FailureReason DownloadFailureReason(long status) {
  return status == 0 ? FailureReason::kNetwork : FailureReason::kServerAnswer;
}

// The reason an operation noted. The first one noted stays until Clear;
// kNone is never noted. Safe to use from several threads.
class FailureNote {
 public:
  void Note(FailureReason reason) {
    if (reason == FailureReason::kNone) return;
    int expected = 0;
    value_.compare_exchange_strong(expected, static_cast<int>(reason));
  }
  // Notes the reason of the error number `error`, when it has one.
  void NoteErrno(int error) { Note(FailureReasonFromErrno(error)); }
  FailureReason Get() const { return static_cast<FailureReason>(value_.load()); }
  void Clear() { value_.store(0); }

 private:
  std::atomic<int> value_{0};
};

}  // namespace addons
