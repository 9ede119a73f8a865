// Folder chains with Windows error codes: make every missing folder of an
// absolute path, or of a file path's folder part.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumet {

// What the caller asks for the last folder of a chain; the folders on the way
// get the usual mode (0777 less the umask).
struct SecurityAttributes {
  unsigned mode = 0755;  // the last folder's mode
};

// Makes every missing folder of the absolute path `path` ("/" separates).
// 0 when the folder exists afterwards (an existing folder may also be named
// relative to the working folder); 161 (ERROR_BAD_PATHNAME) for an empty or
// NUL-holding path and for a relative one that names no folder; 183 when a file holds the name, 3 when a file
// lies on the way, 206 when the path or a component is too long; other
// failures of the last step as their Windows code. Only the last step's error
// is reported. Safe to call from any thread.
uint32_t CreateDirectoryChain(std::wstring_view path,
                              const SecurityAttributes* attributes = nullptr);

// CreateDirectoryChain on the folder part of `file_path` (the path without
// its last component); 161 when the path has no folder part.
uint32_t CreateParentDirectoryChain(std::wstring_view file_path,
                                    const SecurityAttributes* attributes = nullptr);

}  // namespace lumet
