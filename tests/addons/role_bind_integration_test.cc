/*
 * Drives CRoleBind against real game folders in a temporary directory. Each test builds a game
 * tree whose WTF/Account folder holds character files, written the way the game add-on writes
 * them, and sets their modification times. It then calls CheckNewCharacters and reads what reached
 * the recording sink. Construction, a game path change or Rescan records the files already
 * present, so later checks report only new or changed ones. The ignore list is IgnoreList.xml in
 * the program folder, which the fixture points at the temporary directory for each test.
 */
#include "addons/role_bind.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "addons/game_folders.h"
#include "platform/base/paths.h"
#include "platform/base/utf.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using Roles = std::vector<BindCharacterInfo>;

// Wide text of a path, through UTF-8 as the client converts it.
std::wstring W(const fs::path& path) { return base::UTF8ToWide(path.string()); }


// Fields of one character file. The defaults give a level 60 character with a region but no realm
// or name, so each test supplies those two. An empty string drops that line from the file, which
// is how tests make an incomplete character.
struct Character {
  std::string region = "CN";
  std::string realm = "";
  std::string name = "";
  std::string level = "60";
  std::string gender = "2";
};

// A character file as the game add-on writes it (CRLF, tab indents).
std::string CharacterText(const Character& c) {
  std::string text = "\r\nTamwick_Character = {\r\n";
  if (!c.region.empty()) text += "\t[\"Region\"] = \"" + c.region + "\",\r\n";
  if (!c.realm.empty()) text += "\t[\"Realm\"] = \"" + c.realm + "\",\r\n";
  if (!c.name.empty()) text += "\t[\"Name\"] = \"" + c.name + "\",\r\n";
  text += "\t[\"Gender\"] = " + c.gender + ",\r\n";
  text += "\t[\"Faction\"] = 1,\r\n";
  text += "\t[\"Class\"] = \"MAGE\",\r\n";
  text += "\t[\"Race\"] = \"Human\",\r\n";
  text += "\t[\"Guild\"] = \"G\",\r\n";
  // The level goes in verbatim and unquoted. This lets a test write a fraction, quoted text or a
  // number past 32 bits and see how the reader treats it.
  if (!c.level.empty()) text += "\t[\"Level\"] = " + c.level + ",\r\n";
  text += "\t[\"VCode\"] = \"abc\",\r\n}\r\n";
  return text;
}

// The BindCharacterInfo a complete CharacterText file should yield: the text's fixed fields, with
// faction as wide text although the file holds it as a number, and gender and level as integers.
BindCharacterInfo Expected(const std::wstring& realm, const std::wstring& name,
                           int32_t gender = 2, int32_t level = 60) {
  BindCharacterInfo info;
  info.Region = L"CN";
  info.Realm = realm;
  info.Name = name;
  info.Gender = gender;
  info.Faction = L"1";
  info.Class = L"MAGE";
  info.Race = L"Human";
  info.Guild = L"G";
  info.Level = level;
  info.VCode = L"abc";
  return info;
}

