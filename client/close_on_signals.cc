/*
 * Uses the self-pipe pattern: the signal handler writes the signal number as one byte into a pipe,
 * and a watcher thread reading the other end calls close_ for each byte, so close_ runs on that
 * thread and never inside a handler. A zero byte written by the destructor ends the thread.
 */
#include "client/close_on_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/base/log.h"

namespace client {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Written by the handlers (which may run on any thread); 0 ends the watcher.
std::atomic<int> g_write_fd{-1};
struct sigaction g_previous[sizeof(kSignals) / sizeof(kSignals[0])];

void OnSignal(int signal) {
  // errno is saved and restored because the handler can interrupt code between a call and its
  // errno check.
  const int saved = errno;
  const int fd = g_write_fd.load();
  const char byte = static_cast<char>(signal);
  // write may be called from a handler; with no pipe (fd -1) the signal is dropped.
  if (fd >= 0) [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  errno = saved;
}

}  // namespace

CloseOnSignals::CloseOnSignals(std::function<void()> close) : close_(std::move(close)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    LOG(ERROR) << "no pipe for the termination signals: " << std::strerror(errno);
    return;
  }
  read_fd_ = fds[0];
  g_write_fd.store(fds[1]);
  watcher_ = std::thread([this] { Watch(); });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i)
    ::sigaction(kSignals[i], &action, &g_previous[i]);
}

CloseOnSignals::~CloseOnSignals() {
  if (read_fd_ < 0) return;
  for (size_t i = 0; i < std::size(kSignals); ++i)
    ::sigaction(kSignals[i], &g_previous[i], nullptr);
  // Cleared before the stop byte so that a late signal no longer writes to a pipe about to close.
  const int write_fd = g_write_fd.exchange(-1);
  const char stop = 0;
  [[maybe_unused]] const ssize_t n = ::write(write_fd, &stop, 1);
  if (watcher_.joinable()) watcher_.join();
  ::close(write_fd);
  ::close(read_fd_);
}

void CloseOnSignals::Watch() {
  for (;;) {
    char byte = 0;
    const ssize_t n = ::read(read_fd_, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == 0) return;
    LOG(INFO) << "signal " << static_cast<int>(byte) << " (" << strsignal(byte)
              << "): the client closes";
    close_();
  }
}

}  // namespace client
