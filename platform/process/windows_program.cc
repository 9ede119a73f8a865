/*
 * Turns a request to run a Windows program into a SpawnRequest for the configured runner. The
 * runner is the spawned program, the program's absolute path is its first argument, and the
 * Windows parameter string follows, split by SplitWindowsParameters and converted to UTF-8.
 * WINEPREFIX comes from the options, else from the nearest drive_c ancestor that WinePrefixOf
 * finds, else it is left to the runner.
 */
#include "platform/process/windows_program.h"

#include <system_error>

#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"

namespace platform {

namespace fs = std::filesystem;

fs::path WinePrefixOf(const fs::path& program) {
  // Walks up from the program's folder. has_relative_path ends the walk at the root, whose
  // parent_path is itself. Example: /home/u/.wine/drive_c/Games/app.exe gives /home/u/.wine.
  for (fs::path folder = program.parent_path(); folder.has_relative_path();
       folder = folder.parent_path()) {
    if (folder.filename() == "drive_c") return folder.parent_path();
  }
  return {};
}

std::unique_ptr<ChildProcess> StartWindowsProgram(const fs::path& program,
                                                  std::wstring_view parameters,
                                                  const fs::path& working_folder) {
  return StartWindowsProgram(program, parameters, working_folder, WindowsProgramOptions());
}

std::unique_ptr<ChildProcess> StartWindowsProgram(const fs::path& program,
                                                  std::wstring_view parameters,
                                                  const fs::path& working_folder,
                                                  const WindowsProgramOptions& options) {
  const std::string runner = base::GetSetting(base::kWindowsProgramRunner);
  if (runner.empty()) {
    LOG(ERROR) << "no runner for Windows programs is set";
    return nullptr;
  }
  std::error_code ec;
  // The child starts in working_folder, so a relative program path is first made absolute against
  // our own current folder.
  const fs::path absolute = fs::absolute(program, ec);
  if (ec) {
    LOG(ERROR) << "cannot start " << program.string() << ": " << ec.message();
    return nullptr;
  }
  SpawnRequest request;
  request.program = runner;
  // A runner setting without a slash is a bare name and is looked up in PATH; with one, it is used
  // as a path.
  request.search_path = runner.find('/') == std::string::npos;
  request.arguments.push_back(absolute.string());
  for (const std::wstring& argument : SplitWindowsParameters(parameters))
    request.arguments.push_back(base::WideToUTF8(argument));
  request.working_folder = working_folder;
  request.null_standard_streams = options.null_standard_streams;
  if (!options.wine_prefix.empty())
    request.environment.emplace_back("WINEPREFIX", options.wine_prefix.string());
  else if (const fs::path prefix = WinePrefixOf(absolute); !prefix.empty())
    request.environment.emplace_back("WINEPREFIX", prefix.string());
  else
    LOG(WARNING) << program.string() << " lies in no Wine prefix; the runner's default applies";
  return StartProcess(request);
}

}  // namespace platform
