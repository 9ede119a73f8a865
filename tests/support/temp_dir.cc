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

std::filesystem::path MakeTempFolder(const char* prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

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
  root_ = MakeTempFolder("tamwick-prog-");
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
  // never starts the person's desktop browser.
  const std::filesystem::path bin = root_ / "bin";
  std::filesystem::create_directories(bin);
  const std::filesystem::path opener = bin / "xdg-open";
  {
    std::ofstream out(opener, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << (bin / "opened").string() << "'\n";
  }
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + (path && *path ? path : "/usr/bin:/bin")).c_str(), 1);
  base::ReloadSettings();
}

void IsolatedProgramEnvironment::TearDown() {
  base::SetProgramFolderForTesting({});
  base::SetTempFolderBaseForTesting({});
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

}  // namespace test_support
