#include "lumet/process_util.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/base/log.h"
#include "platform/base/utf.h"
#include "platform/process/spawn.h"
#include "platform/registry/registry.h"

namespace lumet {

bool RunProgram(std::wstring_view program, std::wstring_view parameters,
                std::wstring_view folder, uint32_t wait, bool elevate, bool show) {
  const std::string program_text = base::WideToUTF8(program);
  // The Windows build asked for "runas" only when it also waited; a start
  // with a wait of 0 (the hand-over to the updater) stays a plain start.
  if (elevate && wait != 0) {
    LOG(ERROR) << "cannot start " << program_text << " elevated: no elevation here";
    return false;
  }
  if (program.empty() || program.find(L'\0') != std::wstring_view::npos ||
      folder.find(L'\0') != std::wstring_view::npos) {
    LOG(ERROR) << "no usable program to start: " << program_text;
    return false;
  }
  std::error_code ec;
  platform::SpawnRequest request;
  // Made absolute here: the child changes folder before the program is found.
  request.program = std::filesystem::absolute(program_text, ec);
  if (ec) {
    LOG(ERROR) << "cannot start " << program_text << ": " << ec.message();
    return false;
  }
  for (const std::wstring& argument : platform::SplitWindowsParameters(parameters))
    request.arguments.push_back(base::WideToUTF8(argument));
  request.working_folder = base::WideToUTF8(folder);
  const auto child = platform::StartProcess(request);
  if (!child) return false;
  child->WaitForExit(std::chrono::milliseconds(wait));
  return true;
}

bool RunProgram(std::wstring_view program) {
  return RunProgram(program, {}, {}, 10, false, false);
}

bool IsUserAdmin() { return ::geteuid() == 0; }

bool IsUacEnabled() {
  const std::optional<uint32_t> enabled = platform::RegistryReadDword(
      platform::RegistryRoot::kLocalMachine,
      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System\\", L"EnableLUA");
  return enabled && *enabled != 0;
}

}  // namespace lumet
