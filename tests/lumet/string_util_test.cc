#include <gtest/gtest.h>

#include "lumet/string_util.h"

namespace {

using Pieces = std::vector<std::wstring>;

TEST(ReplaceAllWTest, Table) {
  struct Case {
    std::wstring text, pattern, replacement, expected;
    bool result;
  } cases[] = {
      {L"aXa", L"a", L"aa", L"aaXaa", true},  // a replacement holding the pattern
      {L"aXa", L"", L"b", L"aXa", false},
      {L"C:\\a\\b", L"\\", L"/", L"C:/a/b", true},
      {L"abc", L"x", L"y", L"abc", true},     // nothing found is still success
      {L"xxxx", L"xx", L"x", L"xx", true},
      {L"abab", L"ab", L"", L"", true},
  };
  for (Case& c : cases) {
    EXPECT_EQ(lumet::ReplaceAllW(c.text, c.pattern, c.replacement), c.result) << c.expected;
    EXPECT_EQ(c.text, c.expected);
  }
}

TEST(GetTextBetweenTest, Table) {
  EXPECT_EQ(lumet::GetTextBetween("<a>x</a><a>y</a>", "<a>", "</a>"), "x");
  EXPECT_EQ(lumet::GetTextBetween("end] [begin] x", "[", "]"), "begin");  // end after begin
  EXPECT_EQ(lumet::GetTextBetween("[]", "[", "]"), "");
  EXPECT_EQ(lumet::GetTextBetween("no begin]", "[", "]"), "");
  EXPECT_EQ(lumet::GetTextBetween("[no end", "[", "]"), "");
}

TEST(SplitWTest, Table) {
  struct Case {
    std::wstring text, separators;
    int maximum;
    Pieces pieces;
  } cases[] = {
      {L",a,,b,", L",", 0, {L"a", L"b"}},
      {L"a,b,c", L",", 1, {L"a", L"b,c"}},
      {L"a,b,c", L",", 2, {L"a", L"b", L"c"}},
      {L"a,,b,,c,", L",", 1, {L"a", L"b,,c,"}},  // the rest starts at its next piece
      {L",a,b", L",", 1, {L"a,b"}},              // a leading run counts as a cut
      {L"", L",", 0, {L""}},
      {L",,,", L",", 0, {}},
      {L"k = v;x", L" =;", 0, {L"k", L"v", L"x"}},
      {L"a,b", L"", 0, {L"a,b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lumet::SplitW(c.text, c.separators, c.maximum), c.pieces)
        << c.text.size() << " max " << c.maximum;
  }
}

TEST(TrimWTest, Table) {
  struct Case {
    std::wstring text;
    bool left, right;
    std::wstring expected;
  } cases[] = {
      {L"  x ", true, true, L"x"},
      {L"  x ", true, false, L"x "},
      {L"  x ", false, true, L"  x"},
      {L" \t ", true, true, L""},
      {L" \t ", true, false, L""},
      {L"x", true, true, L"x"},
  };
  for (Case& c : cases) {
    lumet::TrimW(c.text, L" \t", c.left, c.right);
    EXPECT_EQ(c.text, c.expected);
  }
}

TEST(CaseTest, AsciiLettersOnly) {
  std::wstring text = L"WoW.EXE \u00C4\u0130Z[@";
  lumet::ToLowerW(text);
  EXPECT_EQ(text, L"wow.exe \u00C4\u0130z[@");

  EXPECT_TRUE(lumet::EqualsNoCaseA("Wow.exe", "WOW.EXE"));
  EXPECT_FALSE(lumet::EqualsNoCaseA("Wow.exe", "Wow.ex"));
  EXPECT_FALSE(lumet::EqualsNoCaseA("[", "{"));  // not letters: 0x5B vs 0x7B
  EXPECT_TRUE(lumet::EqualsNoCaseW(L"_Classic_", L"_CLASSIC_"));
  EXPECT_FALSE(lumet::EqualsNoCaseW(L"_Classic_", L"_Retail_"));
}

TEST(ConvertUtf8ToWideTest, Conversion) {
  EXPECT_EQ(lumet::ConvertUtf8ToWide("\xE6\x8F\x90\xE7\xA4\xBA ok"), L"\u63D0\u793A ok");
  EXPECT_EQ(lumet::ConvertUtf8ToWide(std::string("ab\0cd", 5)), L"ab");  // up to the NUL
  EXPECT_EQ(lumet::ConvertUtf8ToWide("a\xFF"), L"a\uFFFD");
  EXPECT_EQ(lumet::ConvertUtf8ToWide(""), L"");
}

}  // namespace
