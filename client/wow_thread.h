// Watches the system for newly started game processes and tells the main
// window, on the watcher's own thread, when "wow.exe" (1) or "wow-64.exe"
// (0) starts, so that the model-replacement tool can be started beside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "addons/iwow_main_window_sink.h"
#include "platform/base/platform_thread.h"
#include "platform/base/ref_counted.h"
#include "platform/process/process_start_poller.h"

class CWowThread : public base::RefCountedThreadSafe<CWowThread>,
                   public base::PlatformThread::Delegate {
 public:
  // Keeps the main window (not owned) and starts watching at once, through
  // a poll of the process table about every second.
  explicit CWowThread(IWowMainWindowSink* main_window);
  // The same with another source of process starts (tests).
  CWowThread(IWowMainWindowSink* main_window,
             std::unique_ptr<platform::ProcessStartSource> source);
  CWowThread(const CWowThread&) = delete;
  CWowThread& operator=(const CWowThread&) = delete;

  // The watcher's thread: a baseline of the running processes, then every
  // process that gets a watched name is reported once. Returns when stopped,
  // or at once when the process table cannot be read.
  void ThreadMain() override;

  // Ends the watch: wakes the thread and waits for it (a poll at most).
  // The main window calls it before it goes away; no report comes after it
  // returns. Safe from any thread, also more than once and from a report.
  void Stop();

  // 1 for a process running as "wow.exe", 0 for "wow-64.exe" (ASCII case
  // ignored), by any of the names the process list compares; std::nullopt
  // for any other.
  static std::optional<int32_t> GameProcessFlag(const platform::ProcessEntry& entry);

 private:
  friend class base::RefCountedThreadSafe<CWowThread>;
  // Stops the watch when the last reference goes (which must not be from a
  // report on the watcher's own thread).
  ~CWowThread() override;

  IWowMainWindowSink* const main_window_;
  const std::unique_ptr<platform::ProcessStartSource> source_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::thread::id> thread_id_{};
  std::mutex join_mutex_;
  base::PlatformThreadHandle thread_;
};
