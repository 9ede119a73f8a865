// Writing ZIP archives through the 7-Zip format library. Safe to call from
// any thread; calls on different threads run one after the other (see
// Library::operation_lock()).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/sevenzip/archive_interfaces.h"

namespace sevenzip {

class Library;

struct CreateZipResult {
  bool ok = false;
  // S_OK, or what the library returned when writing failed.
  HRESULT engine_result = S_OK;
  // Listed paths that do not exist, and files that could not be read (left
  // out of the archive).
  uint64_t skipped_inputs = 0;
};

// Writes a new ZIP archive at `archive` holding each listed file under its
// own name and each listed folder under its name with everything below it
// (listed by name; links to folders are not followed). Names are stored as
// UTF-8, with the UTF-8 flag on every name that is not plain ASCII; times and
// POSIX modes are kept. The archive is written beside its target and renamed
// over it, so an existing archive is replaced only by a complete one.
// `library` null: Library::Default().
CreateZipResult CreateZipArchive(const std::filesystem::path& archive,
                                 const std::vector<std::filesystem::path>& inputs,
                                 const Library* library = nullptr);

}  // namespace sevenzip
