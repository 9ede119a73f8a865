#include "client/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>

#include "client/wow_main_window.h"
#include "platform/base/log.h"
#include "platform/base/unix_socket.h"
#include "platform/win/ui_loop.h"
#include "platform/win/win_api.h"

namespace client {
namespace {

constexpr char kInstanceGuid[] = "{6DEC21F4-1661-4EA2-8B56-1BB1558040AE}";
constexpr char kBroughtUpByte = 'U';
constexpr char kNoWindowByte = 'N';
// Second starts told "no window" and still waiting for the name.
constexpr size_t kMostWaiting = 16;

using Clock = std::chrono::steady_clock;


int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `fd` to become readable (or hung up) until `deadline`; also wakes
// when `stop_fd` (>= 0) becomes readable. True when `fd` is ready.
bool WaitReadable(int fd, int stop_fd, Clock::time_point deadline) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int count = stop_fd >= 0 ? 2 : 1;
    const int rc = ::poll(fds, count, RemainingMs(deadline));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    if (count == 2 && fds[1].revents) return false;
    return fds[0].revents != 0;
  }
}

// Reads exactly `size` bytes before `deadline`; false on end, error or time-out.
bool ReadFull(int fd, int stop_fd, char* buffer, size_t size, Clock::time_point deadline) {
  size_t done = 0;
  while (done < size) {
    if (!WaitReadable(fd, stop_fd, deadline)) return false;
    const ssize_t got = ::recv(fd, buffer + done, size - done, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

bool SendAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t sent = ::send(fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

// Connects to the holder of `name` without blocking; -1 when nobody listens.
int ConnectTo(const std::string& name) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_un address;
  const socklen_t length = base::AbstractSocketAddress(name, &address);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// The UI thread's answer to one request, shared with the posted task, which
// may outlive the listener.
struct SingleInstance::PendingAnswer {
  std::mutex mutex;
  std::condition_variable done;
  bool answered = false;
  bool cancelled = false;
  bool brought_up = false;
};

std::string SingleInstanceName() {
  return std::string("tamwick-") + kInstanceGuid + "-" + std::to_string(::getuid());
}

win::BOOL FindInstanceWindowProc(win::HWND window, win::LPARAM out) {
  const auto marked =
      static_cast<win::HWND>(win::GetPropW(window, CWowMainWindow::kInstanceMarker));
  if (marked && marked == window && win::IsWindow(marked)) {
    *reinterpret_cast<win::HWND*>(out) = window;
    return win::FALSE;
  }
  return win::TRUE;
}

bool BringUpInstanceWindow() {
  win::HWND window = nullptr;
  win::EnumWindows(FindInstanceWindowProc, reinterpret_cast<win::LPARAM>(&window));
  if (!window || !win::IsWindow(window)) return false;
  win::COPYDATASTRUCT data;
  data.dwData = CWowMainWindow::kBringUpCode;
  data.cbData = 0;
  data.lpData = nullptr;
  return win::SendMessageW(window, win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&data)) != 0;
}

SingleInstance::SingleInstance(std::string name) : name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
  Release();
  if (kept_fd_ >= 0) ::close(kept_fd_);
}

bool SingleInstance::Bind() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (listen_fd_ >= 0) return true;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    LOG(ERROR) << "no socket for the instance name: " << std::strerror(errno);
    return false;
  }
  sockaddr_un address;
  const socklen_t length = base::AbstractSocketAddress(name_, &address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    if (errno != EADDRINUSE) LOG(ERROR) << "cannot bind the instance name: " << std::strerror(errno);
    ::close(fd);
    return false;
  }
  int stop[2];
  if (::listen(fd, 16) != 0 || ::pipe2(stop, O_CLOEXEC) != 0) {
    LOG(ERROR) << "cannot listen on the instance name: " << std::strerror(errno);
    ::close(fd);
    return false;
  }
  listen_fd_ = fd;
  stop_read_fd_ = stop[0];
  stop_write_fd_ = stop[1];
  stopping_ = false;
  if (kept_fd_ >= 0) {
    ::close(kept_fd_);
    kept_fd_ = -1;
  }
  listener_ = std::thread([this] { Listen(); });
  return true;
}

bool SingleInstance::IsFirst() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return listen_fd_ >= 0;
}

void SingleInstance::Release() {
  std::shared_ptr<PendingAnswer> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (listen_fd_ < 0) return;
    stopping_ = true;
    pending = pending_;
  }
  if (pending) {
    std::lock_guard<std::mutex> lock(pending->mutex);
    pending->cancelled = true;
    pending->done.notify_all();
  }
  const char wake = 1;
  if (::write(stop_write_fd_, &wake, 1) < 0) LOG(WARNING) << "cannot wake the instance listener";
  if (listener_.joinable()) listener_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  // The name goes with the listening socket; only then do the waiting
  // starts hear of it.
  ::close(listen_fd_);
  listen_fd_ = -1;
  CloseWaiting();
  ::close(stop_read_fd_);
  ::close(stop_write_fd_);
  stop_read_fd_ = stop_write_fd_ = -1;
}

