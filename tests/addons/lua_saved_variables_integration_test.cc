#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "addons/lua_saved_variables.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const char kText[] = "Tamwick_Character = {\r\n\t[\"Level\"] = 60,\r\n}\r\n";

TEST(LuaSavedVariablesFileTest, LoadsARegularFileEvenWhenReadOnly) {
  test_support::ScopedTempDir dir;
  const fs::path path = dir.path() / "tamwick.lua";
  test_support::WriteFile(path, kText);
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  CLuaSavedVariables document;
  ASSERT_TRUE(document.LoadFile(path));
  ASSERT_EQ(document.entries().size(), 1u);
  EXPECT_EQ(document.entries()[0].key->string, "Tamwick_Character");
  ASSERT_EQ(document.entries()[0].value->entries.size(), 1u);
  EXPECT_EQ(document.entries()[0].value->entries[0].value->integer, 60);
}

TEST(LuaSavedVariablesFileTest, RefusesWhatIsNotASmallRegularFile) {
  test_support::ScopedTempDir dir;
  const fs::path folder = dir.path() / "folder.lua";
  fs::create_directory(folder);
  const fs::path fifo = dir.path() / "fifo.lua";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path large = dir.path() / "large.lua";
  {
    std::ofstream out(large, std::ios::binary);
    const std::string line = "x = 1\n";
    for (size_t written = 0; written < 17u * 1024 * 1024; written += line.size()) out << line;
  }
  const fs::path limit = dir.path() / "limit.lua";
  {
    std::ofstream out(limit, std::ios::binary);
    out << std::string(CLuaSavedVariables::kMaxFileSize - 1, ' ') << '\n';
  }

  for (const fs::path& path : {folder, fifo, large, dir.path() / "missing.lua"}) {
    SCOPED_TRACE(path.filename().string());
    CLuaSavedVariables document;
    EXPECT_FALSE(document.LoadFile(path));
    EXPECT_TRUE(document.entries().empty());
  }
  CLuaSavedVariables document;
  EXPECT_TRUE(document.LoadFile(limit));
}

TEST(LuaSavedVariablesFileTest, MalformedFileKeepsWhatWasRead) {
  test_support::ScopedTempDir dir;
  const fs::path path = dir.path() / "tamwick.lua";
  test_support::WriteFile(path, "a = 1\n}\nb = 2\n");
  CLuaSavedVariables document;
  EXPECT_FALSE(document.LoadFile(path));
  ASSERT_EQ(document.entries().size(), 1u);
  EXPECT_EQ(document.entries()[0].key->string, "a");
}

}  // namespace
