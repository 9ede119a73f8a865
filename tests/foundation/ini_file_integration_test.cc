/*
 * Exercises IniFile on real files in a temporary folder: the read rules, value and integer limits,
 * where writes land, which names and values are refused, failed writes, folders in the file's
 * place, UTF-8 text and concurrent writers. Each IniFile is built from a path alone, and separate
 * objects over one path see each other's writes, so the file on disk is the shared state. Writes
 * are checked both by reading back through GetString or GetInt and by comparing the raw bytes from
 * ReadFile.
 */
#include "foundation/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/utf.h"
#include "tests/foundation/store_test_util.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::ScopedTempDir;
using test_support::WriteFile;

// Written the way Windows tools leave profile files: CRLF, comments, blanks
// around names, quotes, repeated keys and sections, lines without "=".
const char kWindowsFile[] =
    "; written by hand\r\n"
    "orphan=outside any section\r\n"
    "[Guest]\r\n"
    "  user_name =  \"Alice Smith\"  \r\n"
    "Token='x y'\r\n"
    "half=\"abc\r\n"
    "dup=first\r\n"
    "dup=second\r\n"
    "empty=\r\n"
    "no equals sign\r\n"
    ";dup=commented\r\n"
    "\r\n"
    "[ tamwick ]\r\n"
    "last_time=1765000000.000000\r\n"
    "[guest]\r\n"
    "late=second section\r\n";

// The same text is saved with CRLF and with bare LF, and every case must give the same answer for
// both. Section and key names match ignoring case and surrounding blanks, also in the names asked
// for. Values lose surrounding blanks and one pair of matching double or single quotes, while a
// lone opening quote stays. Only the first of repeated keys and of repeated sections counts. A key
// before any section does not count toward the first section, and lines without "=" or starting
// with ";" are never found.
TEST(IniFileTest, ReadsByTheProfileRules) {
  ScopedTempDir dir;
  const fs::path crlf = dir.path() / "crlf.ini";
  const fs::path lf = dir.path() / "lf.ini";
  WriteFile(crlf, kWindowsFile);
  std::string unix_text = kWindowsFile;
  // Erasing the single CR at each found position leaves its LF, so the loop ends once no CRLF pair
  // remains.
  for (size_t p; (p = unix_text.find("\r\n")) != std::string::npos;) unix_text.erase(p, 1);
  WriteFile(lf, unix_text);

  struct Case {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {L"guest", L"USER_NAME", L"Alice Smith"},
      {L" Guest ", L" token ", L"x y"},
      {L"Guest", L"half", L"\"abc"},
      {L"Guest", L"dup", L"first"},
      {L"Guest", L"empty", L""},
      {L"Guest", L"no equals sign", L"def"},
      {L"Guest", L"orphan", L"def"},
      {L"Guest", L"late", L"def"},  // only the first "guest" section counts
      {L"Tamwick", L"last_time", L"1765000000.000000"},
      {L"tamwick", L"LAST_TIME", L"1765000000.000000"},
      {L"Guest", L"missing", L"def"},
      {L"Missing", L"user_name", L"def"},
      {L"Guest", L"", L"def"},
      {L"Guest", L";dup", L"def"},
  };
  for (const fs::path& path : {crlf, lf}) {
    const IniFile ini(path);
    for (const Case& c : cases) {
      EXPECT_EQ(ini.GetString(c.section, c.key, L"def"), c.expected)
          << path.filename() << " [" << base::WideToUTF8(c.section) << "] "
          << base::WideToUTF8(c.key);
    }
  }
  // Trailing blanks of the default go; a missing file gives the default.
  EXPECT_EQ(IniFile(crlf).GetString(L"Guest", L"missing", L"def  "), L"def");
  EXPECT_EQ(IniFile(dir.path() / "none.ini").GetString(L"Guest", L"user_name", L"d"), L"d");
}

