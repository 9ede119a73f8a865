#include "platform/process/process_list.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/base/path_util.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The kernel keeps at most this many bytes of a program's name in comm.
constexpr size_t kCommLength = 15;

std::string BaseNameOfAnyPath(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// The state letter of /proc/<pid>/stat: it follows the name in parentheses,
// which may itself hold ")" and blanks, so search from the last ")".
char ProcessState(const std::string& stat) {
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return '?';
  return stat[close + 2];
}

std::optional<ProcessEntry> ReadEntry(int pid, const fs::path& folder) {
  // The process may end while it is read; whatever is gone is skipped.
  const std::optional<std::string> stat = base::ReadFileToString(folder / "stat");
  if (!stat) return std::nullopt;
  const char state = ProcessState(*stat);
  if (state == 'Z' || state == 'X' || state == 'x') return std::nullopt;

  ProcessEntry entry;
  entry.pid = pid;
  if (auto cmdline = base::ReadFileToString(folder / "cmdline")) {
    entry.name = BaseNameOfAnyPath(std::string_view(cmdline->c_str()));
  }
  std::error_code ec;
  const fs::path exe = fs::read_symlink(folder / "exe", ec);
  if (!ec) {
    std::string exe_text = exe.filename().string();
    // A replaced or removed executable keeps its old name with this mark.
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe_text.size() > kDeleted.size() && exe_text.ends_with(kDeleted))
      exe_text.resize(exe_text.size() - kDeleted.size());
    entry.exe_name = std::move(exe_text);
  }
  if (auto comm = base::ReadFileToString(folder / "comm")) {
    if (!comm->empty() && comm->back() == '\n') comm->pop_back();
    entry.comm = std::move(*comm);
  }
  return entry;
}

std::optional<int> ParsePid(const std::string& name) {
  if (name.empty() || name.size() > 9) return std::nullopt;
  int pid = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

}  // namespace

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> entries;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::optional<int> pid = ParsePid(it->path().filename().string());
    if (!pid) continue;
    if (auto entry = ReadEntry(*pid, it->path())) entries.push_back(std::move(*entry));
  }
  return entries;
}

bool ProcessMatchesName(const ProcessEntry& entry, std::string_view exe_name) {
  if (exe_name.empty()) return false;
  if (base::EqualsIgnoringAsciiCase(entry.name, exe_name)) return true;
  if (base::EqualsIgnoringAsciiCase(entry.exe_name, exe_name)) return true;
  return exe_name.size() <= kCommLength && base::EqualsIgnoringAsciiCase(entry.comm, exe_name);
}

bool IsProcessNameRunning(std::string_view exe_name) {
  for (const ProcessEntry& entry : ListProcesses()) {
    if (ProcessMatchesName(entry, exe_name)) return true;
  }
  return false;
}

}  // namespace platform
