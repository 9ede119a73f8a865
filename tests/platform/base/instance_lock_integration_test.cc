// The per-user instance lock: one holder at a time, taken again once let go,
// and never through a planted link.
#include "platform/base/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/base/paths.h"
#include "tests/support/child_helper.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Result = base::InstanceLock::Result;

TEST(InstanceLockTest, OneHolderAtATime) {
  // The pid in the name keeps runs of this test in parallel from sharing a lock.
  const std::string name = "tamwick-lock-test-" + std::to_string(::getpid());
  std::unique_ptr<base::InstanceLock> first, second;
  ASSERT_EQ(base::InstanceLock::Acquire(name, &first), Result::kAcquired);
  ASSERT_NE(first, nullptr);
  // A second Acquire in the same process is refused while the first lock lives and leaves the
  // pointer null, so the lock is exclusive even within one process.
  EXPECT_EQ(base::InstanceLock::Acquire(name, &second), Result::kHeldElsewhere);
  EXPECT_EQ(second, nullptr);
  // Destroying the holder releases the lock, so the next Acquire succeeds.
  first.reset();
  EXPECT_EQ(base::InstanceLock::Acquire(name, &second), Result::kAcquired);
  second.reset();
  // The lock file stays in RuntimeFolder after release, so the test removes it itself.
  fs::remove(base::RuntimeFolder() / name);
}

TEST(InstanceLockTest, BadNamesAndPlantedLinksAreRefused) {
  std::unique_ptr<base::InstanceLock> lock;
  // A name that climbs out of the runtime folder, or an empty one, is refused with kFailed.
  EXPECT_EQ(base::InstanceLock::Acquire("../escape", &lock), Result::kFailed);
  EXPECT_EQ(base::InstanceLock::Acquire("", &lock), Result::kFailed);
  const std::string name = "tamwick-lock-link-" + std::to_string(::getpid());
  const fs::path link = base::RuntimeFolder() / name;
  // The link dangles; Acquire must neither follow it nor create its target.
  fs::create_symlink("/nonexistent-target", link);
  EXPECT_EQ(base::InstanceLock::Acquire(name, &lock), Result::kFailed);
  EXPECT_EQ(lock, nullptr);
  EXPECT_FALSE(fs::exists("/nonexistent-target"));
  fs::remove(link);
}

TEST(InstanceLockTest, ALockFileIsSharedWhateverTheRuntimeFolder) {
  test_support::ScopedTempDir dir;
  const fs::path path = dir.path() / "folder.lock";
  std::unique_ptr<base::InstanceLock> first, second;
  // AcquireFile locks a given path instead of a name under RuntimeFolder.
  ASSERT_EQ(base::InstanceLock::AcquireFile(path, &first), Result::kAcquired);
  {
    test_support::ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", dir.path().string());
    test_support::ScopedEnvironmentVariable tmp("TMPDIR", dir.path().string());
    // Pointing XDG_RUNTIME_DIR and TMPDIR elsewhere does not change the path locked, so the second
    // caller still finds the lock held.
    EXPECT_EQ(base::InstanceLock::AcquireFile(path, &second), Result::kHeldElsewhere);
  }
  first.reset();
  EXPECT_EQ(base::InstanceLock::AcquireFile(path, &second), Result::kAcquired);
  second.reset();
  // Neither a planted link nor a pipe in its place is used.
  const fs::path link = dir.path() / "link.lock";
  fs::create_symlink(dir.path() / "target", link);
  EXPECT_EQ(base::InstanceLock::AcquireFile(link, &first), Result::kFailed);
  EXPECT_FALSE(fs::exists(dir.path() / "target"));
  const fs::path fifo = dir.path() / "fifo.lock";
  // A FIFO in the lock file's place must be refused too, not opened as a lock file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(base::InstanceLock::AcquireFile(fifo, &first), Result::kFailed);
}

}  // namespace
