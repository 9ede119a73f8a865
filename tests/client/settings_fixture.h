// A temporary program folder holding the registry store and the autostart
// folder, for the tests of the settings manager and the start at log-in.
// Restores the program folder and edition of the test binary afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/edition.h"
#include "platform/base/log.h"
#include "platform/base/paths.h"
#include "platform/base/program_files.h"
#include "platform/base/settings.h"
#include "tests/support/temp_dir.h"

namespace client_test {

namespace fs = std::filesystem;

class SettingsFixture : public testing::Test {
 protected:
  void SetUp() override {
    saved_folder_ = base::ProgramFolderOverrideForTesting();
    saved_edition_ = base::CurrentEdition();
    UseProgramFolder(temp_.path() / "program");
  }

  void TearDown() override {
    autostart_.reset();
    registry_.reset();
    base::SetProgramFolderForTesting(saved_folder_);
    base::SetCurrentEdition(saved_edition_);
  }

  // Points the program folder (and the stores in it) at `folder`.
  void UseProgramFolder(const fs::path& folder) {
    program_ = folder;
    fs::create_directories(program_);
    base::SetProgramFolderForTesting(program_);
    autostart_.reset();
    registry_.reset();
    registry_.emplace(base::kRegistryFile, (program_ / "registry.reg").string());
    autostart_.emplace(base::kAutostartFolder, (program_ / "autostart").string());
  }

  fs::path RegistryFile() const { return program_ / "registry.reg"; }
  fs::path AutostartEntry(const std::string& name) const {
    return program_ / "autostart" / (name + ".desktop");
  }
  fs::path SettingsPath() const {
    return program_ / std::string(base::CurrentEditionTable().config_folder) / "VexSetting.ini";
  }
  std::string LogText() const { return test_support::ReadFile(base::LogFilePath()); }

  test_support::ScopedTempDir temp_;
  fs::path program_;

 private:
  fs::path saved_folder_;
  base::ClientEdition saved_edition_ = base::ClientEdition::kClassic;
  std::optional<base::ScopedSettingOverride> registry_;
  std::optional<base::ScopedSettingOverride> autostart_;
};

// Both editions, for the tests that run once per edition.
inline constexpr base::ClientEdition kEditions[] = {base::ClientEdition::kClassic,
                                                    base::ClientEdition::kRetail};

}  // namespace client_test
