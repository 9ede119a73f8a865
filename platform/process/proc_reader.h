// Reading one process's entry under /proc: the stat line (short name, state,
// start time) and the names a program runs under. Shared by the process list
// and the process-start poller. Everything read may vanish at any moment (the
// process ends); a read that fails reports it instead of throwing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process/process_list.h"

namespace platform {

struct ProcStat {
  std::string comm;         // the name in parentheses
  char state = '?';         // field 3
  int group = 0;            // field 5: the process group
  bool kernel_thread = false;  // field 9, the flags: PF_KTHREAD (it has no names)
  uint64_t cpu_time = 0;    // fields 14 and 15: clock ticks in user and system mode
  uint64_t start_time = 0;  // field 22: clock ticks after boot
};

// Parses /proc/<pid>/stat. The name may itself hold ")" and blanks, so the
// fields after it are read from the last ")".
std::optional<ProcStat> ParseProcStat(std::string_view text);

// Zombies and dead processes do not count as running.
bool IsEndedState(char state);

// The base name of a path split at "/" and at "\".
std::string BaseNameOfAnyPath(std::string_view path);

// Reads the small file `path` (a /proc file) whole into `out` with plain
// system calls; false when it cannot be opened or read.
bool ReadSmallFile(const char* path, std::string* out);

// Fills `entry->name` (argv[0]'s base name) and `entry->exe_name` from the
// process folder `folder` ("/proc/<pid>"); a part that cannot be read stays
// empty.
void ReadProcessNames(const std::string& folder, ProcessEntry* entry);

// Parses a /proc folder name as a pid; std::nullopt for anything else.
std::optional<int> ParsePid(std::string_view name);

}  // namespace platform
