/*
 * Opens files through ::open with O_CLOEXEC and hands the descriptor to a libstdc++ stdio_filebuf,
 * which becomes the stream's buffer. A failed open sets failbit and leaves no buffer, so is_open()
 * is false.
 */
#include "platform/base/file_stream.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

namespace base {

int OpenForStream(const std::filesystem::path& path, int flags) {
  int fd;
  // Retries an open that a signal interrupted; any other failure returns -1 with errno as open
  // left it.
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

InputFileStream::InputFileStream(const std::filesystem::path& path) : std::istream(nullptr) {
  const int fd = OpenForStream(path, O_RDONLY);
  if (fd < 0) {
    setstate(std::ios::failbit);
    return;
  }
  // The buffer owns the descriptor from here on.
  buffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::in | std::ios::binary,
                                                             BUFSIZ);
  rdbuf(buffer_.get());
}

OutputFileStream::OutputFileStream(const std::filesystem::path& path, Mode mode)
    : std::ostream(nullptr) {
  // kAppend adds O_APPEND so every write lands at the end; otherwise an existing file is emptied.
  const int flags = O_WRONLY | O_CREAT | (mode == Mode::kAppend ? O_APPEND : O_TRUNC);
  const int fd = OpenForStream(path, flags);
  if (fd < 0) {
    setstate(std::ios::failbit);
    return;
  }
  const std::ios::openmode open_mode =
      std::ios::out | std::ios::binary | (mode == Mode::kAppend ? std::ios::app : std::ios::trunc);
  buffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, open_mode, BUFSIZ);
  rdbuf(buffer_.get());
}

bool OutputFileStream::Close() {
  if (!buffer_) return false;
  flush();
  const bool closed = buffer_->close() != nullptr;
  if (!closed) setstate(std::ios::badbit);
  // A flush that failed sets badbit, so fail() reports it even when the close itself succeeded.
  return closed && !fail();
}

}  // namespace base
