/*
 * Keeps the updater's command line in a function-local static guarded by a mutex, so any thread
 * can read it, and uses its first argument to choose which client program to start from the
 * program folder. An empty or unset list reads as the retail client.
 */
#include "updater/client_start.h"

#include <mutex>

#include "lumet/process_util.h"
#include "platform/base/paths.h"
#include "platform/base/program_files.h"
#include "platform/base/utf.h"

namespace korvel {

namespace {

std::mutex& ArgumentsMutex() {
  static std::mutex mu;
  return mu;
}

std::vector<std::wstring>& Arguments() {
  static std::vector<std::wstring> arguments;
  return arguments;
}

}  // namespace

void SetProgramArguments(std::vector<std::wstring> arguments) {
  std::lock_guard lock(ArgumentsMutex());
  Arguments() = std::move(arguments);
}

std::vector<std::wstring> ProgramArguments() {
  std::lock_guard lock(ArgumentsMutex());
  // Returns a copy taken under the lock, so a caller never reads the vector while another thread
  // replaces it.
  return Arguments();
}

bool IsClassicArgument(const std::vector<std::wstring>& arguments) {
  return arguments.size() >= 2 && arguments[1] == L"_classic_";
}

void StartClientProgram() {
  const std::string_view name = base::ProgramFileName(
      IsClassicArgument(ProgramArguments()) ? "Tamwick-WOW-Classic.exe" : "Tamwick-WOW.exe");
  const std::filesystem::path program = base::ProgramFolder() / std::string(name);
  lumet::RunProgram(base::WideFromPath(program));
}

}  // namespace korvel
