/*
 * Exercises CJsonConfigurationFileBase, which holds a JSON object in memory backed by a settings
 * file and reached through getters, setters, SetContent and Save. The constructor loads the file,
 * writes the defaults when it is missing or empty, and adds default members the file lacks.
 * Getters succeed only for a member of the asked type, and setters change memory first, then save
 * only when the text changed. Content that is not a JSON object makes every call fail and leaves
 * the file alone, while a failed save keeps the old file but the new text in memory. A change of
 * inode shows that the file was replaced.
 */
#include "foundation/json_configuration_file_base.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/foundation/store_test_util.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::InodeOf;
using test_support::ModeOf;
using test_support::ReadFile;
using test_support::ScopedTempDir;
using test_support::WriteFile;

// One line, as the settings store gives its defaults.
const char kDefaults[] = R"({ "autoupdate": true,"closetype": "min_to_tray","game_path": ""})";

// CefString is built from the path's narrow string form.
CefString PathText(const fs::path& path) { return CefString(path.string()); }

// A missing file is created with the defaults text exactly as given, not reformatted, along with
// both missing parent folders. The folders get mode 0700 and the file 0600.
TEST(JsonConfigurationFileBaseTest, MissingFileGetsTheDefaultsAndPrivateFolders) {
  ScopedTempDir dir;
  const fs::path file = dir.path() / "config_classic" / "sub" / "VexSetting.ini";
  {
    CJsonConfigurationFileBase config(PathText(file), kDefaults);
    EXPECT_EQ(ReadFile(file), kDefaults);
    EXPECT_EQ(config.GetContent().ToString(), kDefaults);
    bool flag = false;
    EXPECT_TRUE(config.GetBool("autoupdate", flag));
    EXPECT_TRUE(flag);
  }
  // Destroying the object leaves the file as it was.
  EXPECT_EQ(ReadFile(file), kDefaults);
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(ModeOf(file.parent_path()), 0700u);
  EXPECT_EQ(ModeOf(file.parent_path().parent_path()), 0700u);

  // An empty file counts as missing.
  WriteFile(file, "");
  CJsonConfigurationFileBase again(PathText(file), kDefaults);
  EXPECT_EQ(ReadFile(file), kDefaults);
}

// Members already in the file keep their values even where the type differs from the default, and
// members the defaults lack stay; only "game_path" is added. The result is written in the styled
// layout: three-space indent, " : " between name and value, one member per line and a closing
// newline.
TEST(JsonConfigurationFileBaseTest, MergesMissingMembersOnceAndKeepsTheUsersValues) {
  ScopedTempDir dir;
  const fs::path file = dir.path() / "VexSetting.ini";
  // The user's values, a member the defaults lack, and a string where the
  // defaults hold a bool; "game_path" is missing.
  WriteFile(file, R"({"autoupdate": "yes", "closetype": "exit", "extra": 5})");
  const char kMerged[] =
      "{\n"
      "   \"autoupdate\" : \"yes\",\n"
      "   \"closetype\" : \"exit\",\n"
      "   \"extra\" : 5,\n"
      "   \"game_path\" : \"\"\n"
      "}\n";
  {
    CJsonConfigurationFileBase config(PathText(file), kDefaults);
    EXPECT_EQ(ReadFile(file), kMerged);
    EXPECT_EQ(config.GetContent().ToString(), kMerged);

    bool flag = true;
    // GetBool refuses a string member, and GetString refuses a number or a missing member, each
    // leaving its output untouched.
    EXPECT_FALSE(config.GetBool("autoupdate", flag));
    EXPECT_TRUE(flag);  // left as the caller set it
    CefString text("unchanged");
    EXPECT_TRUE(config.GetString("autoupdate", text));
    EXPECT_EQ(text.ToString(), "yes");
    EXPECT_FALSE(config.GetString("extra", text));  // a number is not converted
    EXPECT_FALSE(config.GetString("missing", text));
    EXPECT_EQ(text.ToString(), "yes");
  }

  // The merged file now has every default member, so the second load adds nothing and the inode
  // stays the same.
  const ino_t inode = InodeOf(file);
  CJsonConfigurationFileBase reloaded(PathText(file), kDefaults);
  EXPECT_EQ(InodeOf(file), inode) << "a second load must write nothing";
  EXPECT_EQ(ReadFile(file), kMerged);
}

