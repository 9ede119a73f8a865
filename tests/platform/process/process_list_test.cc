/*
 * Checks which of a process entry's names ProcessMatchesName compares, ignoring case, and that
 * ListProcesses finds this test program with its full names and its comm cut to 15 characters.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "platform/process/process_list.h"

namespace {

TEST(ProcessListTest, NameRules) {
  const platform::ProcessEntry wine_game{1, "Wow.exe", "wine64-preloader", "Wow.exe"};
  const platform::ProcessEntry native{2, "tamwick", "Tamwick-WOW-Classic", "Tamwick-WOW-Cla"};
  // Only the comm is filled in, holding the first 15 characters of the searched name, yet it still
  // does not match; an empty name matches nothing.
  const platform::ProcessEntry short_only{3, "", "", "WowClassic-Laun"};
  struct Case {
    const platform::ProcessEntry& entry;
    const char* name;
    bool matches;
  } cases[] = {
      {wine_game, "WOW.EXE", true},               // argv[0] base name, case ignored
      {wine_game, "wine64-preloader", true},      // executable base name
      {wine_game, "Wow", false},
      {native, "tamwick-wow-classic", true},
      {native, "Tamwick-WOW-Cla", true},          // comm, short enough to be whole
      {short_only, "WowClassic-Launcher.exe", false},  // comm is cut: never compared
      {short_only, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ProcessMatchesName(c.entry, c.name), c.matches) << c.name;
  }
}

TEST(ProcessListTest, ListsThisProcess) {
  const auto entries = platform::ListProcesses();
  const auto self = std::find_if(entries.begin(), entries.end(),
                                 [](const auto& e) { return e.pid == ::getpid(); });
  ASSERT_NE(self, entries.end());
  EXPECT_EQ(self->exe_name, "platform_process_unit_tests");
  EXPECT_EQ(self->name, "platform_process_unit_tests");
  EXPECT_EQ(self->comm, "platform_proces");
  // The lookup by name ignores case, as the upper-case name still finds this process.
  EXPECT_TRUE(platform::IsProcessNameRunning("PLATFORM_PROCESS_UNIT_TESTS"));
}

}  // namespace
