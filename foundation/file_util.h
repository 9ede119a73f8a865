// The client's free helpers for the file system, the shell and a few text
// jobs: the temporary data folder, folder creation, searches by extension,
// XML documents, the process test, the account lines of the game's
// Config.wtf, opening a web address and the program folder. They keep no
// state of their own and are safe to call from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cef/cef_string.h"

class TiXmlDocument;

// The per-user temporary data folder: the user's temporary folder + the
// edition's folder name + "-" + the user id. Created 0700 when missing;
// false (with a log line) when the temporary folder is unusable, or when the
// name is taken by a link, by something that is not a folder, or by a folder
// another user owns. `path` is set only on success.
bool GetTempDataDir(std::filesystem::path* path);
// The same as text; `text` is cleared first.
bool GetTempDataDirCef(CefString* text);

// True when `path` is a folder or could be created with its missing parents.
bool CreateDirectoryIfMissing(const std::filesystem::path& path);

// True when the machine runs a 64-bit x86 (or Itanium) kernel.
bool Is64BitOS();

// A TinyXML document read from a path (parsed as UTF-8) or written to one.
// Saving writes a sibling temporary file and renames it over the target, so
// a reader never sees half a document. Loading refuses anything but a
// regular file.
bool LoadXmlFile(TiXmlDocument* document, std::wstring_view path);
bool SaveXmlFile(const TiXmlDocument& document, std::wstring_view path);

// Full paths below `root`: when `include_folders` is set, every folder
// first; then every file whose extension (with its dot, ".lua") equals one
// of `extensions` ignoring ASCII case. Sub-folders are searched unless
// `top_level_only`. The walk is depth-first with each folder's entries in
// UTF-8 byte order. A link to a folder counts as a folder but is never
// entered. A missing root gives an empty list. `out` is emptied first.
void FindFiles(const std::filesystem::path& root,
               const std::vector<std::wstring>& extensions, bool include_folders,
               bool top_level_only, std::vector<CefString>* out);
void FindFilesW(const std::filesystem::path& root,
                const std::vector<std::wstring>& extensions, bool include_folders,
                bool top_level_only, std::vector<std::wstring>* out);

// Deletes every file below `folder` (all sub-folders) whose extension matches
// none of `extensions` (as FindFiles compares them); folders are kept. A link
// is removed as itself, never followed. An empty list deletes nothing.
// Failures are logged, not reported.
void DeleteFilesExcept(const std::filesystem::path& folder,
                       const std::vector<std::wstring>& extensions);

// True when a running process has the executable name `program_name`
// ("Wow.exe"), compared ignoring case.
bool IsProcessRunning(std::wstring_view program_name);

// Removes every trailing "/" and "\".
void TrimTrailingSlashes(CefString* text);

// Skips the leading characters of `text` that occur in `delimiter`, then
// cuts it at every occurrence of the whole delimiter and appends each
// non-empty piece to `out`. An empty delimiter appends the rest whole.
void SplitNonEmptyA(std::string_view text, std::vector<std::string>* out,
                    std::string_view delimiter);

// Opens a web address (scheme http or https, case ignored) in the user's
// browser through xdg-open, started with an argument vector and not waited
// for. Anything else (file:, javascript:, a program path, control
// characters) is ignored with a log line.
// True for an http or https address (scheme in any letter case) without
// control characters: the only addresses that leave for the web browser.
bool IsWebAddress(std::string_view address);
void OpenUrlInShell(std::string_view address);
// Tests see the argument vector instead of a started program; an empty hook
// restores the real start.
void SetOpenUrlHookForTesting(
    std::function<void(const std::vector<std::string>& argv)> hook);

// The program's folder as UTF-8 with a trailing "/", or "" when it cannot be
// read. Follows the program-folder test override.
std::string GetExeDirectoryA();

// Leaves exactly one saved-account line and one client marker line at the
// end of the game's Config.wtf, keeping every other line byte for byte. Does
// nothing when the file does not exist or cannot be read; refuses (with a
// log line, file unchanged) a name holding a double quote, CR, LF or NUL.
// The file is replaced through a temporary file and rename.
void WriteAccountToConfigWtf(const std::filesystem::path& config_path,
                             std::wstring_view account_name);
