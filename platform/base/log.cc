/*
 * Formats log lines and appends them to a file shared between processes, moving it aside to a ".1"
 * sibling once a line would take it past kLogFileLimit. LogFilePath picks the file (a test
 * override read under a mutex, else the program folder). WriteLogLine opens the file, flocks it,
 * checks that the open file is still the one the name points to, and then either moves it aside
 * and retries or writes. LogThrottle keeps its own mutex-guarded state that decides when a line
 * may pass.
 */
#include "platform/base/log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/base/paths.h"

namespace base {
namespace {

std::mutex g_log_path_mutex;
std::filesystem::path g_log_override;

const char* SeverityName(LogSeverity severity) {
  switch (severity) {
    case LogSeverity::kInfo:
      return "INFO";
    case LogSeverity::kWarning:
      return "WARNING";
    case LogSeverity::kError:
      return "ERROR";
  }
  // Reached only for a value outside the three enumerators.
  return "INFO";
}

const char* BaseName(const char* file) {
  // Only the part of __FILE__ after its last '/' is kept.
  const char* slash = std::strrchr(file, '/');
  return slash ? slash + 1 : file;
}

}  // namespace

std::filesystem::path LogFilePath() {
  {
    std::lock_guard<std::mutex> lock(g_log_path_mutex);
    if (!g_log_override.empty()) return g_log_override;
  }
  // Without a program folder there is no log file: a bare "debug.log" would
  // land in whatever the working folder is.
  const std::filesystem::path folder = ProgramFolder();
  if (folder.empty()) return {};
  return folder / "debug.log";
}

void SetLogFileForTesting(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> lock(g_log_path_mutex);
  g_log_override = path;
}

std::string FormatLogLine(LogSeverity severity, const char* file, int line,
                          const std::string& message) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  // Milliseconds within the current second: an epoch time of 1700000000123 ms gives 123.
  const auto millis =
      duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
  char ms[8];
  // %03d pads to three digits, so 7 ms prints as ".007".
  std::snprintf(ms, sizeof(ms), ".%03d", static_cast<int>(millis));
  std::string text;
  text.reserve(64 + message.size());
  text.append(stamp).append(ms).append(" ").append(SeverityName(severity));
  text.append(" ").append(BaseName(file)).append(":").append(std::to_string(line));
  text.append(" ");
  // One message is one line: line breaks inside it are flattened.
  for (char c : message) text.push_back(c == '\n' || c == '\r' ? ' ' : c);
  text.push_back('\n');
  return text;
}

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool WriteAll(int fd, const std::string& text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void WriteLogLine(LogSeverity severity, const char* file, int line,
                  const std::string& message) {
  const std::string text = FormatLogLine(severity, file, line, message);
  const std::filesystem::path path = LogFilePath();
  if (path.empty()) return;
  std::filesystem::path older = path;
  // "debug.log" becomes "debug.log.1"; rename replaces any file already there.
  older += ".1";
  // A few rounds: another process may move the file aside between our open
  // and our lock; the last round writes whatever it holds.
  constexpr int kRounds = 4;
  for (int round = 1; round <= kRounds; ++round) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // The lock keeps lines of several processes from interleaving, and one
    // process at a time decides to move the file aside.
    ::flock(fd, LOCK_EX);
    struct stat held {}, named {};
    // The held descriptor and the name must be the same inode; if another process renamed the file
    // after our open, this descriptor would write into the ".1" file.
    const bool current = ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
                         SameFile(held, named);
    // The last round makes neither check, so the line is written even to a file that was moved
    // aside or is over the limit.
    if (round < kRounds) {
      if (!current) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
        continue;
      }
      // With the 4194304-byte limit, a 4194300-byte file and a 10-byte line give 4194310, so the
      // file is renamed and the next round creates a new one. An empty file is never moved, so a
      // line longer than the limit is still written.
      if (held.st_size > 0 &&
          static_cast<std::uintmax_t>(held.st_size) + text.size() > kLogFileLimit) {
        ::rename(path.c_str(), older.c_str());
        ::flock(fd, LOCK_UN);
        ::close(fd);
        continue;
      }
    }
    WriteAll(fd, text);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return;
  }
}

bool LogThrottle::Allow(std::uint64_t* held_back) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  // The first call always passes; later calls pass only once `next_` is reached, and each refused
  // call is counted.
  if (started_ && now < next_) {
    ++held_back_;
    return false;
  }
  started_ = true;
  next_ = now + interval_;
  // Reports the count of lines refused since the last allowed one, then starts again from zero.
  if (held_back) *held_back = held_back_;
  held_back_ = 0;
  return true;
}

std::string LogThrottle::HeldBackNote(std::uint64_t held_back) {
  // Zero gives an empty note, so the caller can append the result unconditionally.
  if (held_back == 0) return {};
  return " (" + std::to_string(held_back) + " more held back)";
}

}  // namespace base
