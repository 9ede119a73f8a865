/*
 * Tests how game folders are worked out from a game program's path. The root is the program's
 * folder, minus one edition folder directly above the program if there is one. Each edition's
 * folders then sit below that root, in that edition's own folder. The table tests check only path
 * work. The temp-dir tests build real trees and show three things: names match existing folders
 * case-insensitively on every call, missing folders are created in the spelling asked for, and an
 * ambiguous name or a file in the way yields no value.
 */
#include "addons/game_folders.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using addons::GameFolders;
using base::ClientEdition;
using base::GetEditionTable;

TEST(GameFoldersTest, GameRootTable) {
  struct Case {
    const char* executable;
    const char* root;
  };
  // Only the folder directly above the program is stripped, and only when its name is an edition
  // name in any case: "_classic_x" stays, and in "_classic_/_classic_" just the inner one goes.
  // The program's own file name does not matter, and an empty path gives an empty root.
  const Case cases[] = {
      {"/games/World of Warcraft/_classic_/Wow.exe", "/games/World of Warcraft"},
      {"/games/World of Warcraft/_RETAIL_/Wow.exe", "/games/World of Warcraft"},
      {"/games/World of Warcraft/_Retail_/WowClassic.exe", "/games/World of Warcraft"},
      {"/games/Game/Wow.exe", "/games/Game"},
      {"/games/_classic_x/Wow.exe", "/games/_classic_x"},
      {"/games/_classic_/_classic_/Wow.exe", "/games/_classic_"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(addons::GameRootFromExecutable(c.executable), fs::path(c.root)) << c.executable;
  }
}

// The "/g" paths do not exist, so every part of each result keeps the spelling that was asked for.
TEST(GameFoldersTest, EditionFoldersBelowTheRootOfEitherEditionFolder) {
  // Either edition's folder leads to the same root; the edition decides the
  // folder below it.
  for (const char* exe : {"/g/_classic_/Wow.exe", "/g/_retail_/Wow.exe", "/g/Wow.exe"}) {
    const GameFolders classic(exe, GetEditionTable(ClientEdition::kClassic));
    const GameFolders retail(exe, GetEditionTable(ClientEdition::kRetail));
    EXPECT_EQ(classic.AddOnFolder(), fs::path("/g/_classic_/Interface/AddOns")) << exe;
    EXPECT_EQ(retail.AddOnFolder(), fs::path("/g/_retail_/Interface/AddOns")) << exe;
    EXPECT_EQ(classic.ConfigWtf(), fs::path("/g/_classic_/WTF/Config.wtf")) << exe;
    // Obsoleted add-ons live in a sibling "Interface.obsoleted" folder, not below "Interface".
    EXPECT_EQ(retail.ObsoletedAddOnFolder(),
              fs::path("/g/_retail_/Interface.obsoleted/AddOns")) << exe;
  }
  // A default-constructed GameFolders has no root, so the folder query returns no value instead of
  // a path.
  EXPECT_FALSE(GameFolders().AddOnFolder().has_value());
}

TEST(GameFoldersTest, ResolvesTheGameSpellingEachTimeAndCreatesMissingAsSpelled) {
  test_support::ScopedTempDir temp;
  const fs::path root = temp.path() / "World of Warcraft";
  // Only "_CLASSIC_/interface" exists, so the result keeps those two spellings and adds the
  // asked-for "AddOns" below them.
  fs::create_directories(root / "_CLASSIC_" / "interface");
  const GameFolders folders(root / "_CLASSIC_" / "Wow.exe",
                            GetEditionTable(ClientEdition::kClassic));
  // The root comes from stripping "_CLASSIC_", which matches the edition name case-insensitively.
  EXPECT_EQ(folders.root(), root);
  EXPECT_EQ(folders.AddOnFolder(), root / "_CLASSIC_" / "interface" / "AddOns");

  // The folder made later, in another spelling, is found at the next use.
  fs::create_directories(root / "_CLASSIC_" / "interface" / "ADDONS");
  // "ADDONS" was made after construction and is still found, so nothing was cached from the first
  // call.
  EXPECT_EQ(folders.AddOnFolder(), root / "_CLASSIC_" / "interface" / "ADDONS");

  const auto fonts = folders.CreateBelowEdition("Fonts");
  ASSERT_TRUE(fonts.has_value());
  EXPECT_EQ(*fonts, root / "_CLASSIC_" / "Fonts");
  EXPECT_TRUE(fs::is_directory(*fonts));

  // No "_retail_" folder exists, so it is created in that spelling. The backslash in
  // "WTF\\Account" splits into two levels, and both are created.
  const auto account = GameFolders(root / "Wow.exe", GetEditionTable(ClientEdition::kRetail))
                           .CreateBelowEdition("WTF\\Account");
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(*account, root / "_retail_" / "WTF" / "Account");
  EXPECT_TRUE(fs::is_directory(*account));
}

TEST(GameFoldersTest, NamesThatDifferOnlyInCaseAreRefused) {
  test_support::ScopedTempDir temp;
  // Both spellings can exist side by side only on a case-sensitive file system.
  fs::create_directories(temp.path() / "_classic_" / "WTF");
  fs::create_directories(temp.path() / "_classic_" / "wtf");
  const GameFolders folders(temp.path() / "Wow.exe", GetEditionTable(ClientEdition::kClassic));
  // The exact spelling wins; two case-insensitive matches resolve to nothing.
  EXPECT_EQ(folders.WtfFolder(), temp.path() / "_classic_" / "WTF");
  // After the rename, neither "Wtf" nor "wtf" equals "WTF" exactly, and two folders match
  // case-insensitively, so the name is ambiguous.
  fs::rename(temp.path() / "_classic_" / "WTF", temp.path() / "_classic_" / "Wtf");
  EXPECT_FALSE(folders.WtfFolder().has_value());
  // Creating below an ambiguous folder is refused too, rather than adding a third spelling.
  EXPECT_FALSE(folders.CreateBelowEdition("WTF\\Account").has_value());
}

// A file where a folder is needed cannot be turned into a folder.
TEST(GameFoldersTest, CreateFailsWhereAFileStands) {
  test_support::ScopedTempDir temp;
  test_support::WriteFile(temp.path() / "_classic_" / "Fonts", "not a folder");
  const GameFolders folders(temp.path() / "Wow.exe", GetEditionTable(ClientEdition::kClassic));
  // The failure comes back as an empty optional, not as an exception.
  EXPECT_FALSE(folders.CreateBelowEdition("Fonts").has_value());
}

}  // namespace
