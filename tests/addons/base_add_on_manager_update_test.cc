/*
 * Checks three repair rules of the base pack. The first is when the share of changed files makes a
 * whole-pack download the better choice. The second is that the changed-file search keeps list
 * order for any thread count, and the third is how the check thread count is read from its
 * setting.
 */
#include "addons/base_add_on_manager_update.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/base/settings.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The cases trace the rule. 1001 of 5000 is above a fifth and above 1000 files, so whole pack.
// 1200 of 6000 is exactly a fifth, so no, and 1000 of 1000 is every file but not above 1000. Zero
// checked gives false even with 2000 changed.
TEST(BasePackRepairRuleTest, WholePackOnlyAboveAFifthAndAboveAThousandFiles) {
  struct Case {
    size_t changed, checked;
    bool whole_pack;
  };
  const Case cases[] = {
      {1001, 5000, true},    // 20.02 percent
      {1000, 1000, false},   // every file, but not more than 1000
      {1200, 6000, false},   // exactly 20 percent
      {1201, 6000, true},
      {1001, 1001, true},
      {5000, 100000, false},
      {0, 0, false},
      {2000, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(addons::PrefersWholePack(c.changed, c.checked), c.whole_pack)
        << c.changed << " of " << c.checked;
  }
}

TEST(BasePackRepairRuleTest, ChangedFilesKeepListOrderOnEveryThreadCount) {
  test_support::ScopedTempDir temp;
  const fs::path folder = temp.path() / "AddOns";
  // d41d8cd98f00b204e9800998ecf8427e is the MD5 of no bytes.
  constexpr char kEmptyMd5[] = "d41d8cd98f00b204e9800998ecf8427e";
  std::vector<FileCheckRecord> records;
  std::vector<FileCheckRecord> expected;
  // Every third file is written with a capital F and no bytes, so it matches the empty MD5 despite
  // the case. If i % 3 is 1 the file holds "x"; if it is 2 the file is never written. Both of
  // those go into expected in record order.
  for (int i = 0; i < 200; ++i) {
    const std::wstring name = L"A\\f" + std::to_wstring(i);
    records.push_back({L"A/f" + std::to_wstring(i), name, kEmptyMd5});
    // Every third file is right, written in another letter case; the rest
    // are missing or hold other bytes.
    if (i % 3 == 0) {
      test_support::WriteFile(folder / "A" / ("F" + std::to_string(i)), "");
    } else {
      if (i % 3 == 1) test_support::WriteFile(folder / "A" / ("f" + std::to_string(i)), "x");
      expected.push_back(records.back());
    }
  }
  // The path leading out of the folder is expected as changed, last, like its place in the list.
  records.push_back({L"../x", L"..\\x", kEmptyMd5});  // never looked at outside
  expected.push_back(records.back());
  // 500 threads is more than the 201 records, and it must still give the same order as one thread.
  for (int threads : {1, 3, 8, 500}) {
    EXPECT_EQ(addons::FindChangedFiles(records, folder, threads), expected) << threads;
  }
}

TEST(BasePackRepairRuleTest, CheckThreadsFromTheSetting) {
  {
    base::ScopedSettingOverride threads(base::kCheckThreads, "3");
    EXPECT_EQ(addons::CheckThreadCount(), 3);
  }
  // These values are not taken as counts; the test only requires a result from 1 to 8.
  for (const char* automatic : {"0", "-2", "many"}) {
    base::ScopedSettingOverride threads(base::kCheckThreads, automatic);
    EXPECT_GE(addons::CheckThreadCount(), 1);
    EXPECT_LE(addons::CheckThreadCount(), 8);
  }
}

}  // namespace