// Sets access and modification time to the same instant with nanosecond precision, so tests can
// move a file's time by less or more than a microsecond. A failed ASSERT here ends only this
// helper and prints the path.
void SetModifiedTime(const fs::path& path, time_t seconds, long nanoseconds = 0) {
  struct timespec times[2];
  times[0].tv_sec = seconds;
  times[0].tv_nsec = nanoseconds;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class RoleBindTest : public testing::Test {
 protected:
  // Points the program folder at a per-test folder, so each component's ignore list starts absent
  // and the real one is never touched. TearDown restores the saved folder.
  void SetUp() override {
    saved_program_folder_ = base::ProgramFolder();
    base::SetProgramFolderForTesting(dir_.path() / "program");
    fs::create_directories(dir_.path() / "program");
    // The default game sits under a folder whose name is non-ASCII UTF-8, so every test also
    // checks that the game path survives the UTF-8 to wide conversion in W.
    game_ = MakeGame("\xE9\xAD\x94\xE5\x85\xBD\xE4\xB8\x96\xE7\x95\x8C");
  }
  void TearDown() override { base::SetProgramFolderForTesting(saved_program_folder_); }

  // A game tree with its program; the account folder spelt as given.
  fs::path MakeGame(const std::string& name, const std::string& wtf = "WTF",
                    const std::string& account = "Account") {
    // Layout: <temp>/<name>/<edition folder>/ with an empty program file and the account folder
    // beside it. The program file's path is returned and is what CRoleBind receives as the game
    // path.
    const fs::path edition = dir_.path() / name / Edition();
    test_support::WriteFile(edition / "Wow.exe", "");
    fs::create_directories(edition / wtf / account);
    return edition / "Wow.exe";
  }
  static std::string Edition() {
    return std::string(base::CurrentEditionTable().edition_folder);
  }
  // Assumes the default WTF/Account spelling; a game made with another spelling needs its paths
  // built by hand.
  static fs::path AccountOf(const fs::path& game) { return game.parent_path() / "WTF" / "Account"; }

  // Writes `c` to account/<relative> with the modification time `seconds`.
  fs::path Write(const fs::path& game, const std::string& relative, const Character& c,
                 time_t seconds = 1700000000) {
    const fs::path path = AccountOf(game) / relative;
    test_support::WriteFile(path, CharacterText(c));
    // Every file gets the same default time, so a test that needs a rewritten file to count as
    // changed passes a later time.
    SetModifiedTime(path, seconds);
    return path;
  }

  fs::path IgnoreListPath() const { return dir_.path() / "program" / "IgnoreList.xml"; }

  test_support::ScopedTempDir dir_;
  fs::path saved_program_folder_;
  fs::path game_;
  test_support::RecordingSink sink_;
};

// The component lives on the heap and deletes itself with its last reference.
struct RoleBindRef {
  // Holds one reference for the test's scope and drops it at scope end, even when an ASSERT leaves
  // the test early.
  explicit RoleBindRef(CRoleBind* bind) : bind(bind) { bind->AddRef(); }
  ~RoleBindRef() { bind->Release(); }
  CRoleBind* operator->() const { return bind; }
  CRoleBind* bind;
};

// Of eight files only Level10 and Huge qualify. Level9 is below ten; NoRegion, NoRealm and NoName
// each lack a field; a level of 61.5 or of quoted text is not taken as a number. Both qualifying
// characters arrive in one notice, Huge's first, and found_characters holds the same list.
TEST_F(RoleBindTest, ReportsOnlyCompleteCharactersOfLevelTenOrMore) {
  RoleBindRef bind(new CRoleBind(W(game_), &sink_));
  Write(game_, "A/R/Level9/SavedVariables/tamwick.lua", {.realm = "R", .name = "Nine", .level = "9"});
  // A UTF-8 realm must reach the sink as the wide text given in the expectation below.
  Write(game_, "A/R/Level10/SavedVariables/tamwick.lua",
        {.realm = "\xE5\xA5\xA5\xE7\xBD\x97", .name = "Ten", .level = "10", .gender = "3"});
  Write(game_, "A/R/NoRegion/SavedVariables/tamwick.lua", {.region = "", .realm = "R", .name = "X"});
  Write(game_, "A/R/NoRealm/SavedVariables/tamwick.lua", {.name = "Y"});
  Write(game_, "A/R/NoName/SavedVariables/tamwick.lua", {.realm = "R"});
  Write(game_, "A/R/Fraction/SavedVariables/tamwick.lua", {.realm = "R", .name = "F", .level = "61.5"});
  Write(game_, "A/R/Text/SavedVariables/tamwick.lua", {.realm = "R", .name = "T", .level = "\"60\""});
  Write(game_, "A/R/Huge/SavedVariables/tamwick.lua",
        {.realm = "R", .name = "H", .level = "4294967307"});  // low 32 bits: 11

  bind->CheckNewCharacters();

  ASSERT_EQ(sink_.BoundRoles().size(), 1u);
  EXPECT_EQ(sink_.BoundRoles()[0],
            (Roles{Expected(L"R", L"H", 2, 11), Expected(L"\u5965\u7f57", L"Ten", 3, 10)}));
  EXPECT_EQ(bind->found_characters(), sink_.BoundRoles()[0]);
}

// Only Account/A/R/C/SavedVariables/tamwick.lua, five components below the account folder, is
// read. Files at depth one, three, four and six are skipped, as are a name with an extra extension
// and a folder with the file's name. An upper-case file name still matches.
TEST_F(RoleBindTest, ReadsCharacterFilesAtDepthFiveOnlyInAnyLetterCase) {
  RoleBindRef bind(new CRoleBind(W(game_), &sink_));
  Write(game_, "tamwick.lua", {.realm = "R", .name = "Depth1"});
  Write(game_, "A/R/tamwick.lua", {.realm = "R", .name = "Depth3"});
  Write(game_, "A/R/C/tamwick.lua", {.realm = "R", .name = "Depth4"});
  Write(game_, "A/R/C/SavedVariables/X/tamwick.lua", {.realm = "R", .name = "Depth6"});
  Write(game_, "A/R/C/SavedVariables/TAMWICK.LUA", {.realm = "R", .name = "Upper"});
  Write(game_, "A/R/D/SavedVariables/tamwick.lua.bak", {.realm = "R", .name = "Backup"});
  // A folder bearing the character file's name at the right depth must not be read as a file.
  fs::create_directories(AccountOf(game_) / "A/R/E/SavedVariables/tamwick.lua");

  bind->CheckNewCharacters();

  ASSERT_EQ(sink_.BoundRoles().size(), 1u);
  EXPECT_EQ(sink_.BoundRoles()[0], Roles{Expected(L"R", L"Upper")});

  // Under Wine the game may spell its folders in lower case.
  test_support::RecordingSink other_sink;
  // A second game with lower-case wtf, account and savedvariables folders. Its file is written
  // after the component is made, so it counts as new without a set time.
  const fs::path lower = MakeGame("Lower", "wtf", "account");
  RoleBindRef lower_bind(new CRoleBind(W(lower), &other_sink));
  const fs::path file = lower.parent_path() / "wtf/account/A/R/C/savedvariables/tamwick.lua";
  test_support::WriteFile(file, CharacterText({.realm = "R", .name = "Lower"}));
  lower_bind->CheckNewCharacters();
  ASSERT_EQ(other_sink.BoundRoles().size(), 1u);
  EXPECT_EQ(other_sink.BoundRoles()[0], Roles{Expected(L"R", L"Lower")});
}

// B and C exist when the component is made, so only A, written afterwards, is new at the first
// check. found_characters holds only what the latest check found, so it is empty when nothing
// changed.
TEST_F(RoleBindTest, ParsesOnlyFilesThatAreNewOrChanged) {
  Write(game_, "A/R/B/SavedVariables/tamwick.lua", {.realm = "R", .name = "B"}, 1700000000);
  const fs::path c = Write(game_, "A/R/C/SavedVariables/tamwick.lua", {.realm = "R", .name = "C"});
  RoleBindRef bind(new CRoleBind(W(game_), &sink_));
  Write(game_, "A/R/A/SavedVariables/tamwick.lua", {.realm = "R", .name = "A"});

  bind->CheckNewCharacters();
  ASSERT_EQ(sink_.BoundRoles().size(), 1u);
  EXPECT_EQ(sink_.BoundRoles()[0], Roles{Expected(L"R", L"A")});

  // Nothing changed since: no notice at all.
  bind->CheckNewCharacters();
  EXPECT_EQ(sink_.BoundRoles().size(), 1u);
  EXPECT_TRUE(bind->found_characters().empty());

  // A change below a microsecond is no change; a larger one is.
  SetModifiedTime(c, 1700000000, 500);
  bind->CheckNewCharacters();
  EXPECT_EQ(sink_.BoundRoles().size(), 1u);
  SetModifiedTime(c, 1700000000, 20000);
  bind->CheckNewCharacters();
  ASSERT_EQ(sink_.BoundRoles().size(), 2u);
  EXPECT_EQ(sink_.BoundRoles()[1], Roles{Expected(L"R", L"C")});

  // Rescan takes the changes without reporting them.
  SetModifiedTime(c, 1700000100);
  // The new time 1700000100 becomes the baseline here, so the following check finds no change.
  bind->Rescan();
  bind->CheckNewCharacters();
  EXPECT_EQ(sink_.BoundRoles().size(), 2u);
}

// The ignore entry matches realm and name only: the same name on realm S is still reported.
// found_characters lists both characters, the ignored one included.
TEST_F(RoleBindTest, IgnoredCharactersStayUnreportedUntilTheListIsRemoved) {
  RoleBindRef bind(new CRoleBind(W(game_), &sink_));
  bind->AddIgnored(Expected(L"R", L"Ignored"));
  Write(game_, "A/R/I/SavedVariables/tamwick.lua", {.realm = "R", .name = "Ignored"}, 1700000001);
  Write(game_, "A/S/I/SavedVariables/tamwick.lua", {.realm = "S", .name = "Ignored"}, 1700000001);
  bind->CheckNewCharacters();
  ASSERT_EQ(sink_.BoundRoles().size(), 1u);
  EXPECT_EQ(sink_.BoundRoles()[0], Roles{Expected(L"S", L"Ignored")});
  EXPECT_EQ(bind->found_characters().size(), 2u);

  // Another gender is still the same character.
  Write(game_, "A/R/I/SavedVariables/tamwick.lua",
        {.realm = "R", .name = "Ignored", .gender = "3"}, 1700000002);
  bind->CheckNewCharacters();
  EXPECT_EQ(sink_.BoundRoles().size(), 1u);

  // RemoveAllIgnored deletes the list file. The next check reports nothing because no file
  // changed; the character appears only once its file gets a new time.
  bind->RemoveAllIgnored();
  EXPECT_FALSE(fs::exists(IgnoreListPath()));
  bind->CheckNewCharacters();
  EXPECT_EQ(sink_.BoundRoles().size(), 1u);
  Write(game_, "A/R/I/SavedVariables/tamwick.lua", {.realm = "R", .name = "Ignored"}, 1700000003);
  bind->CheckNewCharacters();
  ASSERT_EQ(sink_.BoundRoles().size(), 2u);
  EXPECT_EQ(sink_.BoundRoles()[1], Roles{Expected(L"R", L"Ignored")});
}

// SaveIgnoreList keeps only realm, name and gender. Region, faction, race and class are written
// empty even when set, with four-space indents and a trailing newline.
TEST_F(RoleBindTest, IgnoreListFileFormat) {
  BindCharacterInfo first;
  first.Region = L"CN";
  first.Realm = L"R1";
  first.Name = L"N1";
  first.Gender = 2;
  first.Class = L"MAGE";
  BindCharacterInfo second;
  second.Realm = L"R2";
  second.Name = L"N2";
  second.Gender = 3;
  ASSERT_TRUE(CRoleBind::SaveIgnoreList(IgnoreListPath(), {first, second}));
  EXPECT_EQ(test_support::ReadFile(IgnoreListPath()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
            "<IgnoreCharacterList>\n"
            "    <Character region=\"\" realm=\"R1\" name=\"N1\" faction=\"\" race=\"\" "
            "class=\"\" gender=\"2\" />\n"
            "    <Character region=\"\" realm=\"R2\" name=\"N2\" faction=\"\" race=\"\" "
            "class=\"\" gender=\"3\" />\n"
            "</IgnoreCharacterList>\n");

  // Markup characters, non-ASCII text and a negative gender must come back unchanged, so the
  // writer escapes attribute values. Loading fills only realm, name and gender.
  BindCharacterInfo hostile;
  hostile.Realm = L"a&b<c\"d'e";
  hostile.Name = L"\u5f71\u821e";
  hostile.Gender = -1;
  ASSERT_TRUE(CRoleBind::SaveIgnoreList(IgnoreListPath(), {hostile}));
  Roles read;
  ASSERT_TRUE(CRoleBind::LoadIgnoreList(IgnoreListPath(), &read));
  BindCharacterInfo expected;
  expected.Realm = hostile.Realm;
  expected.Name = hostile.Name;
  expected.Gender = -1;
  EXPECT_EQ(read, Roles{expected});

  // Any child of the root counts; a missing gender is 0.
  test_support::WriteFile(IgnoreListPath(),
                          "<List><Other realm=\"R\" name=\"N\" /><Character name=\"M\" "
                          "gender=\"x\" /></List>");
  // A gender of x also reads as 0, the same as a missing one.
  ASSERT_TRUE(CRoleBind::LoadIgnoreList(IgnoreListPath(), &read));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].Realm, L"R");
  EXPECT_EQ(read[0].Gender, 0);
  EXPECT_EQ(read[1].Name, L"M");
  EXPECT_EQ(read[1].Gender, 0);

  // A truncated tag, an empty file and plain text all fail to load, as does a missing file. After
  // each failure the output list is empty, so no earlier entry survives.
  for (const char* corrupt : {"<IgnoreCharacterList><Character", "", "not xml"}) {
    test_support::WriteFile(IgnoreListPath(), corrupt);
    read = {expected};
    EXPECT_FALSE(CRoleBind::LoadIgnoreList(IgnoreListPath(), &read)) << corrupt;
    EXPECT_TRUE(read.empty());
  }
  fs::remove(IgnoreListPath());
  read = {expected};
  EXPECT_FALSE(CRoleBind::LoadIgnoreList(IgnoreListPath(), &read));
  EXPECT_TRUE(read.empty());
}

