/*
 * Tests the LocalInfo functions, which read and write LocalInfo.ini in the current edition's
 * config folder under the program folder. The fixture points the program folder at a temporary
 * directory. On teardown it restores that folder and sets the Classic edition again.
 */
#include "foundation/local_info.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/edition.h"
#include "platform/base/paths.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own program folder and the Classic edition back.
class LocalInfoTest : public testing::Test {
 protected:
  // The real program folder is saved before it is redirected, so teardown can put it back.
  LocalInfoTest() : previous_folder_(base::ProgramFolder()) {
    base::SetProgramFolderForTesting(program_.path());
  }
  ~LocalInfoTest() override {
    base::SetCurrentEdition(base::ClientEdition::kClassic);
    base::SetProgramFolderForTesting(previous_folder_);
  }

  test_support::ScopedTempDir program_;
  fs::path previous_folder_;
};

// Classic uses "config_classic" and Retail uses "config". A write fails and creates nothing while
// the folder is missing. Each edition has its own file, so Classic's 1 is still there after Retail
// wrote 2.
TEST_F(LocalInfoTest, UsesTheEditionsConfigFolderAndNeedsItToExist) {
  base::SetCurrentEdition(base::ClientEdition::kClassic);
  EXPECT_EQ(GetLocalInfoPath(), program_.path() / "config_classic" / "LocalInfo.ini");
  // The folder comes from the settings document's first load, not from here.
  EXPECT_FALSE(SetLocalInfoInt(L"update", L"update_status", 1));
  EXPECT_FALSE(fs::exists(program_.path() / "config_classic"));
  fs::create_directory(program_.path() / "config_classic");
  EXPECT_TRUE(SetLocalInfoInt(L"update", L"update_status", 1));

  base::SetCurrentEdition(base::ClientEdition::kRetail);
  EXPECT_EQ(GetLocalInfoPath(), program_.path() / "config" / "LocalInfo.ini");
  EXPECT_EQ(GetLocalInfoInt(L"update", L"update_status", -1), -1);
  fs::create_directory(program_.path() / "config");
  EXPECT_TRUE(SetLocalInfoInt(L"update", L"update_status", 2));
  EXPECT_EQ(GetLocalInfoInt(L"update", L"update_status", -1), 2);

  base::SetCurrentEdition(base::ClientEdition::kClassic);
  EXPECT_EQ(GetLocalInfoInt(L"update", L"update_status", -1), 1);
}

TEST_F(LocalInfoTest, BothSpellingsOfTheProductSectionAreOneSection) {
  fs::create_directory(program_.path() / "config_classic");
  // Three spellings of the section reach one section, which keeps the spelling of the first write.
  // Integers are stored as plain decimal text.
  EXPECT_TRUE(SetLocalInfoString(L"Tamwick", L"theme", L"dark"));
  EXPECT_TRUE(SetLocalInfoString(L"tamwick", L"last_time", L"1765000000.000000"));
  EXPECT_TRUE(SetLocalInfoInt(L"Tamwick", L"volume", -5));
  EXPECT_EQ(GetLocalInfoString(L"tamwick", L"theme", L"").ToWString(), L"dark");
  EXPECT_EQ(GetLocalInfoString(L"Tamwick", L"last_time", L"").ToWString(),
            L"1765000000.000000");
  EXPECT_EQ(GetLocalInfoInt(L"TAMWICK", L"volume", 0), -5);
  EXPECT_EQ(GetLocalInfoString(L"Guest", L"user_name", L"").ToWString(), L"");
  EXPECT_EQ(test_support::ReadFile(GetLocalInfoPath()),
            "[Tamwick]\r\ntheme=dark\r\nlast_time=1765000000.000000\r\nvolume=-5\r\n");
}

}  // namespace
