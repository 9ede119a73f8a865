// Diagnostics log: one line per message in "debug.log" beside the program
// (date, time, severity, source file and line), appended and shared between
// processes. Safe for concurrent use by multiple threads and processes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>

namespace base {

enum class LogSeverity { kInfo, kWarning, kError };

// The file the log writes to: the program folder + "debug.log" unless a test
// set another one; empty (nothing is written) without a program folder.
std::filesystem::path LogFilePath();
// Tests point the log at their own file; an empty path restores the default.
void SetLogFileForTesting(const std::filesystem::path& path);

// Formats one line: "2026-12-14 14:20:01.123 ERROR file.cc:12 message".
std::string FormatLogLine(LogSeverity severity, const char* file, int line,
                          const std::string& message);

// The size past which the log file is moved aside to "debug.log.1"
// (replacing the one there) and a new one begun: the two files never hold
// much more than twice this.
inline constexpr std::uintmax_t kLogFileLimit = 4u << 20;

// Appends one formatted line under an exclusive flock on the file.
void WriteLogLine(LogSeverity severity, const char* file, int line,
                  const std::string& message);

// Collects one message and writes it when destroyed.
class LogMessage {
 public:
  LogMessage(LogSeverity severity, const char* file, int line)
      : severity_(severity), file_(file), line_(line) {}
  ~LogMessage() { WriteLogLine(severity_, file_, line_, stream_.str()); }
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  std::ostream& stream() { return stream_; }

 private:
  LogSeverity severity_;
  const char* file_;
  int line_;
  std::ostringstream stream_;
};

// Lets one kind of line through at most once per interval, so that an event
// others can repeat at will (a stranger's connections) cannot fill the log or
// keep the program busy writing it. Safe for concurrent use.
class LogThrottle {
 public:
  explicit LogThrottle(std::chrono::milliseconds interval) : interval_(interval) {}
  // True when a line may be written now; `held_back` gets the number of
  // lines held back since the last one let through.
  bool Allow(std::uint64_t* held_back);
  // " (N more held back)" to append to the line, or "" for none.
  static std::string HeldBackNote(std::uint64_t held_back);

 private:
  const std::chrono::milliseconds interval_;
  std::mutex mutex_;
  bool started_ = false;
  std::chrono::steady_clock::time_point next_{};
  std::uint64_t held_back_ = 0;
};

}  // namespace base

#define TW_LOG_INFO ::base::LogSeverity::kInfo
#define TW_LOG_WARNING ::base::LogSeverity::kWarning
#define TW_LOG_ERROR ::base::LogSeverity::kError
// LOG(INFO) << "text"; LOG(WARNING) ...; LOG(ERROR) ...
#define LOG(severity) \
  ::base::LogMessage(TW_LOG_##severity, __FILE__, __LINE__).stream()
