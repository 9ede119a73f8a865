/*
 * Integration tests run MoveFolder and MoveFileReplacing on real temporary trees with both
 * FolderMoveMethod values, comparing whole-tree snapshots taken before and after each call. A
 * successful folder move must leave the source path gone and the target holding the same entries,
 * with symbolic links recreated as links rather than followed. A move into an existing folder
 * merges: same-named files and links are replaced, and entries only the target had are kept.
 * Failed or refused moves must leave the source exactly as it was, and a failed copy to a new
 * target must leave no target behind.
 */
#include "addons/folder_move.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using addons::FolderMoveMethod;
using addons::MoveFileReplacing;
using addons::MoveFolder;
using test_support::ReadFile;
using test_support::ScopedTempDir;
using test_support::WriteFile;

// Every entry below `root`: files by content, links by destination ("-> x"),
// folders as "<dir>", anything else as "<special>".
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  // recursive_directory_iterator does not descend through directory links by default, so the link
  // to "/" is recorded as a single entry instead of walking the whole filesystem.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // generic_string gives '/' separators, so the keys match the forward-slash names the tests
    // build.
    const std::string rel = fs::relative(it->path(), root).generic_string();
    // Links are tested first because is_directory and is_regular_file follow links: the link to
    // "/" would otherwise read as "<dir>" and the dangling one as "<special>".
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "<dir>";
    } else if (!it->is_regular_file()) {
      out[rel] = "<special>";
    } else {
      out[rel] = ReadFile(it->path());
    }
  }
  return out;
}

// Builds one tree with each kind of entry a move must carry: a top-level file, a nested file, a
// file whose name is given as raw UTF-8 bytes, an empty folder, a relative link, a dangling
// absolute link and a directory link to the filesystem root.
void MakeSource(const fs::path& source) {
  WriteFile(source / "Addon.toc", "## Title: A\n");
  WriteFile(source / "Locale" / "zhCN.lua", "L = {}\n");
  WriteFile(source / "\xE6\x8F\x92\xE4\xBB\xB6 a.lua", "x");
  fs::create_directories(source / "Empty");
  // The relative target text must survive the move unchanged, which the merge test checks with
  // read_symlink.
  fs::create_symlink("Locale/zhCN.lua", source / "link.lua");
  fs::create_symlink("/nonexistent/elsewhere", source / "dangling");
  // A move that followed this link would try to copy the whole filesystem, so it doubles as a
  // check that links are never descended.
  fs::create_directory_symlink("/", source / "rootlink");
}

// Each method gets a fresh temp dir, so the second pass does not see what the first one moved.
TEST(FolderMoveTest, MovesTheWholeTreeByRenameOrCopyKeepingLinksAsLinks) {
  for (FolderMoveMethod method : {FolderMoveMethod::kRenameFirst, FolderMoveMethod::kCopyOnly}) {
    ScopedTempDir temp;
    const fs::path source = temp.path() / "src" / "Addon";
    MakeSource(source);
    const auto before = Snapshot(source);
    fs::create_directories(temp.path() / "dst");
    const fs::path target = temp.path() / "dst" / "Addon";

    ASSERT_TRUE(MoveFolder(source, target, method));
    // symlink_status checks the source path itself, so even a leftover link there would count as
    // still existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(source)));
    EXPECT_EQ(Snapshot(target), before);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target / "rootlink")));
  }
}

// The target already exists, so this is a merge: Addon.toc is overwritten, while enUS.lua, which
// only the target had, must stay.
TEST(FolderMoveTest, MergesIntoAnExistingFolderReplacingFilesOfTheSameName) {
  ScopedTempDir temp;
  const fs::path source = temp.path() / "Addon";
  MakeSource(source);
  const fs::path target = temp.path() / "obsoleted" / "Addon";
  WriteFile(target / "Addon.toc", "old");
  WriteFile(target / "Locale" / "enUS.lua", "kept");
  WriteFile(temp.path() / "outside.lua", "outside");
  // A link where the source has a file is replaced, not written through.
  fs::create_symlink(temp.path() / "outside.lua", target / "Locale" / "zhCN.lua");

  // Uses the default method.
  ASSERT_TRUE(MoveFolder(source, target));
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(ReadFile(target / "Addon.toc"), "## Title: A\n");
  EXPECT_EQ(ReadFile(target / "Locale" / "enUS.lua"), "kept");
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target / "Locale" / "zhCN.lua")));
  EXPECT_EQ(ReadFile(target / "Locale" / "zhCN.lua"), "L = {}\n");
  // The outside file keeping its content shows the link in the target was replaced instead of
  // written through.
  EXPECT_EQ(ReadFile(temp.path() / "outside.lua"), "outside");
  EXPECT_EQ(fs::read_symlink(target / "link.lua"), fs::path("Locale/zhCN.lua"));
}

