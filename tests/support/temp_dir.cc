#include "tests/support/temp_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/base/log.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"

namespace test_support {
namespace {

// Where a death test's child makes its temporary folders: inside its
// parent's folder, as the child ends inside the test and never removes them.
std::filesystem::path& ChildScratchBase() {
  static std::filesystem::path base;
  return base;
}

std::filesystem::path MakeTempFolder(const char* prefix) {
  const std::filesystem::path base = ChildScratchBase().empty()
                                         ? std::filesystem::temp_directory_path()
                                         : ChildScratchBase();
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

// Names the test binary's folder for a death test's child, which gtest
// starts as the binary again: the child works in its parent's folder, which
// the parent removes, and makes none of its own that nothing would remove.
constexpr char kRootVariable[] = "TAMWICK_TEST_PROGRAM_ROOT";

}  // namespace

ScopedTempDir::ScopedTempDir() : path_(MakeTempFolder("tamwick-test-")) {}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

int CountInFile(const std::filesystem::path& path, const std::string& text) {
  const std::string content = ReadFile(path);
  int count = 0;
  for (size_t at = content.find(text); at != std::string::npos; at = content.find(text, at + 1))
    ++count;
  return count;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  if (in) content << in.rdbuf();
  return std::move(content).str();
}

void IsolatedProgramEnvironment::SetUp() {
  const char* inherited = death_test_child_ ? std::getenv(kRootVariable) : nullptr;
  owns_root_ = !(inherited && *inherited);
  root_ = owns_root_ ? MakeTempFolder("tamwick-prog-") : std::filesystem::path(inherited);
  if (owns_root_) {
    ::setenv(kRootVariable, root_.c_str(), 1);
  } else {
    ChildScratchBase() = root_ / "scratch";
    std::filesystem::create_directories(ChildScratchBase());
  }
  std::filesystem::create_directories(root_ / "program");
  std::filesystem::create_directories(root_ / "tmp");
  base::SetProgramFolderForTesting(root_ / "program");
  base::SetTempFolderBaseForTesting(root_ / "tmp");
  // Per-user stores (the registry file) default to the configuration folder.
  ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  // What the desktop's own programs keep of a user (the file chooser's list
  // of recently used files) stays with the test too.
  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  // The per-user runtime folder (window records, instance locks) falls back
  // to the temporary folder base above.
  ::unsetenv("XDG_RUNTIME_DIR");
  // The cache folder is shared by every test process of this user, as it is
  // by a user's starts: what is kept there (the browser's frames form) is
  // learnt once, not once per test.
  const std::filesystem::path cache = std::filesystem::temp_directory_path() /
                                      ("tamwick-test-cache-" + std::to_string(::geteuid()));
  ::setenv("XDG_CACHE_HOME",
           (base::EnsurePrivateFolder(cache) ? cache : root_ / "cache").c_str(), 1);
  // Web addresses a test makes the program open go to a stand-in for the
  // desktop's opener, which notes them in `opened` beside it: a test run
  // never starts the person's desktop browser. A death test's child has its
  // parent's, first on the PATH it inherited.
  if (owns_root_) {
    const std::filesystem::path bin = root_ / "bin";
    const std::filesystem::path opener = bin / "xdg-open";
    WriteFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (bin / "opened").string() + "'\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + (path && *path ? path : "/usr/bin:/bin")).c_str(), 1);
  }
  base::ReloadSettings();
}

void IsolatedProgramEnvironment::TearDown() {
  base::SetProgramFolderForTesting({});
  base::SetTempFolderBaseForTesting({});
  std::error_code ec;
  if (owns_root_) std::filesystem::remove_all(root_, ec);
}

}  // namespace test_support
