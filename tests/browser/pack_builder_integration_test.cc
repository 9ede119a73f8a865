// The pack builder program as the build runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "browser/resource_scheme.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "tests/support/temp_dir.h"

namespace browser_test {
namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::WriteFile;

// Runs the builder with `args` and, when not empty, TAMWICK_PACK_PASSWORD
// in its environment; its exit status, its standard error in `errors`.
int RunBuilder(const std::vector<std::string>& args, const std::string& password,
               const fs::path& errors) {
  std::vector<std::string> argv_text = {TAMWICK_PACK_BUILDER};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string env_text = "TAMWICK_PACK_PASSWORD=" + password;
  std::vector<char*> envp;
  if (!password.empty()) envp.push_back(env_text.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(PackBuilderProgramTest, PacksWithTheEnvironmentsPasswordAndNamesARefusedFile) {
  test_support::ScopedTempDir dir;
  fs::path pages = dir.path() / "pages", errors = dir.path() / "errors.txt";
  WriteFile(pages / "index.html", "<html>ok</html>");
  fs::path pack = dir.path() / "resources-classic.pak";
  const std::string password = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
  ASSERT_EQ(RunBuilder({"--output", pack.string(), pages.string()}, password, errors), 0)
      << ReadFile(errors);

  fs::path previous = base::ProgramFolderOverrideForTesting();
  base::SetProgramFolderForTesting(dir.path());
  EXPECT_FALSE(tamwick_schemes::GetPackStream("index.html"));  // not the built-in password
  {
    base::ScopedSettingOverride setting(base::kResourcePackPassword, password);
    EXPECT_TRUE(tamwick_schemes::GetPackStream("index.html"));
  }
  // Without the variable: the built-in password.
  ASSERT_EQ(RunBuilder({"--output", pack.string(), pages.string()}, "", errors), 0);
  EXPECT_TRUE(tamwick_schemes::GetPackStream("index.html"));
  base::SetProgramFolderForTesting(previous);

  // A refused file fails the run, names the file and leaves the pack.
  std::string before = ReadFile(pack);
  WriteFile(pages / "data.json", "{}");
  EXPECT_EQ(RunBuilder({"--output", pack.string(), pages.string()}, "", errors), 1);
  EXPECT_NE(ReadFile(errors).find((pages / "data.json").string()), std::string::npos);
  EXPECT_EQ(ReadFile(pack), before);
  // The password is never an argument.
  EXPECT_EQ(RunBuilder({"--password", "x", "--output", pack.string(), pages.string()}, "", errors),
            2);
  EXPECT_EQ(RunBuilder({pages.string()}, "", errors), 2);
}

}  // namespace
}  // namespace browser_test
