// The one table of the on-disk names of our programs and modules. The Windows
// build named them "Tamwick-WOW.exe", "7z.dll" and so on; every place that
// starts, lists or replaces one of them takes its name from here.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/base/edition.h"

namespace base {

inline constexpr char kClassicClientProgram[] = "Tamwick-WOW-Classic";
inline constexpr char kRetailClientProgram[] = "Tamwick-WOW";
inline constexpr char kBrowserSubprocessProgram[] = "TamwickTurbo-WOW";
inline constexpr char kUpdaterProgram[] = "TamwickUpdater-WOW";
inline constexpr char kSevenZipModule[] = "7z.so";

// The on-disk name of a program or module known by its Windows file name
// ("TamwickUpdater-WOW.exe" -> "TamwickUpdater-WOW", "7z.dll" -> "7z.so"),
// the name compared ignoring ASCII case; empty for a name not in the table.
std::string_view ProgramFileName(std::string_view windows_name);

// The client program of an edition, and of the running one.
std::string_view ClientProgramName(ClientEdition edition);
std::string_view ClientProgramName();

// The full path of the running client program: the canonical /proc/self/exe,
// or, while a test overrides the program folder, that folder followed by the
// running edition's client program. Empty when it cannot be read.
std::filesystem::path ProgramPath();

}  // namespace base
