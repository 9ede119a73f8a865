/*
 * Integration tests for CFontManager, which installs a user-picked font under fixed per-slot file
 * names in the Fonts folder of the game edition, deletes those files, and reports the installed
 * ones as JSON. Each test lays out a game inside a temporary prefix and checks whole folders by
 * snapshot, so a stray file, a leftover staging copy or a link written through would show up. Slot
 * names are matched without regard to letter case, and other-case variants are removed by both add
 * and delete. The manager is reference counted: MakeManager takes the first reference and
 * ManagerRef gives it back. The last test calls path changes, adds, deletes and JSON reads from
 * three threads at once.
 */
#include "addons/font_manager.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/file_util.h"
#include "platform/base/edition.h"
#include "platform/base/utf.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::WriteFile;

// Lets unique_ptr hand back the reference taken in MakeManager by calling Release instead of
// deleting the object.
struct ReleaseManager {
  void operator()(CFontManager* manager) const { manager->Release(); }
};
using ManagerRef = std::unique_ptr<CFontManager, ReleaseManager>;

ManagerRef MakeManager(const fs::path& game_executable) {
  // Takes the single reference that ReleaseManager later releases.
  CFontManager* manager = new CFontManager(base::WideFromPath(game_executable));
  manager->AddRef();
  return ManagerRef(manager);
}

// Everything below `root`: relative path -> file content, "<dir>",
// "<special>" or "-> target" for a link (links are not followed).
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string relative = fs::relative(it->path(), root).string();
    // Links go first because is_directory and is_regular_file follow them, which would hide a
    // dangling link or a link to an outside folder.
    if (it->is_symlink()) {
      tree[relative] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[relative] = "<dir>";
    } else if (it->is_regular_file()) {
      tree[relative] = ReadFile(it->path());
    } else {
      tree[relative] = "<special>";
    }
  }
  return tree;
}

// The page's JSON, parsed.
Json::Value Fonts(const CFontManager& manager) {
  // A parse failure is reported with the raw text; the empty value then returned makes the
  // caller's field checks fail instead of crashing.
  CefString text;
  manager.GetFontsJson(&text);
  Json::Value value;
  EXPECT_TRUE(test_support::ParseJson(text.ToString(), &value)) << text.ToString();
  return value;
}

// Each slot has two file names; the JSON reports the first one found, in this order.
std::vector<std::string> FontFiles(const CFontManager::Slot& slot) {
  return {slot.file_names[0], slot.file_names[1]};
}

// A game in a Wine prefix: <tmp>/prefix/drive_c/Game/<edition>/Wow.exe,
// with a font the user picked outside the game.
class FontManagerTest : public testing::Test {
 protected:
  // The executable must exist before the manager is built, because the manager is given its path
  // at construction.
  FontManagerTest() {
    WriteFile(executable(), "game");
    WriteFile(source(), "user font");
    manager_ = MakeManager(executable());
  }

  fs::path game_root() const { return dir_.path() / "prefix" / "drive_c" / "Game"; }
  fs::path edition() const {
    return game_root() / std::string(base::CurrentEditionTable().edition_folder);
  }
  fs::path executable() const { return edition() / "Wow.exe"; }
  fs::path fonts() const { return edition() / "Fonts"; }
  fs::path source() const { return dir_.path() / "picked" / "MyFont.ttf"; }

  test_support::ScopedTempDir dir_;
  ManagerRef manager_;
};

