// File streams whose descriptors are closed on exec. std::ifstream and
// std::ofstream open through stdio without that flag, so a program another
// thread starts meanwhile would keep the file open (a download written that
// way could not be started: "Text file busy").
#pragma once

#include <ext/stdio_filebuf.h>

#include <filesystem>
#include <istream>
#include <memory>
#include <ostream>

namespace base {

// Opens `path` for a stream as ::open would, always with O_CLOEXEC; -1 with
// errno set.
int OpenForStream(const std::filesystem::path& path, int flags);

// Reads a file; fails (failbit) when it cannot be opened.
class InputFileStream : public std::istream {
 public:
  explicit InputFileStream(const std::filesystem::path& path);
  bool is_open() const { return buffer_ != nullptr; }

 private:
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer_;
};

// Writes a file, created (0666 less the umask) or emptied, or appended to;
// fails (failbit) when it cannot be opened. Close() flushes and closes and
// tells whether everything reached the file.
class OutputFileStream : public std::ostream {
 public:
  enum class Mode { kTruncate, kAppend };
  explicit OutputFileStream(const std::filesystem::path& path, Mode mode = Mode::kTruncate);
  bool is_open() const { return buffer_ != nullptr; }
  bool Close();

 private:
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer_;
};

}  // namespace base
