/*
 * Tests text helpers: CutAtLastChar across its flag values, and UTF-8 and code page 936 decoding
 * to the same wide characters, with U+FFFD for bad or cut-off bytes. It also checks that
 * GetExeDirectoryW always ends in a slash.
 */
#include "foundation/encoding_util.h"

#include <gtest/gtest.h>

#include "platform/base/paths.h"

namespace {

TEST(EncodingUtilTest, CutAtLastCharTable) {
  struct Case {
    std::wstring text;
    wchar_t ch;
    int flags;
    std::wstring expected;
  };
  // Read from the table, flag bit 1 keeps the found character at the end of the result, and bit 2
  // returns the whole text when the character is absent. Without bit 2, an absent character gives
  // an empty result.
  const Case cases[] = {
      {L"C:\\a\\b", L'\\', 1, L"C:\\a\\"},
      {L"C:\\a\\b", L'\\', 0, L"C:\\a"},
      {L"abc", L'\\', 2, L"abc"},
      {L"abc", L'\\', 0, L""},
      {L"abc", L'\\', 3, L"abc"},
      {L"", L'\\', 3, L""},
      {L"\\", L'\\', 0, L""},
      {L"a\\", L'\\', 1, L"a\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CutAtLastChar(c.text, c.ch, c.flags), c.expected)
        << "flags " << c.flags << " text size " << c.text.size();
  }
}

TEST(EncodingUtilTest, Utf8AndCp936GiveTheSameCharacters) {
  EXPECT_EQ(Utf8ToWideString("\xE4\xB8\xAD\xE6\x96\x87"), L"\u4E2D\u6587");
  EXPECT_EQ(Cp936ToWide("\xD6\xD0\xCE\xC4"), L"\u4E2D\u6587");  // 中文 in GBK
  EXPECT_EQ(Cp936ToWide("abc"), L"abc");
  EXPECT_EQ(Utf8ToWideString(""), L"");
  EXPECT_EQ(Cp936ToWide(""), L"");
  EXPECT_EQ(Utf8ToWideString("a\xFFz"), L"a\uFFFDz");
  // A cut-off double-byte character at the end, and a bad byte in between.
  EXPECT_EQ(Cp936ToWide("a\xD6"), L"a\uFFFD");
  EXPECT_EQ(Cp936ToWide("\xFF" "a"), L"\uFFFD" L"a");
}

TEST(EncodingUtilTest, ExeDirectoryHasTrailingSeparator) {
  const std::filesystem::path saved = base::ProgramFolder();
  const std::wstring dir = GetExeDirectoryW();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), L'/');
  // Setting the folder with or without a final slash gives the same result, so the separator is
  // added only when it is missing.
  base::SetProgramFolderForTesting("/opt/tamwick/");
  EXPECT_EQ(GetExeDirectoryW(), L"/opt/tamwick/");
  base::SetProgramFolderForTesting("/opt/tamwick");
  EXPECT_EQ(GetExeDirectoryW(), L"/opt/tamwick/");
  base::SetProgramFolderForTesting(saved);
}

}  // namespace
