// The layer's threads behind CefPostTask: the UI loop it borrows and its own
// serial workers (file, IO, render).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/cef/cef_task.h"

namespace cef_layer {

// The UI thread's loop as the layer sees it. The window layer provides the
// real one; tests may install their own.
class UiLoop {
 public:
  virtual ~UiLoop() = default;
  virtual bool Post(std::function<void()> task, int64 delay_ms) = 0;
  virtual bool IsCurrent() = 0;
  // Nestable; returns when Quit ends this (the innermost) loop.
  virtual bool Run() = 0;
  virtual void Quit() = 0;
};

// The loop the layer uses; the window layer's unless a test set another.
std::shared_ptr<UiLoop> GetUiLoop();
void SetUiLoopForTesting(std::shared_ptr<UiLoop> loop);

// A thread that runs its tasks one after another, in posting order (delayed
// ones when due). Post fails once Stop began.
class SerialWorker {
 public:
  explicit SerialWorker(std::string name);
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  bool Start();
  // Refuses new tasks, drops the waiting ones and joins the thread when it
  // ends within `bound` (else detaches it, logged). Not from the worker.
  void Stop(std::chrono::milliseconds bound);
  bool Post(std::function<void()> task, int64 delay_ms = 0);
  bool IsCurrent() const;

 private:
  struct State;
  std::string name_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Starts the file, IO and render workers and opens TID_UI for posting.
bool StartThreads();
// Closes every thread for posting and stops the workers (bounded).
void StopThreads(std::chrono::milliseconds bound);
bool ThreadsRunning();

}  // namespace cef_layer
