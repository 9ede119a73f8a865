/*
 * Checks the UTF conversions. Ill-formed UTF-8 is replaced sequence by sequence, wide text
 * round-trips through UTF-8 and UTF-16, and UTF16Less orders wide strings by their UTF-16 code
 * units rather than by code point. The last test checks that CefString converts between narrow,
 * wide and its UTF-16 contents.
 */
#include "platform/base/utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "platform/cef/cef_string.h"

namespace {

struct Utf8Case {
  const char* name;
  std::string input;
  std::wstring expected;
};

TEST(UtfTest, Utf8ToWideReplacesEachMaximalIllFormedSequence) {
  // A truncated but otherwise valid prefix gives a single replacement. Bytes that can never start
  // or continue a valid sequence, as in overlong, surrogate or out-of-range forms, give one
  // replacement each.
  const std::vector<Utf8Case> cases = {
      {"empty", "", L""},
      {"ascii", "abc", L"abc"},
      {"chinese", "\xE4\xB8\xAD\xE6\x96\x87", L"\u4E2D\u6587"},
      {"four byte", "\xF0\x9F\x98\x80", L"\U0001F600"},
      {"lone continuation", "a\x80z", L"a\uFFFDz"},
      {"truncated three byte", "\xE4\xB8z", L"\uFFFDz"},
      {"truncated at end", "a\xE4\xB8", L"a\uFFFD"},
      {"overlong two byte", "\xC0\xAF", L"\uFFFD\uFFFD"},
      {"overlong three byte", "\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},
      {"surrogate encoded", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead bytes", "\xFE\xFF", L"\uFFFD\uFFFD"},
      {"truncated four byte then ascii", "\xF0\x9F\x98" "A", L"\uFFFDA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::UTF8ToWide(c.input), c.expected) << c.name;
    // Going through UTF-16 must replace in the same places, so both routes give the same wide
    // string.
    EXPECT_EQ(base::UTF16ToWide(base::UTF8ToUTF16(c.input)), c.expected) << c.name;
  }
}

TEST(UtfTest, RoundTripsAndValidity) {
  const std::wstring text = L"Interface\\AddOns\\\u63D2\u4EF6 \U0001F600";
  EXPECT_EQ(base::UTF8ToWide(base::WideToUTF8(text)), text);
  EXPECT_EQ(base::UTF16ToWide(base::WideToUTF16(text)), text);
  EXPECT_EQ(base::WideToUTF16(L"\U0001F600"), std::u16string(u"\xD83D\xDE00"));
  // An unpaired high surrogate becomes a single replacement character.
  EXPECT_EQ(base::UTF16ToWide(std::u16string(u"a\xD800z")), L"a\uFFFDz");
  EXPECT_TRUE(base::IsValidUTF8("\xE4\xB8\xAD\xEF\xBF\xBD"));
  EXPECT_FALSE(base::IsValidUTF8("\xE4\xB8"));
}

TEST(UtfTest, Utf16OrderPutsSupplementaryCharactersBeforePrivateUse) {
  // In code points U+E000 < U+10000; in UTF-16 code units D800.. < E000.
  const std::wstring private_use = L"\uE000";
  const std::wstring replacement = L"\uFFFD";
  const std::wstring emoji = L"\U0001F600";
  EXPECT_LT(private_use, emoji);  // std::wstring's order differs...
  EXPECT_TRUE(base::UTF16Less()(emoji, private_use));  // ...from UTF-16's.
  EXPECT_TRUE(base::UTF16Less()(emoji, replacement));
  EXPECT_TRUE(base::UTF16Less()(L"abc", L"abd"));
  EXPECT_TRUE(base::UTF16Less()(L"ab", L"abc"));
  EXPECT_EQ(base::CompareUTF16(L"a\U0001F600", L"a\U0001F600"), 0);

  std::vector<std::wstring> names = {L"\uFFFD", L"b", L"\U0001F600", L"\uE000", L"B", L"\u4E2D"};
  // Sorting with UTF16Less and then converting must give a list already in std::u16string's own
  // order, which compares code units.
  std::sort(names.begin(), names.end(), base::UTF16Less());
  std::vector<std::u16string> as_utf16;
  for (const auto& n : names) as_utf16.push_back(base::WideToUTF16(n));
  EXPECT_TRUE(std::is_sorted(as_utf16.begin(), as_utf16.end()));
}

TEST(CefStringTest, ConvertsAtTheEdges) {
  CefString s(std::wstring(L"\u4E2D\U0001F600"));
  // The supplementary character needs a surrogate pair, so two characters count as three units.
  EXPECT_EQ(s.length(), 3u);  // UTF-16 units inside
  EXPECT_EQ(s.ToWString(), L"\u4E2D\U0001F600");
  EXPECT_EQ(s.ToString(), "\xE4\xB8\xAD\xF0\x9F\x98\x80");
  EXPECT_EQ(CefString("abc"), CefString(L"abc"));
  CefString empty;
  EXPECT_TRUE(empty.empty());
}

}  // namespace
