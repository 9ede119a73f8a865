// Reading the info file: the UTF-16 line reader, the line rules, sections,
// the change log and its version, and the date test of change-log entries.
#include "client/wow_info_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/client/info_manager_fixture.h"
#include "tests/support/info_package_generator.h"
#include "tests/support/temp_dir.h"

namespace client_test {
namespace {

namespace fs = std::filesystem;
using Values = CWowInfoManager::ValueMap;

// The UTF-16LE byte-order mark. The length is given because the bytes are not text.
const std::string kBom("\xFF\xFE", 2);

// UTF-8 text as an info file: byte-order mark and UTF-16LE.
std::string Info(const std::string& text) { return kBom + test_support::Utf16Le(text); }

// One UTF-16 code unit, little-endian.
std::string Unit(char16_t unit) {
  // Low byte first, then high byte: 0xD800 gives the bytes 0x00, 0xD8. This places a lone
  // surrogate in the file, which Utf16Le cannot produce from valid UTF-8.
  return {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
}

// One input file with the value map and version expected after parsing it. change_log is compared
// only when it is set.
struct ParseCase {
  const char* name;
  std::string bytes;
  Values values;
  std::wstring version;
  // The change log as written, when the case is about it.
  std::optional<std::string> change_log = std::nullopt;
};

class InfoParseTest : public InfoManagerFixture {};

TEST_F(InfoParseTest, FollowsTheLineRules) {
  // 1500 units before CR LF: the first read stops after 1023 of them.
  const std::string long_line = "a=" + std::string(1021, 'x') + "b=" + std::string(475, 'y') + "\r\n";
  // Rules these cases fix. A line ends at LF, and a CR alone stays in the value. Key and value
  // lose outer blanks and tabs but keep inner ones. An empty key or value stores nothing. A later
  // key overwrites an earlier one. Only a line whose first non-blank is "#" is skipped. The first
  // unit is dropped as the mark even when it is not one, so "ab=1" becomes "b". A lone surrogate
  // becomes U+FFFD. A trailing odd byte is ignored.
  const ParseCase cases[] = {
      {"key and value are trimmed", Info(" \t key \t = \t va lue \t \r\n"), {{L"key", L"va lue"}}, L""},
      {"\"=\" last stores nothing", Info("a=\r\nb = \t\r\nc=1\r\n"), {{L"c", L"1"}}, L""},
      {"empty key or value stores nothing", Info("=v\r\nk=\n\r\nc=1\r\n"), {{L"c", L"1"}}, L""},
      {"\"#\" line holding \"=\"", Info("#a=b\r\n  # c=d\r\ne=f # g\r\n"), {{L"e", L"f # g"}}, L""},
      {"later value wins", Info("k=1\r\nother=x\r\nk=2\r\n"), {{L"k", L"2"}, {L"other", L"x"}}, L""},
      {"last line without CRLF", Info("a=1\r\nb=2"), {{L"a", L"1"}, {L"b", L"2"}}, L""},
      {"bare LF ends a line", Info("a=1\nb=2\n"), {{L"a", L"1"}, {L"b", L"2"}}, L""},
      {"a CR alone does not", Info("a=1\rb=2\r\n"), {{L"a", L"1\rb=2"}}, L""},
      {"1500-unit line read in two pieces",
       Info(long_line), {{L"a", std::wstring(1021, L'x')}, {L"b", std::wstring(475, L'y')}}, L""},
      {"no byte-order mark loses the first character", test_support::Utf16Le("ab=1\r\nc=2\r\n"),
       {{L"b", L"1"}, {L"c", L"2"}}, L""},
      {"lone surrogate", kBom + test_support::Utf16Le("k=") + Unit(0xD800) + test_support::Utf16Le("z\r\n"),
       {{L"k", L"\uFFFDz"}}, L""},
      {"odd last byte is dropped", Info("a=1\r\nb=2") + "\x41", {{L"a", L"1"}, {L"b", L"2"}}, L""},
      {"section text", Info("S = {ignored\r\n  one \t\r\n\r\n#note\r\ntwo\r\n}\r\nk=v\r\n"),
       {{L"S", L"onetwo"}, {L"k", L"v"}}, L""},
      {"key-value line inside a section renames it",
       Info("S={\r\none\r\nk=v\r\ntwo\r\n}\r\n"), {{L"k", L"onek=vtwo"}}, L""},
      {"opening line inside a section starts a new one",
       Info("S={\r\none\r\nT={\r\ntwo\r\n}\r\n"), {{L"T", L"two"}}, L""},
      {"unclosed section stores nothing", Info("k=v\r\nS={\r\none\r\n"), {{L"k", L"v"}}, L""},
      {"version within 30 units",
       Info("ChangeLog={\r\n更新日志 (2.3.4)\r\n}\r\n"), {{L"ChangeLog", L"更新日志 (2.3.4)"}}, L"2.3.4"},
      {"version beyond 30 units",
       Info("ChangeLog={\r\n" + std::string(25, 'n') + " (2.3.4)\r\n}\r\n"),
       {{L"ChangeLog", std::wstring(25, L'n') + L" (2.3.4)"}}, L""},
      {"version missing", Info("ChangeLog={\r\nno version\r\n}\r\n"), {{L"ChangeLog", L"no version"}}, L""},
      {"version is the first \"(\" to the next \")\"",
       Info("ChangeLog={\r\nv)(1.0)(2.0)\r\n}\r\n"), {{L"ChangeLog", L"v)(1.0)(2.0)"}}, L"1.0"},
      {"lines before the first date leave the entries but stay in the text",
       Info("ChangeLog={\r\n(9.9) intro\r\n* 2019-1-5 fixes\r\nline one\r\n}\r\n"),
       {{L"ChangeLog", L"(9.9) intro* 2019-1-5 fixesline one"}}, L"9.9",
       "[\n   {\n      \"contents\" : [ \"line one\" ],\n      \"time\" : \"* 2019-1-5 fixes\"\n   }\n]\n"},
      {"last line read once",
       Info("ChangeLog={\r\n* 2019-1-5 fixes\r\nlast"), {}, L"",
       "[\n   {\n      \"contents\" : [ \"last\" ],\n      \"time\" : \"* 2019-1-5 fixes\"\n   }\n]\n"},
      {"a renamed change log has no more entries",
       Info("ChangeLog={\r\n* 2019-1-5 fixes\r\nk=v\r\nafter\r\n* 2019-2-8 more\r\n}\r\n"),
       {{L"k", L"* 2019-1-5 fixesk=vafter* 2019-2-8 more"}}, L"",
       "[\n   {\n      \"contents\" : [ \"k=v\" ],\n      \"time\" : \"* 2019-1-5 fixes\"\n   }\n]\n"},
  };
  // Section rules. "KEY={" opens a section and the rest of that line is ignored. Its lines are
  // trimmed and joined with no separator, and blank and "#" lines are skipped. "}" stores the
  // section. A key=value line inside renames the section and joins its text. A new opening line
  // restarts the section. An unclosed section stores nothing. The version is the first "(" to the
  // next ")" within the first 30 units: with 25 "n" characters the ")" falls at unit 32, so there
  // is no version.
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // MakeManager is called for each case, and the case's bytes go to that manager's info path.
    CWowInfoManager* manager = MakeManager();
    test_support::WriteFile(manager->info_path(), c.bytes);
    // Every case parses successfully. The rules only decide which values are kept, so a malformed
    // line never fails the read.
    EXPECT_TRUE(manager->ParseInfoFile());
    EXPECT_EQ(manager->GetInfoValuesForTesting(), c.values);
    EXPECT_EQ(manager->GetVersion(), c.version);
    if (c.change_log) {
      EXPECT_EQ(manager->GetChangeLogJson().ToString(), *c.change_log);
    }
  }
}

TEST_F(InfoParseTest, WritesTheChangeLogAsStyledJson) {
  CWowInfoManager* manager = MakeManager();
  // Before any parse the change log is already the styled empty array "[]\n".
  EXPECT_EQ(manager->GetChangeLogJson().ToString(), "[]\n");

  test_support::WriteFile(manager->info_path(),
                          Info("ChangeLog={\r\n(1.2)\r\n* 2019-1-5 新版\r\n修复 \"a\"\r\n"
                               "* 19/10/12 b\r\n}\r\n"));
  ASSERT_TRUE(manager->ParseInfoFile());
  EXPECT_EQ(manager->GetChangeLogJson().ToString(),
            "[\n"
            "   {\n"
            "      \"contents\" : [ \"\\u4fee\\u590d \\\"a\\\"\" ],\n"
            "      \"time\" : \"* 2019-1-5 \\u65b0\\u7248\"\n"
            "   },\n"
            "   {\n"
            "      \"contents\" : [],\n"
            "      \"time\" : \"* 19/10/12 b\"\n"
            "   }\n"
            "]\n");
  EXPECT_EQ(manager->GetVersion(), L"1.2");

  // A file without a change log gives the empty array again.
  test_support::WriteFile(manager->info_path(), Info("k=v\r\n"));
  ASSERT_TRUE(manager->ParseInfoFile());
  // A file without a ChangeLog section resets the change log to the empty array and the version to
  // empty. Nothing from the earlier parse is kept.
  EXPECT_EQ(manager->GetChangeLogJson().ToString(), "[]\n");
  EXPECT_EQ(manager->GetVersion(), L"");
}

TEST_F(InfoParseTest, GetInfoValueIsExactAndLeavesTheOutValueWhenAbsent) {
  CWowInfoManager* manager = MakeManager();
  test_support::WriteFile(manager->info_path(), Info("Key=1\r\n"));
  ASSERT_TRUE(manager->ParseInfoFile());
  std::wstring value = L"unchanged";
  // The lookup is exact: neither letter case nor a trailing blank is forgiven, and a miss leaves
  // the out value alone.
  EXPECT_FALSE(manager->GetInfoValue(L"key", &value));
  EXPECT_FALSE(manager->GetInfoValue(L"Key ", &value));
  EXPECT_EQ(value, L"unchanged");
  EXPECT_TRUE(manager->GetInfoValue(L"Key", &value));
  EXPECT_EQ(value, L"1");
}

TEST_F(InfoParseTest, OrdersKeysByUtf16CodeUnits) {
  CWowInfoManager* manager = MakeManager();
  // U+1F600 is a surrogate pair in UTF-16 and sorts before U+FF01.
  test_support::WriteFile(manager->info_path(), Info("\xEF\xBC\x81=a\r\n\xF0\x9F\x98\x80=b\r\nZ=c\r\n"));
  ASSERT_TRUE(manager->ParseInfoFile());
  const Values values = manager->GetInfoValuesForTesting();
  ASSERT_EQ(values.size(), 3u);
  auto it = values.begin();
  // In UTF-16 units, 0x5A < 0xD83D (the high surrogate of U+1F600) < 0xFF01. Ordering by code
  // point would instead put U+FF01 before U+1F600.
  EXPECT_EQ((it++)->first, L"Z");
  EXPECT_EQ((it++)->first, L"\U0001F600");
  EXPECT_EQ(it->first, L"\uFF01");
}

TEST_F(InfoParseTest, MissingFileOrAFolderInItsPlaceFails) {
  CWowInfoManager* manager = MakeManager();
  test_support::WriteFile(manager->info_path(), Info("k=v\r\n"));
  ASSERT_TRUE(manager->ParseInfoFile());

  fs::remove(manager->info_path());
  // A missing file and a folder at the info path both make ParseInfoFile return false.
  EXPECT_FALSE(manager->ParseInfoFile());
  fs::create_directory(manager->info_path());
  EXPECT_FALSE(manager->ParseInfoFile());
  // A failed open keeps the values of the last read.
  std::wstring value;
  EXPECT_TRUE(manager->GetInfoValue(L"k", &value));
}

TEST_F(InfoParseTest, AnEmptyOrBomOnlyFileGivesNoValues) {
  CWowInfoManager* manager = MakeManager();
  // An empty file, a lone mark, and a single odd byte (dropped) all parse successfully with no
  // values.
  for (const std::string& bytes : {std::string(), kBom, std::string("\xFF")}) {
    test_support::WriteFile(manager->info_path(), bytes);
    EXPECT_TRUE(manager->ParseInfoFile());
    EXPECT_TRUE(manager->GetInfoValuesForTesting().empty());
  }
}

// From the cases: year-month-day and day- or month-first forms with "-" or "/" are accepted. So is
// "5 Oct 19" with the month name in any case. A two- or four-digit year is accepted, but three
// digits are not. A month above 12, a day above 31, or a character right after the date
// ("2019-1-5x") rejects the text. A blank followed by more text ("00-1-5 x") is accepted.
TEST(ChangeLogDateTest, AcceptsWhatTheAuthorWritesAsDates) {
  const struct {
    const char* text;
    bool date;
  } cases[] = {
      {"2019-1-5", true},   {"19/10/12", true},  {"1-5-2019", true},  {"5 Oct 19", true},
      {"2019/1/5", true},   {"12/31/99", true},  {"31/12/99", true},  {"00-1-5 x", true},
      {"oct 5 19", true},   {"5 OCT 19", true},  {"5 october", false}, {"2019.10.", false},
      {"20191012", false},  {"13/13/19", false}, {"Oct 2019", false}, {"2019-13-", false},
      {"2019-1-5x", false}, {"1/5/2019", true},  {"123-1-5 ", false}, {"2019-10-", false},
      {"40-13-01", false},  {"40-12-32", false}, {"1-5-123 ", false}, {"        ", false},
      {"5 Xyz 19", false},  {"12:30 5 ", false}, {"13-0-19 ", false}, {"5 Oct 1 ", false},
  };
  for (const auto& c : cases) {
    // The text is printed on failure, so a failing case names itself.
    EXPECT_EQ(IsChangeLogDate(c.text), c.date) << c.text;
  }
}

TEST(VersionSuffixTest, TakesTheTextBetweenTheHeadingMarks) {
  // The suffix is taken as it stands, with the trailing blank kept.
  // TheUnpackedLogPageNamesTheNextPackage relies on this.
  EXPECT_EQ(FindVersionSuffix(test_support::BuildLogPage("2.3.4 ")), "2.3.4 ");
  // Without the closing text that BuildLogPage writes after the version, no suffix is found.
  EXPECT_EQ(FindVersionSuffix("<span class=\"tit\">V1.0</span>"), "");
  // A copy of the closing text before the heading is skipped. The search runs from the heading's
  // "V", so the result here is "9".
  EXPECT_EQ(FindVersionSuffix("版本说明</span><span class=\"tit\">V9版本说明</span>"), "9");
  // The heading's letter is matched in upper case only; "v" gives no suffix.
  EXPECT_EQ(FindVersionSuffix("<span class=\"tit\">v1.0版本说明</span>"), "");
  EXPECT_EQ(FindVersionSuffix(""), "");
}

}  // namespace
}  // namespace client_test
