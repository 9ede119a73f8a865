#include "addons/add_ons_txt_states.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::WriteFile;

class AddOnsTxtStatesIntegrationTest : public testing::Test {
 protected:
  fs::path Account() const { return dir_.path() / "_classic_" / "WTF" / "Account"; }

  // A character folder (account, realm, character), created; its switch
  // file is written when `content` is given.
  fs::path Character(const std::string& name, const char* content = nullptr) {
    const fs::path folder = Account() / "ACCOUNT1" / "Realm" / name;
    fs::create_directories(folder);
    if (content) WriteFile(folder / "AddOns.txt", content);
    return folder / "AddOns.txt";
  }

  // The names in a folder, sorted: shows that a save left no temporary
  // file behind.
  static std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  test_support::ScopedTempDir dir_;
};

TEST_F(AddOnsTxtStatesIntegrationTest, ParsesAndWritesBack) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"A: enabled\nB:disabled\nC : disabled\n",
       "A: enabled\r\nB: disabled\r\nC: disabled\r\n"},
      // Files the game wrote end their lines with CR LF; the last line may
      // have no line end.
      {"A: enabled\r\nB:disabled\r\nC:enabled", "A: enabled\r\nB: disabled\r\nC: enabled\r\n"},
      // Lines that are not whole entries are dropped.
      {"A: enabled \n# comment\n\nB:x:y\n:enabled\nC:\nD E: enabled\n\t F\t:\tdisabled\n",
       "F: disabled\r\n"},
      // The later line wins; a state text the store does not write is kept.
      {"A: enabled\nA: disabled\nB: LoadOnDemand\n", "A: disabled\r\nB: LoadOnDemand\r\n"},
      // Ascending byte order: capitals, then small letters, then bytes above
      // ASCII; "%" is no format directive.
      {"zeta: enabled\n\xC3\xA9t\xC3\xA9: enabled\nAlpha: enabled\n%s%n: enabled\n",
       "%s%n: enabled\r\nAlpha: enabled\r\nzeta: enabled\r\n\xC3\xA9t\xC3\xA9: enabled\r\n"},
      // Latin-1 bytes (not UTF-8) survive unchanged.
      {"Caf\xE9: disabled\n", "Caf\xE9: disabled\r\n"},
      // A long line is one line, not several pieces.
      {std::string(3000, 'x') + ": enabled\n" + std::string(1500, 'y') + ":" +
           std::string(1022, ' ') + "enabled\n",
       std::string(3000, 'x') + ": enabled\r\n" + std::string(1500, 'y') + ": enabled\r\n"},
  };
  for (const Case& c : cases) {
    const fs::path file = Character("Hero", c.in.c_str());
    CAddOnsTxtStates states;
    EXPECT_TRUE(states.SetRoot(Account()));
    EXPECT_TRUE(states.Save());
    EXPECT_EQ(ReadFile(file), c.out) << c.in.substr(0, 80);
  }
}

TEST_F(AddOnsTxtStatesIntegrationTest, SwitchesFolderForEveryCharacter) {
  const fs::path one = Character("One", "MyAddon: disabled\r\nOther: enabled\r\n");
  const fs::path two = Character("Two", "MyAddon: DISABLED\n");
  const fs::path three = Character("Three", "myaddon: disabled\n");
  CAddOnsTxtStates states;
  states.SetRoot(Account().string() + "/");

  // Folder names are matched exactly, the state with case ignored.
  EXPECT_EQ(states.GetState(L"MyAddon"), 2);
  EXPECT_EQ(states.GetState(L"myaddon"), 2);
  EXPECT_EQ(states.GetState(L"Other"), 0);
  EXPECT_EQ(states.GetState(L"Unknown"), 0);

  EXPECT_TRUE(states.SetState(L"MyAddon", 1));
  EXPECT_EQ(states.GetState(L"MyAddon"), 1);
  EXPECT_FALSE(states.SetState(L"MyAddon", 2));
  EXPECT_FALSE(states.SetState(L"MyAddon", -1));
  EXPECT_EQ(states.GetState(L"MyAddon"), 1);
  EXPECT_TRUE(states.Save());
  EXPECT_EQ(ReadFile(one), "MyAddon: disabled\r\nOther: enabled\r\n");
  EXPECT_EQ(ReadFile(two), "MyAddon: disabled\r\n");
  EXPECT_EQ(ReadFile(three), "MyAddon: disabled\r\nmyaddon: disabled\r\n");

  EXPECT_TRUE(states.SetState(L"MyAddon", 0));
  EXPECT_EQ(states.GetState(L"MyAddon"), 0);
  states.RemoveFolder(L"myaddon");
  states.RemoveFolder(L"Other");
  EXPECT_TRUE(states.Save());
  EXPECT_EQ(ReadFile(one), "MyAddon: enabled\r\n");
  EXPECT_EQ(ReadFile(three), "MyAddon: enabled\r\n");

  // A fresh store reads what was saved.
  CAddOnsTxtStates reread;
  reread.SetRoot(Account());
  EXPECT_TRUE(reread.SetState(L"Other", 1));
  EXPECT_EQ(reread.GetState(L"Other"), 1);
  EXPECT_EQ(reread.GetState(L"MyAddon"), 0);
}

