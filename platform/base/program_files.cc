/*
 * Maps the Windows file names of the programs and modules to their on-disk names through one
 * constant table, and builds the running client's path, honouring the program folder override so
 * tests get a path inside their own folder.
 */
#include "platform/base/program_files.h"

#include <system_error>

#include "platform/base/path_util.h"
#include "platform/base/paths.h"

namespace base {
namespace {

struct ProgramFile {
  std::string_view windows_name;
  std::string_view file_name;
};

constexpr ProgramFile kProgramFiles[] = {
    {"Tamwick-WOW-Classic.exe", kClassicClientProgram},
    {"Tamwick-WOW.exe", kRetailClientProgram},
    {"TamwickTurbo-WOW.exe", kBrowserSubprocessProgram},
    {"TamwickUpdater-WOW.exe", kUpdaterProgram},
    {"7z.dll", kSevenZipModule},
};

}  // namespace

std::string_view ProgramFileName(std::string_view windows_name) {
  // Linear search in table order; the first entry whose Windows name matches wins, and a name
  // matching no entry gives an empty view.
  for (const ProgramFile& file : kProgramFiles) {
    if (EqualsIgnoringAsciiCase(file.windows_name, windows_name)) return file.file_name;
  }
  return {};
}

std::string_view ClientProgramName(ClientEdition edition) {
  // Any edition other than kRetail, not only the classic one, gets the classic program's name.
  return edition == ClientEdition::kRetail ? kRetailClientProgram : kClassicClientProgram;
}

std::string_view ClientProgramName() { return ClientProgramName(CurrentEdition()); }

std::filesystem::path ProgramPath() {
  const std::filesystem::path override_folder = ProgramFolderOverrideForTesting();
  if (!override_folder.empty()) return override_folder / std::string(ClientProgramName());
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return {};
  return exe;
}

}  // namespace base
