// The client's way to extract and create archives: command lines for the
// archive command front end, and the two helpers that work through the
// shared work file "TEMP.zip" in the temporary data folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/archive_command.h"
#include "foundation/extract_notifer.h"

// Groups the two archive commands; it holds no state and takes no lock, so
// calls on different threads may overlap.
class CArchiveBridge {
 public:
  // Runs "x <archive> -o<folder> -y": every item of the archive is written
  // below `output_folder` (created with its missing parents), replacing
  // existing files. `notifier` may be null. True exactly when the command
  // ended with 0: a missing file, a file that is not an archive, an archive
  // cut short and an archive with damaged or refused items all give false.
  bool Extract(std::wstring_view archive_path, std::wstring_view output_folder,
               IExtractNotifer* notifier);

  // Runs "u <archive> <file>... -y" and returns its exit code: 0, 1 when some
  // listed files could not be found or read (the archive holds the rest),
  // 2 when nothing was written (also when `archive_path` already exists),
  // 7 for an empty list or an `archive_path` not ending in ".zip".
  // Compression reports nothing to `notifier`.
  int Compress(const std::vector<std::wstring>& files, std::wstring_view archive_path,
               IExtractNotifer* notifier);
};

// The work file: the temporary data folder (created when missing) joined
// with "TEMP.zip"; "" when that folder is unusable.
std::wstring GetTempZipPath();

// Removes the work file a crashed run left behind (under the lock below, so
// never one in use).
void RemoveWorkFileLeftover();

// UnzipFile and ZipFiles hold one process-wide lock for their whole run, so
// the single work file serves one call at a time; a notifier called from
// UnzipFile must not call either of them.

// Extracts an existing archive through a copy in the work file into
// `output_folder` (created with its missing parents). False, with nothing
// created, when the archive does not exist; false when the copy or the
// extraction fails.
bool UnzipFile(std::wstring_view archive_path, std::wstring_view output_folder,
               IExtractNotifer* notifier);

// Creates a ZIP archive of `files` (files and folders, each under its own
// name) in the work file and, when the compression ended with 0 or 1, moves
// it over `target_path` (an existing folder there is removed with its
// content first). On any other code the old target stays as it was.
// Returns the compression's exit code, also when the move failed.
int ZipFiles(const std::vector<std::wstring>& files, std::wstring_view target_path);
