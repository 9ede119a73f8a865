/*
 * Builds the browser tests' resource pack from the source page folders into both pack files of a
 * temporary folder, which is the program folder until destruction restores the previous one.
 */
#include "tests/browser/test_pack.h"

#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "tools/pack_builder/pack_builder.h"

namespace browser_test {

std::vector<std::filesystem::path> TestPack::PageFolders() {
  std::filesystem::path source(TAMWICK_SOURCE_DIR);
  return {source / "pages", source / "tests" / "browser" / "pages"};
}

// previous_ is taken before the override so the destructor can restore it; the second pack is
// built only if the first succeeded, and the folder is switched either way.
TestPack::TestPack() : previous_(base::ProgramFolderOverrideForTesting()) {
  const std::string password = base::GetSetting(base::kResourcePackPassword);
  ok_ = pack_builder::BuildPack(PageFolders(), dir_.path() / "resources-classic.pak", password,
                                &error_) &&
        pack_builder::BuildPack(PageFolders(), dir_.path() / "resources.pak", password, &error_);
  base::SetProgramFolderForTesting(dir_.path());
}

TestPack::~TestPack() { base::SetProgramFolderForTesting(previous_); }

}  // namespace browser_test