TEST(JsonConfigurationFileBaseTest, RewritesInStyledLayoutOnlyWhenMembersDiffer) {
  struct Case {
    const char* content;
    bool rewritten;
  };
  // A file holding exactly the defaults' members is kept, even in compact layout. With other
  // members too, it is rewritten unless it already holds the styled text the rewrite would
  // produce.
  const Case cases[] = {
      // Same members as the defaults: left exactly as it is.
      {R"({"game_path":"x","closetype":"a","autoupdate":false})", false},
      // An extra member, already in the styled layout.
      {"{\n   \"autoupdate\" : true,\n   \"closetype\" : \"a\",\n   \"extra\" : 1,\n"
       "   \"game_path\" : \"\"\n}\n",
       false},
      // An extra member in another layout.
      {R"({"autoupdate":true,"closetype":"a","extra":1,"game_path":""})", true},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    const fs::path file = dir.path() / "VexSetting.ini";
    WriteFile(file, c.content);
    const ino_t inode = InodeOf(file);
    CJsonConfigurationFileBase config(PathText(file), kDefaults);
    EXPECT_EQ(InodeOf(file) != inode, c.rewritten) << c.content;
    EXPECT_EQ(ReadFile(file) != c.content, c.rewritten) << c.content;
  }
}

// A syntax error, or a root that is an array, number, string or null, makes Load, the getters, the
// setters and Save all fail. The string output is kept, and the file's inode and bytes stay
// unchanged.
TEST(JsonConfigurationFileBaseTest, UnusableFilesStayUntouched) {
  const char* const contents[] = {"{\"autoupdate\": tru", "[1, 2]", "42", "\"text\"", "null"};
  for (const char* content : contents) {
    ScopedTempDir dir;
    const fs::path file = dir.path() / "VexSetting.ini";
    WriteFile(file, content);
    const ino_t inode = InodeOf(file);
    {
      CJsonConfigurationFileBase config(PathText(file), kDefaults);
      EXPECT_FALSE(config.Load());
      CefString text("kept");
      bool flag = true;
      EXPECT_FALSE(config.GetString("closetype", text)) << content;
      EXPECT_FALSE(config.GetBool("autoupdate", flag)) << content;
      EXPECT_EQ(text.ToString(), "kept");
      EXPECT_FALSE(config.SetString("closetype", "exit")) << content;
      EXPECT_FALSE(config.SetBool("autoupdate", false)) << content;
      EXPECT_FALSE(config.Save()) << content;
    }
    EXPECT_EQ(InodeOf(file), inode) << content;
    EXPECT_EQ(ReadFile(file), content);
  }

  // A folder in the file's place cannot be read: nothing replaces it.
  ScopedTempDir dir;
  const fs::path file = dir.path() / "VexSetting.ini";
  fs::create_directories(file / "inside");
  {
    CJsonConfigurationFileBase config(PathText(file), kDefaults);
    // The unreadable path leaves the content empty.
    EXPECT_TRUE(config.GetContent().empty());
  }
  EXPECT_TRUE(fs::is_directory(file / "inside"));
}

// SetContent takes text verbatim, even over an unusable file, and returns false when the text
// equals what is held. After that the object works again, so SetBool adds a member and the file
// ends in the styled layout.
TEST(JsonConfigurationFileBaseTest, SetContentReplacesAnUnusableFile) {
  ScopedTempDir dir;
  const fs::path file = dir.path() / "VexSetting.ini";
  WriteFile(file, "[1, 2]");
  const std::string replacement = R"({"closetype": "exit"})";
  {
    CJsonConfigurationFileBase config(PathText(file), kDefaults);
    EXPECT_TRUE(config.SetContent(replacement));
    EXPECT_EQ(ReadFile(file), replacement);
    EXPECT_FALSE(config.SetContent(replacement));  // unchanged text
    EXPECT_TRUE(config.SetBool("autoupdate", true));
  }
  EXPECT_EQ(ReadFile(file),
            "{\n   \"autoupdate\" : true,\n   \"closetype\" : \"exit\"\n}\n");
}

// The first change saves the styled layout, which matches GetContent. Setting the same value again
// returns true without writing, while SetContent with the current text returns false, also without
// writing.
TEST(JsonConfigurationFileBaseTest, SettersSaveOnlyChangedText) {
  ScopedTempDir dir;
  const fs::path file = dir.path() / "VexSetting.ini";
  CJsonConfigurationFileBase config(PathText(file), kDefaults);

  ASSERT_TRUE(config.SetBool("autoupdate", false));
  const std::string styled = ReadFile(file);
  EXPECT_EQ(styled, config.GetContent().ToString());
  EXPECT_NE(styled.find("\"autoupdate\" : false"), std::string::npos);

  ino_t inode = InodeOf(file);
  EXPECT_TRUE(config.SetBool("autoupdate", false));
  EXPECT_EQ(InodeOf(file), inode) << "an unchanged value must not be written";
  EXPECT_FALSE(config.SetContent(config.GetContent()));
  EXPECT_EQ(InodeOf(file), inode);

  // A new member, a type change, and text outside ASCII.
  EXPECT_TRUE(config.SetString("account_name", L"玩家一号"));
  EXPECT_TRUE(config.SetString("autoupdate", "on"));
  CefString text;
  EXPECT_TRUE(config.GetString("account_name", text));
  EXPECT_EQ(text.ToWString(), L"玩家一号");
  bool flag = true;
  // The string "on" replaced the bool, so GetBool now fails.
  EXPECT_FALSE(config.GetBool("autoupdate", flag));
  EXPECT_EQ(ReadFile(file), config.GetContent().ToString());
  // The styled writer escapes text outside ASCII; a fresh load reads it back.
  CJsonConfigurationFileBase reloaded(PathText(file), kDefaults);
  // The output is cleared first, so a read that fails cannot pass on the earlier text.
  text.clear();
  EXPECT_TRUE(reloaded.GetString("account_name", text));
  EXPECT_EQ(text.ToWString(), L"玩家一号");
}