// The move must not delete any source entry until the whole copy has succeeded; the snapshot
// compares every entry, not just the top folder.
TEST(FolderMoveTest, FailedMergeLeavesTheSourceWhole) {
  ScopedTempDir temp;
  const fs::path source = temp.path() / "Addon";
  MakeSource(source);
  const auto before = Snapshot(source);
  const fs::path target = temp.path() / "obsoleted" / "Addon";
  // A folder stands where the source's file must go: the copy fails midway.
  fs::create_directories(target / "Locale" / "zhCN.lua" / "inner");

  EXPECT_FALSE(MoveFolder(source, target));
  EXPECT_EQ(Snapshot(source), before);
  // What stood in the way at the target is left in place after the failure.
  EXPECT_TRUE(fs::is_directory(target / "Locale" / "zhCN.lua" / "inner"));
}

// Copying a named pipe fails, so kCopyOnly stops partway; the new target it started must then be
// removed entirely.
TEST(FolderMoveTest, FailedCopyToANewTargetRemovesThePartialCopy) {
  ScopedTempDir temp;
  const fs::path source = temp.path() / "Addon";
  MakeSource(source);
  // A pipe cannot be copied to another volume.
  ASSERT_EQ(::mkfifo((source / "zz-pipe").c_str(), 0600), 0);
  const auto before = Snapshot(source);
  const fs::path target = temp.path() / "dst";

  EXPECT_FALSE(MoveFolder(source, target, FolderMoveMethod::kCopyOnly));
  EXPECT_EQ(Snapshot(source), before);
  EXPECT_FALSE(fs::exists(target));
}

// Covers, per method: a target inside the source, the source itself, a target that is an existing
// file, a source that is a file, a missing source, and a source that is a link to a directory.
TEST(FolderMoveTest, RefusesMovesThatCannotWork) {
  ScopedTempDir temp;
  const fs::path source = temp.path() / "Addon";
  MakeSource(source);
  const auto before = Snapshot(source);
  WriteFile(temp.path() / "file", "f");

  for (FolderMoveMethod method : {FolderMoveMethod::kRenameFirst, FolderMoveMethod::kCopyOnly}) {
    EXPECT_FALSE(MoveFolder(source, source / "Locale" / "Inner", method));
    EXPECT_FALSE(MoveFolder(source, source, method));
    EXPECT_FALSE(MoveFolder(source, temp.path() / "file", method));
    EXPECT_FALSE(MoveFolder(temp.path() / "file", temp.path() / "other", method));
    EXPECT_FALSE(MoveFolder(temp.path() / "missing", temp.path() / "other", method));
    EXPECT_FALSE(MoveFolder(source / "rootlink", temp.path() / "other", method));
  }
  // No refusal may touch either the source tree or the file.
  EXPECT_EQ(Snapshot(source), before);
  EXPECT_EQ(ReadFile(temp.path() / "file"), "f");
}

// MoveFileReplacing takes a regular file or a link, including a dangling one, and replaces a file
// or link already at the target; the source entry is gone afterwards.
TEST(FolderMoveTest, MovesAFileOrLinkReplacingWhatIsThere) {
  for (FolderMoveMethod method : {FolderMoveMethod::kRenameFirst, FolderMoveMethod::kCopyOnly}) {
    ScopedTempDir temp;
    const fs::path source = temp.path() / "Addon";
    MakeSource(source);
    const fs::path target = temp.path() / "obsoleted";
    WriteFile(target / "old.lua", "older copy");
    WriteFile(temp.path() / "outside.lua", "outside");
    // A link at the target is replaced, never written through.
    fs::create_symlink(temp.path() / "outside.lua", target / "zhCN.lua");

    EXPECT_TRUE(MoveFileReplacing(source / "Addon.toc", target / "old.lua", method));
    EXPECT_TRUE(MoveFileReplacing(source / "Locale" / "zhCN.lua", target / "zhCN.lua", method));
    EXPECT_TRUE(MoveFileReplacing(source / "dangling", target / "dangling", method));
    EXPECT_EQ(ReadFile(target / "old.lua"), "## Title: A\n");
    EXPECT_FALSE(fs::is_symlink(target / "zhCN.lua"));
    EXPECT_EQ(ReadFile(target / "zhCN.lua"), "L = {}\n");
    EXPECT_EQ(ReadFile(temp.path() / "outside.lua"), "outside");
    EXPECT_EQ(fs::read_symlink(target / "dangling"), fs::path("/nonexistent/elsewhere"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(source / "Addon.toc")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(source / "Locale" / "zhCN.lua")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(source / "dangling")));

    // A folder where the file goes, or no file to move: nothing changes.
    fs::create_directories(target / "taken" / "inner");
    // A folder at the target, a folder as the source, or a missing source make the call fail with
    // both sides left as they were.
    EXPECT_FALSE(MoveFileReplacing(source / "link.lua", target / "taken", method));
    EXPECT_FALSE(MoveFileReplacing(source / "Empty", target / "empty", method));
    EXPECT_FALSE(MoveFileReplacing(source / "missing", target / "missing", method));
    EXPECT_TRUE(fs::is_symlink(source / "link.lua"));
    EXPECT_TRUE(fs::is_directory(target / "taken" / "inner"));
    EXPECT_TRUE(fs::is_directory(source / "Empty"));
  }
}

}  // namespace
