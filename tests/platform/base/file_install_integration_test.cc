// Installing several files as one: a failure leaves every old file in place
// and removes the new ones; a process killed at any step leaves a journal
// from which the next start makes the files all old or all new, with nothing
// left beside them.
#include "platform/base/file_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/file_replace.h"
#include "platform/base/path_util.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using base::JournalCompletion;
using base::ReplaceStep;
using test_support::ReadFile;
using test_support::WriteFile;

// Lists every entry below folder, files and folders alike, relative to it, e.g. "sub" and "sub/c";
// it throws if folder is missing.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    out.insert(entry.path().lexically_relative(folder).string());
  return out;
}

class FileInstallTest : public testing::Test {
 protected:
  // The new files are under new/, with b given mode 0750 to check that the mode is carried over;
  // the journal file lies inside inst, which is also its root, with version "2.0".
  void SetUp() override {
    WriteFile(path("new/a"), "a new");
    WriteFile(path("new/b"), "b new");
    WriteFile(path("new/sub/c"), "c new");
    fs::permissions(path("new/b"), fs::perms(0750));
    WriteOld();
    files_ = {{path("new/a"), path("inst/a")},
              {path("new/b"), path("inst/b")},
              {path("new/sub/c"), path("inst/sub/c")}};
    journal_ = {path("inst/.journal"), path("inst"), "2.0"};
  }
  void WriteOld() {
    WriteFile(path("inst/a"), "a old");
    WriteFile(path("inst/b"), "b old");
    // The old version has no c at all, so a c left by an earlier case shows up as a mix rather
    // than as "old".
    fs::remove_all(path("inst/sub"));
  }
  fs::path path(const std::string& name) const { return dir_.path() / name; }
  std::string Read(const std::string& name) const {
    return fs::exists(path(name)) ? ReadFile(path(name)) : "<missing>";
  }
  // "old" or "new" when the three files are all as that version has them.
  std::string Version() const {
    if (Read("inst/a") == "a old" && Read("inst/b") == "b old" && Read("inst/sub/c") == "<missing>")
      return "old";
    if (Read("inst/a") == "a new" && Read("inst/b") == "b new" && Read("inst/sub/c") == "c new")
      return "new";
    // Anything else spells out the three contents so that a failure names the mix.
    return "a mix: " + Read("inst/a") + ", " + Read("inst/b") + ", " + Read("inst/sub/c");
  }
  // Only names that IsSiblingTempName recognises and the journal count; the installed files and
  // "sub" do not.
  std::set<std::string> Leftovers() const {
    std::set<std::string> out;
    for (const std::string& name : Names(path("inst"))) {
      if (base::IsSiblingTempName(fs::path(name).filename().string()) || name == ".journal")
        out.insert(name);
    }
    return out;
  }

  test_support::ScopedTempDir dir_;
  std::vector<base::FileInstall> files_;
  base::InstallJournal journal_;
};

TEST_F(FileInstallTest, InstallsEveryFileAndLeavesNoBackupsOrJournal) {
  std::vector<std::string> checked;
  EXPECT_TRUE(base::InstallFiles(
      files_,
      [&](const fs::path& copy, const base::FileInstall& f) {
        // The copy is complete and sits beside its target.
        EXPECT_EQ(copy.parent_path(), f.target.parent_path());
        EXPECT_EQ(ReadFile(copy), ReadFile(f.source));
        checked.push_back(f.target.filename());
        return true;
      },
      journal_));
  // The check sees the copies in the order of files_.
  EXPECT_EQ(checked, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Version(), "new");
  EXPECT_EQ(fs::status(path("inst/b")).permissions() & fs::perms::all, fs::perms(0750));
  EXPECT_EQ(Names(path("inst")), (std::set<std::string>{"a", "b", "sub", "sub/c"}));
  // kNone means no journal was left behind for a later start to complete.
  EXPECT_EQ(base::CompleteInstallJournal(journal_.path, journal_.root), JournalCompletion::kNone);
}

