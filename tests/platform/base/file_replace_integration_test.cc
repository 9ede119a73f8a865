// The durable replace: a child process killed after each step of a replace
// leaves the old or the new file in place, never a part of one; a copy from
// another file system goes through the same steps.
#include "platform/base/file_replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/path_util.h"
#include "tests/support/child_helper.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using base::ReplaceStep;
using test_support::ReadFile;
using test_support::WriteFile;

ReplaceStep g_kill_step;

void KillAtStep(ReplaceStep step) {
  if (step == g_kill_step) ::raise(SIGKILL);
}

// Runs `operation` in a child that kills itself when the replace reaches
// `step`; true when the child died that way.
bool RunKilledAt(ReplaceStep step, const std::function<void()>& operation) {
  g_kill_step = step;
  const pid_t child = ::fork();
  if (child == 0) {
    base::SetReplaceStepHookForTesting(&KillAtStep);
    operation();
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

const char* StepName(ReplaceStep step) {
  switch (step) {
    case ReplaceStep::kTempCreated: return "temp created";
    case ReplaceStep::kTempWritten: return "temp written";
    case ReplaceStep::kTempSynced: return "temp synced";
    case ReplaceStep::kRenamed: return "renamed";
    case ReplaceStep::kFolderSynced: return "folder synced";
  }
  return "";
}

constexpr ReplaceStep kAllSteps[] = {ReplaceStep::kTempCreated, ReplaceStep::kTempWritten,
                                     ReplaceStep::kTempSynced, ReplaceStep::kRenamed,
                                     ReplaceStep::kFolderSynced};

// A second file system for the cross-volume cases, when the machine has one.
fs::path OtherFileSystemFolder(const fs::path& here) {
  struct stat local {}, shm {};
  if (::stat(here.c_str(), &local) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      local.st_dev == shm.st_dev || !S_ISDIR(shm.st_mode))
    return {};
  return "/dev/shm";
}

TEST(FileReplaceIntegrationTest, KillAtEveryStepLeavesTheOldOrTheNewFile) {
  test_support::ScopedTempDir dir;
  const fs::path target = dir.path() / "settings.ini";
  const std::string old_content = "old content of the file";
  const std::string new_content(256 * 1024, 'n');
  const fs::path source = dir.path() / "source";
  const fs::path other = OtherFileSystemFolder(dir.path());
  const fs::path far_source = other.empty() ? fs::path() : other / ("tamwick-replace-" +
                                                                    std::to_string(::getpid()));

  struct Operation {
    const char* name;
    std::function<void()> run;
    bool steps_before_rename;  // false: a plain rename has no temporary file
  };
  std::vector<Operation> operations = {
      {"write", [&] { base::WriteFileAtomically(target, new_content); }, true},
      {"copy", [&] { base::CopyFileReplacing(source, target); }, true},
      {"move", [&] { base::MoveFileReplacing(source, target); }, false},
  };
  if (!far_source.empty()) {
    operations.push_back(
        {"move across file systems", [&] { base::MoveFileReplacing(far_source, target); }, true});
  }

  for (const Operation& operation : operations) {
    for (const ReplaceStep step : kAllSteps) {
      if (!operation.steps_before_rename && step < ReplaceStep::kRenamed) continue;
      SCOPED_TRACE(std::string(operation.name) + ", killed after: " + StepName(step));
      WriteFile(target, old_content);
      WriteFile(source, new_content);
      if (!far_source.empty()) WriteFile(far_source, new_content);
      ASSERT_TRUE(RunKilledAt(step, operation.run));
      // Whole, and new exactly once the rename happened.
      EXPECT_EQ(ReadFile(target), step < ReplaceStep::kRenamed ? old_content : new_content);
    }
  }
  if (!far_source.empty()) fs::remove(far_source);
}

TEST(FileReplaceIntegrationTest, ReplacesThroughTheSameStepsAndKeepsTheMode) {
  test_support::ScopedTempDir dir;
  const fs::path target = dir.path() / "f";
  WriteFile(target, "old");
  const fs::path source = dir.path() / "source";
  WriteFile(source, "copied");
  fs::permissions(source, fs::perms(0640));

  ASSERT_TRUE(base::CopyFileReplacing(source, target));
  EXPECT_EQ(ReadFile(target), "copied");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
  EXPECT_EQ(ReadFile(source), "copied");

  // A folder at the target is never replaced, and nothing is left behind.
  const fs::path folder = dir.path() / "folder";
  fs::create_directory(folder);
  EXPECT_FALSE(base::CopyFileReplacing(source, folder));
  EXPECT_FALSE(base::MoveFileReplacing(source, folder));
  EXPECT_FALSE(base::WriteFileAtomically(folder, "x"));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::exists(source));

  // The files a replace leaves: only the target and the source, no temporary.
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 3u);

  const fs::path other = OtherFileSystemFolder(dir.path());
  if (other.empty()) GTEST_SKIP() << "no second file system to move across";
  const fs::path far_source = other / ("tamwick-move-" + std::to_string(::getpid()));
  WriteFile(far_source, "from afar");
  ASSERT_TRUE(base::MoveFileReplacing(far_source, target));
  EXPECT_EQ(ReadFile(target), "from afar");
  EXPECT_FALSE(fs::exists(far_source));
}