// Each AddIgnored call reaches the file at once, appended in call order. The saved entry keeps
// realm, name and gender but not the region passed in.
TEST_F(RoleBindTest, AddIgnoredAppendsToTheFileAndAFailedSaveKeepsIt) {
  RoleBindRef bind(new CRoleBind(W(game_), &sink_));
  bind->AddIgnored(Expected(L"R", L"One", 2));
  bind->AddIgnored(Expected(L"R", L"Two", 3));
  Roles read;
  ASSERT_TRUE(CRoleBind::LoadIgnoreList(IgnoreListPath(), &read));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].Name, L"Two");
  EXPECT_EQ(read[1].Gender, 3);
  EXPECT_TRUE(read[1].Region.empty());

  // A folder where the list should be: the save fails and leaves it alone.
  const fs::path blocked = dir_.path() / "blocked.xml";
  fs::create_directories(blocked / "inner");
  EXPECT_FALSE(CRoleBind::SaveIgnoreList(blocked, read));
  EXPECT_TRUE(fs::is_directory(blocked / "inner"));
}

// Old exists before the component is made and There exists before the switch, so neither is new.
// After OnGamePathChanged only the new game is read: a newer Old and a new file in the old game
// give no notice.
TEST_F(RoleBindTest, GamePathChangeReportsOnlyTheNewGame) {
  const fs::path old_file =
      Write(game_, "A/R/Old/SavedVariables/tamwick.lua", {.realm = "R", .name = "Old"});
  RoleBindRef bind(new CRoleBind(W(game_), &sink_));
  const fs::path other = MakeGame("Other");
  Write(other, "A/R/There/SavedVariables/tamwick.lua", {.realm = "R", .name = "There"});

  bind->OnGamePathChanged(W(other));
  Write(game_, "A/R/Old/SavedVariables/tamwick.lua", {.realm = "R", .name = "Old"}, 1700000500);
  Write(game_, "A/R/New/SavedVariables/tamwick.lua", {.realm = "R", .name = "OldNew"});
  Write(other, "A/R/New/SavedVariables/tamwick.lua", {.realm = "R", .name = "New"});
  bind->CheckNewCharacters();

  ASSERT_EQ(sink_.BoundRoles().size(), 1u);
  EXPECT_EQ(sink_.BoundRoles()[0], Roles{Expected(L"R", L"New")});
}

