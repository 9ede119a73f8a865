// Installing several files as one: a failure puts every replaced file back
// and removes the new ones; a process killed midway leaves each file whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <string>
#include <vector>

#include "platform/base/file_replace.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::WriteFile;

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    out.insert(entry.path().lexically_relative(folder).string());
  return out;
}

class FileInstallTest : public testing::Test {
 protected:
  void SetUp() override {
    WriteFile(path("new/a"), "a new");
    WriteFile(path("new/b"), "b new");
    WriteFile(path("new/sub/c"), "c new");
    fs::permissions(path("new/b"), fs::perms(0750));
    WriteFile(path("inst/a"), "a old");
    WriteFile(path("inst/b"), "b old");
    files_ = {{path("new/a"), path("inst/a")},
              {path("new/b"), path("inst/b")},
              {path("new/sub/c"), path("inst/sub/c")}};
  }
  fs::path path(const std::string& name) const { return dir_.path() / name; }
  std::string Read(const std::string& name) const {
    return fs::exists(path(name)) ? ReadFile(path(name)) : "<missing>";
  }

  test_support::ScopedTempDir dir_;
  std::vector<base::FileInstall> files_;
};

TEST_F(FileInstallTest, InstallsEveryFileAndLeavesNoBackups) {
  std::vector<std::string> checked;
  EXPECT_TRUE(base::InstallFiles(files_, [&](const fs::path& copy, const base::FileInstall& f) {
    // The copy is complete and sits beside its target.
    EXPECT_EQ(copy.parent_path(), f.target.parent_path());
    EXPECT_EQ(ReadFile(copy), ReadFile(f.source));
    checked.push_back(f.target.filename());
    return true;
  }));
  EXPECT_EQ(checked, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Read("inst/a"), "a new");
  EXPECT_EQ(Read("inst/b"), "b new");
  EXPECT_EQ(Read("inst/sub/c"), "c new");
  EXPECT_EQ(fs::status(path("inst/b")).permissions() & fs::perms::all, fs::perms(0750));
  EXPECT_EQ(Names(path("inst")), (std::set<std::string>{"a", "b", "sub", "sub/c"}));
}

TEST_F(FileInstallTest, AnyFailurePutsTheOldFilesBackAndRemovesNewOnes) {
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
  };
  // "c" goes last: "a" and "b" were replaced by then; make "b" new instead.
  fs::remove(path("inst/b"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path("inst/sub"));
    WriteFile(path("new/sub/c"), "c new");
    if (c.prepare) c.prepare();
    const std::set<std::string> before = Names(path("inst"));
    EXPECT_FALSE(base::InstallFiles(files_, c.check));
    EXPECT_EQ(Read("inst/a"), "a old");
    EXPECT_EQ(Read("inst/b"), "<missing>");
    std::set<std::string> after = Names(path("inst"));
    after.erase("sub");  // the made folder may stay
    std::set<std::string> expected = before;
    expected.erase("sub");
    EXPECT_EQ(after, expected);
  }
}

int g_renames_to_kill = 0;
void KillAtRename(base::ReplaceStep step) {
  if (step == base::ReplaceStep::kRenamed && --g_renames_to_kill == 0) ::raise(SIGKILL);
}

TEST_F(FileInstallTest, AProcessKilledMidwayLeavesEachFileWholeAndTheNextRunFinishes) {
  for (int renames = 1; renames <= 3; ++renames) {
    SCOPED_TRACE(renames);
    WriteFile(path("inst/a"), "a old");
    WriteFile(path("inst/b"), "b old");
    fs::remove_all(path("inst/sub"));
    g_renames_to_kill = renames;
    const pid_t child = ::fork();
    if (child == 0) {
      base::SetReplaceStepHookForTesting(&KillAtRename);
      base::InstallFiles(files_, nullptr);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(Read("inst/a"), "a new");
    EXPECT_EQ(Read("inst/b"), renames >= 2 ? "b new" : "b old");
    EXPECT_EQ(Read("inst/sub/c"), renames >= 3 ? "c new" : "<missing>");
    EXPECT_TRUE(base::InstallFiles(files_, nullptr));
    EXPECT_EQ(Read("inst/b"), "b new");
    EXPECT_EQ(Read("inst/sub/c"), "c new");
  }
}

}  // namespace
