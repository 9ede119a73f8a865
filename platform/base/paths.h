// The program folder and the base of the per-user temporary data folder.
// Both can be overridden by tests. Safe for concurrent use.
#pragma once

#include <filesystem>

namespace base {

// The canonical folder of the running program (/proc/self/exe), or the test
// override. Empty when it cannot be read.
std::filesystem::path ProgramFolder();
// An empty path restores the real folder.
void SetProgramFolderForTesting(const std::filesystem::path& folder);
// The folder a test set, or an empty path.
std::filesystem::path ProgramFolderOverrideForTesting();

// The user's temporary folder: $TMPDIR when set and absolute, else /tmp, or
// the test override.
std::filesystem::path TempFolderBase();
void SetTempFolderBaseForTesting(const std::filesystem::path& folder);

}  // namespace base
