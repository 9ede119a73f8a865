// Path helpers shared by every folder: joining Windows-style relative paths,
// the case-insensitive resolver for the game folder, the validator for names
// from outside, and (through file_replace.h) replacing a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/file_replace.h"

namespace base {

namespace fs = std::filesystem;

// Splits a relative path at "\" and "/" into its components (empty pieces
// are kept, so a validator can refuse them).
std::vector<std::string> SplitPathComponents(std::string_view relative);

// Joins a relative path written with "\" (or "/") to `root`, component by
// component. Empty components are skipped; nothing is validated.
fs::path JoinWindowsPath(const fs::path& root, std::string_view relative);
fs::path JoinWindowsPath(const fs::path& root, std::wstring_view relative);

// True when the two names are equal ignoring ASCII letter case.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool EqualsIgnoringAsciiCase(std::wstring_view a, std::wstring_view b);
// The text with A to Z lower-cased; every other character stays.
std::wstring ToLowerAscii(std::wstring_view text);

// Resolves `relative` below `root` as the Windows game would: each component
// is taken as spelled when it exists, else the one entry of the folder that
// matches it ignoring ASCII case. When a component matches nothing, the rest
// is appended as given (a path still to be created). Only a component that
// matches two or more entries (and none exactly) gives std::nullopt.
// `root` itself is used as given.
std::optional<fs::path> ResolveCaseInsensitive(const fs::path& root,
                                               std::string_view relative);
std::optional<fs::path> ResolveCaseInsensitive(const fs::path& root,
                                               std::wstring_view relative);

// A relative path from a server, list, archive or page is usable when it is
// not empty, not absolute, holds no drive letter or ":", no NUL or control
// character, no empty, "." or ".." component, and no component over 255
// UTF-8 bytes. Both "\" and "/" separate components.
bool IsSafeRelativePath(std::string_view relative);
bool IsSafeRelativePath(std::wstring_view relative);
// The same for one name that must not hold a separator.
bool IsSafeFileName(std::string_view name);
bool IsSafeFileName(std::wstring_view name);

// True when `path` lies strictly below `root` once both are normalised
// lexically (no file-system access).
bool IsPathBelow(const fs::path& root, const fs::path& path);

// The longest path the system takes, in bytes without the final NUL.
inline constexpr size_t kMaxPathBytes = 4095;

// Validates `relative`, joins it to `root` and checks the result still lies
// below `root` and is no longer than kMaxPathBytes (a folder that cannot be
// made must not block every later file). std::nullopt (with a log line) for a
// bad path.
std::optional<fs::path> SafeJoin(const fs::path& root, std::string_view relative);
std::optional<fs::path> SafeJoin(const fs::path& root, std::wstring_view relative);

// True when `name` has the form SiblingTempPath gives: a replace or an
// install still under way, or left behind by a crash. Scans never count such
// an entry as a file or folder of its own.
bool IsSiblingTempName(std::string_view name);
// True when `name` is such a name made by another process than this one:
// only a crash leaves those behind, so they may be removed.
bool IsLeftoverSiblingTempName(std::string_view name);
// True when `name` is a leftover whose process no longer runs: a live process
// (another program's replace under way, or a pid used again) keeps its file.
bool IsAbandonedSiblingTempName(std::string_view name);

// Reads a whole file; std::nullopt when it cannot be read.
std::optional<std::string> ReadFileToString(const fs::path& path);

}  // namespace base