TEST_F(AddOnsTxtStatesIntegrationTest, OnlyCharacterFoldersHaveFiles) {
  const fs::path existing = Character("Hero", "Old: disabled\n");
  const fs::path missing = Character("NewHero");
  // An account-level file and a file in a character's sub-folder are not
  // switch files of any character.
  WriteFile(Account() / "ACCOUNT1" / "AddOns.txt", "MyAddon: disabled\n");
  const fs::path deep = existing.parent_path() / "sub" / "AddOns.txt";
  WriteFile(deep, "MyAddon: disabled\n");
  fs::create_directories(Account() / "ACCOUNT1" / "EmptyRealm");
  WriteFile(Account() / "ACCOUNT1" / "Realm" / "NotAFolder", "");

  CAddOnsTxtStates states;
  states.SetRoot(Account());
  EXPECT_EQ(states.GetState(L"MyAddon"), 0);
  EXPECT_TRUE(states.SetState(L"MyAddon", 1));
  EXPECT_TRUE(states.Save());

  EXPECT_EQ(ReadFile(existing), "MyAddon: disabled\r\nOld: disabled\r\n");
  EXPECT_EQ(ReadFile(missing), "MyAddon: disabled\r\n");
  EXPECT_EQ(ReadFile(deep), "MyAddon: disabled\n");
  EXPECT_EQ(ReadFile(Account() / "ACCOUNT1" / "AddOns.txt"), "MyAddon: disabled\n");
  EXPECT_FALSE(fs::exists(Account() / "ACCOUNT1" / "EmptyRealm" / "AddOns.txt"));
  EXPECT_EQ(Entries(missing.parent_path()), std::vector<std::string>{"AddOns.txt"});
  EXPECT_EQ(Entries(existing.parent_path()), (std::vector<std::string>{"AddOns.txt", "sub"}));
}

TEST_F(AddOnsTxtStatesIntegrationTest, NoCharacterMeansNothingToSwitch) {
  CAddOnsTxtStates states;
  states.SetRoot(Account());  // does not exist
  EXPECT_EQ(states.GetState(L"MyAddon"), 0);
  EXPECT_FALSE(states.SetState(L"MyAddon", 1));
  EXPECT_TRUE(states.Save());
  EXPECT_FALSE(fs::exists(Account()));

  // Pointing the store elsewhere forgets the characters it knew.
  Character("Hero", "MyAddon: disabled\n");
  states.SetRoot(Account());
  EXPECT_EQ(states.GetState(L"MyAddon"), 1);
  states.SetRoot(dir_.path() / "other");
  EXPECT_EQ(states.GetState(L"MyAddon"), 0);
  EXPECT_FALSE(states.SetState(L"MyAddon", 0));
}

TEST_F(AddOnsTxtStatesIntegrationTest, NamesAreTheFoldersOnDiskBytes) {
  const fs::path file = Character("Hero", "\xE6\x8F\x92\xE4\xBB\xB6: disabled\r\n");
  CAddOnsTxtStates states;
  states.SetRoot(Account());
  EXPECT_EQ(states.GetState(L"\u63D2\u4EF6"), 1);
  EXPECT_TRUE(states.SetState(L"\u00C9clair", 1));
  EXPECT_TRUE(states.Save());
  EXPECT_EQ(ReadFile(file), "\xC3\x89" "clair: disabled\r\n\xE6\x8F\x92\xE4\xBB\xB6: disabled\r\n");
}

TEST_F(AddOnsTxtStatesIntegrationTest, RefusesNamesALineCannotHold) {
  const fs::path file = Character("Hero", "A: enabled\n");
  CAddOnsTxtStates states;
  states.SetRoot(Account());
  const std::wstring bad[] = {L"",           L"a b",       L"a:b",        L"a\tb",
                              L"a\nB: enabled", L"a\r",    L"a\x01",      L"a\x7F",
                              std::wstring(L"a\0b", 3),    L" a",         L"a\u00A0:"};
  for (const std::wstring& name : bad) {
    EXPECT_FALSE(states.SetState(name, 1));
    EXPECT_EQ(states.GetState(name), 0);
  }
  EXPECT_TRUE(states.Save());
  EXPECT_EQ(ReadFile(file), "A: enabled\r\n");
}

