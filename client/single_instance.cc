/*
 * Keeps one running instance per user with a lock file and a Unix socket in the runtime folder.
 * TryBind takes the lock, removes any leftover socket file, listens, and starts a listener thread.
 * For each connection, Serve reads one 8-byte request, asks the UI thread through AskUiThread and
 * a shared PendingAnswer, and writes back one byte. A later start loops ClaimInstance over TryBind
 * and SignalRunningInstance; after a "no window" byte it keeps the connection and waits for it to
 * close, which Release causes by dropping the lock and then closing every waiting connection.
 * mutex_ guards the shared state, and a pipe wakes the listener out of poll.
 */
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
#include <string>

#include "client/wow_main_window.h"
#include "platform/base/log.h"
#include "platform/base/paths.h"
#include "platform/base/unix_socket.h"
#include "platform/win/ui_loop.h"
#include "platform/win/win_api.h"

namespace client {
namespace {

constexpr char kInstanceGuid[] = "{6DEC21F4-1661-4EA2-8B56-1BB1558040AE}";
// The one-byte answers on the wire; SignalRunningInstance treats any other byte as no answer.
constexpr char kBroughtUpByte = 'U';
constexpr char kNoWindowByte = 'N';
// Second starts told "no window" and still waiting for the name.
constexpr size_t kMostWaiting = 16;

using Clock = std::chrono::steady_clock;


// Milliseconds left, clamped to 0 once the deadline has passed, so poll returns at once instead of
// getting a negative, unbounded timeout; duration_cast truncates, so 1500.7 ms left gives 1500.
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
    // With no stop descriptor only the first entry is polled. The remaining time is recomputed on
    // every pass, so a retry after EINTR does not stretch the deadline.
    const int rc = ::poll(fds, count, RemainingMs(deadline));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    // A stop request wins even when `fd` is also ready, so the caller abandons the read.
    if (count == 2 && fds[1].revents) return false;
    // revents also carries POLLHUP and POLLERR, so a hang-up counts as ready and the following
    // recv reports the end.
    return fds[0].revents != 0;
  }
}

