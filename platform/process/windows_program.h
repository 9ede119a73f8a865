// Starting the game's Windows programs (the game, its launcher, the patch and
// model-replacement tools) through the runner setting, normally Wine, inside
// the prefix the program lives in. Other programs start with StartProcess.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/process/spawn.h"

namespace platform {

// The Wine prefix of `program`: the folder that holds its nearest "drive_c"
// ancestor; empty when it has none.
std::filesystem::path WinePrefixOf(const std::filesystem::path& program);

// Runs `program` with the runner: runner, program, then `parameters` split by
// the Windows rules. WINEPREFIX is set from the program's prefix when it has
// one (else the runner's own default applies). An empty `working_folder`
// keeps ours. nullptr, with a log line, when it cannot start.
std::unique_ptr<ChildProcess> StartWindowsProgram(const std::filesystem::path& program,
                                                  std::wstring_view parameters,
                                                  const std::filesystem::path& working_folder);

struct WindowsProgramOptions {
  // The prefix to run in, for a program that lies outside any prefix (the
  // client's own tools run beside the game); empty: the program's own.
  std::filesystem::path wine_prefix;
  // Standard streams on /dev/null instead of ours.
  bool null_standard_streams = false;
};
std::unique_ptr<ChildProcess> StartWindowsProgram(const std::filesystem::path& program,
                                                  std::wstring_view parameters,
                                                  const std::filesystem::path& working_folder,
                                                  const WindowsProgramOptions& options);

}  // namespace platform
