// The base pack's whole run against a loopback update server that serves the
// generated sample pack: the list check, the check and repair, the scan of
// the game's add-on folder, and the user's answer for the foreign add-on the
// scan found, in a game tree that already holds an older install.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "addons/base_add_on_manager.h"
#include "platform/base/path_util.h"
#include "platform/base/utf.h"
#include "tests/addons/base_pack_test_fixture.h"
#include "tests/support/pack_generator.h"

namespace {

namespace fs = std::filesystem;
using test_support::FileTree;
using test_support::GeneratedPack;
using test_support::ObsoleteAddOnList;
using test_support::ReadFile;
using test_support::WriteFile;
using Tree = std::map<std::string, std::string>;

constexpr char kVersion[] = "7";
// Left out of the pack by its option, so never installed here.
constexpr char kOptionalAddOn[] = "OptionalAddon";
// An add-on the pack never knew: its .toc has no pack marker.
constexpr char kForeign[] = "外来插件 Tools";
const std::string kMarkedToc = std::string("## Interface: 11403\r\n") +
                               test_support::kPackMarker + "\r\n";

class BasePackEndToEndTest : public test_support::BasePackTest {
 protected:
  void SetUp() override {
    std::optional<GeneratedPack> pack =
        test_support::GeneratePack(test_support::SamplePackDescription(kVersion), published_);
    ASSERT_TRUE(pack);
    pack_ = *pack;

    WriteFile(game_exe_, "MZ game");
    WriteFile(game_exe_.parent_path() / "WTF" / "Config.wtf", "SET locale \"zhCN\"\n");
    WriteFile(root_.path() / "game" / "_retail_" / "Interface" / "AddOns" / "Other" / "a.lua",
              "retail");
    WriteFile(root_.path() / "elsewhere" / "notes.txt", "mine");

    // An older install: one add-on current, one file of another outdated,
    // the rest missing.
    for (const test_support::ExpectedFile& file : pack_.files) {
      if (file.addon == "DBM-Core") WriteFile(GameFile(file.local_path), file.content);
    }
    WriteFile(GameFile("TamwickCore\\core.lua"), "-- pack version 6\nTamwickCore = {}\n");
    // What the pack retired since: a whole add-on, and one file of a pack
    // add-on (with Chinese names and a blank on the way).
    WriteFile(AddOns() / "RetiredAddOn" / "RetiredAddOn.toc", kMarkedToc);
    WriteFile(AddOns() / "RetiredAddOn" / "Media" / "old.tga", std::string("TGA\0\x07", 5));
    WriteFile(GameFile("插件 Bags\\图标\\旧图标.blp"), "old icon");
    // The game's own add-on, and a foreign one.
    WriteFile(AddOns() / "Blizzard_AuctionUI" / "Blizzard_AuctionUI.lua", "-- game");
    WriteFile(AddOns() / kForeign / (std::string(kForeign) + ".toc"), "## Title: Tools\r\n");
    WriteFile(AddOns() / kForeign / "libs" / "lib.lua", "lib");

    foreign_ = FileTree(AddOns() / kForeign);
    retired_ = {{"RetiredAddOn/RetiredAddOn.toc", kMarkedToc},
                {"RetiredAddOn/Media/old.tga", std::string("TGA\0\x07", 5)},
                {"插件 Bags/图标/旧图标.blp", "old icon"}};
    untouched_ = Untouched();
    ASSERT_EQ(untouched_.size(), 4u);
  }

  fs::path GameFile(const std::string& local_path) const {
    return base::JoinWindowsPath(AddOns(), local_path);
  }

  // Every file outside the client's folders, the add-on folder and the
  // obsoleted folder, with its content.
  Tree Untouched() const {
    Tree files;
    for (const fs::path& path : FilesOutsideClientFolders()) {
      if (base::IsPathBelow(AddOns(), path) ||
          base::IsPathBelow(Obsoleted().parent_path(), path)) {
        continue;
      }
      files[path.lexically_relative(root_.path()).generic_string()] = ReadFile(path);
    }
    return files;
  }

  // The pack's add-ons as the game should hold them, with the game's own
  // add-on beside them.
  Tree InstalledPack() const {
    Tree tree{{"Blizzard_AuctionUI/Blizzard_AuctionUI.lua", "-- game"}};
    for (const test_support::ExpectedFile& file : pack_.files) {
      if (file.addon == kOptionalAddOn) continue;
      std::string path = file.local_path;
      std::replace(path.begin(), path.end(), '\\', '/');
      tree[path] = file.content;
    }
    return tree;
  }

  static Tree Prefixed(const std::string& folder, const Tree& tree) {
    Tree out;
    for (const auto& [path, content] : tree) out[folder + "/" + path] = content;
    return out;
  }
  static Tree Merged(Tree a, const Tree& b) {
    a.insert(b.begin(), b.end());
    return a;
  }

