// Driving the recording helper program of the process tests: the pipes it
// inherits, the environment that tells it what to do, and its record.
#pragma once

#include <chrono>
#include <filesystem>
#include <locale>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// What the helper wrote: its working folder, WINEPREFIX ("" when unset) and
// argv (argv[0] included).
struct HelperRecord {
  std::string working_folder;
  std::string wine_prefix;
  std::vector<std::string> argv;
};
// std::nullopt until the helper has written the file.
std::optional<HelperRecord> ReadHelperRecord(const std::filesystem::path& path);

// Where the helper's standard streams pointed ("" when closed) and the
// descriptors it held, in ascending order.
struct HelperStreams {
  std::string standard[3];
  std::vector<int> open_fds;
};
// std::nullopt until the helper has written the file.
std::optional<HelperStreams> ReadHelperStreams(const std::filesystem::path& path);

// Holds a started helper until released: the helper reads the inherited read
// end until it ends, and only this process holds the write end.
class HoldPipe {
 public:
  HoldPipe();
  ~HoldPipe();
  HoldPipe(const HoldPipe&) = delete;
  HoldPipe& operator=(const HoldPipe&) = delete;

  int child_fd() const { return read_fd_; }
  void Release();

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

// Tells when a started helper is ready: it writes one byte to the inherited
// write end.
class ReadyPipe {
 public:
  ReadyPipe();
  ~ReadyPipe();
  ReadyPipe(const ReadyPipe&) = delete;
  ReadyPipe& operator=(const ReadyPipe&) = delete;

  int child_fd() const { return write_fd_; }
  // Closes our copy of the child's end once the child holds it.
  void CloseChildEnd();
  // Waits at most `timeout` (scaled, tests/support/wait.h) for one byte;
  // true when it came.
  bool Wait(std::chrono::milliseconds timeout);
  // After the byte: waits at most `timeout` (scaled) for the pipe's end,
  // which comes when the child has ended; true when it came.
  bool WaitForEnd(std::chrono::milliseconds timeout);

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

// Writes `text` into the named pipe `fifo` once a program has it open for
// reading (written before, it would be dropped with the pipe's last writer
// and the reader would wait on), within the start bound; true when written.
bool WriteToPipeReader(const std::filesystem::path& fifo, std::string_view text);

// Sets an environment variable for the lifetime of the object.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(const char* name, const std::string& value);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// The user's session language for the lifetime of the object: LANG (and
// LC_ALL, which would override it), and the process's C++ locale as a
// library that adopts the environment's would set it (the C locale when the
// language is not installed here).
class ScopedLanguage {
 public:
  explicit ScopedLanguage(const char* lang);
  ~ScopedLanguage();
  ScopedLanguage(const ScopedLanguage&) = delete;
  ScopedLanguage& operator=(const ScopedLanguage&) = delete;

 private:
  ScopedEnvironmentVariable lang_;
  ScopedEnvironmentVariable all_;
  std::locale saved_;
};

// A process id no process has now: that of a child that has ended and been
// reaped.
int EndedProcessId();

}  // namespace test_support
