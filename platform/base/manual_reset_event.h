// A manual-reset event: once set it stays set, releasing every waiter, until
// reset. Safe for concurrent use by multiple threads; a thread that sees it
// set may destroy it at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace base {

class ManualResetEvent {
 public:
  explicit ManualResetEvent(bool initially_set = false) : set_(initially_set) {}
  ManualResetEvent(const ManualResetEvent&) = delete;
  ManualResetEvent& operator=(const ManualResetEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // Blocks until the event is set.
  void Wait();
  // Blocks at most `timeout`; true when the event was set.
  bool WaitFor(std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool set_;
};

}  // namespace base
