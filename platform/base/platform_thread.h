// One way to run a component's work on a thread of its own: the component is
// a Delegate whose ThreadMain runs on the new thread. A joinable thread is
// joined or detached exactly once through its handle; a non-joinable one
// ends on its own. The delegate must outlive ThreadMain (components hold a
// counted reference to themselves for the thread's life).
#pragma once

#include <memory>
#include <thread>

namespace base {

class PlatformThreadHandle {
 public:
  PlatformThreadHandle() = default;
  PlatformThreadHandle(PlatformThreadHandle&&) = default;
  PlatformThreadHandle& operator=(PlatformThreadHandle&&) = default;
  // A handle still joinable when it goes is detached, never joined or
  // terminated.
  ~PlatformThreadHandle();

  bool is_null() const { return !thread_ || !thread_->joinable(); }

 private:
  friend class PlatformThread;
  std::unique_ptr<std::thread> thread_;
};

class PlatformThread {
 public:
  class Delegate {
   public:
    virtual void ThreadMain() = 0;

   protected:
    virtual ~Delegate() = default;
  };

  // Starts `delegate->ThreadMain()` on a new thread; false (handle left null)
  // when the system refuses a thread or an argument is null.
  static bool Create(Delegate* delegate, PlatformThreadHandle* handle);
  // The same without a handle: the thread is detached at once.
  static bool CreateNonJoinable(Delegate* delegate);
  // Waits for the thread to end; a null handle or a join from the thread
  // itself returns at once (the latter detaches instead of deadlocking).
  static void Join(PlatformThreadHandle* handle);
  static void Detach(PlatformThreadHandle* handle);

  PlatformThread() = delete;
};

}  // namespace base