// A member set with success reads back the same, also after a fresh load;
// a key the document cannot hold is refused and changes nothing.
TEST(JsonConfigurationFileBaseTest, EveryAcceptedMemberReadsBackAsWritten) {
  ScopedTempDir dir;
  const fs::path file = dir.path() / "VexSetting.ini";
  CJsonConfigurationFileBase config(PathText(file), kDefaults);
  struct Case {
    std::string key;
    std::wstring value;
    bool accepted;
  };
  // A key with an embedded NUL is refused whole. Quotes, backslashes, line breaks, tabs, control
  // characters, an empty key and UTF-8 keys with characters outside the BMP are all accepted and
  // must survive both in memory and through a fresh load from disk.
  const Case cases[] = {
      {std::string("game\0path", 9), L"C:\\WoW", false},
      {std::string("\0", 1), L"x", false},
      {"quote\"and\\back", L"\"v\"\\", true},
      {"line\nbreak\ttab", L"a\nb\x01", true},
      {"", L"empty key", true},
      {"\xE7\x8E\xA9\xE5\xAE\xB6", L"\u73A9\u5BB6 \U0001F600", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.key));
    const std::string before = ReadFile(file);
    ASSERT_EQ(config.SetString(c.key, CefString(c.value)), c.accepted);
    CefString text;
    if (c.accepted) {
      ASSERT_TRUE(config.GetString(c.key, text));
      EXPECT_EQ(text.ToWString(), c.value);
      // A fresh object shows that the escaped text on disk decodes to the same key and value.
      CJsonConfigurationFileBase reloaded(PathText(file), kDefaults);
      text.clear();
      ASSERT_TRUE(reloaded.GetString(c.key, text));
      EXPECT_EQ(text.ToWString(), c.value);
    } else {
      EXPECT_EQ(ReadFile(file), before);
      EXPECT_FALSE(config.GetString(c.key, text));
    }
  }
  // The refused key did not land under its first part.
  CefString text;
  EXPECT_FALSE(config.GetString("game", text));
}

// With the next temporary file blocked, SetBool returns false and the file keeps the old bytes,
// but memory already holds the new value. Repeating the same value then returns true without
// retrying the save, so the disk stays stale until something writes.
TEST(JsonConfigurationFileBaseTest, FailedSaveKeepsTheOldFileAndTheNewText) {
  ScopedTempDir dir;
  const fs::path file = dir.path() / "VexSetting.ini";
  CJsonConfigurationFileBase config(PathText(file), kDefaults);
  const std::string old_content = ReadFile(file);

  const fs::path blocked = test_support::BlockNextTemporaryFile(file);
  EXPECT_FALSE(config.SetBool("autoupdate", false));
  EXPECT_EQ(ReadFile(file), old_content);
  bool flag = true;
  EXPECT_TRUE(config.GetBool("autoupdate", flag));
  EXPECT_FALSE(flag) << "the new value stays current in memory";
  EXPECT_TRUE(config.SetBool("autoupdate", false)) << "nothing changed";

  test_support::BlockNextTemporaryFile(file);
  EXPECT_FALSE(config.SetContent("{}"));
  EXPECT_EQ(ReadFile(file), old_content);

  // Save writes what memory holds, the "{}" from the failed SetContent in the form it was given,
  // and leaves the blocking folder in place.
  EXPECT_TRUE(config.Save());
  EXPECT_EQ(ReadFile(file), "{}");
  EXPECT_TRUE(fs::is_directory(blocked));
}

// Four threads share one object and add 40 members in all, each setter saving. A fresh load must
// find every one, so no save may write a document that lacks a member another thread already set.
TEST(JsonConfigurationFileBaseTest, ConcurrentSettersLoseNoMember) {
  ScopedTempDir dir;
  const fs::path file = dir.path() / "VexSetting.ini";
  CJsonConfigurationFileBase config(PathText(file), "{}");
  constexpr int kThreads = 4;
  constexpr int kPerThread = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&config, t] {
      for (int i = 0; i < kPerThread; ++i) {
        config.SetString("k" + std::to_string(t) + "_" + std::to_string(i), "v");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  CJsonConfigurationFileBase reloaded(PathText(file), "{}");
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      CefString text;
      EXPECT_TRUE(reloaded.GetString("k" + std::to_string(t) + "_" + std::to_string(i), text));
    }
  }
}

}  // namespace
