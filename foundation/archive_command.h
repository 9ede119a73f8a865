// The archive command front end: runs an "x" (extract) or "u" (update)
// command given as an argument vector, over the 7-Zip format library, and
// returns the exit code. It prints nothing and asks nothing: existing files
// are replaced and encrypted content is tried with the empty password.
// Each command makes its own objects, so commands on different threads may
// run at the same time.
#pragma once

#include <string>
#include <vector>

#include "foundation/extract_notifer.h"

// Exit codes of an archive command.
inline constexpr int kArchiveExitSuccess = 0;
inline constexpr int kArchiveExitWarning = 1;
inline constexpr int kArchiveExitFatalError = 2;
inline constexpr int kArchiveExitCommandLineError = 7;
inline constexpr int kArchiveExitOutOfMemory = 8;
inline constexpr int kArchiveExitUserBreak = 255;

// `arguments` starts with a program name placeholder, then one element per
// command-line argument, unquoted. Understood forms (command and switch
// letters in either case):
//   x <archive> -o<folder> [-y]   extract every item below <folder> (created
//                                 with its missing parents); the notifier,
//                                 when given, hears the total, the progress
//                                 and each item's output path.
//   u <archive.zip> <path>... [-y]  create a ZIP archive of the listed files
//                                 and folders; 1 when some of them could not
//                                 be found or read.
// A vector of one element does nothing and gives 0; every other form gives 7.
// An archive that cannot be opened, is not an archive, is cut short or has
// broken headers, or holds items that fail (damaged, refused as unsafe,
// unwritable) gives 2, as does an update of
// an archive that already exists (the format library writes new archives
// only). Out of memory gives 8, an abort 255. Never throws.
int RunArchiveCommand(const std::vector<std::wstring>& arguments, IExtractNotifer* notifier);