// Checks, ignore additions and game switches with rescans run on three threads against one
// component. Each AddIgnored adds a distinct name, so a list of exactly kRounds entries shows no
// addition was lost.
TEST_F(RoleBindTest, ThreadsShareOneObject) {
  RoleBindRef bind(new CRoleBind(W(game_), &sink_));
  const fs::path other = MakeGame("Other");
  constexpr int kRounds = 30;
  std::thread checker([&] {
    for (int i = 0; i < kRounds; ++i) {
      Write(game_, "A/R/C/SavedVariables/tamwick.lua", {.realm = "R", .name = "C"},
            1700000000 + i);
      bind->CheckNewCharacters();
    }
  });
  std::thread ignorer([&] {
    for (int i = 0; i < kRounds; ++i) bind->AddIgnored(Expected(L"R", L"I" + std::to_wstring(i)));
  });
  std::thread mover([&] {
    for (int i = 0; i < kRounds; ++i) {
      bind->OnGamePathChanged(W(i % 2 ? other : game_));
      bind->Rescan();
    }
  });
  checker.join();
  ignorer.join();
  mover.join();
  Roles read;
  ASSERT_TRUE(CRoleBind::LoadIgnoreList(IgnoreListPath(), &read));
  EXPECT_EQ(read.size(), static_cast<size_t>(kRounds));
}

// CharacterDepth counts path components after the account folder. The folder itself, a trailing
// separator and any path outside it add nothing. A backslash is not a separator here, so A\R\C is
// one component and that path has depth three.
TEST(RoleBindDepthTest, CountsComponentsBelowTheAccountFolder) {
  const fs::path account = "/g/_classic_/WTF/Account";
  const struct {
    const char* path;
    int depth;
  } cases[] = {
      {"/g/_classic_/WTF/Account", 0},
      {"/g/_classic_/WTF/Account/", 0},
      {"/g/_classic_/WTF", 0},
      {"/elsewhere/A/R/C/SavedVariables/tamwick.lua", 0},
      {"/g/_classic_/WTF/Account/tamwick.lua", 1},
      {"/g/_classic_/WTF/Account/A/R/C/SavedVariables/tamwick.lua", 5},
      {"/g/_classic_/WTF/Account/A/R/C/SavedVariables/", 4},
      {"/g/_classic_/WTF/Account/A\\R\\C/SavedVariables/tamwick.lua", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CRoleBind::CharacterDepth(account, c.path), c.depth) << c.path;
  }
}

}  // namespace
