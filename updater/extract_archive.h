// Unpacking one update package: every item of the archive below a target
// folder, through the 7-Zip format library of the "sevenzip_library" setting.
// The handler is chosen by the archive's extension. Runs on the calling
// thread.
#pragma once

#include <string>

#include "platform/sevenzip/archive_interfaces.h"

namespace sevenzip {
class Library;
}

// The handler class of an extension such as ".zip" (lower-cased in place):
// ".rar" Rar, ".zip", ".apk" and ".jar" Zip, ".tar" Tar, anything else the
// all-zero class, which no library offers. ".7z" is ExtractArchive's own.
sevenzip::GUID ArchiveFormatFromExtension(std::wstring& extension);

// Extracts every item of `archive` below `target`, which is made when missing
// (its parent must exist). True only when the archive opened, every item was
// written whole and the archive is not damaged; a refused item (a path
// leaving the target, a link or device), an encrypted one, or more unpacked
// bytes in all than the setting "extract_limit_mb" allows fails it. Each
// failure writes one log line.
bool ExtractArchive(const std::wstring& archive, const std::wstring& target);

// The same with the library given (null: none could be loaded).
bool ExtractArchiveWith(const sevenzip::Library* library, const std::wstring& archive,
                        const std::wstring& target);
