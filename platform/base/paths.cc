#include "platform/base/paths.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace base {
namespace {

std::mutex g_mutex;
std::filesystem::path g_program_override;
std::filesystem::path g_temp_override;

}  // namespace

std::filesystem::path ProgramFolder() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_program_override.empty()) return g_program_override;
  }
  std::error_code ec;
  const std::filesystem::path exe =
      std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

void SetProgramFolderForTesting(const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_program_override = folder;
}

std::filesystem::path ProgramFolderOverrideForTesting() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_program_override;
}

std::filesystem::path TempFolderBase() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_temp_override.empty()) return g_temp_override;
  }
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir && tmpdir[0] == '/') return std::filesystem::path(tmpdir);
  return "/tmp";
}

void SetTempFolderBaseForTesting(const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_temp_override = folder;
}

}  // namespace base
