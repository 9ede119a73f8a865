/*
 * Checks how Windows program names map to the names installed on this host, and how the client
 * program follows the chosen edition. The second test changes process-wide state, the current
 * edition and the program-folder override. It puts both back before its last checks.
 */
#include "platform/base/program_files.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/edition.h"
#include "platform/base/paths.h"

namespace {

// Matching ignores case, but the result has the canonical spelling. A name already in host form,
// one without its .exe or .dll ending, and an unlisted program all give an empty string.
TEST(ProgramFilesTest, WindowsNamesMapToOnDiskNames) {
  const struct {
    const char* windows_name;
    const char* file_name;
  } kCases[] = {
      {"Tamwick-WOW-Classic.exe", "Tamwick-WOW-Classic"},
      {"Tamwick-WOW.exe", "Tamwick-WOW"},
      {"TamwickTurbo-WOW.exe", "TamwickTurbo-WOW"},
      {"TamwickUpdater-WOW.exe", "TamwickUpdater-WOW"},
      {"tamwickupdater-wow.EXE", "TamwickUpdater-WOW"},
      {"7z.dll", "7z.so"},
      {"7Z.DLL", "7z.so"},
      {"7z.so", ""},
      {"Tamwick-WOW", ""},
      {"Wow.exe", ""},
      {"", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(base::ProgramFileName(c.windows_name), c.file_name) << c.windows_name;
  }
}

TEST(ProgramFilesTest, ClientProgramAndPathFollowTheEdition) {
  EXPECT_EQ(base::ClientProgramName(base::ClientEdition::kClassic), "Tamwick-WOW-Classic");
  EXPECT_EQ(base::ClientProgramName(base::ClientEdition::kRetail), "Tamwick-WOW");

  const std::filesystem::path folder = base::ProgramFolder();
  // The folder above came from the testing override, which must be set for the expected program
  // paths to be known.
  ASSERT_FALSE(base::ProgramFolderOverrideForTesting().empty());
  const base::ClientEdition before = base::CurrentEdition();
  base::SetCurrentEdition(base::ClientEdition::kRetail);
  EXPECT_EQ(base::ProgramPath(), folder / "Tamwick-WOW");
  base::SetCurrentEdition(base::ClientEdition::kClassic);
  EXPECT_EQ(base::ProgramPath(), folder / "Tamwick-WOW-Classic");

  // Without the override: the running program itself.
  base::SetProgramFolderForTesting({});
  // With the override cleared, ProgramPath is the running test binary, which /proc/self/exe names.
  const std::filesystem::path real = base::ProgramPath();
  base::SetProgramFolderForTesting(folder);
  base::SetCurrentEdition(before);
  EXPECT_TRUE(real.is_absolute());
  EXPECT_EQ(real, std::filesystem::canonical("/proc/self/exe"));
}

}  // namespace
