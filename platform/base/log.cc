#include "platform/base/log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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
  return "INFO";
}

const char* BaseName(const char* file) {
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
  const auto millis =
      duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
  char ms[8];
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

void WriteLogLine(LogSeverity severity, const char* file, int line,
                  const std::string& message) {
  const std::string text = FormatLogLine(severity, file, line, message);
  const std::filesystem::path path = LogFilePath();
  if (path.empty()) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // The lock keeps lines of several processes from interleaving.
  ::flock(fd, LOCK_EX);
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n <= 0) break;
    data += n;
    left -= static_cast<size_t>(n);
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

}  // namespace base
