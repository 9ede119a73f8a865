/*
 * Runs CreateDirectoryChain and CreateParentDirectoryChain against a real temporary folder and
 * checks each result code and what ends up on disk. The table pairs each path with its expected
 * code. After all cases, the disk is checked for what was and was not created.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "lumet/file_util.h"
#include "platform/base/utf.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::wstring Wide(const fs::path& path) { return base::UTF8ToWide(path.string()); }

TEST(CreateDirectoryChainTest, ResultTable) {
  test_support::ScopedTempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "a");
  test_support::WriteFile(root / "file", "x");
  // Only absolute paths are accepted. Relative, empty and NUL-bearing paths all expect 161, with
  // errno set to EINVAL.
  struct Case {
    std::wstring path;
    uint32_t result;
  } cases[] = {
      {L"a/b", 161},                                    // relative
      {L"", 161},
      {Wide(root / "a"), 0},                            // existing folder
      {Wide(root / "a" / "b" / "c"), 0},                // two new levels
      {Wide(root / "a" / "x") + L"//", 0},              // trailing separators
      {Wide(root / "file" / "sub" / "deeper"), 3},      // through a regular file
      {Wide(root / "file"), 183},                       // an existing file
      {Wide(root / "a") + std::wstring(L"/n\0x", 4), 161},  // NUL: never a shorter path
      {Wide(root / "a" / std::string(300, 'n') / "c"), 206},
  };
  for (const Case& c : cases) {
    // errno is cleared so the EINVAL check below reflects this call alone.
    errno = 0;
    EXPECT_EQ(lumet::CreateDirectoryChain(c.path), c.result) << base::WideToUTF8(c.path);
    if (c.result == 161) {
      EXPECT_EQ(errno, EINVAL);
    }
  }
  EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "c"));
  EXPECT_TRUE(fs::is_directory(root / "a" / "x"));
  // The NUL case must not have created the folder named by the text before the NUL.
  EXPECT_FALSE(fs::exists(root / "a" / "n"));
  EXPECT_TRUE(fs::is_regular_file(root / "file"));
  // The relative case must not have created anything under the current folder.
  EXPECT_FALSE(fs::exists(fs::current_path() / "a" / "b"));
  EXPECT_EQ(lumet::CreateDirectoryChain(L"."), 0u);  // an existing folder, however named
}

TEST(CreateDirectoryChainTest, AttributesApplyToTheLastFolderOnly) {
  test_support::ScopedTempDir dir;
  // Mode 0700 passed through SecurityAttributes goes to the final folder only. The intermediate
  // folder "open" must end up with some other mode.
  const lumet::SecurityAttributes private_folder{0700};
  ASSERT_EQ(lumet::CreateDirectoryChain(Wide(dir.path() / "open" / "private"), &private_folder),
            0u);
  struct stat info;
  ASSERT_EQ(::stat((dir.path() / "open" / "private").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir.path() / "open").c_str(), &info), 0);
  EXPECT_NE(info.st_mode & 0777, 0700u);
}

TEST(CreateParentDirectoryChainTest, FolderPartOfAFilePath) {
  test_support::ScopedTempDir dir;
  // Only the folders are made, and the file itself is not created.
  EXPECT_EQ(lumet::CreateParentDirectoryChain(Wide(dir.path() / "a" / "b" / "file.txt")), 0u);
  EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b"));
  EXPECT_FALSE(fs::exists(dir.path() / "a" / "b" / "file.txt"));
  EXPECT_EQ(lumet::CreateParentDirectoryChain(L"file.txt"), 161u);  // no folder part
  EXPECT_EQ(lumet::CreateParentDirectoryChain(L"sub/file.txt"), 161u);
  // The parent of /file.txt is the root, which already exists, so the result is 0.
  EXPECT_EQ(lumet::CreateParentDirectoryChain(L"/file.txt"), 0u);    // the root
}

}  // namespace
