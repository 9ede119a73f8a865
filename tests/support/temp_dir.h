// Temporary folders for tests, and the environment that keeps every test
// binary's program folder, log and temporary folder apart from the real ones.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace test_support {

// A fresh folder, removed with everything in it when the object goes.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `content` to `path`, creating missing parent folders.
void WriteFile(const std::filesystem::path& path, const std::string& content);
// The whole file, or "" when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// How often `text` occurs in the file (a program's log, say); 0 when it
// cannot be read.
int CountInFile(const std::filesystem::path& path, const std::string& text);

// Points the program folder, the log, the temporary folder base and the
// user's configuration and data folders ($XDG_CONFIG_HOME, $XDG_DATA_HOME)
// at a fresh folder per test binary, and drops $XDG_RUNTIME_DIR so the
// runtime folder lies there too; the user's cache folder ($XDG_CACHE_HOME)
// is one private temporary folder that every test process of this user
// shares. A stand-in for the desktop's opener (xdg-open) comes first on
// $PATH. Tests never write beside the build or into the user's home, and
// never open the user's desktop programs. A death test's child (the binary
// started again with gtest's internal flag) uses its parent's folder.
class IsolatedProgramEnvironment : public testing::Environment {
 public:
  explicit IsolatedProgramEnvironment(bool death_test_child)
      : death_test_child_(death_test_child) {}
  void SetUp() override;
  void TearDown() override;

 private:
  const bool death_test_child_;
  bool owns_root_ = true;
  std::filesystem::path root_;
};

}  // namespace test_support