// 1500 units come back as the first 1023. With 1022 units before a surrogate pair, the pair would
// need units 1023 and 1024, so it is dropped whole and 1022 remain. With 1021 before it, the pair
// ends exactly at unit 1023 and the value fits.
TEST(IniFileTest, ValuesAreCutAt1023Utf16Units) {
  ScopedTempDir dir;
  const fs::path path = dir.path() / "LocalInfo.ini";
  const IniFile ini(path);
  ASSERT_TRUE(ini.WriteString(L"Tamwick", L"long", std::wstring(1500, L'a')));
  EXPECT_EQ(ini.GetString(L"Tamwick", L"long", L""), std::wstring(1023, L'a'));
  // A character outside the BMP takes two units and is not split.
  const std::wstring pair_at_end = std::wstring(1022, L'b') + L"\U0001F600";
  ASSERT_TRUE(ini.WriteString(L"Tamwick", L"pair", pair_at_end));
  EXPECT_EQ(ini.GetString(L"Tamwick", L"pair", L""), std::wstring(1022, L'b'));
  const std::wstring fits = std::wstring(1021, L'b') + L"\U0001F600";
  ASSERT_TRUE(ini.WriteString(L"Tamwick", L"fits", fits));
  EXPECT_EQ(ini.GetString(L"Tamwick", L"fits", L""), fits);
}

// Quotes are stripped before parsing, then an optional sign and the leading digits are read:
// "12ab" gives 12 and "ab" gives 0, while an empty value, like a missing key, gives the default.
// 4294967297 is 2^32 + 1 and comes back as 1, so the number wraps at 32 bits; -2147483648 is still
// read exactly.
TEST(IniFileTest, ReadsIntegersAsSignAndLeadingDigits) {
  ScopedTempDir dir;
  const fs::path path = dir.path() / "LocalInfo.ini";
  WriteFile(path,
            "[update]\r\n"
            "negative=-5\r\n"
            "plus=+7\r\n"
            "trailing=12ab\r\n"
            "letters=ab\r\n"
            "empty=\r\n"
            "quoted=\"42\"\r\n"
            "wraps=4294967297\r\n"
            "lowest=-2147483648\r\n");
  struct Case {
    const wchar_t* key;
    int32_t expected;
  };
  const Case cases[] = {
      {L"negative", -5}, {L"plus", 7},    {L"trailing", 12},   {L"letters", 0},
      {L"empty", -1},    {L"quoted", 42}, {L"wraps", 1},       {L"lowest", INT32_MIN},
      {L"missing", -1},
  };
  const IniFile ini(path);
  for (const Case& c : cases) {
    EXPECT_EQ(ini.GetInt(L"update", c.key, -1), c.expected) << base::WideToUTF8(c.key);
  }
}

// Writing an existing key replaces only its first line and keeps that line's spelling, so
// "User_Name" stays and the shadowed duplicate is untouched. A new key goes after the section's
// last non-blank line, ahead of the blank line, with its blanks trimmed. A missing section is
// appended at the end under the caller's spelling, and later writes find it ignoring case.
TEST(IniFileTest, WritesInPlaceIntoTheSectionOrANewSection) {
  ScopedTempDir dir;
  const fs::path path = dir.path() / "LocalInfo.ini";
  // LF ends on input; everything comes back with CRLF.
  WriteFile(path,
            "; keep me\n"
            "[Guest]\n"
            "User_Name=old\n"
            "user_name=shadowed\n"
            "odd line\n"
            "\n"
            "[update]\n"
            "update_status=1\n");
  const IniFile ini(path);
  ASSERT_TRUE(ini.WriteString(L"guest", L"user_name", L"new"));
  ASSERT_TRUE(ini.WriteString(L"GUEST", L" autologin ", L"1"));
  ASSERT_TRUE(ini.WriteString(L"Tamwick", L"last_time", L"12.5"));
  ASSERT_TRUE(ini.WriteString(L"tamwick", L"key", L""));
  EXPECT_EQ(ReadFile(path),
            "; keep me\r\n"
            "[Guest]\r\n"
            "User_Name=new\r\n"
            "user_name=shadowed\r\n"
            "odd line\r\n"
            "autologin=1\r\n"
            "\r\n"
            "[update]\r\n"
            "update_status=1\r\n"
            "[Tamwick]\r\n"
            "last_time=12.5\r\n"
            "key=\r\n");
  EXPECT_EQ(ini.GetString(L"Guest", L"user_name", L""), L"new");
  // An empty value is stored as "key=" and reads back as empty text, not as the default.
  EXPECT_EQ(ini.GetString(L"TAMWICK", L"key", L"def"), L"");
}