TEST_F(FontManagerTest, FontsJsonNamesTheFirstSlotFileThatExists) {
  struct Case {
    const char* label;
    std::vector<std::string> files;  // in "Fonts"; none: no fonts folder
    const char* main;
    const char* chat;
    const char* fight;
  } cases[] = {
      {"no fonts folder", {}, "", "", ""},
      {"second chat name only", {"ZYHei.TTF"}, "", "ZYHei.TTF", ""},
      {"another letter case", {"zyhei.ttf"}, "", "ZYHei.TTF", ""},
      {"both main names", {"ARKai_T.TTF", "ZYKai_T.TTF"}, "ARKai_T.TTF", "", ""},
      {"every slot", {"ZYKai_T.TTF", "ARHEI.ttf", "ARKai_C.TTF", "readme.txt"},
       "ZYKai_T.TTF", "ARHei.TTF", "ARKai_C.TTF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from a clean folder; with no files the folder is missing entirely, and all
    // three slots read as empty strings.
    fs::remove_all(fonts());
    for (const std::string& file : c.files) WriteFile(fonts() / file, "font");
    const Json::Value json = Fonts(*manager_);
    // JsonCpp lists member names sorted, so this asserts exactly these three keys and no others.
    EXPECT_EQ(json.getMemberNames(), (std::vector<std::string>{"chat", "fight", "main"}));
    EXPECT_EQ(json["main"].asString(), c.main);
    EXPECT_EQ(json["chat"].asString(), c.chat);
    EXPECT_EQ(json["fight"].asString(), c.fight);
  }

  // A dangling link is no font the game could load.
  fs::remove_all(fonts());
  // The first main name is a dangling link, so it is skipped and the second main name is reported.
  WriteFile(fonts() / "ZYKai_T.TTF", "font");
  fs::create_symlink(dir_.path() / "gone.ttf", fonts() / "ARKai_T.TTF");
  EXPECT_EQ(Fonts(*manager_)["main"].asString(), "ZYKai_T.TTF");

  fs::remove_all(fonts());
  WriteFile(fonts() / "ZYHei.TTF", "font");
  CefString text;
  manager_->GetFontsJson(&text);
  // Pins the exact text the page gets: keys sorted, three-space indent and a trailing newline.
  EXPECT_EQ(text.ToString(),
            "{\n   \"chat\" : \"ZYHei.TTF\",\n   \"fight\" : \"\",\n   \"main\" : \"\"\n}\n");
}

TEST_F(FontManagerTest, EachAddFillsItsSlotAndLeavesTheRest) {
  struct Case {
    const char* label;
    std::function<bool(CFontManager&, const std::wstring&)> add;
    // Refers to the static slot itself, so the address comparison below picks out which slot the
    // add should fill.
    const CFontManager::Slot& slot;
  } cases[] = {
      {"main", [](CFontManager& m, const std::wstring& s) { return m.AddMainFont(s); },
       CFontManager::kMainSlot},
      {"chat", [](CFontManager& m, const std::wstring& s) { return m.AddChatFont(s); },
       CFontManager::kChatSlot},
      {"fight", [](CFontManager& m, const std::wstring& s) { return m.AddFightFont(s); },
       CFontManager::kFightSlot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(fonts());
    std::map<std::string, std::string> expected;
    for (const CFontManager::Slot* slot :
         {&CFontManager::kMainSlot, &CFontManager::kChatSlot, &CFontManager::kFightSlot}) {
      for (const std::string& name : FontFiles(*slot)) {
        WriteFile(fonts() / name, "old " + name);
        // Both names of the added slot must hold the picked font; every other slot file keeps its
        // old content.
        expected[name] = &c.slot == slot ? "user font" : "old " + name;
      }
    }
    WriteFile(fonts() / "Other.ttf", "mine");
    expected["Other.ttf"] = "mine";

    ASSERT_TRUE(c.add(*manager_, base::WideFromPath(source())));
    EXPECT_EQ(Snapshot(fonts()), expected);
    // The source is copied, not moved.
    EXPECT_EQ(ReadFile(source()), "user font");
  }

  // No staging copy is left behind in the temporary data folder.
  fs::path temp_folder;
  ASSERT_TRUE(GetTempDataDir(&temp_folder));
  for (const auto& entry : fs::directory_iterator(temp_folder)) {
    // rfind with position 0 is a starts-with test: no entry whose name begins ".font." may remain
    // after the adds.
    EXPECT_NE(entry.path().filename().string().rfind(".font.", 0), 0u) << entry.path();
  }
}

TEST_F(FontManagerTest, AddCreatesTheFontsFolderAndReplacesOtherLetterCases) {
  const fs::path link = dir_.path() / "picked" / "link.ttf";
  fs::create_symlink(source(), link);
  WriteFile(edition() / "fonts" / "arhei.ttf", "game's own");

  // The source is a link; the installed files hold the linked file's content, not a link, so the
  // source is read through the link.
  ASSERT_TRUE(manager_->AddChatFont(base::WideFromPath(link)));
  // The existing "fonts" is used; the stale "arhei.ttf" would shadow the new
  // file under Wine, so it goes.
  EXPECT_EQ(Snapshot(edition()), (std::map<std::string, std::string>{
                                     {"Wow.exe", "game"},
                                     {"fonts", "<dir>"},
                                     {"fonts/ARHei.TTF", "user font"},
                                     {"fonts/ZYHei.TTF", "user font"}}));

  // With no fonts folder of any case present, the add creates "Fonts".
  fs::remove_all(edition() / "fonts");
  ASSERT_TRUE(manager_->AddMainFont(base::WideFromPath(source())));
  EXPECT_EQ(ReadFile(fonts() / "ARKai_T.TTF"), "user font");
}

// A missing file, a folder and a named pipe are each refused by both the single-slot and the
// all-slots add, with the whole temp tree, including the old slot file, left unchanged.
TEST_F(FontManagerTest, UnusableSourceChangesNothing) {
  WriteFile(fonts() / "ARHei.TTF", "old");
  fs::create_directories(dir_.path() / "picked" / "folder.ttf");
  const fs::path fifo = dir_.path() / "picked" / "fifo.ttf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto before = Snapshot(dir_.path());

  for (const fs::path& bad :
       {dir_.path() / "picked" / "missing.ttf", dir_.path() / "picked" / "folder.ttf", fifo}) {
    SCOPED_TRACE(bad.string());
    EXPECT_FALSE(manager_->AddChatFont(base::WideFromPath(bad)));
    EXPECT_FALSE(manager_->AddAllFonts(base::WideFromPath(bad)));
    EXPECT_EQ(Snapshot(dir_.path()), before);
  }
}

// The picked file is itself a slot file, or a case variant of one, inside Fonts, so the add must
// not remove it before its content is copied to both names.
TEST_F(FontManagerTest, FontPickedFromTheFontsFolderSurvivesItsInstallation) {
  struct Case {
    const char* picked;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {"ARHei.TTF", {{"ARHei.TTF", "picked"}, {"ZYHei.TTF", "picked"}}},
      {"ZYHei.TTF", {{"ARHei.TTF", "picked"}, {"ZYHei.TTF", "picked"}}},
      // A letter-case variant of a slot name is replaced by the proper name.
      {"arhei.ttf", {{"ARHei.TTF", "picked"}, {"ZYHei.TTF", "picked"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picked);
    fs::remove_all(fonts());
    WriteFile(fonts() / c.picked, "picked");
    ASSERT_TRUE(manager_->AddChatFont(base::WideFromPath(fonts() / c.picked)));
    EXPECT_EQ(Snapshot(fonts()), c.expected);
  }
}

// A folder at a slot name makes both add and delete fail; neither removes the folder or anything
// inside it.
TEST_F(FontManagerTest, FolderInPlaceOfASlotFileFailsTheAdd) {
  fs::create_directories(fonts() / "ZYHei.TTF");
  WriteFile(fonts() / "ZYHei.TTF" / "inside", "kept");
  EXPECT_FALSE(manager_->AddChatFont(base::WideFromPath(source())));
  EXPECT_EQ(ReadFile(fonts() / "ZYHei.TTF" / "inside"), "kept");
  EXPECT_FALSE(manager_->DelChatFont());
  EXPECT_EQ(ReadFile(fonts() / "ZYHei.TTF" / "inside"), "kept");
}

TEST_F(FontManagerTest, DeletesRemoveEveryLetterCaseAndNeverFollowLinks) {
  // Nothing there yet: no fonts folder at all.
  EXPECT_TRUE(manager_->DelChatFont());
  EXPECT_TRUE(manager_->DelAllFonts());

  WriteFile(fonts() / "arhei.ttf", "a");
  WriteFile(fonts() / "ARHei.TTF", "b");
  WriteFile(fonts() / "ZYKai_C.TTF", "fight");
  WriteFile(fonts() / "Other.ttf", "mine");
  const fs::path outside_font = dir_.path() / "elsewhere" / "Target.ttf";
  WriteFile(outside_font, "outside");
  // A link named in another case is one of the chat slot's variants; it is removed as a link while
  // its target keeps its content.
  fs::create_symlink(outside_font, fonts() / "ZYHEI.ttf");

  EXPECT_TRUE(manager_->DelChatFont());
  EXPECT_EQ(Snapshot(fonts()), (std::map<std::string, std::string>{{"Other.ttf", "mine"},
                                                                   {"ZYKai_C.TTF", "fight"}}));
  EXPECT_EQ(ReadFile(outside_font), "outside");
  // A delete with nothing left to remove still succeeds.
  EXPECT_TRUE(manager_->DelChatFont());
  EXPECT_TRUE(manager_->DelFightFont());
  EXPECT_TRUE(manager_->DelMainFont());
  EXPECT_EQ(Snapshot(fonts()), (std::map<std::string, std::string>{{"Other.ttf", "mine"}}));

  // A "Fonts" that is a link goes as a link; what it points to stays.
  fs::remove_all(fonts());
  const fs::path outside = dir_.path() / "elsewhere" / "fonts";
  WriteFile(outside / "ARHei.TTF", "outside");
  fs::create_directory_symlink(outside, fonts());
  // When Fonts itself is a link, only the link is removed; the folder it points to keeps its
  // files.
  EXPECT_TRUE(manager_->DelAllFonts());
  EXPECT_FALSE(fs::exists(fs::symlink_status(fonts())));
  EXPECT_EQ(ReadFile(outside / "ARHei.TTF"), "outside");
}

TEST_F(FontManagerTest, AddAllFontsEmptiesTheFolderAndKeepsAPickedFontInside) {
  WriteFile(fonts() / "Picked.ttf", "picked");
  WriteFile(fonts() / "Other.ttf", "mine");
  WriteFile(fonts() / "sub" / "file", "x");

  // Adding to all slots clears the folder, including unrelated files and the sub-folder, yet still
  // installs the picked file found inside it.
  ASSERT_TRUE(manager_->AddAllFonts(base::WideFromPath(fonts() / "Picked.ttf")));
  std::map<std::string, std::string> expected;
  for (const CFontManager::Slot* slot :
       {&CFontManager::kMainSlot, &CFontManager::kChatSlot, &CFontManager::kFightSlot}) {
    for (const std::string& name : FontFiles(*slot)) expected[name] = "picked";
  }
  EXPECT_EQ(Snapshot(fonts()), expected);

  // Deleting all slots removes the whole Fonts folder but nothing above it.
  EXPECT_TRUE(manager_->DelAllFonts());
  EXPECT_FALSE(fs::exists(fonts()));
  EXPECT_TRUE(fs::exists(executable()));
}

TEST_F(FontManagerTest, WithoutAnEditionFolderNothingIsCreated) {
  // The client's own fallback path: no game beside it.
  const fs::path client = dir_.path() / "client" / "Tamwick-WOW-Classic";
  WriteFile(client, "client");
  // Points the manager at a path with no edition folder beside it: adds fail, deletes succeed with
  // nothing to do, and no file or folder is created.
  manager_->OnGamePathChanged(base::WideFromPath(client));
  const auto before = Snapshot(dir_.path());

  EXPECT_FALSE(manager_->AddChatFont(base::WideFromPath(source())));
  EXPECT_FALSE(manager_->AddAllFonts(base::WideFromPath(source())));
  EXPECT_TRUE(manager_->DelChatFont());
  EXPECT_TRUE(manager_->DelAllFonts());
  EXPECT_EQ(Snapshot(dir_.path()), before);
  EXPECT_EQ(Fonts(*manager_)["chat"].asString(), "");

  // A manager built with an empty path behaves the same way.
  ManagerRef no_game = MakeManager("");
  EXPECT_FALSE(no_game->AddChatFont(base::WideFromPath(source())));
  EXPECT_TRUE(no_game->DelAllFonts());
  EXPECT_EQ(Snapshot(dir_.path()), before);
}

TEST_F(FontManagerTest, PathChangeMovesTheSlotsToTheNewGame) {
  WriteFile(fonts() / "ARHei.TTF", "old game");
  const fs::path other_edition =
      dir_.path() / "other" / std::string(base::CurrentEditionTable().edition_folder);
  WriteFile(other_edition / "Wow.exe", "game");
  const auto old_game = Snapshot(edition());

  // After the path change the slots are read, filled and cleared in the new game only; the old
  // game's tree stays as it was.
  manager_->OnGamePathChanged(base::WideFromPath(other_edition / "Wow.exe"));
  EXPECT_EQ(Fonts(*manager_)["chat"].asString(), "");
  ASSERT_TRUE(manager_->AddChatFont(base::WideFromPath(source())));
  EXPECT_EQ(ReadFile(other_edition / "Fonts" / "ARHei.TTF"), "user font");
  EXPECT_EQ(ReadFile(other_edition / "Fonts" / "ZYHei.TTF"), "user font");
  EXPECT_TRUE(manager_->DelAllFonts());
  EXPECT_FALSE(fs::exists(other_edition / "Fonts"));
  EXPECT_EQ(Snapshot(edition()), old_game);
}

TEST_F(FontManagerTest, PageCallsAndPathChangesOnSeveralThreads) {
  const fs::path other_edition =
      dir_.path() / "other" / std::string(base::CurrentEditionTable().edition_folder);
  WriteFile(other_edition / "Wow.exe", "game");
  std::atomic<bool> failed{false};
  std::thread paths([&] {
    for (int i = 0; i < 40; ++i) {
      // Switches between two valid games, so whichever is current at the moment, every add and
      // delete on the page thread is expected to succeed.
      manager_->OnGamePathChanged(
          base::WideFromPath(i % 2 ? executable() : other_edition / "Wow.exe"));
    }
  });
  std::thread page([&] {
    for (int i = 0; i < 40; ++i) {
      // Any false result sets the shared flag, which is checked once all threads have joined.
      if (!manager_->AddChatFont(base::WideFromPath(source()))) failed = true;
      if (!manager_->DelChatFont()) failed = true;
    }
  });
  std::thread reader([&] {
    for (int i = 0; i < 40; ++i) Fonts(*manager_);
  });
  paths.join();
  page.join();
  reader.join();
  EXPECT_FALSE(failed);
}

}  // namespace
