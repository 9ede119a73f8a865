// Diagnostics log: one line per message in "debug.log" beside the program
// (date, time, severity, source file and line), appended and shared between
// processes. Safe for concurrent use by multiple threads and processes.
#pragma once

#include <filesystem>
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

}  // namespace base

#define TW_LOG_INFO ::base::LogSeverity::kInfo
#define TW_LOG_WARNING ::base::LogSeverity::kWarning
#define TW_LOG_ERROR ::base::LogSeverity::kError
// LOG(INFO) << "text"; LOG(WARNING) ...; LOG(ERROR) ...
#define LOG(severity) \
  ::base::LogMessage(TW_LOG_##severity, __FILE__, __LINE__).stream()