// Reads exactly `size` bytes before `deadline`; false on end, error or time-out.
bool ReadFull(int fd, int stop_fd, char* buffer, size_t size, Clock::time_point deadline) {
  size_t done = 0;
  while (done < size) {
    if (!WaitReadable(fd, stop_fd, deadline)) return false;
    // Readiness was already waited for, so the read must not block; EAGAIN from a spurious wake-up
    // loops back to wait again.
    const ssize_t got = ::recv(fd, buffer + done, size - done, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // 0 means the peer closed before `size` bytes arrived.
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

bool SendAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; MSG_DONTWAIT turns a full buffer into
    // failure instead of a block.
    const ssize_t sent = ::send(fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    // A send of nothing or any error other than EINTR, EAGAIN included, fails with no retry.
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

// Binds (or connects) `fd` to the socket file `path`. A path too long for a
// socket address is reached through a descriptor of its folder.
bool AtSocketFile(int fd, const std::filesystem::path& path, bool bind) {
  const auto at = [fd, bind](const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The name and its terminating NUL must fit in sun_path.
    if (name.size() >= sizeof(address.sun_path)) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::memcpy(address.sun_path, name.data(), name.size());
    // The address length counts the family field, the name and its NUL.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
    const auto* raw = reinterpret_cast<const sockaddr*>(&address);
    return (bind ? ::bind(fd, raw, length) : ::connect(fd, raw, length)) == 0;
  };
  if (path.native().size() < sizeof(sockaddr_un::sun_path)) return at(path.native());
  // The /proc/self/fd path refers to the folder through this descriptor, so the address stays
  // short however deep the folder lies.
  const int folder = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  const bool ok =
      at("/proc/self/fd/" + std::to_string(folder) + "/" + path.filename().string());
  // Saved so that close cannot overwrite the bind or connect error, which TryBind logs with
  // strerror.
  const int error = errno;
  ::close(folder);
  errno = error;
  return ok;
}

// Connects to the holder's socket without blocking; -1 when nobody listens
// there. Only a listener of this user is believed: the folder keeps others
// out, and the peer's user is checked all the same.
int ConnectTo(const std::filesystem::path& path) {
  // An empty path means there is no runtime folder, so there is nobody to reach.
  if (path.empty()) return -1;
  // Non-blocking, so connect does not wait on a busy listener, and the request send cannot block.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (!AtSocketFile(fd, path, false)) {
    ::close(fd);
    return -1;
  }
  // The peer's credentials must match this process's user, or the connection is dropped.
  if (!base::PeerRunsAs(fd, ::getuid())) {
    LOG(WARNING) << "the instance socket " << path.string() << " is held by another user";
    ::close(fd);
    return -1;
  }
  return fd;
}

// For name "tamwick-x" this gives <runtime folder>/tamwick-x.sock, or an empty path when there is
// no runtime folder.
std::filesystem::path SocketPath(const std::string& name) {
  const std::filesystem::path folder = base::RuntimeFolder();
  return folder.empty() ? std::filesystem::path() : folder / (name + ".sock");
}

}  // namespace

// The UI thread's answer to one request, shared with the posted task, which
// may outlive the listener.
struct SingleInstance::PendingAnswer {
  std::mutex mutex;
  std::condition_variable done;
  // Set by the UI task after the handler ran.
  bool answered = false;
  // Set by Release or by a timed-out wait; a task that runs later then skips the handler.
  bool cancelled = false;
  bool brought_up = false;
};

std::string SingleInstanceName() { return std::string("tamwick-") + kInstanceGuid; }

// The marker property must hold the window's own handle and name a live window, so a stale or
// copied marker is passed over. Returning FALSE stops the enumeration at the first match.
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
  // SendMessageW waits until the window has handled the message; its nonzero result is taken as
  // "came up".
  return win::SendMessageW(window, win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&data)) != 0;
}

SingleInstance::SingleInstance(std::string name) : name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
  // Release joins the listener first; the connection kept after "no window" is closed last, under
  // the mutex.
  Release();
  std::lock_guard<std::mutex> lock(mutex_);
  if (kept_fd_ >= 0) ::close(kept_fd_);
}

bool SingleInstance::Bind() { return TryBind() == BindResult::kBound; }

SingleInstance::BindResult SingleInstance::TryBind() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Already holding, or running unguarded, counts as bound, so repeated calls are harmless.
  if (lock_ || unguarded_) return BindResult::kBound;
  std::unique_ptr<base::InstanceLock> held;
  switch (base::InstanceLock::Acquire(name_ + ".lock", &held)) {
    case base::InstanceLock::Result::kAcquired:
      break;
    case base::InstanceLock::Result::kHeldElsewhere:
      return BindResult::kHeldElsewhere;
    case base::InstanceLock::Result::kFailed:
      return BindResult::kFailed;
  }
  // Only the lock's holder binds the socket, so a file left there belongs
  // to a holder that is gone.
  const std::filesystem::path path = SocketPath(name_);
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int stop[2];
  // A failure of socket, bind, listen or the stop pipe leaves the lock held with no listener.
  if (fd < 0 || !AtSocketFile(fd, path, true) || ::listen(fd, 16) != 0 ||
      ::pipe2(stop, O_CLOEXEC) != 0) {
    // The lock alone keeps the instance; later starts then find nobody to
    // ask and wait for it to go.
    LOG(ERROR) << "cannot listen on the instance socket " << path.string() << ": "
               << std::strerror(errno);
    if (fd >= 0) ::close(fd);
    ::unlink(path.c_str());
    lock_ = std::move(held);
    return BindResult::kBound;
  }
  lock_ = std::move(held);
  socket_path_ = path;
  listen_fd_ = fd;
  stop_read_fd_ = stop[0];
  stop_write_fd_ = stop[1];
  // Cleared so that a bind after Release serves requests again.
  stopping_ = false;
  // A connection kept from an earlier "no window" answer is no longer needed once this object
  // holds the instance.
  if (kept_fd_ >= 0) {
    ::close(kept_fd_);
    kept_fd_ = -1;
  }
  // Started last, after every descriptor is set. The thread reads listen_fd_ and stop_read_fd_
  // without the mutex; they stay unchanged until Release has joined it.
  listener_ = std::thread([this] { Listen(); });
  return BindResult::kBound;
}

