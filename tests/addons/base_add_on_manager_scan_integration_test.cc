/*
 * Tests the scan of the game's add-on folder by CBaseAddOnManager and what follows from the page's
 * answer. ScanInstalledAddOns leaves a sub-folder alone, lists it as obsolete with its file count,
 * or retires it whole into the obsoleted folder, and moves files of a current pack add-on that its
 * list does not name into the obsoleted tree; it returns true when its obsolete list is non-empty.
 * IsolateObsoleteAddOns then moves the listed folders across, merging with what is there, while
 * KeepObsoleteAddOns marks them with Ignore.info so later scans pass them by. ManagerWithPack
 * writes and loads a merged list first, so each scan runs against a known pack map.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "addons/base_add_on_manager.h"
#include "foundation/local_info.h"
#include "platform/base/path_util.h"
#include "platform/base/utf.h"
#include "tests/addons/base_pack_test_fixture.h"
#include "tests/support/pack_generator.h"

namespace {

namespace fs = std::filesystem;
using test_support::FileTree;
using test_support::kPackMarker;
using test_support::ObsoleteAddOnList;
using test_support::ReadFile;
using test_support::WriteFile;

constexpr char kMd5[] = "0123456789abcdef0123456789abcdef";
// A .toc carrying the pack marker on a line of its own, which the scan takes as the sign of a pack
// add-on.
const std::string kMarkedToc = std::string("## Interface: 11403\r\n") + kPackMarker + "\r\n";

// A missing folder gives an empty set, so checks work before anything has been created.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class BaseAddOnScanTest : public test_support::BasePackTest {
 protected:
  // A manager whose pack map holds `pack`: add-on name -> its list's paths.
  CBaseAddOnManager* ManagerWithPack(const std::map<std::string, std::vector<std::string>>& pack) {
    // Names and paths go into the XML as given, so they must not need escaping; every file gets
    // the same checksum kMd5.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AddOns>\n";
    for (const auto& [name, paths] : pack) {
      xml += "  <AddOn name=\"" + name + "\">\n";
      for (const std::string& path : paths) {
        xml += "    <File path=\"" + path + "\" checksum=\"" + kMd5 + "\" />\n";
      }
      xml += "  </AddOn>\n";
    }
    WriteFile(MergedDocument(), xml + "</AddOns>\n");
    CBaseAddOnManager* manager = MakeManager();
    EXPECT_TRUE(manager->LoadFileList());
    EXPECT_EQ(manager->GetPackMap().size(), pack.size());
    return manager;
  }

  // An installed pack add-on: its marked .toc and `files` ("/"-separated).
  void InstallPackAddOn(const std::string& name, const std::vector<std::string>& files) {
    // Each file's content names its own path, so files can be told apart after being moved.
    WriteFile(AddOns() / name / (name + ".toc"), kMarkedToc);
    for (const std::string& file : files) WriteFile(AddOns() / name / file, "-- " + file);
  }
};

TEST_F(BaseAddOnScanTest, LeavesSkippedFoldersAloneAndClassifiesTheRest) {
  CBaseAddOnManager* manager =
      ManagerWithPack({{"Current", {"Current.toc", "Core.lua"}},
                       {"OtherCase", {"OtherCase.toc"}},
                       {"Off", {"Off.toc"}},
                       {"Single", {"Single.toc"}},
                       {"BigToc", {"BigToc.toc"}}});
  // Off becomes a current pack add-on that is switched off.
  ASSERT_TRUE(SetLocalInfoInt(CBaseAddOnManager::kInstallSection, L"Off", 0));

  struct Case {
    const char* folder;
    std::map<std::string, std::string> files;
    // kLeft stays in place unlisted, kObsolete stays in place but is listed, kRetired is moved
    // whole into the obsoleted folder.
    enum { kLeft, kObsolete, kRetired } outcome;
  };
  // The text before the marker is 65529 bytes, so the marker begins 7 bytes before offset 65536
  // and the 100000 bytes after it make the file much larger than one chunk.
  const std::string near_chunk_end(64 * 1024 - 7, 'x');  // the marker spans two chunks
  // Skipped names match with case, as MIDKP and Thumbnail are left while Midkp2 and thumbnail are
  // not, and the second case shows the first case's prefix is found anywhere in the name.
  // Ignore.info in any case, a single add-on's info file, a staging folder starting with "." and a
  // marked current pack add-on, in any folder case, are also left untouched.
  const Case cases[] = {
      {"Blizzard_AuctionUI", {{"a.lua", "x"}}, Case::kLeft},
      {"MyBlizzard_Tools", {{"a.lua", "x"}}, Case::kLeft},
      {"MIDKP", {{"a.lua", "x"}}, Case::kLeft},
      {"Thumbnail", {{"a.lua", "x"}}, Case::kLeft},
      {"Kept", {{"Ignore.info", ""}, {"a.lua", "x"}}, Case::kLeft},
      {"KeptOtherCase", {{"IGNORE.INFO", ""}, {"a.lua", "x"}}, Case::kLeft},
      {"Single", {{"tamwick.info", "<x/>"}, {"Single.toc", kMarkedToc}, {"Extra.lua", "x"}},
       Case::kLeft},
      // A single add-on's new copy still being staged (its info file not
      // copied yet), or one a crash cut short: its next start sees to it.
      {".Bags.tamwick-new-41-2", {{"Bags.toc", "## Title: Bags\n"}}, Case::kLeft},
      {"Current", {{"Current.toc", kMarkedToc}, {"Core.lua", "x"}}, Case::kLeft},
      // The repair fills a pack add-on's folder in whatever case it has.
      {"OTHERCASE", {{"OtherCase.toc", kMarkedToc}}, Case::kLeft},
      {"BigToc", {{"BigToc.toc", near_chunk_end + kPackMarker + std::string(100000, 'y')}},
       Case::kLeft},
      {"Midkp2", {{"a.lua", "x"}}, Case::kObsolete},
      {"thumbnail", {{"a.lua", "x"}, {"b/c.lua", "x"}}, Case::kObsolete},
      {"NoToc", {{"a.lua", "x"}}, Case::kObsolete},
      {"TwoTocs", {{"TwoTocs.toc", kMarkedToc}, {"Sub/Extra.TOC", "## Title: x\n"}},
       Case::kObsolete},
      {"Unmarked", {{"Unmarked.toc", "## Title: Unmarked\n## X-Revision: Other\n"}},
       Case::kObsolete},
      {"MarkerInOtherCase", {{"MarkerInOtherCase.toc", "## x-revision: tamwick\n"}},
       Case::kObsolete},
      {"Gone", {{"Gone.toc", kMarkedToc}, {"Gone.lua", "x"}}, Case::kRetired},
      {"Off", {{"Off.toc", kMarkedToc}}, Case::kRetired},  // current, but switched off
  };
  for (const Case& c : cases) {
    for (const auto& [path, content] : c.files) WriteFile(AddOns() / c.folder / path, content);
  }
  // A .toc that cannot be read: a link to nothing.
  WriteFile(AddOns() / "UnreadableToc" / "a.lua", "x");
  fs::create_symlink("missing.toc", AddOns() / "UnreadableToc" / "UnreadableToc.toc");
  // Files directly in the add-on folder are not looked at.
  WriteFile(AddOns() / "stray.toc", kMarkedToc);

  // A snapshot of each folder before the scan, so moved folders can be compared file for file.
  std::map<std::string, std::map<std::string, std::string>> before;
  for (const Case& c : cases) before[c.folder] = FileTree(AddOns() / c.folder);

  EXPECT_TRUE(manager->ScanInstalledAddOns());

  // UnreadableToc counts 2, its a.lua and the dangling link, and each kObsolete folder counts
  // every file it was given, subfolders included, so thumbnail counts 2. A folder with no .toc, a
  // second .toc even in a subfolder with an upper-case extension, no marker, or the marker in
  // another case is obsolete.
  std::map<std::string, int> expected_obsolete{{"UnreadableToc", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    if (c.outcome == Case::kRetired) {
      // Gone is retired though its .toc is marked, because the list no longer names it, and Off
      // because its flag is 0.
      EXPECT_FALSE(fs::exists(AddOns() / c.folder));
      EXPECT_EQ(FileTree(Obsoleted() / c.folder), before[c.folder]);
    } else {
      EXPECT_EQ(FileTree(AddOns() / c.folder), before[c.folder]);
      EXPECT_FALSE(fs::exists(Obsoleted() / c.folder));
    }
    if (c.outcome == Case::kObsolete) expected_obsolete[c.folder] = int(c.files.size());
  }
  EXPECT_EQ(ObsoleteAddOnList(manager), expected_obsolete);
  EXPECT_TRUE(fs::exists(AddOns() / "stray.toc"));
}

TEST_F(BaseAddOnScanTest, MovesRetiredFilesAsideComparingPathsByComponentIgnoringCase) {
  CBaseAddOnManager* manager = ManagerWithPack({
      {"Core", {"Core.toc", "Core.lua", "Locale\\zhCN.lua", "Media\\Art.tga"}},
      // A list written with "/" names the same files.
      {"Slash", {"Slash.toc", "Locale/zhCN.lua", "Media/Deep/Art.tga"}},
  });
  // Core gets its listed files, with media/ART.TGA differing only in case from the listed
  // Media\Art.tga, plus two files the list does not name.
  InstallPackAddOn("Core", {"Core.lua", "Locale/zhCN.lua", "media/ART.TGA", "Locale/old.lua",
                            "Old/Deep/x.lua"});
  InstallPackAddOn("Slash", {"Locale/zhCN.lua", "Media/Deep/Art.tga"});
  // What an earlier scan moved aside is replaced, not kept beside.
  WriteFile(Obsoleted() / "Core" / "Locale" / "old.lua", "an older retired copy");
  const auto slash_before = FileTree(AddOns() / "Slash");

  // Files are moved but no folder is obsolete, so the result is false.
  EXPECT_FALSE(manager->ScanInstalledAddOns());

  // Listed files stay with the case they have on disk; the two unlisted ones move keeping their
  // relative paths, and the older retired old.lua is overwritten.
  EXPECT_EQ(FileTree(AddOns() / "Core"),
            (std::map<std::string, std::string>{{"Core.toc", kMarkedToc},
                                                {"Core.lua", "-- Core.lua"},
                                                {"Locale/zhCN.lua", "-- Locale/zhCN.lua"},
                                                {"media/ART.TGA", "-- media/ART.TGA"}}));
  EXPECT_EQ(FileTree(Obsoleted() / "Core"),
            (std::map<std::string, std::string>{{"Locale/old.lua", "-- Locale/old.lua"},
                                                {"Old/Deep/x.lua", "-- Old/Deep/x.lua"}}));
  // Slash's "/" list matches all its files, so nothing moves and no obsoleted folder is made for
  // it.
  EXPECT_EQ(FileTree(AddOns() / "Slash"), slash_before);
  EXPECT_FALSE(fs::exists(Obsoleted() / "Slash"));
  EXPECT_EQ(ObsoleteAddOnList(manager), (std::map<std::string, int>{}));

  // A second scan finds nothing more to move.
  const auto obsoleted_before = FileTree(Obsoleted());
  EXPECT_FALSE(manager->ScanInstalledAddOns());
  EXPECT_EQ(FileTree(Obsoleted()), obsoleted_before);
  EXPECT_EQ(FileTree(AddOns() / "Slash"), slash_before);
}

TEST_F(BaseAddOnScanTest, IsolationCreatesTheObsoletedFolderAndMergesIntoIt) {
  CBaseAddOnManager* manager = ManagerWithPack({{"Core", {"Core.toc"}}});
  InstallPackAddOn("Core", {});
  WriteFile(AddOns() / "Foreign" / "Foreign.toc", "## Title: Foreign\n");
  WriteFile(AddOns() / "Foreign" / "libs" / "lib.lua", "lib");
  WriteFile(AddOns() / "Other" / "a.lua", "a");
  // Not even Interface.obsoleted exists yet, so isolation must create the whole path.
  ASSERT_FALSE(fs::exists(Obsoleted().parent_path()));

  // Foreign and Other, neither in the pack, make the scan report obsolete folders.
  ASSERT_TRUE(manager->ScanInstalledAddOns());
  manager->IsolateObsoleteAddOns();

  EXPECT_EQ(Names(AddOns()), (std::set<std::string>{"Core"}));
  EXPECT_EQ(FileTree(Obsoleted()), (std::map<std::string, std::string>{
                                   {"Foreign/Foreign.toc", "## Title: Foreign\n"},
                                   {"Foreign/libs/lib.lua", "lib"},
                                   {"Other/a.lua", "a"}}));

  // The same add-on installed again is merged with what was isolated before:
  // files of the same name are replaced, the others stay.
  WriteFile(AddOns() / "Foreign" / "Foreign.toc", "## Title: Foreign 2\n");
  WriteFile(AddOns() / "Foreign" / "new.lua", "new");
  ASSERT_TRUE(manager->ScanInstalledAddOns());
  // The reinstalled Foreign counts 2, its .toc and new.lua.
  EXPECT_EQ(ObsoleteAddOnList(manager), (std::map<std::string, int>{{"Foreign", 2}}));
  manager->IsolateObsoleteAddOns();

  EXPECT_EQ(Names(AddOns()), (std::set<std::string>{"Core"}));
  EXPECT_EQ(FileTree(Obsoleted()), (std::map<std::string, std::string>{
                                   {"Foreign/Foreign.toc", "## Title: Foreign 2\n"},
                                   {"Foreign/libs/lib.lua", "lib"},
                                   {"Foreign/new.lua", "new"},
                                   {"Other/a.lua", "a"}}));
  // After isolation nothing obsolete is left, so the scan reports false.
  EXPECT_FALSE(manager->ScanInstalledAddOns());
}

TEST_F(BaseAddOnScanTest, IsolationAfterAGamePathChangeLeavesTheOtherGamesAddOnsAlone) {
  CBaseAddOnManager* manager = ManagerWithPack({{"Core", {"Core.toc"}}});
  WriteFile(AddOns() / "Foreign" / "Foreign.toc", "## Title: Foreign\n");
  // The obsolete list now holds the first game's Foreign.
  ASSERT_TRUE(manager->ScanInstalledAddOns());

  // The user picks another game while the page asks what to do.
  const fs::path other_game = root_.path() / "other";
  const fs::path other_addons = other_game / "_classic_" / "Interface" / "AddOns";
  WriteFile(other_game / "_classic_" / "Wow.exe", "exe");
  WriteFile(other_addons / "Mine" / "Mine.toc", "## Title: Mine\n");
  manager->OnGamePathChanged(base::UTF8ToWide((other_game / "_classic_" / "Wow.exe").string()));
  // Isolation after the switch moves nothing in either game: the list made for the old path is not
  // carried out against the new one.
  manager->IsolateObsoleteAddOns();

  EXPECT_EQ(FileTree(AddOns() / "Foreign"),
            (std::map<std::string, std::string>{{"Foreign.toc", "## Title: Foreign\n"}}));
  // The second game gets no obsoleted content, and its Mine stays.
  EXPECT_EQ(FileTree(other_game / "_classic_" / "Interface.obsoleted"),
            (std::map<std::string, std::string>{}));
  EXPECT_EQ(Names(other_addons), (std::set<std::string>{"Mine"}));
  EXPECT_FALSE(fs::exists(Obsoleted()));
}

// The page may answer long after the scan: a folder that no longer qualifies
// by then stays where it is.
TEST_F(BaseAddOnScanTest, IsolationJudgesEachFolderAgainBeforeMovingIt) {
  CBaseAddOnManager* manager = ManagerWithPack({{"Core", {"Core.toc"}}});
  // Five unmarked folders outside the pack, all listed as obsolete by the scan below.
  for (const char* name : {"NowSingle", "NowKept", "NowPack", "NowLinked", "StillForeign"})
    WriteFile(AddOns() / name / (std::string(name) + ".toc"), "## Title: x\n");
  ASSERT_TRUE(manager->ScanInstalledAddOns());
  ASSERT_EQ(ObsoleteAddOnList(manager).size(), 5u);

  // After the scan each folder but StillForeign stops qualifying: a single add-on's info file,
  // Ignore.info, a marked .toc, or being replaced by a link.
  WriteFile(AddOns() / "NowSingle" / "tamwick.info", "<AddOn />");
  WriteFile(AddOns() / "NowKept" / "Ignore.info", "");
  WriteFile(AddOns() / "NowPack" / "NowPack.toc", kMarkedToc);
  const fs::path elsewhere = root_.path() / "elsewhere";
  fs::rename(AddOns() / "NowLinked", elsewhere);
  fs::create_directory_symlink(elsewhere, AddOns() / "NowLinked");
  manager->IsolateObsoleteAddOns();

  // Only StillForeign moves.
  EXPECT_EQ(Names(AddOns()), (std::set<std::string>{"NowKept", "NowLinked", "NowPack",
                                                    "NowSingle"}));
  EXPECT_EQ(Names(Obsoleted()), (std::set<std::string>{"StillForeign"}));
  // The link's target keeps its content, so it was neither emptied nor moved.
  EXPECT_EQ(Names(elsewhere), (std::set<std::string>{"NowLinked.toc"}));
}

// A pack add-on whose list named no usable file keeps its files.
TEST_F(BaseAddOnScanTest, AListWithoutFilesRetiresNothing) {
  // Core's entry lists no files at all.
  CBaseAddOnManager* manager = ManagerWithPack({{"Core", {}}});
  InstallPackAddOn("Core", {"Core.lua", "Locale/zhCN.lua"});
  const auto before = FileTree(AddOns() / "Core");
  // With no listed path to compare against, none of Core's files is moved.
  EXPECT_FALSE(manager->ScanInstalledAddOns());
  EXPECT_EQ(FileTree(AddOns() / "Core"), before);
  EXPECT_FALSE(fs::exists(Obsoleted() / "Core"));
}

TEST_F(BaseAddOnScanTest, KeptAddOnsAreMarkedAndLeftAloneByLaterScans) {
  CBaseAddOnManager* manager = ManagerWithPack({{"Core", {"Core.toc"}}});
  WriteFile(AddOns() / "Foreign" / "Foreign.toc", "## Title: Foreign\n");
  WriteFile(AddOns() / "Another" / "x.lua", "x");

  ASSERT_TRUE(manager->ScanInstalledAddOns());
  EXPECT_EQ(ObsoleteAddOnList(manager), (std::map<std::string, int>{{"Another", 1}, {"Foreign", 1}}));
  // Each listed folder gets an empty Ignore.info.
  manager->KeepObsoleteAddOns();

  EXPECT_EQ(FileTree(AddOns()), (std::map<std::string, std::string>{
                                {"Another/Ignore.info", ""},
                                {"Another/x.lua", "x"},
                                {"Foreign/Foreign.toc", "## Title: Foreign\n"},
                                {"Foreign/Ignore.info", ""}}));
  // The marked folders are skipped, so nothing is obsolete and no obsoleted folder is made.
  EXPECT_FALSE(manager->ScanInstalledAddOns());
  EXPECT_EQ(ObsoleteAddOnList(manager), (std::map<std::string, int>{}));
  EXPECT_FALSE(fs::exists(Obsoleted()));
}

TEST_F(BaseAddOnScanTest, ObsoleteListTextIsNullWhenEmptyAndTheFolderIsMadeWhenMissing) {
  CBaseAddOnManager* manager = MakeManager();
  CefString text;
  // Before any scan the list text is JSON null.
  manager->GetObsoleteAddOnsJson(text);
  EXPECT_EQ(text.ToString(), "null\n");

  ASSERT_FALSE(fs::exists(AddOns()));
  // Scanning a missing add-on folder creates it and finds nothing.
  EXPECT_FALSE(manager->ScanInstalledAddOns());
  EXPECT_TRUE(fs::is_directory(AddOns()));

  WriteFile(AddOns() / "Foreign" / "a.lua", "a");
  WriteFile(AddOns() / "Foreign" / "b" / "c.lua", "c");
  ASSERT_TRUE(manager->ScanInstalledAddOns());
  manager->GetObsoleteAddOnsJson(text);
  // The styled writer's layout, where plugin_number is the file count: a.lua and b/c.lua make 2.
  EXPECT_EQ(text.ToString(),
            "[\n   {\n      \"plugin_name\" : \"Foreign\",\n      \"plugin_number\" : 2\n   }\n]\n");

  // Each scan starts a new list.
  fs::remove_all(AddOns() / "Foreign");
  EXPECT_FALSE(manager->ScanInstalledAddOns());
  manager->GetObsoleteAddOnsJson(text);
  EXPECT_EQ(text.ToString(), "null\n");
}

TEST_F(BaseAddOnScanTest, ALinkedAddOnFolderIsNeverEmptiedOrMoved) {
  CBaseAddOnManager* manager = ManagerWithPack({{"Linked", {"Linked.toc"}}});
  const fs::path elsewhere = root_.path() / "dev" / "Linked";
  WriteFile(elsewhere / "Linked.toc", kMarkedToc);
  WriteFile(elsewhere / "work.lua", "mine");
  fs::create_directories(AddOns());
  // Linked points at a folder holding work.lua, which the list does not name; ForeignLink points
  // at a folder outside the pack.
  fs::create_directory_symlink(elsewhere, AddOns() / "Linked");
  fs::create_directory_symlink(root_.path() / "dev", AddOns() / "ForeignLink");

  // Neither link is listed as obsolete, so the result is false, and work.lua stays though
  // unlisted.
  EXPECT_FALSE(manager->ScanInstalledAddOns());
  EXPECT_EQ(FileTree(elsewhere), (std::map<std::string, std::string>{{"Linked.toc", kMarkedToc},
                                                                   {"work.lua", "mine"}}));
  EXPECT_TRUE(fs::is_symlink(AddOns() / "Linked"));
  EXPECT_FALSE(fs::exists(Obsoleted()));
}

// The pack as the server describes it, laid out in the game, then scanned.
TEST_F(BaseAddOnScanTest, ScanOfAnInstalledSamplePack) {
  // The sample pack is generated into published_, and its list becomes the merged document.
  const auto pack =
      test_support::GeneratePack(test_support::SamplePackDescription("7"), published_);
  ASSERT_TRUE(pack);
  WriteFile(MergedDocument(), pack->filelist_xml);
  CBaseAddOnManager* manager = MakeManager();
  ASSERT_TRUE(manager->LoadFileList());
  const CBaseAddOnManager::PackMap pack_map = manager->GetPackMap();
  ASSERT_FALSE(pack_map.empty());
  for (const test_support::ExpectedFile& file : pack->files) {
    // Only files of add-ons that reached the pack map are installed, their backslash paths joined
    // under the add-on folder.
    if (pack_map.count(CefString(file.addon))) {
      WriteFile(base::JoinWindowsPath(AddOns(), file.local_path), file.content);
    }
  }
  const auto installed = FileTree(AddOns());
  // The pack map is ordered by name, so this is the alphabetically first add-on.
  const std::string first = pack_map.begin()->first.ToString();
  WriteFile(AddOns() / first / "Retired" / "old.lua", "old");
  WriteFile(AddOns() / "Foreign" / "Foreign.toc", "## Title: Foreign\n");
  WriteFile(AddOns() / "Another" / "Another.toc", "## Title: Another\n");

  ASSERT_TRUE(manager->ScanInstalledAddOns());
  // Only the unlisted file is retired; every file the list names stays.
  EXPECT_EQ(FileTree(Obsoleted()),
            (std::map<std::string, std::string>{{first + "/Retired/old.lua", "old"}}));
  EXPECT_EQ(ObsoleteAddOnList(manager), (std::map<std::string, int>{{"Foreign", 1}, {"Another", 1}}));

  // The user's answer: isolate them.
  manager->IsolateObsoleteAddOns();
  EXPECT_EQ(FileTree(Obsoleted()), (std::map<std::string, std::string>{
                                   {first + "/Retired/old.lua", "old"},
                                   {"Foreign/Foreign.toc", "## Title: Foreign\n"},
                                   {"Another/Another.toc", "## Title: Another\n"}}));

  // After isolation nothing obsolete remains and the add-on folder holds exactly the installed
  // pack.
  EXPECT_FALSE(manager->ScanInstalledAddOns());
  EXPECT_EQ(FileTree(AddOns()), installed);
}

}  // namespace
