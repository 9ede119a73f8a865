/*
 * Moves folders and files by rename where it can, and otherwise by copying and then removing the
 * source. CopyTree recurses through a source folder and dispatches each entry by its own status,
 * so links are recreated as links and never followed. Files and links land through a sibling
 * temporary that is committed over the target. MoveFolder and MoveFileReplacing check their inputs
 * first, try rename, fall back to copying, and remove the source only after the copy succeeded.
 */
#include "addons/folder_move.h"

#include <system_error>
#include <vector>

#include "platform/base/file_replace.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"

namespace addons {
namespace {

namespace fs = std::filesystem;

// Recreates the link's stored destination text at a sibling temporary, then commits it over the
// target. A failed commit removes the temporary.
bool CopyLinkReplacing(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(target, ec))) {
    LOG(ERROR) << "a folder stands where a link goes: " << target.string();
    return false;
  }
  const fs::path destination = fs::read_symlink(source, ec);
  if (ec) {
    LOG(ERROR) << "cannot read link " << source.string() << ": " << ec.message();
    return false;
  }
  const fs::path temp = base::SiblingTempPath(target);
  fs::create_symlink(destination, temp, ec);
  if (ec) {
    LOG(ERROR) << "cannot create link " << target.string() << ": " << ec.message();
    return false;
  }
  if (base::CommitReplacement(temp, target)) return true;
  fs::remove(temp, ec);
  return false;
}

// Copies the folder `source` into `target` (made when missing), merging.
bool CopyTree(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  const fs::file_status target_status = fs::symlink_status(target, ec);
  if (!fs::exists(target_status)) {
    // The new folder takes its attributes from `source`.
    fs::create_directory(target, source, ec);
    if (ec) {
      LOG(ERROR) << "cannot create " << target.string() << ": " << ec.message();
      return false;
    }
  } else if (!fs::is_directory(target_status)) {
    LOG(ERROR) << "not a folder: " << target.string();
    return false;
  }
  // The whole listing is read before anything is copied, so a listing error fails before this
  // folder's entries are written.
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) {
    LOG(ERROR) << "cannot list " << source.string() << ": " << ec.message();
    return false;
  }
  for (const fs::directory_entry& entry : entries) {
    const fs::path to = target / entry.path().filename();
    // An entry whose status cannot be read falls to the special-file branch and fails the copy.
    const fs::file_status status = entry.symlink_status(ec);
    bool ok = false;
    if (fs::is_symlink(status)) {
      ok = CopyLinkReplacing(entry.path(), to);
    } else if (fs::is_directory(status)) {
      ok = CopyTree(entry.path(), to);
    } else if (fs::is_regular_file(status)) {
      ok = CopyFileReplacing(entry.path(), to);
    } else {
      LOG(ERROR) << "cannot copy special file " << entry.path().string();
    }
    // Stops at the first failure; entries already copied stay in the target.
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool CopyFileReplacing(const fs::path& source, const fs::path& target) {
  return base::CopyFileReplacing(source, target);
}

bool MoveFolder(const fs::path& source, const fs::path& target, FolderMoveMethod method) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(source, ec))) {
    LOG(ERROR) << "folder to move is missing or no folder: " << source.string();
    return false;
  }
  // weakly_canonical resolves links and "..". A target reached through a link into the source is
  // therefore caught: with source /a and target /a/b the move is refused.
  const fs::path source_full = fs::weakly_canonical(source, ec);
  const fs::path target_full = fs::weakly_canonical(target, ec);
  if (ec || source_full == target_full || base::IsPathBelow(source_full, target_full)) {
    LOG(ERROR) << "cannot move " << source.string() << " into itself";
    return false;
  }
  const fs::file_status target_status = fs::symlink_status(target, ec);
  const bool target_existed = fs::exists(target_status);
  if (target_existed && !fs::is_directory(target_status)) {
    LOG(ERROR) << "move target is not a folder: " << target.string();
    return false;
  }
  // Rename only into an absent target; an existing folder needs the copy merge. A failed rename,
  // for example across volumes, falls through to the copy.
  if (!target_existed && method == FolderMoveMethod::kRenameFirst) {
    fs::rename(source, target, ec);
    if (!ec) return true;
  }
  if (!CopyTree(source, target)) {
    // Removes only a target this call created; an existing target keeps what was merged into it.
    if (!target_existed) fs::remove_all(target, ec);
    return false;
  }
  fs::remove_all(source, ec);
  if (ec) {
    // Both copies stay; nothing is lost and the next move can finish the job.
    LOG(ERROR) << "moved " << source.string() << " but cannot remove it: " << ec.message();
    return false;
  }
  return true;
}

bool MoveFileReplacing(const fs::path& source, const fs::path& target, FolderMoveMethod method) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(source, ec);
  if (!fs::is_regular_file(status) && !fs::is_symlink(status)) {
    LOG(ERROR) << "file to move is missing or no file: " << source.string();
    return false;
  }
  if (fs::is_directory(fs::symlink_status(target, ec))) {
    LOG(ERROR) << "a folder stands where a file goes: " << target.string();
    return false;
  }
  if (method == FolderMoveMethod::kRenameFirst) {
    // A regular file's result from base::MoveFileReplacing is returned as is, without a copy
    // fallback. A link is renamed, and a failed rename falls through to copying it.
    if (fs::is_regular_file(status)) return base::MoveFileReplacing(source, target);
    fs::rename(source, target, ec);
    if (!ec) return true;
  }
  const bool copied = fs::is_symlink(status) ? CopyLinkReplacing(source, target)
                                              : base::CopyFileReplacing(source, target);
  if (!copied) return false;
  // The source goes only after its copy is committed at the target.
  fs::remove(source, ec);
  if (ec) {
    LOG(ERROR) << "moved " << source.string() << " but cannot remove it: " << ec.message();
    return false;
  }
  return true;
}

}  // namespace addons