bool SingleInstance::IsFirst() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lock_ != nullptr || unguarded_;
}

void SingleInstance::Release() {
  std::shared_ptr<PendingAnswer> pending;
  bool listening;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    unguarded_ = false;
    // unguarded_ is cleared even when no lock is held; with no lock there is nothing else to undo.
    if (!lock_) return;
    listening = listen_fd_ >= 0;
    stopping_ = true;
    pending = pending_;
  }
  // Cancelling ends Serve's wait for the UI thread at once, so the join below need not sit out
  // kUiAnswerLimit.
  if (pending) {
    std::lock_guard<std::mutex> lock(pending->mutex);
    pending->cancelled = true;
    pending->done.notify_all();
  }
  if (listening) {
    // The byte is never read, so the stop pipe stays readable: both the listener's poll and any
    // ReadFull inside Serve stop.
    const char wake = 1;
    if (::write(stop_write_fd_, &wake, 1) < 0) LOG(WARNING) << "cannot wake the instance listener";
    // Joined outside mutex_, since Serve takes mutex_.
    if (listener_.joinable()) listener_.join();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (listening) {
    ::unlink(socket_path_.c_str());
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::close(stop_read_fd_);
    ::close(stop_write_fd_);
    stop_read_fd_ = stop_write_fd_ = -1;
  }
  // The lock goes before the waiting starts hear of it, so that the first
  // of them to look takes it.
  lock_.reset();
  // Runs with mutex_ held, as CloseWaiting requires.
  CloseWaiting();
}

void SingleInstance::CloseWaiting() {
  // Caller holds mutex_.
  for (int fd : waiting_) ::close(fd);
  waiting_.clear();
}

void SingleInstance::SetBringUpHandlerForTesting(BringUpHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

// Serves connections one at a time on the listener thread, so one slow request delays the next by
// up to kReadLimit plus kUiAnswerLimit.
void SingleInstance::Listen() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_read_fd_, POLLIN, 0}};
    const int rc = ::poll(fds, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    // A poll error or the stop byte ends the thread.
    if (rc < 0 || fds[1].revents) return;
    if (!fds[0].revents) continue;
    const int connection = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is skipped and polling goes on.
    if (connection < 0) continue;
    Serve(connection);
  }
}

