/*
 * Runs DevTools commands over a pipe pair. Send gives each command a rising id, stores its
 * callback in pending_ and writes NUL-ended JSON. A reader thread polls the read end and a wake
 * pipe, splits the input at NUL bytes and passes answers to their callbacks by id and everything
 * else to on_event_. Call waits on Send's callback. Close and Fail set closed_ and answer every
 * waiting callback with an error, so each callback runs at most once.
 */
#include "platform/cef/devtools_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <vector>

#include "platform/base/log.h"

namespace cef_layer {

DevToolsPipe::DevToolsPipe(
    std::function<void(const std::string&, const Json::Value&, const std::string&)> on_event,
    std::function<void(const std::string&)> on_closed, size_t max_message)
    : on_event_(std::move(on_event)), on_closed_(std::move(on_closed)), max_message_(max_message) {}

DevToolsPipe::~DevToolsPipe() { Close(); }

bool DevToolsPipe::Start(int read_fd, int write_fd) {
  // A browser that ends between two commands closes the pipe's far end: the
  // next write must fail with EPIPE (the command fails and the reader then
  // reports the loss), not end this whole process with SIGPIPE. Programs we
  // start get the default back (see the process layer).
  struct sigaction current {};
  // Only the default disposition is replaced; a SIGPIPE handler set elsewhere in the process
  // stays.
  if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
    ::signal(SIGPIPE, SIG_IGN);
  read_fd_ = read_fd;
  write_fd_ = write_fd;
  // Lets Close interrupt the reader's poll, which waits with no time limit.
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    LOG(ERROR) << "no wake-up pipe for the engine's reader: " << std::strerror(errno);
    return false;
  }
  try {
    reader_ = std::thread([this] { ReadLoop(); });
  } catch (const std::system_error& e) {
    LOG(ERROR) << "no reader thread for the engine: " << e.what();
    return false;
  }
  return true;
}

void DevToolsPipe::Close() {
  // Set before the wake byte: Send refuses new commands, and ReadLoop, seeing it already set, does
  // not call on_closed_.
  closed_ = true;
  if (wake_[1] >= 0) {
    char byte = 0;
    (void)!write(wake_[1], &byte, 1);
  }
  // When Close runs on the reader thread itself, as from an on_closed_ handler, it cannot join
  // itself, so the thread is detached.
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
  else if (reader_.joinable()) reader_.detach();
  {
    // Taken so that descriptors are not reset while a Send is in the middle of a write.
    std::lock_guard<std::mutex> lock(write_mutex_);
    for (int* fd : {&read_fd_, &write_fd_, &wake_[0], &wake_[1]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }
  Fail("the engine's pipe was closed");
}

void DevToolsPipe::Fail(const std::string& reason) {
  closed_ = true;
  // Callbacks are taken out under the lock and run outside it, so they may call Send (which then
  // returns false) without deadlocking. A second Fail finds the map empty.
  std::map<int64_t, Callback> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending.swap(pending_);
  }
  for (auto& [id, callback] : pending) {
    Answer answer;
    answer.error = reason;
    if (callback) callback(answer);
  }
}

bool DevToolsPipe::Send(const std::string& method, const Json::Value& params,
                        const std::string& session, Callback callback) {
  if (closed_) return false;
  int64_t id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Ids start at 1. The callback is registered before the write, so an answer that comes back at
    // once finds it.
    id = ++next_id_;
    pending_[id] = std::move(callback);
  }
  Json::Value message;
  message["id"] = Json::Int64(id);
  message["method"] = method;
  message["params"] = params.isNull() ? Json::Value(Json::objectValue) : params;
  if (!session.empty()) message["sessionId"] = session;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  std::string text = Json::writeString(builder, message);
  // The NUL byte ends each message on the pipe; ReadLoop splits at it.
  text.push_back('\0');
  bool written = true;
  {
    std::lock_guard<std::mutex> lock(write_mutex_);
    size_t done = 0;
    // Loops over partial writes. A write that returns 0, or fails with EPIPE because the browser
    // has gone, ends the loop.
    while (done < text.size() && write_fd_ >= 0) {
      ssize_t n = ::write(write_fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    written = done == text.size();
  }
  if (!written) {
    Callback dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The callback may already have been taken by Fail; then nothing is found and it is not
      // called a second time.
      auto it = pending_.find(id);
      if (it != pending_.end()) {
        dropped = std::move(it->second);
        pending_.erase(it);
      }
    }
    LOG(ERROR) << "the engine's pipe refused " << method;
    // On this path the callback runs on the sending thread, not on the reader.
    if (dropped) dropped(Answer{false, Json::Value(), "the engine's pipe refused the command"});
    return false;
  }
  return true;
}

DevToolsPipe::Answer DevToolsPipe::Call(const std::string& method, const Json::Value& params,
                                        const std::string& session, int timeout_ms) {
  return Call(method, params, session, timeout_ms, nullptr);
}

DevToolsPipe::Answer DevToolsPipe::Call(const std::string& method, const Json::Value& params,
                                        const std::string& session, int timeout_ms,
                                        const std::function<bool()>& keep_waiting) {
  struct Wait {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    Answer answer;
  };
  // Shared with the callback, so an answer that arrives after Call has timed out and returned
  // still writes into a live object.
  auto wait = std::make_shared<Wait>();
  bool sent = Send(method, params, session, [wait](Answer answer) {
    std::lock_guard<std::mutex> lock(wait->mutex);
    wait->answer = std::move(answer);
    wait->done = true;
    wait->cv.notify_all();
  });
  // A refused write has already answered the waiter through the callback; Call returns its own
  // error.
  if (!sent) return Answer{false, Json::Value(), "the engine's pipe is closed"};
  std::unique_lock<std::mutex> lock(wait->mutex);
  auto done = [&] { return wait->done; };
  bool answered = wait->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), done);
  // keep_waiting runs without the lock. Example: with timeout_ms 5000 it is first asked after 5 s,
  // and then once after each further second without an answer.
  while (!answered && keep_waiting) {
    lock.unlock();
    const bool go_on = keep_waiting();
    lock.lock();
    if (!go_on) break;
    answered = wait->cv.wait_for(lock, std::chrono::seconds(1), done);
  }
  if (!answered) return Answer{false, Json::Value(), method + " got no answer in time"};
  return wait->answer;
}