TEST_F(FileInstallTest, AnyFailureLeavesTheOldFilesAndRemovesEverythingNew) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    base::FileInstallCheck check;
  } cases[] = {
      {"a folder in the way", [&] { fs::create_directories(path("inst/sub/c")); }, nullptr},
      {"a missing source", [&] { fs::remove(path("new/sub/c")); }, nullptr},
      {"a failed check",
       nullptr,
       [](const fs::path&, const base::FileInstall& f) { return f.target.filename() != "c"; }},
      {"an earlier install's journal", [&] { WriteFile(journal_.path, "left"); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts again from the old files, no journal and a source c, because an earlier
    // case may have removed c or left a journal.
    WriteOld();
    fs::remove(journal_.path);
    WriteFile(path("new/sub/c"), "c new");
    if (c.prepare) c.prepare();
    std::set<std::string> before = Names(path("inst"));
    EXPECT_FALSE(base::InstallFiles(files_, c.check, journal_));
    EXPECT_EQ(Read("inst/a"), "a old");
    EXPECT_EQ(Read("inst/b"), "b old");
    std::set<std::string> after = Names(path("inst"));
    // InstallFiles may create inst/sub before it fails, and the test allows that folder to remain.
    after.erase("sub");  // the made folder may stay
    before.erase("sub");
    EXPECT_EQ(after, before);
  }
}

TEST_F(FileInstallTest, TargetsOutsideTheJournalsFolderAreRefused) {
  files_.push_back({path("new/a"), path("elsewhere/a")});
  // elsewhere/a lies outside journal_.root, so the whole install is refused: the files stay old
  // and neither elsewhere nor a journal is created.
  EXPECT_FALSE(base::InstallFiles(files_, nullptr, journal_));
  EXPECT_EQ(Version(), "old");
  EXPECT_FALSE(fs::exists(path("elsewhere")));
  EXPECT_FALSE(fs::exists(journal_.path));
}

// Set before the fork, so the child gets these values in its own copy.
ReplaceStep g_kill_step;
int g_kill_countdown = 0;
void KillAtStep(ReplaceStep step) {
  // The countdown drops only on the matching step, so with nth = 2 the kill comes the second time
  // that step is reached, e.g. while the second file is replaced.
  if (step == g_kill_step && --g_kill_countdown == 0) ::raise(SIGKILL);
}

// Runs the install in a child killed at the `nth` time it reaches `step`;
// false when the child ran to its end instead.
bool InstallKilledAt(const std::vector<base::FileInstall>& files,
                     const base::InstallJournal& journal, ReplaceStep step, int nth) {
  g_kill_step = step;
  g_kill_countdown = nth;
  const pid_t child = ::fork();
  if (child == 0) {
    // The hook is set only in the child, so installs in the parent run without kills.
    base::SetReplaceStepHookForTesting(&KillAtStep);
    ::_exit(base::InstallFiles(files, nullptr, journal) ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  // A signal means the kill happened; any other end must be a successful exit.
  if (WIFSIGNALED(status)) return true;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  return false;
}

TEST_F(FileInstallTest, AKillAtAnyStepIsFinishedOrUndoneByTheNextStart) {
  const struct {
    ReplaceStep step;
    const char* name;
  } steps[] = {{ReplaceStep::kTempCreated, "copy created"},
               {ReplaceStep::kTempWritten, "copy written"},
               {ReplaceStep::kTempSynced, "copy flushed"},
               {ReplaceStep::kRenamed, "renamed"},
               {ReplaceStep::kFolderSynced, "folder flushed"}};
  std::set<std::string> outcomes;
  for (const auto& step : steps) {
    // nth grows until the child no longer reaches the step that many times and finishes the
    // install, which must then leave the new version.
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(step.name) + " #" + std::to_string(nth));
      WriteOld();
      if (!InstallKilledAt(files_, journal_, step.step, nth)) {
        EXPECT_EQ(Version(), "new");
        break;
      }
      const JournalCompletion completion =
          base::CompleteInstallJournal(journal_.path, journal_.root);
      EXPECT_NE(completion, JournalCompletion::kFailed);
      const std::string version = Version();
      EXPECT_TRUE(version == "old" || version == "new") << version;
      EXPECT_EQ(completion == JournalCompletion::kFinished, version == "new");
      EXPECT_EQ(Leftovers(), std::set<std::string>{});
      outcomes.insert(version);
      // The next install runs as if nothing had happened.
      WriteOld();
      EXPECT_TRUE(base::InstallFiles(files_, nullptr, journal_));
      EXPECT_EQ(Version(), "new");
      // Stops at the first failure to avoid repeated reports, and after 20 rounds in case a step
      // never stops being reached.
      if (HasFailure() || nth > 20) return;
    }
  }
  // Some kills must be undone and others finished, so the runs reach both sides of the point after
  // which the install is completed.
  EXPECT_EQ(outcomes, (std::set<std::string>{"old", "new"}));
}

TEST_F(FileInstallTest, AJournalNamingAnythingButItsOwnFilesIsRemovedUnused) {
  WriteFile(path("inst/.a.tmp-1-0"), "a new");
  WriteFile(path("outside"), "precious");
  // Each body follows a valid head with one bad file line; the whole journal must be refused and
  // deleted, and nothing it names may be touched, including the existing .a.tmp-1-0 and the file
  // outside.
  const std::string head = "tamwick-install-journal 1\nstate\tready\nversion\t2.0\n";
  const char* bodies[] = {
      "file\t0\t0\t../outside\t.outside.tmp-1-0\t\n",      // a target outside
      "file\t0\t0\t/abs\t.abs.tmp-1-0\t\n",                 // an absolute target
      "file\t0\t0\ta\tb\t\n",                               // a copy that is a plain file
      "file\t0\t0\ta\t../.a.tmp-1-0\t\n",                   // a copy in another folder
      "file\t0\t0\ta\t.a.tmp-1-0\tb\n",                     // a backup that is a plain file
      "file\t0\t0\ta\t.a.tmp-1-0\n",                        // a field missing
      "file\tx\t0\ta\t.a.tmp-1-0\t\n",                      // no number
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    WriteFile(journal_.path, head + body);
    EXPECT_EQ(base::CompleteInstallJournal(journal_.path, journal_.root),
              JournalCompletion::kFailed);
    EXPECT_FALSE(fs::exists(journal_.path));
    EXPECT_EQ(Read("inst/a"), "a old");
    EXPECT_EQ(Read("inst/b"), "b old");
    EXPECT_EQ(Read("inst/.a.tmp-1-0"), "a new");
    EXPECT_EQ(Read("outside"), "precious");
  }
}

}  // namespace
