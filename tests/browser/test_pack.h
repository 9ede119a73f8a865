// The resource pack of the browser tests: pages/ and tests/browser/pages/
// packed with the pack builder into both pack files of a fresh program
// folder, which stays the program folder while the object lives.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace browser_test {

class TestPack {
 public:
  TestPack();
  ~TestPack();
  TestPack(const TestPack&) = delete;
  TestPack& operator=(const TestPack&) = delete;

  // False (with error()) when the pack could not be built.
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  const std::filesystem::path& folder() const { return dir_.path(); }

  // The source tree's page folders that the pack holds.
  static std::vector<std::filesystem::path> PageFolders();

 private:
  test_support::ScopedTempDir dir_;
  std::filesystem::path previous_;
  bool ok_ = false;
  std::string error_;
};

}  // namespace browser_test
