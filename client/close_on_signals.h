// Turns SIGTERM, SIGINT and SIGHUP into the client's normal close: the
// handlers only note the signal; a thread of this object hands it to
// `close`, which posts the close to the UI loop. So a signal ends the client
// as its own "exit" does (settings saved, browser ended and its folders
// removed, window records removed) instead of at once.
#pragma once

#include <functional>
#include <thread>

namespace client {

class CloseOnSignals {
 public:
  // Installs the handlers (the earlier ones come back with the object).
  explicit CloseOnSignals(std::function<void()> close);
  ~CloseOnSignals();
  CloseOnSignals(const CloseOnSignals&) = delete;
  CloseOnSignals& operator=(const CloseOnSignals&) = delete;

 private:
  void Watch();

  std::function<void()> close_;
  int read_fd_ = -1;
  std::thread watcher_;
};

}  // namespace client
