/*
 * Runs the layer's task threads. Each SerialWorker owns one thread that drains a time-ordered
 * queue kept in a shared State. The free functions keep three process-wide workers (file, IO,
 * renderer) that PostTask picks by CefThreadId, while TID_UI goes to a UiLoop, either the window
 * layer's or one a test installed. The Cef task entry points wrap a CefTask in a closure and route
 * it through PostTask, so posting succeeds only between StartThreads and StopThreads.
 */
#include "platform/cef/threads.h"

#include <atomic>

#include "platform/base/log.h"
#include "platform/base/manual_reset_event.h"

namespace cef_layer {

// The worker and its thread lambda share this through a shared_ptr, so a detached thread that
// outlives its SerialWorker still has a valid mutex, queue and event.
struct SerialWorker::State {
  std::mutex mutex;
  std::condition_variable cv;
  // Keyed by due time, so begin() is always the next task to run.
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> tasks;
  uint64_t sequence = 0;
  // accepting gates Post, while stop makes the loop exit; Stop sets both under the lock.
  bool accepting = false;
  bool stop = false;
  // Written by the thread itself once it starts, so IsCurrent is false on every thread until then.
  std::thread::id id;
  // Set once the loop has exited and the queue is cleared, so Stop can wait with a bound instead
  // of a join that could hang on a stuck task.
  base::ManualResetEvent ended;
};

SerialWorker::SerialWorker(std::string name)
    : name_(std::move(name)), state_(std::make_shared<State>()) {}

SerialWorker::~SerialWorker() { Stop(std::chrono::milliseconds(2000)); }

bool SerialWorker::Start() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // A running worker, or one whose thread is still attached, refuses a second Start.
  if (state_->accepting || thread_.joinable()) return false;
  state_->accepting = true;
  state_->stop = false;
  // The lambda captures its own copy of the state so it does not depend on the SerialWorker's
  // lifetime.
  auto state = state_;
  thread_ = std::thread([state] {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->id = std::this_thread::get_id();
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
      // Checked before every task, so tasks that are already due but not yet begun never run once
      // Stop set the flag.
      if (state->stop) break;
      if (state->tasks.empty()) {
        // This wait has no predicate, so a spurious or unrelated wakeup just loops back to
        // re-check stop and the queue head.
        state->cv.wait(lock);
        continue;
      }
      auto due = state->tasks.begin()->first;
      // For example, a task posted with 50 ms delay at time t makes the thread sleep until t+50;
      // an earlier task posted meanwhile wakes it through notify so it can re-read begin().
      if (due > std::chrono::steady_clock::now()) {
        state->cv.wait_until(lock, due);
        continue;
      }
      auto task = std::move(state->tasks.begin()->second);
      state->tasks.erase(state->tasks.begin());
      // The lock is released while the task runs, so the task can Post to this same worker without
      // deadlock.
      lock.unlock();
      task();
      // The task's captures are destroyed before the lock is retaken, because their destructors
      // may call back into the worker.
      task = nullptr;
      lock.lock();
    }
    state->tasks.clear();
    lock.unlock();
    // Signalled only after unlocking, so a Stop woken by the event never finds the mutex still
    // held by this thread.
    state->ended.Set();
  });
  return true;
}

void SerialWorker::Stop(std::chrono::milliseconds bound) {
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->accepting = false;
    state_->stop = true;
    dropped.swap(state_->tasks);
  }
  state_->cv.notify_all();
  dropped.clear();  // outside the lock: tasks may hold references
  if (!thread_.joinable()) return;
  // The worker cannot join its own thread, so it is detached; the loop ends after the current task
  // returns because stop is already set.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
    return;
  }
  // Join follows only after the event proves the loop ended, so the join cannot block past
  // `bound`.
  if (state_->ended.WaitFor(bound)) {
    thread_.join();
  } else {
    LOG(ERROR) << "thread " << name_ << " did not end in time; left running";
    thread_.detach();
  }
}

bool SerialWorker::Post(std::function<void()> task, int64 delay_ms) {
  if (!task) return false;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Fails before Start and after Stop.
    if (!state_->accepting) return false;
    // Equal due times keep posting order (multimap inserts after equals).
    state_->tasks.emplace(std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(delay_ms < 0 ? 0 : delay_ms),
                          std::move(task));
  }
  // Wakes the loop so it re-reads the earliest due time, which a new task may have moved forward.
  state_->cv.notify_all();
  return true;
}

bool SerialWorker::IsCurrent() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->id == std::this_thread::get_id();
}