  // The update run up to the user's answer: list check, repair and scan,
  // each checked as it ends.
  void RepairAndScan(CBaseAddOnManager* manager) {
    ASSERT_TRUE(manager->CheckFileList());
    ASSERT_EQ(manager->list_mode(), 1);
    ASSERT_TRUE(manager->LoadFileList());

    ASSERT_TRUE(manager->CheckForUpdates());
    std::vector<std::string> changed;
    for (const FileCheckRecord& record : manager->changed_records()) {
      changed.push_back(base::WideToUTF8(record.local_path));
    }
    std::vector<std::string> expected_changed;
    for (const test_support::ExpectedFile& file : pack_.files) {
      if (file.addon != "DBM-Core" && file.addon != kOptionalAddOn) {
        expected_changed.push_back(file.local_path);
      }
    }
    std::sort(changed.begin(), changed.end());
    std::sort(expected_changed.begin(), expected_changed.end());
    EXPECT_EQ(changed, expected_changed);

    ASSERT_TRUE(manager->RunUpdate());
    for (const test_support::ExpectedFile& file : pack_.files) {
      if (file.addon == kOptionalAddOn) continue;
      EXPECT_EQ(test_support::Md5Hex(ReadFile(GameFile(file.local_path))), file.md5)
          << file.local_path;
    }
    EXPECT_FALSE(fs::exists(AddOns() / kOptionalAddOn));
    // The repair leaves what is not the pack's to the scan.
    EXPECT_EQ(FileTree(AddOns()),
              Merged(Merged(InstalledPack(), Prefixed(kForeign, foreign_)), retired_));
    EXPECT_FALSE(fs::exists(Obsoleted().parent_path()));

    EXPECT_TRUE(manager->ScanInstalledAddOns());
    EXPECT_EQ(FileTree(AddOns()), Merged(InstalledPack(), Prefixed(kForeign, foreign_)));
    EXPECT_EQ(FileTree(Obsoleted()), retired_);
    EXPECT_EQ(ObsoleteAddOnList(manager), (std::map<std::string, int>{{kForeign, 2}}));
    // The scan retired nothing the pack still lists.
    EXPECT_FALSE(manager->CheckForUpdates());
    EXPECT_EQ(Untouched(), untouched_);
  }

  GeneratedPack pack_;
  Tree foreign_;
  Tree retired_;
  Tree untouched_;
};

TEST_F(BasePackEndToEndTest, RepairScanAndIsolateTheForeignAddOn) {
  CBaseAddOnManager* manager = MakeManager(base::UTF8ToWide(kVersion));
  ASSERT_NO_FATAL_FAILURE(RepairAndScan(manager));

  manager->IsolateObsoleteAddOns();
  EXPECT_EQ(FileTree(AddOns()), InstalledPack());
  EXPECT_EQ(FileTree(Obsoleted()), Merged(retired_, Prefixed(kForeign, foreign_)));

  // The next run finds the game as the pack wants it.
  EXPECT_FALSE(manager->CheckForUpdates());
  EXPECT_FALSE(manager->ScanInstalledAddOns());
  EXPECT_TRUE(ObsoleteAddOnList(manager).empty());
  EXPECT_EQ(FileTree(AddOns()), InstalledPack());
  EXPECT_EQ(FileTree(Obsoleted()), Merged(retired_, Prefixed(kForeign, foreign_)));
  EXPECT_EQ(Untouched(), untouched_);
}

TEST_F(BasePackEndToEndTest, RepairScanAndKeepTheForeignAddOn) {
  CBaseAddOnManager* manager = MakeManager(base::UTF8ToWide(kVersion));
  ASSERT_NO_FATAL_FAILURE(RepairAndScan(manager));

  manager->KeepObsoleteAddOns();
  Tree kept = foreign_;
  kept["Ignore.info"] = "";
  EXPECT_EQ(FileTree(AddOns()), Merged(InstalledPack(), Prefixed(kForeign, kept)));
  EXPECT_EQ(FileTree(Obsoleted()), retired_);

  // The next scan leaves the kept add-on alone and lists nothing.
  EXPECT_FALSE(manager->CheckForUpdates());
  EXPECT_FALSE(manager->ScanInstalledAddOns());
  EXPECT_TRUE(ObsoleteAddOnList(manager).empty());
  EXPECT_EQ(FileTree(AddOns()), Merged(InstalledPack(), Prefixed(kForeign, kept)));
  EXPECT_EQ(FileTree(Obsoleted()), retired_);
  EXPECT_EQ(Untouched(), untouched_);
}

}  // namespace