TEST_F(AddOnsTxtStatesIntegrationTest, UnreadableFileIsNeverOverwritten) {
  const fs::path good = Character("Good", "A: disabled\n");
  // A link to itself exists but cannot be read.
  const fs::path looping = Character("Looping");
  fs::create_symlink("AddOns.txt", looping);
  // A folder where the file is expected cannot be read either.
  const fs::path folder = Character("Folder");
  fs::create_directories(folder);
  WriteFile(folder / "keep", "x");

  CAddOnsTxtStates states;
  states.SetRoot(Account());
  // The unreadable files count as characters without the line.
  EXPECT_EQ(states.GetState(L"A"), 2);
  EXPECT_TRUE(states.SetState(L"B", 1));
  EXPECT_FALSE(states.Save());
  // The store tells what the files hold: only the readable one has B off.
  EXPECT_EQ(states.GetState(L"B"), 2);

  EXPECT_EQ(ReadFile(good), "A: disabled\r\nB: disabled\r\n");
  EXPECT_TRUE(fs::is_symlink(looping));
  EXPECT_EQ(fs::read_symlink(looping), "AddOns.txt");
  EXPECT_EQ(ReadFile(folder / "keep"), "x");
  EXPECT_EQ(Entries(looping.parent_path()), std::vector<std::string>{"AddOns.txt"});
}

// A switch file that cannot be written (a read-only game folder, say) keeps
// what it holds, and so does the store: the switches the page shows are the
// ones in the files, never one that could not be saved.
TEST_F(AddOnsTxtStatesIntegrationTest, AFileThatCannotBeWrittenKeepsItsStateInTheStore) {
  // Its folder's path leaves room for "AddOns.txt" but not for the longer
  // name of the temporary file a save writes beside it: the file reads, and
  // its save fails, even for root.
  constexpr size_t kLongest = 4095;  // bytes of a path the system takes
  const size_t folder_length = kLongest - std::string("/AddOns.txt").size() - 2;
  fs::path game = dir_.path();
  const auto realm_of = [](const fs::path& g) { return g / "WTF" / "Account" / "A1" / "Realm"; };
  while (realm_of(game).native().size() + 1 + 255 < folder_length) game /= std::string(200, 'd');
  const fs::path stuck_account = game / "WTF" / "Account";
  const fs::path realm = realm_of(game);
  const fs::path stuck_folder =
      realm / std::string(folder_length - realm.native().size() - 1, 'c');
  ASSERT_EQ(stuck_folder.native().size(), folder_length);
  fs::create_directories(stuck_folder);
  const fs::path stuck = stuck_folder / "AddOns.txt";
  WriteFile(stuck, "A: enabled\n");
  const fs::path hero = realm / "Hero" / "AddOns.txt";
  fs::create_directories(hero.parent_path());
  WriteFile(hero, "A: enabled\n");

  CAddOnsTxtStates states;
  states.SetRoot(stuck_account);
  ASSERT_EQ(states.GetState(L"A"), 0);
  EXPECT_FALSE(states.SwitchAndSave({L"A"}, 1));
  EXPECT_EQ(ReadFile(stuck), "A: enabled\n");
  EXPECT_EQ(ReadFile(hero), "A: disabled\r\n");
  EXPECT_EQ(states.GetState(L"A"), 2) << "one of the two characters has it off";

  // The same through the separate steps.
  EXPECT_TRUE(states.SetState(L"B", 1));
  EXPECT_FALSE(states.Save());
  EXPECT_EQ(states.GetState(L"B"), 2);
}

TEST_F(AddOnsTxtStatesIntegrationTest, SafeToUseFromSeveralThreads) {
  for (int i = 0; i < 4; ++i) Character("Hero" + std::to_string(i), "A: enabled\n");
  CAddOnsTxtStates states;
  states.SetRoot(Account());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&states, t] {
      const std::wstring name = L"AddOn" + std::to_wstring(t);
      for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(states.SetState(name, i % 2));
        EXPECT_EQ(states.GetState(name), i % 2);
        if (i % 10 == 0) {
          EXPECT_TRUE(states.Save());
        }
      }
      states.SetState(name, 1);
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_TRUE(states.Save());
  EXPECT_EQ(ReadFile(Account() / "ACCOUNT1" / "Realm" / "Hero2" / "AddOns.txt"),
            "A: enabled\r\nAddOn0: disabled\r\nAddOn1: disabled\r\nAddOn2: disabled\r\n"
            "AddOn3: disabled\r\n");
}

}  // namespace
