/*
 * Checks the helpers that turn Windows-style relative paths into host paths. It covers joining on
 * either separator, rejecting unsafe relative paths, checking that a path lies under a root,
 * resolving each component case-insensitively against what is on disk, and writing, naming and
 * reading files. Most tests run a table of inputs against expected results. The on-disk tests work
 * inside a ScopedTempDir, so the files they create go away with it. The validator table feeds each
 * case to both IsSafeRelativePath and SafeJoin, so the two must agree on every case in it.
 */
#include "platform/base/path_util.h"

#include <gtest/gtest.h>

#include "platform/base/utf.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedTempDir;
using test_support::WriteFile;

// Backslashes and forward slashes both split components, and a trailing separator adds no empty
// last component, so "a/b\\c\\" becomes /g/a/b/c.
TEST(PathUtilTest, JoinsWindowsPathsComponentByComponent) {
  EXPECT_EQ(base::JoinWindowsPath("/g", "_classic_\\WTF\\Config.wtf"),
            fs::path("/g/_classic_/WTF/Config.wtf"));
  EXPECT_EQ(base::JoinWindowsPath("/g", L"a/b\\c\\"), fs::path("/g/a/b/c"));
}

// The table rejects empty input, "." and ".." components, paths that are rooted or start with a
// drive letter, and empty components from doubled or trailing separators. It also rejects NUL, tab
// and other control bytes, and a single component of 256 bytes. A 255-byte component still passes,
// and dots inside a name such as "..a" or "b.." are allowed.
TEST(PathUtilTest, ValidatorTable) {
  struct Case {
    std::string path;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"", false},
      {".", false},
      {"..", false},
      {"a/../b", false},
      {"a\\..\\b", false},
      {"\\abs", false},
      {"/abs", false},
      {"C:x", false},
      {"C:\\x", false},
      {"a/./b", false},
      {"a//b", false},
      {"a/", false},
      {std::string("a\0b", 3), false},
      {"a\tb", false},
      {"a\x1f" "b", false},
      {"a\x7f" "b", false},
      {std::string(256, 'x'), false},
      {std::string(255, 'x'), true},
      {"Interface\\AddOns\\\xE6\x8F\x92\xE4\xBB\xB6\\a b.lua", true},
      {"..a/b..", true},
      {"DBM-Core/DBM-Core.toc", true},
  };
  for (const auto& c : cases) {
    // Brackets around the path in the failure message make an empty or whitespace-only case
    // visible.
    EXPECT_EQ(base::IsSafeRelativePath(c.path), c.ok) << "[" << c.path << "]";
    EXPECT_EQ(base::SafeJoin("/root", c.path).has_value(), c.ok) << "[" << c.path << "]";
  }
  // The wide overload keeps the same rules: a NUL counted in the string's length is refused, while
  // non-ASCII wide components pass.
  EXPECT_FALSE(base::IsSafeRelativePath(std::wstring(L"a\0b", 3)));
  EXPECT_TRUE(base::IsSafeRelativePath(std::wstring(L"\u63D2\u4EF6\\x.lua")));
  // A file name is a single component, so either separator makes it unsafe.
  EXPECT_TRUE(base::IsSafeFileName("Info_classic.zip"));
  EXPECT_FALSE(base::IsSafeFileName("a/b"));
  EXPECT_FALSE(base::IsSafeFileName("a\\b"));
}

TEST(PathUtilTest, PathBelowRoot) {
  // IsPathBelow wants a strict descendant. The root itself fails, and a trailing slash on the root
  // makes no difference. ".." components that climb back out fail, and a sibling that only shares
  // the root's prefix, such as /rx, is not below /r.
  EXPECT_TRUE(base::IsPathBelow("/r", "/r/a"));
  EXPECT_TRUE(base::IsPathBelow("/r/", "/r/a/b"));
  EXPECT_FALSE(base::IsPathBelow("/r", "/r"));
  EXPECT_FALSE(base::IsPathBelow("/r", "/r/a/../.."));
  EXPECT_FALSE(base::IsPathBelow("/r", "/rx/a"));
  EXPECT_EQ(base::SafeJoin("/r", "a\\b"), fs::path("/r/a/b"));
  // Every component is short, but together they pass the system's limit.
  std::string long_path;
  while (long_path.size() < base::kMaxPathBytes) long_path += std::string(200, 'x') + "\\";
  // Each loop pass adds a 201-byte component until the total reaches kMaxPathBytes, so every
  // component stays under the 255-byte name limit while the whole path does not.
  long_path += "f.lua";
  EXPECT_FALSE(base::SafeJoin("/r", long_path).has_value());
  // The last 3000 bytes, still made of short components, are accepted, so the limit applies to the
  // total and not to any one component.
  EXPECT_TRUE(base::SafeJoin("/r", long_path.substr(long_path.size() - 3000)).has_value());
}