void SingleInstance::CloseWaiting() {
  for (int fd : waiting_) ::close(fd);
  waiting_.clear();
}

void SingleInstance::SetBringUpHandlerForTesting(BringUpHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

void SingleInstance::Listen() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_read_fd_, POLLIN, 0}};
    const int rc = ::poll(fds, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || fds[1].revents) return;
    if (!fds[0].revents) continue;
    const int connection = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    Serve(connection);
  }
}

void SingleInstance::Serve(int connection) {
  if (!base::PeerRunsAs(connection, ::getuid())) {
    LOG(WARNING) << "refused an instance request of another user";
    ::close(connection);
    return;
  }
  std::uint32_t request[2] = {0, 0};
  if (!ReadFull(connection, stop_read_fd_, reinterpret_cast<char*>(request), sizeof(request),
                Clock::now() + kReadLimit) ||
      request[0] != kRequestCode || request[1] != 0) {
    LOG(WARNING) << "dropped a malformed or incomplete instance request";
    ::close(connection);
    return;
  }
  const Answer answer = AskUiThread();
  if (answer == Answer::kNoAnswer) {
    LOG(WARNING) << "the UI thread did not answer an instance request in time";
    ::close(connection);
    return;
  }
  const char byte = answer == Answer::kBroughtUp ? kBroughtUpByte : kNoWindowByte;
  if (!SendAll(connection, &byte, 1) || answer == Answer::kBroughtUp) {
    ::close(connection);
    return;
  }
  LOG(INFO) << "a second start found no main window to bring up";
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) {
    ::close(connection);
    return;
  }
  if (waiting_.size() >= kMostWaiting) {
    ::close(waiting_.front());
    waiting_.erase(waiting_.begin());
  }
  waiting_.push_back(connection);
}

SingleInstance::Answer SingleInstance::AskUiThread() {
  auto pending = std::make_shared<PendingAnswer>();
  BringUpHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return Answer::kNoAnswer;
    handler = handler_ ? handler_ : BringUpHandler(BringUpInstanceWindow);
    pending_ = pending;
  }
  const bool posted = win::PostTask([pending, handler] {
    {
      std::lock_guard<std::mutex> lock(pending->mutex);
      if (pending->cancelled) return;
    }
    const bool up = handler();
    std::lock_guard<std::mutex> lock(pending->mutex);
    pending->brought_up = up;
    pending->answered = true;
    pending->done.notify_all();
  });
  Answer answer = Answer::kNoWindow;  // without a UI thread there is no window
  if (posted) {
    std::unique_lock<std::mutex> lock(pending->mutex);
    pending->done.wait_for(lock, kUiAnswerLimit,
                           [&] { return pending->answered || pending->cancelled; });
    if (!pending->answered) {
      pending->cancelled = true;
      answer = Answer::kNoAnswer;
    } else {
      answer = pending->brought_up ? Answer::kBroughtUp : Answer::kNoWindow;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.reset();
  return answer;
}

SingleInstance::Answer SingleInstance::SignalRunningInstance(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const int fd = ConnectTo(name_);
  if (fd < 0) return Answer::kNoAnswer;
  const std::uint32_t request[2] = {kRequestCode, 0};
  char byte = 0;
  if (!SendAll(fd, reinterpret_cast<const char*>(request), sizeof(request)) ||
      !ReadFull(fd, -1, &byte, 1, deadline)) {
    ::close(fd);
    return Answer::kNoAnswer;
  }
  if (byte == kBroughtUpByte) {
    ::close(fd);
    return Answer::kBroughtUp;
  }
  if (byte != kNoWindowByte) {
    ::close(fd);
    return Answer::kNoAnswer;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (kept_fd_ >= 0) ::close(kept_fd_);
  kept_fd_ = fd;
  return Answer::kNoWindow;
}

bool SingleInstance::TakeOver(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (Bind()) return true;
    if (Clock::now() >= deadline) return false;
    int fd;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fd = kept_fd_;
      kept_fd_ = -1;
    }
    if (fd < 0) fd = ConnectTo(name_);
    if (fd < 0) {
      // Bound but not listening yet, or just let go: look again shortly.
      ::poll(nullptr, 0, std::min(10, RemainingMs(deadline)));
      continue;
    }
    // The holder closes the connection when it lets go of the name (or when
    // its process ends); a new connection without a request is closed
    // after the listener's read limit, and the loop asks again.
    while (WaitReadable(fd, -1, deadline)) {
      char drain[16];
      const ssize_t got = ::recv(fd, drain, sizeof(drain), MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) break;
    }
    ::close(fd);
  }
}

}  // namespace client
