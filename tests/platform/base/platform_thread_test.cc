/*
 * Checks that PlatformThread runs a Delegate's ThreadMain on a new thread when created joinable,
 * non-joinable or detached, and that a null delegate is refused. The Worker delegate blocks on its
 * release event until the test sets it, so the test decides when ThreadMain may finish. The done
 * event and the ran flag report that it got to the end.
 */
#include "platform/base/platform_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/base/manual_reset_event.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;

class Worker : public base::PlatformThread::Delegate {
 public:
  void ThreadMain() override {
    id = std::this_thread::get_id();
    // The wait is bounded, so ThreadMain still ends if release is never set; ran and done are set
    // after it either way.
    release.WaitFor(test_support::Scaled(5s));
    ran = true;
    done.Set();
  }
  std::thread::id id;
  // Atomic because the worker thread writes it while the test thread reads it.
  std::atomic<bool> ran{false};
  base::ManualResetEvent release;
  base::ManualResetEvent done;
};

TEST(PlatformThreadTest, JoinWaitsForThreadMainOnAnotherThread) {
  Worker worker;
  base::PlatformThreadHandle handle;
  ASSERT_TRUE(base::PlatformThread::Create(&worker, &handle));
  EXPECT_FALSE(handle.is_null());
  worker.release.Set();
  base::PlatformThread::Join(&handle);
  EXPECT_TRUE(worker.ran);
  EXPECT_NE(worker.id, std::this_thread::get_id());
  EXPECT_TRUE(handle.is_null());
  // The join above left the handle null, so this second call has nothing to wait for.
  base::PlatformThread::Join(&handle);  // a second join is harmless
}

TEST(PlatformThreadTest, NonJoinableAndDetachedThreadsRunToTheEnd) {
  Worker non_joinable;
  ASSERT_TRUE(base::PlatformThread::CreateNonJoinable(&non_joinable));
  Worker detached;
  {
    base::PlatformThreadHandle handle;
    ASSERT_TRUE(base::PlatformThread::Create(&detached, &handle));
    base::PlatformThread::Detach(&handle);
    EXPECT_TRUE(handle.is_null());
  }
  non_joinable.release.Set();
  detached.release.Set();
  // Neither thread can be joined, so the done events are the only sign that each ran to its end.
  EXPECT_TRUE(non_joinable.done.WaitFor(test_support::Scaled(5s)));
  EXPECT_TRUE(detached.done.WaitFor(test_support::Scaled(5s)));
}

TEST(PlatformThreadTest, NullArgumentsAreRefused) {
  base::PlatformThreadHandle handle;
  EXPECT_FALSE(base::PlatformThread::Create(nullptr, &handle));
  EXPECT_FALSE(base::PlatformThread::CreateNonJoinable(nullptr));
  EXPECT_TRUE(handle.is_null());
}

}  // namespace
