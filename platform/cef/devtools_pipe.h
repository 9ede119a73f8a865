// The DevTools protocol over a pair of pipes (the browser's
// --remote-debugging-pipe): JSON messages ended by NUL bytes. Commands are
// written under a lock in the order they are sent; one thread reads, and
// never waits for another: it hands answers to their waiters and everything
// else to the message handler, which must return quickly.
#pragma once

#include <json/json.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace cef_layer {

class DevToolsPipe {
 public:
  // Messages longer than this are dropped (the connection goes on).
  static constexpr size_t kMaxMessage = 64u << 20;

  struct Answer {
    bool ok = false;  // false: an error answer, a time-out or a closed pipe
    Json::Value result;
    std::string error;
  };
  using Callback = std::function<void(Answer)>;

  // `on_event` gets every message that is not an answer (method, params,
  // session id); `on_closed` once, when the pipe ends or fails. Both run on
  // the reader thread.
  DevToolsPipe(std::function<void(const std::string&, const Json::Value&, const std::string&)>
                   on_event,
               std::function<void(const std::string&)> on_closed,
               size_t max_message = kMaxMessage);
  ~DevToolsPipe();

  // Takes the descriptors: commands go to `write_fd`, messages come from
  // `read_fd`.
  bool Start(int read_fd, int write_fd);
  // Closes both descriptors and joins the reader (bounded by the reader
  // never blocking on anything but its descriptor).
  void Close();
  bool closed() const { return closed_; }

  // Sends a command; `callback` (may be empty) gets its answer on the reader
  // thread, or a failed one when the pipe closes first. False when the pipe is
  // closed.
  bool Send(const std::string& method, const Json::Value& params, const std::string& session,
            Callback callback = nullptr);
  // Sends and waits at most `timeout_ms` for the answer. Never from the
  // reader thread.
  Answer Call(const std::string& method, const Json::Value& params, const std::string& session,
              int timeout_ms);
  // The same, and past `timeout_ms` on for as long as `keep_waiting`, asked
  // once a second from then on, holds.
  Answer Call(const std::string& method, const Json::Value& params, const std::string& session,
              int timeout_ms, const std::function<bool()>& keep_waiting);

 private:
  void ReadLoop();
  void Dispatch(const std::string& text);
  void Fail(const std::string& reason);

  std::function<void(const std::string&, const Json::Value&, const std::string&)> on_event_;
  std::function<void(const std::string&)> on_closed_;
  const size_t max_message_;
  int read_fd_ = -1;
  int write_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread reader_;
  std::mutex write_mutex_;
  std::mutex mutex_;
  int64_t next_id_ = 0;
  std::map<int64_t, Callback> pending_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> close_reported_{false};
};

}  // namespace cef_layer
