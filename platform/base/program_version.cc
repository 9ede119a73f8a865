/*
 * Keeps one process-wide version string behind a mutex; the string is allocated once and never
 * freed, so it is still readable during static destruction.
 */
#include "platform/base/program_version.h"

#include <mutex>

namespace base {
namespace {

std::mutex g_mutex;
std::string& Version() {
  static auto* version = new std::string();
  return *version;
}

}  // namespace

void SetProgramProductVersion(std::string_view version) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Version() = std::string(version);
}

std::string ProgramProductVersion() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Version();
}

}  // namespace base
