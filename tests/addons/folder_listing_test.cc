#include "addons/folder_listing.h"

#include <gtest/gtest.h>

#include "addons/base_add_on_manager_update.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using test_support::WriteFile;

class FolderListingTest : public testing::Test {
 protected:
  fs::path root() const { return temp_.path() / "AddOns"; }
  test_support::ScopedTempDir temp_;
};

TEST_F(FolderListingTest, ResolvesAsTheGameSpellsNames) {
  WriteFile(root() / "Core" / "Locale" / "zhCN.lua", "a");
  WriteFile(root() / "Twins" / "Data.lua", "b");
  WriteFile(root() / "Twins" / "data.lua", "c");
  fs::create_directories(root() / "Twins" / "Sub");
  fs::create_directories(root() / "Twins" / "SUB");
  addons::FolderListing listing(root());
  struct Case {
    std::wstring local_path;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {L"Core\\Locale\\zhCN.lua", root() / "Core" / "Locale" / "zhCN.lua"},
      {L"core/LOCALE\\ZHcn.LUA", root() / "Core" / "Locale" / "zhCN.lua"},
      // Missing from the first unmatched component on: appended as given.
      {L"core\\New\\File.lua", root() / "Core" / "New" / "File.lua"},
      // Two names equal ignoring case: the exact one wins, else neither.
      {L"Twins\\data.lua", root() / "Twins" / "data.lua"},
      {L"Twins\\Data.lua", root() / "Twins" / "Data.lua"},
      {L"Twins\\DATA.lua", std::nullopt},
      {L"Twins\\sub\\x.lua", std::nullopt},
      {L"..\\Escape.lua", std::nullopt},
      {L"C:\\Evil.lua", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(listing.Resolve(c.local_path), c.expected) << std::string(c.local_path.begin(),
                                                                          c.local_path.end());
  }
}

TEST_F(FolderListingTest, SeesWhatTheRunCreatedOnlyOnceToldOfIt) {
  WriteFile(root() / "Core" / "a.lua", "a");
  addons::FolderListing listing(root());
  // Lists Core and the root, then a file and a folder appear in another
  // spelling than the list's.
  EXPECT_EQ(listing.Resolve(L"CORE\\B.lua"), root() / "Core" / "B.lua");
  EXPECT_EQ(listing.Resolve(L"NEW\\x.lua"), root() / "NEW" / "x.lua");
  WriteFile(root() / "Core" / "b.lua", "b");
  WriteFile(root() / "new" / "X.lua", "x");
  // The listings read before do not know them yet (one read per folder and
  // run) ...
  EXPECT_EQ(listing.Resolve(L"CORE\\B.lua"), root() / "Core" / "B.lua");
  // ... until the run notes what it made.
  listing.NoteCreated(root() / "Core" / "b.lua");
  listing.NoteCreated(root() / "new" / "X.lua");
  EXPECT_EQ(listing.Resolve(L"CORE\\B.lua"), root() / "Core" / "b.lua");
  EXPECT_EQ(listing.Resolve(L"NEW\\x.lua"), root() / "new" / "X.lua");
  // A fresh listing (the next run) reads the folders again.
  addons::FolderListing next(root());
  EXPECT_EQ(next.Resolve(L"core\\B.LUA"), root() / "Core" / "b.lua");
}

TEST_F(FolderListingTest, CheckFindsOnlyRegularFilesWithTheListsMd5) {
  // d41d8cd98f00b204e9800998ecf8427e is the MD5 of no bytes.
  constexpr char kEmptyMd5[] = "d41d8cd98f00b204e9800998ecf8427e";
  WriteFile(root() / "A" / "right.lua", "");
  WriteFile(root() / "A" / "Other.lua", "");
  WriteFile(root() / "A" / "twin.lua", "");
  WriteFile(root() / "A" / "TWIN.lua", "");
  WriteFile(temp_.path() / "outside.lua", "");
  fs::create_symlink(temp_.path() / "outside.lua", root() / "A" / "link.lua");
  fs::create_directories(root() / "A" / "folder.lua");
  std::vector<FileCheckRecord> records;
  for (const wchar_t* name : {L"right.lua", L"other.lua", L"twin.lua", L"Twin.lua", L"link.lua",
                              L"folder.lua", L"missing.lua"}) {
    records.push_back({std::wstring(L"A/") + name, std::wstring(L"A\\") + name, kEmptyMd5});
  }
  const std::vector<FileCheckRecord> changed = addons::FindChangedFiles(records, root(), 2);
  std::vector<std::wstring> changed_paths;
  for (const FileCheckRecord& record : changed) changed_paths.push_back(record.local_path);
  // "other.lua" is found in another spelling; "twin.lua" exactly; "Twin.lua"
  // matches two names and neither exactly.
  EXPECT_EQ(changed_paths, (std::vector<std::wstring>{L"A\\Twin.lua", L"A\\link.lua",
                                                      L"A\\folder.lua", L"A\\missing.lua"}));
}

}  // namespace
