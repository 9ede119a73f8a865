/*
 * Lists live processes by walking /proc, parsing each numeric folder's stat file and skipping what
 * cannot be read or has ended. ReadEntry turns one pid into a ProcessEntry for ListProcesses, and
 * IsProcessNameRunning tests that list with ProcessMatchesName. ProcessStartTime and
 * ProcessGroupCpuTime read stat files the same way but return one number, 0 when nothing counts.
 */
#include "platform/process/process_list.h"

#include <filesystem>
#include <string>
#include <optional>
#include <system_error>

#include "platform/base/path_util.h"
#include "platform/process/proc_reader.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The kernel keeps at most this many bytes of a program's name in comm.
constexpr size_t kCommLength = 15;

std::optional<ProcessEntry> ReadEntry(int pid) {
  // The process may end while it is read; whatever is gone is skipped.
  const std::string folder = "/proc/" + std::to_string(pid);
  std::string text;
  // A folder that vanished after the directory listing fails here, and the pid is left out.
  if (!ReadSmallFile((folder + "/stat").c_str(), &text)) return std::nullopt;
  std::optional<ProcStat> stat = ParseProcStat(text);
  if (!stat || IsEndedState(stat->state)) return std::nullopt;

  ProcessEntry entry;
  entry.pid = pid;
  ReadProcessNames(folder, &entry);
  entry.comm = std::move(stat->comm);
  entry.start_time = stat->start_time;
  return entry;
}

}  // namespace

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> entries;
  std::error_code ec;
  // An iterator error sets ec and ends the loop, returning what was gathered so far instead of
  // throwing.
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::optional<int> pid = ParsePid(it->path().filename().string());
    if (!pid) continue;
    if (auto entry = ReadEntry(*pid)) entries.push_back(std::move(*entry));
  }
  return entries;
}

bool ProcessMatchesName(const ProcessEntry& entry, std::string_view exe_name) {
  // An empty name would equal every entry whose names were unreadable, so it matches nothing.
  if (exe_name.empty()) return false;
  if (base::EqualsIgnoringAsciiCase(entry.name, exe_name)) return true;
  if (base::EqualsIgnoringAsciiCase(entry.exe_name, exe_name)) return true;
  // comm holds at most 15 bytes, so a 20-byte name could only ever meet a cut comm; comm is
  // compared only when the name fits whole.
  return exe_name.size() <= kCommLength && base::EqualsIgnoringAsciiCase(entry.comm, exe_name);
}

bool IsProcessNameRunning(std::string_view exe_name) {
  for (const ProcessEntry& entry : ListProcesses()) {
    if (ProcessMatchesName(entry, exe_name)) return true;
  }
  return false;
}

uint64_t ProcessStartTime(int pid) {
  if (pid <= 0) return 0;
  std::string text;
  if (!ReadSmallFile(("/proc/" + std::to_string(pid) + "/stat").c_str(), &text)) return 0;
  std::optional<ProcStat> stat = ParseProcStat(text);
  if (!stat || IsEndedState(stat->state)) return 0;
  return stat->start_time;
}

uint64_t ProcessGroupCpuTime(int group) {
  if (group <= 0) return 0;
  uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!ParsePid(name)) continue;
    std::string text;
    if (!ReadSmallFile(("/proc/" + name + "/stat").c_str(), &text)) continue;
    const std::optional<ProcStat> stat = ParseProcStat(text);
    // Members whose stat cannot be read, or that have ended, add nothing to the total.
    if (stat && stat->group == group && !IsEndedState(stat->state)) total += stat->cpu_time;
  }
  return total;
}

}  // namespace platform