TEST(PathUtilTest, ResolverTable) {
  // Twice holds two case-clashing pairs: abc and ABC, with no entry spelled Abc, and Exact and
  // EXACT, where the request matches one spelling exactly.
  ScopedTempDir dir;
  const fs::path root = dir.path();
  WriteFile(root / "_classic_" / "Interface" / "AddOns" / "DBM" / "DBM.toc", "x");
  WriteFile(root / "Twice" / "abc", "1");
  WriteFile(root / "Twice" / "ABC", "2");
  WriteFile(root / "Twice" / "Exact", "3");
  WriteFile(root / "Twice" / "EXACT", "4");

  // Exact spelling.
  EXPECT_EQ(base::ResolveCaseInsensitive(root, "_classic_\\Interface\\AddOns"),
            root / "_classic_" / "Interface" / "AddOns");
  // Other case resolves to the entry on disk.
  EXPECT_EQ(base::ResolveCaseInsensitive(root, "_CLASSIC_\\interface\\addons\\dbm\\dbm.TOC"),
            root / "_classic_" / "Interface" / "AddOns" / "DBM" / "DBM.toc");
  // Two candidates and no exact match: not found.
  EXPECT_FALSE(base::ResolveCaseInsensitive(root, "Twice\\Abc").has_value());
  // Two candidates, one exact: the exact one.
  EXPECT_EQ(base::ResolveCaseInsensitive(root, "Twice\\Exact"), root / "Twice" / "Exact");
  // Missing: the longest existing prefix resolved, the rest as given.
  EXPECT_EQ(base::ResolveCaseInsensitive(root, L"_CLASSIC_\\Interface.obsoleted\\AddOns"),
            root / "_classic_" / "Interface.obsoleted" / "AddOns");
}

TEST(PathUtilTest, WriteFileAtomicallyReplacesOrKeepsTheOldFile) {
  ScopedTempDir dir;
  const fs::path target = dir.path() / "LocalInfo.ini";
  ASSERT_TRUE(base::WriteFileAtomically(target, "old", 0600));
  EXPECT_EQ(test_support::ReadFile(target), "old");
  // Masking with perms::all keeps only the nine permission bits, so mode 0600 must come out as
  // owner read and write and nothing else.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // This call passes no mode, and only the replaced content is checked.
  ASSERT_TRUE(base::WriteFileAtomically(target, "new"));
  EXPECT_EQ(test_support::ReadFile(target), "new");

  // A folder in the target's place: the rename fails, nothing is left over.
  const fs::path blocked = dir.path() / "blocked";
  fs::create_directories(blocked / "inside");
  EXPECT_FALSE(base::WriteFileAtomically(blocked, "x"));
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  // Missing parent folder: fails and creates nothing.
  EXPECT_FALSE(base::WriteFileAtomically(dir.path() / "missing" / "f", "x"));
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
  // Counting every directory entry catches a temporary left by either failed call under any name,
  // since none is looked for by name.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);  // the target and the blocking folder, no temporary
  EXPECT_EQ(test_support::ReadFile(target), "new");
}

// A 255-byte name is the largest allowed, so the temporary name cannot simply add a suffix. The
// test requires the temporary to stay within 255 bytes and to remain valid UTF-8, which a cut
// through one of the three-byte characters would break.
TEST(PathUtilTest, WriteFileAtomicallyTakesTheLongestNames) {
  ScopedTempDir dir;
  // 255 bytes, the most a name may have, all of three-byte characters.
  std::string name;
  for (int i = 0; i < 85; ++i) name += "\xE4\xB8\xAD";
  ASSERT_EQ(name.size(), 255u);
  const fs::path target = dir.path() / name;
  ASSERT_TRUE(base::WriteFileAtomically(target, "content"));
  EXPECT_EQ(test_support::ReadFile(target), "content");
  const std::string temp = base::SiblingTempPath(target).filename().string();
  EXPECT_LE(temp.size(), 255u);
  EXPECT_TRUE(base::IsValidUTF8(temp));
  // Two calls for the same target give different names, so each call gets its own temporary.
  EXPECT_NE(temp, base::SiblingTempPath(target).filename().string());
}

TEST(PathUtilTest, ReadFileToStringReportsFailuresWithoutThrowing) {
  ScopedTempDir dir;
  test_support::WriteFile(dir.path() / "f", std::string("a\0b", 3));
  // The embedded NUL survives, so the content is kept by length and not cut at the first zero
  // byte.
  EXPECT_EQ(base::ReadFileToString(dir.path() / "f"), std::string("a\0b", 3));
  EXPECT_EQ(base::ReadFileToString(dir.path() / "missing"), std::nullopt);
  // A folder is not a readable file and also gives nullopt instead of throwing.
  EXPECT_EQ(base::ReadFileToString(dir.path()), std::nullopt);
  // Opens, but the first read fails (address 0 is not mapped), as reading a
  // /proc file of a process that just ended does.
  EXPECT_EQ(base::ReadFileToString("/proc/self/mem"), std::nullopt);
}

}  // namespace

namespace {

TEST(PathUtilTest, SiblingTemporaryNamesAreKnownAgain) {
  const std::string mine = base::SiblingTempPath("/r/Foo.lua").filename().string();
  EXPECT_TRUE(base::IsSiblingTempName(mine));
  // The name SiblingTempPath made is recognised as a temporary but not as a leftover, while the
  // hand-written ".Foo.lua.tmp-1-0" is taken as a leftover.
  EXPECT_FALSE(base::IsLeftoverSiblingTempName(mine));  // ours: maybe under way
  EXPECT_TRUE(base::IsLeftoverSiblingTempName(".Foo.lua.tmp-1-0"));
  // Each rejected name lacks one required part: the leading dot, the ".tmp-" marker, a base name
  // before it, or a number on either side of the last dash.
  for (const char* name : {"Foo.lua", ".Foo.lua", "Foo.lua.tmp-1-0", ".Foo.tmp-x-1",
                           ".Foo.tmp-1-", ".Foo.tmp--1", ".tmp-1-2"}) {
    EXPECT_FALSE(base::IsSiblingTempName(name)) << name;
  }
}

}  // namespace