void SingleInstance::Serve(int connection) {
  if (!base::PeerRunsAs(connection, ::getuid())) {
    // One throttle shared by all calls, allowing a warning at most every 10 s and reporting how
    // many were held back.
    static base::LogThrottle refusals(std::chrono::seconds(10));
    std::uint64_t held_back = 0;
    if (refusals.Allow(&held_back)) {
      LOG(WARNING) << "refused an instance request of another user"
                   << base::LogThrottle::HeldBackNote(held_back);
    }
    ::close(connection);
    return;
  }
  // Two 32-bit words in host byte order: the code, then a length that must be 0.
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
  // After "U" or a failed send the connection closes. After "N" it stays open, so the asker can
  // wait for it to close.
  if (!SendAll(connection, &byte, 1) || answer == Answer::kBroughtUp) {
    ::close(connection);
    return;
  }
  LOG(INFO) << "a second start found no main window to bring up";
  std::lock_guard<std::mutex> lock(mutex_);
  // Once Release has begun, CloseWaiting may already have run, and a connection added now would
  // never be closed.
  if (stopping_) {
    ::close(connection);
    return;
  }
  // At the limit the oldest waiting connection is closed; that start sees the close and asks again
  // sooner.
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
    // The handler is copied under the lock, so a test replacing it cannot race the call.
    handler = handler_ ? handler_ : BringUpHandler(BringUpInstanceWindow);
    // Published so that Release can cancel this wait.
    pending_ = pending;
  }
  // The task holds its own reference, so PendingAnswer outlives this call when the task runs late.
  const bool posted = win::PostTask([pending, handler] {
    {
      std::lock_guard<std::mutex> lock(pending->mutex);
      // Checked before the handler runs. If cancellation comes after the handler, its result is
      // simply ignored.
      if (pending->cancelled) return;
    }
    const bool up = handler();
    std::lock_guard<std::mutex> lock(pending->mutex);
    pending->brought_up = up;
    pending->answered = true;
    pending->done.notify_all();
  });
  // PostTask returning false means no UI loop, so no window.
  Answer answer = Answer::kNoWindow;  // without a UI thread there is no window
  if (posted) {
    std::unique_lock<std::mutex> lock(pending->mutex);
    pending->done.wait_for(lock, kUiAnswerLimit,
                           [&] { return pending->answered || pending->cancelled; });
    if (!pending->answered) {
      // Marking it cancelled keeps a task that has not run yet from bringing the window up after
      // this request has given up.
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
  // The deadline bounds only the wait for the answer; connecting and sending do not wait.
  const auto deadline = Clock::now() + timeout;
  const int fd = ConnectTo(SocketPath(name_));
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
  // The connection is kept for WaitOnKept, replacing any kept earlier.
  std::lock_guard<std::mutex> lock(mutex_);
  if (kept_fd_ >= 0) ::close(kept_fd_);
  kept_fd_ = fd;
  return Answer::kNoWindow;
}

void SingleInstance::WaitOnKept(Clock::time_point until) {
  int fd;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fd = kept_fd_;
    kept_fd_ = -1;
  }
  // Nothing was kept, so there is nothing to wait on.
  if (fd < 0) return;
  // The holder closes the connection when it lets go of the instance (or
  // when its process ends).
  while (WaitReadable(fd, -1, until)) {
    char drain[16];
    const ssize_t got = ::recv(fd, drain, sizeof(drain), MSG_DONTWAIT);
    // 0 means the holder closed the connection: it released the instance, dropped this start from
    // a full waiting list, or its process ended.
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) break;
  }
  ::close(fd);
}

SingleInstance::Claim SingleInstance::ClaimInstance(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  bool told_no_window = false;
  for (;;) {
    // TryBind runs first on every round, so the lock is taken as soon as the holder lets go.
    switch (TryBind()) {
      case BindResult::kBound:
        return Claim::kFirst;
      case BindResult::kFailed: {
        // Without a runtime folder nothing can keep a second client out;
        // refusing to start would help nobody.
        LOG(ERROR) << "no instance lock can be had; this client runs unguarded";
        std::lock_guard<std::mutex> lock(mutex_);
        unguarded_ = true;
        return Claim::kFirst;
      }
      case BindResult::kHeldElsewhere:
        break;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      LOG(WARNING) << "the running client showed no window in time; this start ends";
      return Claim::kGaveUp;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // Each ask is bounded by the smaller of kSignalTimeout and the time left; with 3000 ms left,
    // it waits at most 3000 ms.
    switch (SignalRunningInstance(std::min(kSignalTimeout, left))) {
      case Answer::kBroughtUp:
        return Claim::kBroughtUpOther;
      case Answer::kNoWindow:
        if (!told_no_window) {
          LOG(INFO) << "the running client has no window yet; asking again until it has";
          told_no_window = true;
        }
        // Waits until the holder closes the kept connection or 250 ms pass, never past the
        // deadline, then tries the lock again.
        WaitOnKept(std::min(deadline, Clock::now() + kAskAgainInterval));
        break;
      case Answer::kNoAnswer:
        // The holder is not listening yet, or just let go: look again shortly.
        ::poll(nullptr, 0, std::min(20, RemainingMs(deadline)));
        break;
    }
  }
}

}  // namespace client
