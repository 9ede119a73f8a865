// A fixture for the info package tests: a fresh temporary data folder for
// each test, the Classic edition, and info managers released at the end.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "client/wow_info_manager.h"
#include "foundation/file_util.h"
#include "platform/base/edition.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "tests/support/temp_dir.h"

namespace client_test {

class InfoManagerFixture : public testing::Test {
 protected:
  InfoManagerFixture() : previous_temp_base_(base::TempFolderBase()) {
    base::SetCurrentEdition(base::ClientEdition::kClassic);
    base::SetTempFolderBaseForTesting(root_.path());
  }
  ~InfoManagerFixture() override {
    for (CWowInfoManager* manager : managers_) manager->Release();
    base::ClearSettingOverridesForTesting();
    base::SetCurrentEdition(base::ClientEdition::kClassic);
    base::SetTempFolderBaseForTesting(previous_temp_base_);
  }

  // A manager of the current edition, released with the fixture.
  CWowInfoManager* MakeManager() {
    auto* manager = new CWowInfoManager;
    manager->AddRef();
    managers_.push_back(manager);
    return manager;
  }

  // The temporary data folder of the current edition (created).
  std::filesystem::path TempDataDir() {
    std::filesystem::path path;
    EXPECT_TRUE(GetTempDataDir(&path));
    return path;
  }

  test_support::ScopedTempDir root_;

 private:
  std::filesystem::path previous_temp_base_;
  std::vector<CWowInfoManager*> managers_;
};

}  // namespace client_test