void DevToolsPipe::ReadLoop() {
  std::string buffer;
  std::string reason = "the engine closed its pipe";
  // Inside a message over the limit: its bytes are dropped up to its end.
  bool dropping = false;
  auto drop = [&] {
    LOG(WARNING) << "the engine sent a message over " << (max_message_ >> 10)
                 << " KiB; it was dropped";
  };
  char chunk[65536];
  while (!closed_) {
    pollfd fds[2] = {{read_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      reason = std::string("the engine's pipe failed: ") + std::strerror(errno);
      break;
    }
    if (fds[1].revents) break;
    ssize_t n = ::read(read_fd_, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    // Earlier bytes were already scanned and held no NUL, so only the new bytes are searched.
    size_t scan_from = buffer.size();
    buffer.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t end = buffer.find('\0', scan_from); end != std::string::npos;
         end = buffer.find('\0', start)) {
      // The first NUL after dropping ends the tail of an oversized message, and that tail is
      // discarded.
      if (dropping) {
        dropping = false;
      } else if (end - start > max_message_) {
        drop();
      } else {
        Dispatch(buffer.substr(start, end - start));
      }
      start = end + 1;
    }
    // Only the unfinished last message is kept.
    buffer.erase(0, start);
    // Example with a limit of 10: 12 buffered bytes without a NUL are cleared and dropping is set,
    // so everything up to the next NUL is discarded.
    if (buffer.size() > max_message_) {
      if (!dropping) drop();
      dropping = true;
      buffer.clear();
    }
  }
  // true only when Close (or an earlier stop) set closed_. Only an unexpected end calls
  // on_closed_, and close_reported_ keeps that to once.
  bool stopping = closed_.exchange(true);
  // Waiters learn the reason before on_closed_ runs.
  Fail(reason);
  if (!stopping && !close_reported_.exchange(true) && on_closed_) on_closed_(reason);
}

void DevToolsPipe::Dispatch(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value message;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &message, &errors) ||
      !message.isObject()) {
    LOG(WARNING) << "the engine sent a message that is not JSON: " << errors;
    return;
  }
  // Answers carry an id; events have none.
  if (message.isMember("id")) {
    int64_t id = message["id"].asInt64();
    Callback callback;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = pending_.find(id);
      // An unknown id, for example one already failed by Fail, is ignored.
      if (it == pending_.end()) return;
      callback = std::move(it->second);
      pending_.erase(it);
    }
    if (!callback) return;
    Answer answer;
    if (message.isMember("error")) {
      answer.error = message["error"]["message"].asString();
    } else {
      answer.ok = true;
      answer.result = message["result"];
    }
    callback(std::move(answer));
    return;
  }
  // A message without sessionId passes an empty string.
  if (on_event_)
    on_event_(message["method"].asString(), message["params"],
              message["sessionId"].asString());
}

}  // namespace cef_layer
