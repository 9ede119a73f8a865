// The program's folder in the user's cache folder: made private where the
// user's cache folder says, and never a name somebody planted there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/base/paths.h"
#include "tests/support/child_helper.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// True only for a real folder, not a link to one, whose permission bits are exactly owner read,
// write and execute (0700); symlink_status keeps a planted link from passing as the folder it
// points at.
bool IsPrivate(const fs::path& folder) {
  return fs::is_directory(fs::symlink_status(folder)) &&
         (fs::status(folder).permissions() & fs::perms::all) == fs::perms::owner_all;
}

TEST(CacheFolderTest, APrivateFolderInTheUsersCacheFolder) {
  test_support::ScopedTempDir dir;
  {
    // $XDG_CACHE_HOME, made when missing.
    test_support::ScopedEnvironmentVariable cache("XDG_CACHE_HOME", (dir.path() / "xdg").string());
    // The "xdg" folder does not exist yet, so CacheFolder is expected to create it as well as
    // "tamwick" below it.
    EXPECT_EQ(base::CacheFolder(), dir.path() / "xdg" / "tamwick");
    EXPECT_TRUE(IsPrivate(dir.path() / "xdg" / "tamwick"));
    // Found again as it is.
    EXPECT_EQ(base::CacheFolder(), dir.path() / "xdg" / "tamwick");
  }
  // Else the home folder's .cache.
  test_support::ScopedEnvironmentVariable no_cache("XDG_CACHE_HOME", "");
  // The empty XDG_CACHE_HOME is expected to count as unset, so the lookup falls back to HOME,
  // whose "home" folder is also missing.
  test_support::ScopedEnvironmentVariable home("HOME", (dir.path() / "home").string());
  EXPECT_EQ(base::CacheFolder(), dir.path() / "home" / ".cache" / "tamwick");
  EXPECT_TRUE(IsPrivate(dir.path() / "home" / ".cache" / "tamwick"));
}

// Each plant puts something at the folder's own name before the call; CacheFolder must then return
// an empty path rather than use, follow or replace it.
TEST(CacheFolderTest, APlantedNameIsNeverUsed) {
  test_support::ScopedTempDir dir;
  test_support::ScopedEnvironmentVariable cache("XDG_CACHE_HOME", dir.path().string());
  const fs::path name = dir.path() / "tamwick";
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  const struct {
    const char* what;
    std::function<void()> plant;
  } plants[] = {
      {"a link to a folder", [&] { fs::create_directory_symlink(elsewhere, name); }},
      {"a file", [&] { test_support::WriteFile(name, "planted"); }},
  };
  for (const auto& p : plants) {
    SCOPED_TRACE(p.what);
    p.plant();
    EXPECT_EQ(base::CacheFolder(), fs::path());
    // Removing the plant gives the next case the same free name; fs::remove deletes the link
    // itself, not the folder it points at.
    fs::remove(name);
  }
  // An empty target shows that nothing was created through the link.
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
