/*
 * Turns a process's /proc entries into values: the stat line into a ProcStat, the cmdline file and
 * exe link into a ProcessEntry's names, and a folder name into a pid. Every reader goes through
 * ReadSmallFile, which loops on raw reads until end of file. Failure comes back as false,
 * std::nullopt or an empty name, so callers simply skip the process.
 */
#include "platform/process/proc_reader.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

// PF_KTHREAD of the kernel's process flags.
constexpr uint64_t kKernelThreadFlag = 0x00200000;

std::optional<ProcStat> ParseProcStat(std::string_view text) {
  // The first '(' and the last ')' bound comm, so in "12 (a) b) S 1" comm is "a) b".
  const size_t open = text.find('(');
  const size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::nullopt;
  ProcStat stat;
  stat.comm = std::string(text.substr(open + 1, close - open - 1));
  // Fields 3 to 22 follow ") ", one blank between each.
  size_t pos = close + 1;
  // comm is field 2; each pass consumes one field, so the first pass reads field 3 and the last
  // reads field 22.
  int field = 2;
  while (field < 22) {
    // Exactly one blank must separate fields; a double blank yields an empty value and fails the
    // check below.
    if (pos >= text.size() || text[pos] != ' ') return std::nullopt;
    ++pos;
    ++field;
    // For the last field on the line find gives npos, which min clamps to the end of the text.
    const size_t end = std::min(text.find(' ', pos), text.size());
    const std::string_view value = text.substr(pos, end - pos);
    if (value.empty()) return std::nullopt;
    auto number = [&](uint64_t* out) {
      uint64_t n = 0;
      for (const char c : value) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
      }
      *out = n;
      return true;
    };
    uint64_t n = 0;
    if (field == 3) {
      stat.state = value[0];
    } else if (field == 5 || field == 9 || field == 14 || field == 15 || field == 22) {
      if (!number(&n)) return std::nullopt;
      if (field == 5) stat.group = static_cast<int>(n);
      if (field == 9) stat.kernel_thread = (n & kKernelThreadFlag) != 0;
      // User and system ticks add up: 120 and 30 give cpu_time 150.
      if (field == 14 || field == 15) stat.cpu_time += n;
      if (field == 22) stat.start_time = n;
    }
    pos = end;
  }
  return stat;
}

bool IsEndedState(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

std::string BaseNameOfAnyPath(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

bool ReadSmallFile(const char* path, std::string* out) {
  out->clear();
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  bool ok = true;
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out->append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Only a zero result, end of file, counts as success; any error other than EINTR fails the
    // whole read.
    ok = n == 0;
    break;
  }
  ::close(fd);
  return ok;
}

void ReadProcessNames(const std::string& folder, ProcessEntry* entry) {
  entry->name.clear();
  entry->exe_name.clear();
  std::string cmdline;
  if (ReadSmallFile((folder + "/cmdline").c_str(), &cmdline)) {
    // cmdline separates arguments with NUL bytes, so c_str ends at the first one and only argv[0]
    // is split.
    entry->name = BaseNameOfAnyPath(std::string_view(cmdline.c_str()));
  }
  char target[PATH_MAX];
  const ssize_t length = ::readlink((folder + "/exe").c_str(), target, sizeof target);
  // readlink adds no terminator; a result that fills the whole buffer may be cut, so it is dropped
  // like a failure.
  if (length > 0 && static_cast<size_t>(length) < sizeof target) {
    const std::string_view link(target, static_cast<size_t>(length));
    const size_t slash = link.rfind('/');
    std::string exe_text(slash == std::string_view::npos ? link : link.substr(slash + 1));
    // A replaced or removed executable keeps its old name with this mark.
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe_text.size() > kDeleted.size() && exe_text.ends_with(kDeleted))
      exe_text.resize(exe_text.size() - kDeleted.size());
    entry->exe_name = std::move(exe_text);
  }
}

std::optional<int> ParsePid(std::string_view name) {
  // Nine digits at most, so the value always fits in int; names such as "self" fail the digit
  // test.
  if (name.empty() || name.size() > 9) return std::nullopt;
  int pid = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

}  // namespace platform