namespace {

std::mutex g_mutex;
// Heap-allocated and never deleted, so the holder stays usable during static destruction.
std::shared_ptr<UiLoop>& TestLoop() {
  static auto* loop = new std::shared_ptr<UiLoop>();
  return *loop;
}
// Atomic so ThreadsRunning and the TID_UI check can read it without g_mutex.
std::atomic<bool> g_running{false};
SerialWorker* g_file = nullptr;
SerialWorker* g_io = nullptr;
SerialWorker* g_renderer = nullptr;

// Callers hold g_mutex. Several CEF thread ids share the file worker, and ids with no worker
// (TID_UI included) give null.
SerialWorker* WorkerFor(CefThreadId id) {
  switch (id) {
    case TID_FILE:
    case TID_FILE_USER_BLOCKING:
    case TID_DB:
    case TID_CACHE:
    case TID_PROCESS_LAUNCHER:
      return g_file;
    case TID_IO:
      return g_io;
    case TID_RENDERER:
      return g_renderer;
    default:
      return nullptr;
  }
}

}  // namespace

std::shared_ptr<UiLoop> CreateWindowLayerUiLoop();

// A test loop wins on every call; the window loop is created on the first call without one and
// then kept for the process.
std::shared_ptr<UiLoop> GetUiLoop() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (TestLoop()) return TestLoop();
  static std::shared_ptr<UiLoop> window_loop = CreateWindowLayerUiLoop();
  return window_loop;
}

void SetUiLoopForTesting(std::shared_ptr<UiLoop> loop) {
  std::lock_guard<std::mutex> lock(g_mutex);
  TestLoop() = std::move(loop);
}

// Fails when already running, leaving the existing workers untouched.
bool StartThreads() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_running) return false;
  g_file = new SerialWorker("file");
  g_io = new SerialWorker("io");
  g_renderer = new SerialWorker("renderer");
  if (!g_file->Start() || !g_io->Start() || !g_renderer->Start()) {
    LOG(ERROR) << "the browser layer's threads cannot start";
    return false;
  }
  g_running = true;
  return true;
}

// Clears g_running and snapshots the workers under the lock, then stops them outside it, because a
// running task that calls PostTask takes g_mutex and would deadlock a Stop made under the lock.
void StopThreads(std::chrono::milliseconds bound) {
  SerialWorker *file, *io, *renderer;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_running = false;
    file = g_file;
    io = g_io;
    renderer = g_renderer;
  }
  // Renderer first: its tasks may post to IO and file, which still run.
  for (SerialWorker* w : {renderer, io, file})
    if (w) w->Stop(bound);
  // Deleted only after all three have stopped.
  std::lock_guard<std::mutex> lock(g_mutex);
  delete g_file;
  delete g_io;
  delete g_renderer;
  g_file = g_io = g_renderer = nullptr;
}

bool ThreadsRunning() { return g_running; }

// TID_UI posting checks g_running without g_mutex, because GetUiLoop takes g_mutex itself.
bool PostTask(CefThreadId thread, std::function<void()> closure, int64 delay_ms) {
  if (!closure) return false;
  if (thread == TID_UI) {
    if (!g_running) return false;
    auto loop = GetUiLoop();
    return loop && loop->Post(std::move(closure), delay_ms < 0 ? 0 : delay_ms);
  }
  // Worker posts happen under g_mutex so StopThreads cannot delete the worker in the middle of a
  // Post.
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_running) return false;
  SerialWorker* worker = WorkerFor(thread);
  return worker && worker->Post(std::move(closure), delay_ms);
}

}  // namespace cef_layer

namespace {
// Adapts a std::function into a ref-counted CefTask; an empty function makes Execute do nothing.
class ClosureTask : public CefTask {
 public:
  explicit ClosureTask(std::function<void()> closure) : closure_(std::move(closure)) {}
  void Execute() override {
    if (closure_) closure_();
  }

 private:
  std::function<void()> closure_;
  IMPLEMENT_REFCOUNTING(ClosureTask);
};
}  // namespace

CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> closure) {
  return new ClosureTask(std::move(closure));
}

// TID_UI asks the UI loop; other ids are answered by the matching worker, and an id with no worker
// gives false.
bool CefCurrentlyOn(CefThreadId threadId) {
  if (threadId == TID_UI) {
    auto loop = cef_layer::GetUiLoop();
    return loop && loop->IsCurrent();
  }
  std::lock_guard<std::mutex> lock(cef_layer::g_mutex);
  cef_layer::SerialWorker* worker = cef_layer::WorkerFor(threadId);
  return worker && worker->IsCurrent();
}

bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task) {
  return CefPostDelayedTask(threadId, task, 0);
}

bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task, int64 delay_ms) {
  if (!task) return false;
  // The lambda holds a CefRefPtr, which keeps the task alive until it runs or the worker drops it.
  return cef_layer::PostTask(threadId, [task] { task->Execute(); }, delay_ms);
}