// A new file is created with mode 0600, readable and writable by its owner only, but a missing
// parent folder makes the write fail and is not created.
TEST(IniFileTest, CreatesTheFileButNotItsFolder) {
  ScopedTempDir dir;
  const fs::path path = dir.path() / "LocalInfo.ini";
  ASSERT_TRUE(IniFile(path).WriteString(L"Guest", L"user_token", L"secret"));
  EXPECT_EQ(ReadFile(path), "[Guest]\r\nuser_token=secret\r\n");
  EXPECT_EQ(test_support::ModeOf(path), 0600u);

  const fs::path nested = dir.path() / "config_classic" / "LocalInfo.ini";
  EXPECT_FALSE(IniFile(nested).WriteString(L"Guest", L"user_token", L"secret"));
  EXPECT_FALSE(fs::exists(nested.parent_path()));
}

// Each case would add or break a line, put a NUL, an "=" or a leading "[" or ";" into a name, or
// leave a name blank after trimming. All are refused, and the file keeps its exact bytes.
TEST(IniFileTest, RefusesTextThatWouldChangeTheFilesLines) {
  ScopedTempDir dir;
  const fs::path path = dir.path() / "LocalInfo.ini";
  const std::string original = "[Tamwick]\r\nkey=value\r\n";
  WriteFile(path, original);
  struct Case {
    std::wstring section;
    std::wstring key;
    std::wstring value;
  };
  const Case cases[] = {
      {L"Tamwick", L"key", L"x\r\n[Guest]\r\nuser_token=stolen"},
      {L"Tamwick", L"key", L"x\ny"},
      {L"Tamwick", L"key", std::wstring(L"x\0y", 3)},
      {L"Tamwick", L"a=b", L"x"},
      {L"Tamwick", L"[Guest]", L"x"},
      {L"Tamwick", L" ;comment", L"x"},
      {L"Tamwick", L"k\ney", L"x"},
      {L"Tamwick", std::wstring(L"k\0", 2), L"x"},
      {L"Tamwick", L"  ", L"x"},
      {L"Tam\rwick", L"key", L"x"},
      {L"Tamwick]\n[Guest", L"key", L"x"},
      {L"", L"key", L"x"},
  };
  const IniFile ini(path);
  for (const Case& c : cases) {
    EXPECT_FALSE(ini.WriteString(c.section, c.key, c.value)) << base::WideToUTF8(c.key);
  }
  EXPECT_EQ(ReadFile(path), original);
}

