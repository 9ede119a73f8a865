/*
 * Supports tests that run child processes. It parses the files a helper writes as NUL-separated
 * fields, and builds pipes that leave exactly one end inheritable. HoldPipe lets a child inherit
 * the read end, and Release closing the parent's write end gives that child end of file. ReadyPipe
 * lets a child inherit the write end, and the parent then waits for a byte or, after
 * CloseChildEnd, for end of file. The scoped classes set the environment and the global locale,
 * and restore both when destroyed.
 */
#include "tests/support/child_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "platform/process/spawn.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace test_support {
namespace {

// A pipe with close-on-exec on every end but `inherited_end` (0 read, 1 write).
void MakePipe(int& read_fd, int& write_fd, int inherited_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  ::fcntl(fds[inherited_end], F_SETFD, 0);
  platform::SetInheritedByChildrenForTesting(fds[inherited_end], true);
  read_fd = fds[0];
  write_fd = fds[1];
}

void CloseFd(int& fd) {
  if (fd >= 0) {
    platform::SetInheritedByChildrenForTesting(fd, false);
    ::close(fd);
  }
  // Resetting to -1 makes a second call a no-op, as when the destructor runs after Release.
  fd = -1;
}

}  // namespace

std::optional<HelperRecord> ReadHelperRecord(const std::filesystem::path& path) {
  if (!std::filesystem::exists(path)) return std::nullopt;
  const std::string text = ReadFile(path);
  std::vector<std::string> fields;
  size_t start = 0;
  // The loop reaches i == size so that the last field is kept without a trailing NUL. For example,
  // "a\0b\0" yields "a", "b" and an empty string, so argv gets one empty entry.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      fields.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // An empty file yields one empty field, so it returns nullopt.
  if (fields.size() < 2) return std::nullopt;
  HelperRecord record;
  record.working_folder = fields[0];
  record.wine_prefix = fields[1];
  record.argv.assign(fields.begin() + 2, fields.end());
  return record;
}

std::optional<HelperStreams> ReadHelperStreams(const std::filesystem::path& path) {
  if (!std::filesystem::exists(path)) return std::nullopt;
  const std::string text = ReadFile(path);
  HelperStreams streams;
  size_t start = 0;
  // Each standard stream needs its own NUL terminator, and a missing one rejects the whole file.
  for (std::string& target : streams.standard) {
    const size_t end = text.find('\0', start);
    if (end == std::string::npos) return std::nullopt;
    target = text.substr(start, end - start);
    start = end + 1;
  }
  std::istringstream fds(text.substr(start));
  // The remainder is read as whitespace-separated integers, and reading stops at the first token
  // that is not a number.
  for (int fd; fds >> fd;) streams.open_fds.push_back(fd);
  return streams;
}

HoldPipe::HoldPipe() { MakePipe(read_fd_, write_fd_, 0); }
HoldPipe::~HoldPipe() {
  CloseFd(read_fd_);
  CloseFd(write_fd_);
}
void HoldPipe::Release() { CloseFd(write_fd_); }

ReadyPipe::ReadyPipe() { MakePipe(read_fd_, write_fd_, 1); }
ReadyPipe::~ReadyPipe() {
  CloseFd(read_fd_);
  CloseFd(write_fd_);
}
void ReadyPipe::CloseChildEnd() { CloseFd(write_fd_); }
bool ReadyPipe::Wait(std::chrono::milliseconds timeout) {
  pollfd entry{read_fd_, POLLIN, 0};
  // Poll also reports readable on hang-up, so the read distinguishes a byte from end of file.
  if (::poll(&entry, 1, ScaledMs(timeout)) != 1) return false;
  char byte = 0;
  return ::read(read_fd_, &byte, 1) == 1;
}

bool ReadyPipe::WaitForEnd(std::chrono::milliseconds timeout) {
  pollfd entry{read_fd_, POLLIN, 0};
  if (::poll(&entry, 1, ScaledMs(timeout)) != 1) return false;
  char byte = 0;
  // A read of 0 means every writer has closed. This needs CloseChildEnd first, because the
  // parent's own write end would otherwise keep the pipe open.
  return ::read(read_fd_, &byte, 1) == 0;
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const char* name, const std::string& value)
    : name_(name) {
  // The earlier value is saved so the destructor can restore it, or unset the variable if it had
  // none.
  if (const char* old = std::getenv(name)) previous_ = old;
  ::setenv(name, value.c_str(), 1);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
  if (previous_)
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedLanguage::ScopedLanguage(const char* lang)
    : lang_("LANG", lang), all_("LC_ALL", lang), saved_(std::locale()) {
  try {
    // An empty name takes the locale from the LANG and LC_ALL values just set. An unsupported name
    // throws, and the locale falls back to classic.
    std::locale::global(std::locale(""));
  } catch (const std::runtime_error&) {
    std::locale::global(std::locale::classic());
  }
}

ScopedLanguage::~ScopedLanguage() { std::locale::global(saved_); }

int EndedProcessId() {
  const pid_t child = ::fork();
  // _exit skips the parent's atexit handlers and stdio flushing in the child.
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child is already reaped, so the returned id belongs to no running child of this process.
  return child;
}

bool WriteToPipeReader(const std::filesystem::path& fifo, std::string_view text) {
  int fd = -1;
  WaitUntil([&] {
    // A non-blocking write-open of a FIFO fails until a reader has it open, so the open is retried
    // until kStartBound.
    fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0;
  }, kStartBound);
  if (fd < 0) return false;
  // A partial write counts as a failure.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

}  // namespace test_support