// A file flushed ahead and put in place without its folder flush still
// goes through kill-safe steps: a kill at any step leaves the old or the new
// file; a file flushed elsewhere on the same file system is moved in.
TEST(FileReplaceIntegrationTest, FlushedAheadAndCommittedWithoutTheFolderFlush) {
  test_support::ScopedTempDir dir;
  const fs::path target = dir.path() / "f";
  for (const ReplaceStep step : kAllSteps) {
    SCOPED_TRACE(StepName(step));
    WriteFile(target, "old");
    RunKilledAt(step, [&] {
      base::ReplacementFile file(target);
      if (!file.Write("new") || !file.Flush()) return;
      file.CommitLeavingFolderUnsynced();
    });
    const std::string content = ReadFile(target);
    EXPECT_TRUE(content == "old" || content == "new") << content;
  }
  {
    base::ReplacementFile file(target);
    ASSERT_TRUE(file.Write("first"));
    ASSERT_TRUE(file.Flush());
    ASSERT_TRUE(file.Write(" and more"));  // written after the flush: flushed by the commit
    ASSERT_TRUE(file.CommitLeavingFolderUnsynced());
  }
  EXPECT_TRUE(base::SyncFolder(dir.path()));
  EXPECT_EQ(ReadFile(target), "first and more");

  const fs::path elsewhere = dir.path() / "sub" / "flushed";
  WriteFile(elsewhere, "moved");
  EXPECT_TRUE(base::MoveFlushedFileIntoPlace(elsewhere, target));
  EXPECT_EQ(ReadFile(target), "moved");
  EXPECT_FALSE(fs::exists(elsewhere));
  // A folder in the way, empty or not, stays and so does the file.
  fs::create_directory(dir.path() / "folder");
  WriteFile(elsewhere, "kept");
  EXPECT_FALSE(base::MoveFlushedFileIntoPlace(elsewhere, dir.path() / "folder"));
  EXPECT_EQ(ReadFile(elsewhere), "kept");
  WriteFile(dir.path() / "folder" / "inside", "inside");
  EXPECT_FALSE(base::MoveFlushedFileIntoPlace(elsewhere, dir.path() / "folder"));
  EXPECT_EQ(ReadFile(elsewhere), "kept");
  EXPECT_EQ(ReadFile(dir.path() / "folder" / "inside"), "inside");
  // The kills left no temporary file that the scans would not recognise.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "f" || name == "sub" || name == "folder" ||
                base::IsSiblingTempName(name))
        << name;
  }
}

int g_syncfs_calls = 0;
int g_syncfs_result = 0;
uint64_t g_unwritten = 0;
int CountedSyncFs(int) {
  ++g_syncfs_calls;
  return g_syncfs_result;
}
std::optional<uint64_t> StandInUnwritten() { return g_unwritten; }