// A write that reports success reads back the same value under the same
// names; anything the file cannot hold is refused and leaves it as it was.
TEST(IniFileTest, EveryAcceptedWriteReadsBackAsWritten) {
  // Starts from a file holding Guest/user_name=alice, which the padded case later overwrites.
  ScopedTempDir dir;
  const fs::path path = dir.path() / "LocalInfo.ini";
  const IniFile ini(path);
  ASSERT_TRUE(ini.WriteString(L"Guest", L"user_name", L"alice"));
  struct Case {
    std::wstring section;
    std::wstring key;
    std::wstring value;
    bool accepted;
  };
  // A "]" anywhere in a section name is refused, while a leading "[" and a ";" inside names are
  // accepted. Values with outer blanks, quotes, a lone quote or a leading tab must read back
  // unchanged although reading trims blanks and strips a quote pair, so what is written has to
  // survive those read rules.
  const Case cases[] = {
      {L"Guest]x", L"user_name", L"mallory", false},
      {L"]", L"k", L"v", false},
      {L"a]b", L"k", L"v", false},
      {L"[Guest", L"k", L"v", true},
      {L"Sec;tion", L"k;ey", L"v", true},
      {L"Guest", L"user_name", L"  padded  ", true},
      {L"Guest", L"quoted", L"\"in quotes\"", true},
      {L"Guest", L"single", L"'x'", true},
      {L"Guest", L"half", L"\"open", true},
      {L"Guest", L"tab", L"\tlead", true},
      {L"Guest", L"empty", L"", true},
      {L"\u6E38\u5BA2", L"\u540D", L"\u4E2D\u6587 ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::WideToUTF8(c.section + L"/" + c.key + L"=" + c.value));
    // The bytes before each write let a refused write be checked as leaving the file as it was.
    const std::string before = ReadFile(path);
    ASSERT_EQ(ini.WriteString(c.section, c.key, c.value), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(ini.GetString(c.section, c.key, L"missing"), c.value);
    } else {
      EXPECT_EQ(ReadFile(path), before);
    }
  }
  // Nothing written under one name turned up under another.
  EXPECT_EQ(ini.GetString(L"Guest", L"user_name", L""), L"  padded  ");
}

TEST(IniFileTest, FailedWritesKeepTheOldFile) {
  ScopedTempDir dir;
  const fs::path path = dir.path() / "LocalInfo.ini";
  const std::string original = "[Tamwick]\r\nkey=value\r\n";
  WriteFile(path, original);
  const IniFile ini(path);
  // With the next temporary file blocked the write fails, and the original bytes are still in
  // place.
  test_support::BlockNextTemporaryFile(path);
  EXPECT_FALSE(ini.WriteString(L"Tamwick", L"key", L"other"));
  EXPECT_EQ(ReadFile(path), original);

  // A folder where the file should be is neither read nor replaced.
  const fs::path folder = dir.path() / "folder.ini";
  fs::create_directories(folder / "inside");
  EXPECT_FALSE(IniFile(folder).WriteString(L"Tamwick", L"key", L"v"));
  EXPECT_EQ(IniFile(folder).GetString(L"Tamwick", L"key", L"def"), L"def");
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
}

// Section, key and value go to disk as UTF-8 with nothing before the opening bracket, and the
// blank inside the value is kept.
TEST(IniFileTest, ChineseValuesRoundTripAsUtf8) {
  ScopedTempDir dir;
  const fs::path path = dir.path() / "LocalInfo.ini";
  const IniFile ini(path);
  ASSERT_TRUE(ini.WriteString(L"账号", L"名字", L"魔兽世界 怀旧服"));
  EXPECT_EQ(ini.GetString(L"账号", L"名字", L""), L"魔兽世界 怀旧服");
  EXPECT_EQ(ReadFile(path), "[账号]\r\n名字=魔兽世界 怀旧服\r\n");
}

// Six threads write 15 keys each, 90 in all. Odd threads 1, 3 and 5 share the "Tamwick" section,
// while threads 0, 2 and 4 each get their own. Each thread builds its own IniFile on the same
// path, so every key must be in the file afterwards no matter how the writes interleave.
TEST(IniFileTest, ConcurrentWritersLoseNoKey) {
  ScopedTempDir dir;
  const fs::path path = dir.path() / "LocalInfo.ini";
  constexpr int kThreads = 6;
  constexpr int kPerThread = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&path, t] {
      const IniFile ini(path);
      // Half the threads share one section, the rest have their own.
      const std::wstring section = t % 2 ? L"Tamwick" : L"section" + std::to_wstring(t);
      for (int i = 0; i < kPerThread; ++i) {
        ini.WriteString(section, L"k" + std::to_wstring(t) + L"_" + std::to_wstring(i),
                        std::to_wstring(i));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const IniFile ini(path);
  for (int t = 0; t < kThreads; ++t) {
    const std::wstring section = t % 2 ? L"Tamwick" : L"section" + std::to_wstring(t);
    for (int i = 0; i < kPerThread; ++i) {
      // Each key holds its loop index, so -1 marks a key that was lost.
      EXPECT_EQ(ini.GetInt(section, L"k" + std::to_wstring(t) + L"_" + std::to_wstring(i), -1),
                i);
    }
  }
}

}  // namespace
