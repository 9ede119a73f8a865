// Moving a folder within or across volumes, as the add-on installs and the
// add-on folder scan need it.
#pragma once

#include <filesystem>

namespace addons {

enum class FolderMoveMethod {
  kRenameFirst,  // rename when the target is absent; copy when that fails
  kCopyOnly,     // always copy and remove (what a move across volumes does)
};

// Moves the folder `source` so that it becomes `target`. When `target` does
// not exist the folder is renamed; when that fails (another volume) or when
// `target` is already a folder, the whole tree is copied into `target` (a
// merge: files of the same name are replaced, each by rename of a finished
// sibling copy; symbolic links are copied as links, never followed), and the
// source is removed only after the whole copy succeeded. A failed copy into
// a new target removes what it made; the source then stays whole. The parent
// of `target` must exist. A target inside the source, a target that is not a
// folder, or a source that is not a folder fails with a log line.
bool MoveFolder(const std::filesystem::path& source, const std::filesystem::path& target,
                FolderMoveMethod method = FolderMoveMethod::kRenameFirst);

// Moves the file (or symbolic link, as a link) `source` to `target`,
// replacing a file or link there. By rename where it can; otherwise through
// a finished sibling copy renamed over the target, and the source is removed
// only after that. A folder at `target` fails with a log line and both stay.
// The parent of `target` must exist.
bool MoveFileReplacing(const std::filesystem::path& source, const std::filesystem::path& target,
                       FolderMoveMethod method = FolderMoveMethod::kRenameFirst);

// Replaces the file `target` with a copy of `source` through the shared
// durable replace (base::CopyFileReplacing): the target is the old or the
// new file, never a part, even after a crash. A folder at the target fails.
bool CopyFileReplacing(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace addons
