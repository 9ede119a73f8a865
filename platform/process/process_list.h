// The list of running processes, read from /proc, and the name test the
// client uses to see whether a program (such as the game) runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ProcessEntry {
  int pid = 0;
  // Base name of argv[0], split at "/" and "\": a Windows program under Wine
  // shows its Windows path there ("C:\...\Wow.exe").
  std::string name;
  // Base name of the executable file (empty when it cannot be read, as for
  // other users' processes).
  std::string exe_name;
  // The kernel's short name, cut to 15 bytes.
  std::string comm;
  // When the process started, in clock ticks after boot: with the pid, the
  // process's identity (a pid may be used again by a later process).
  uint64_t start_time = 0;
};

// Every live process; zombies are left out. Safe to call from any thread.
std::vector<ProcessEntry> ListProcesses();

// True when `entry` runs under `exe_name` (UTF-8, ASCII case ignored): its
// argv[0] or executable base name equals it, or its short name does when the
// name is short enough for the kernel to keep whole.
bool ProcessMatchesName(const ProcessEntry& entry, std::string_view exe_name);

// True when any live process matches `exe_name`.
bool IsProcessNameRunning(std::string_view exe_name);

// The start time of one live process, as ProcessEntry::start_time; 0 when
// the process does not exist or has ended (a zombie).
uint64_t ProcessStartTime(int pid);

// The processor time (clock ticks) the live processes of process group
// `group` have used so far: it grows while any of them works.
uint64_t ProcessGroupCpuTime(int group);

}  // namespace platform
