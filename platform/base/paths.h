// The program folder and the base of the per-user temporary data folder.
// Both can be overridden by tests. Safe for concurrent use.
#pragma once

#include <filesystem>

namespace base {

// The canonical folder of the running program (/proc/self/exe), or the test
// override. Read on the first call and kept for the life of the process, so
// that an install renaming a new file over the running program does not take
// it away: each program asks for it first thing at start. Empty only when it
// could never be read; a program does not start without it.
std::filesystem::path ProgramFolder();
// An empty path restores the real folder.
void SetProgramFolderForTesting(const std::filesystem::path& folder);
// The folder a test set, or an empty path.
std::filesystem::path ProgramFolderOverrideForTesting();

// The user's temporary folder: $TMPDIR when set and absolute, else /tmp, or
// the test override.
std::filesystem::path TempFolderBase();
void SetTempFolderBaseForTesting(const std::filesystem::path& folder);

// The per-user runtime folder that processes of this user meet in (window
// records, instance locks): $XDG_RUNTIME_DIR when it is set, absolute, a
// folder, ours and closed to others; else TempFolderBase() +
// "tamwick-run-<uid>" (made 0700); else, when that name is taken by a link,
// a file or somebody else's folder, "tamwick-run" in the user's cache folder
// ($XDG_CACHE_HOME or ~/.cache). Empty, with a log line, when none can be had.
std::filesystem::path RuntimeFolder();

// This program's folder in the user's cache folder ($XDG_CACHE_HOME, else
// ~/.cache) + "tamwick", made 0700 when missing: what is worth keeping across
// log-ins and may be lost. Empty, with a log line, when none can be had (or
// the name is a link, not a folder, or somebody else's).
std::filesystem::path CacheFolder();

// Makes sure `folder` is a private folder of this user: created 0700 when
// missing; refused (false, with a log line) when it is a link, not a folder,
// or owned by someone else.
bool EnsurePrivateFolder(const std::filesystem::path& folder);

}  // namespace base