// The file system's flush speaks for the files on it (also below a folder
// still to be made), is left out while much waits to be written elsewhere,
// and after one failure leaves the files to their own flushes for good: the
// failure is reported once, without saying which file's write failed. A
// replacement file on it takes the flush for its own; one elsewhere does not.
TEST(FileReplaceIntegrationTest, AFileSystemFlushSpeaksForItsFilesUntilAWriteFails) {
  test_support::ScopedTempDir dir;
  base::SetFileSystemFlushForTesting(&CountedSyncFs, &StandInUnwritten);
  struct Restore {
    ~Restore() { base::SetFileSystemFlushForTesting(nullptr, nullptr); }
  } restore;
  g_syncfs_calls = 0;
  g_syncfs_result = 0;
  g_unwritten = 1 << 20;
  {
    base::FileSystemFlush flush(dir.path() / "not" / "made" / "yet");
    WriteFile(dir.path() / "not" / "made" / "yet" / "f", "new");
    EXPECT_TRUE(flush.FlushAll());
    EXPECT_TRUE(flush.Covers(dir.path() / "not" / "made" / "yet" / "f"));
    EXPECT_FALSE(flush.Covers(dir.path() / "missing"));
    EXPECT_FALSE(flush.Covers("/proc/self/stat"));  // another file system
    if (const fs::path other = OtherFileSystemFolder(dir.path()); !other.empty()) {
      EXPECT_FALSE(flush.Covers(other));
    }

    g_unwritten = uint64_t{1} << 30;  // a large copy under way elsewhere
    EXPECT_FALSE(flush.FlushAll());
    g_unwritten = 1 << 20;
    EXPECT_TRUE(flush.FlushAll());
    EXPECT_EQ(g_syncfs_calls, 2);

    const fs::path target = dir.path() / "not" / "made" / "yet" / "g";
    base::ReplacementFile replacement(target);
    ASSERT_TRUE(replacement.Write("flushed with the others"));
    ASSERT_TRUE(flush.FlushAll());
    EXPECT_TRUE(replacement.NoteFlushedBy(flush));
    EXPECT_TRUE(replacement.CommitLeavingFolderUnsynced());
    EXPECT_EQ(ReadFile(target), "flushed with the others");
    EXPECT_FALSE(replacement.NoteFlushedBy(flush));  // put in place already
    if (const fs::path other = OtherFileSystemFolder(dir.path()); !other.empty()) {
      base::ReplacementFile elsewhere(other / ("tamwick-flush-" + std::to_string(::getpid())));
      if (elsewhere.ok()) {
        EXPECT_FALSE(elsewhere.NoteFlushedBy(flush));
      }
    }
    EXPECT_EQ(g_syncfs_calls, 3);

    EXPECT_TRUE(flush.usable());
    g_syncfs_result = -1;
    EXPECT_FALSE(flush.FlushAll());
    g_syncfs_result = 0;  // the failure was told once; it still stands
    EXPECT_FALSE(flush.FlushAll());
    EXPECT_FALSE(flush.usable());
    EXPECT_EQ(g_syncfs_calls, 4);
  }
}

TEST(FileReplaceIntegrationTest, UnwrittenBytesAreReadFromMeminfo) {
  const struct {
    const char* text;
    std::optional<uint64_t> bytes;
  } kCases[] = {
      {"MemTotal: 100 kB\nDirty:  12 kB\nWriteback:   3 kB\nAnonPages: 7 kB\n", 15 * 1024},
      {"Writeback: 0 kB\nDirty: 0 kB", 0},
      {"WritebackTmp: 9 kB\nDirty: 1 kB\nWriteback: 2 kB\n", 3 * 1024},
      {"Dirty: 12 kB\n", std::nullopt},
      {"Dirty: 12 MB\nWriteback: 0 kB\n", std::nullopt},
      {"Dirty: lots\nWriteback: 0 kB\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(base::UnwrittenBytesOfMeminfo(c.text), c.bytes) << c.text;
}

TEST(FileReplaceIntegrationTest, LeftoversOfEndedProcessesAreRemovedAndNoOthers) {
  test_support::ScopedTempDir dir;
  const std::string dead = std::to_string(test_support::EndedProcessId());
  const std::string mine = std::to_string(::getpid());
  const std::string alive = std::to_string(::getppid());
  const fs::path root = dir.path();
  const std::vector<std::string> kept = {"a.txt", ".a.txt.tmp-" + mine + "-0",
                                         ".a.txt.tmp-" + alive + "-0", "sub/b.txt"};
  const std::vector<std::string> gone_at_top = {".a.txt.tmp-" + dead + "-3",
                                                ".folder.tmp-" + dead + "-1/inner"};
  const std::vector<std::string> gone_below = {"sub/.b.txt.tmp-" + dead + "-7",
                                               "sub/deeper/.c.tmp-" + dead + "-0"};
  for (const auto& names : {kept, gone_at_top, gone_below})
    for (const std::string& name : names) test_support::WriteFile(root / name, "x");
  // A leftover link goes; what it points at stays.
  fs::create_symlink(root / "a.txt", root / ("sub/.l.tmp-" + dead + "-0"));

  EXPECT_EQ(base::RemoveAbandonedSiblingTemps(root, /*recursive=*/false), 2u);
  for (const std::string& name : gone_at_top) EXPECT_FALSE(fs::exists(root / name)) << name;
  for (const std::string& name : gone_below) EXPECT_TRUE(fs::exists(root / name)) << name;
  EXPECT_EQ(base::RemoveAbandonedSiblingTemps(root, /*recursive=*/true), 3u);
  for (const std::string& name : gone_below) EXPECT_FALSE(fs::exists(root / name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(root / name)) << name;
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / ("sub/.l.tmp-" + dead + "-0"))));
}

}  // namespace
