/*
 * Tests the client file list helpers: validation of a relative name paired with 32-digit
 * hexadecimal MD5 text, and a map that keeps the first entry per name in UTF-16 order. It also
 * covers recognition of the archive module and updater file names in any folder and letter case,
 * case-insensitive MD5 comparison, package naming, and parsing of the JSON update log.
 */
#include "foundation/client_file_list.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Thirty-two hexadecimal digits in mixed case, so the table shows that either case of digit is
// accepted.
constexpr char kMd5[] = "0123456789abcdef0123456789ABCDEF";

TEST(ClientFileListTest, EntryCheck) {
  const struct {
    const wchar_t* name;
    const char* md5;
    bool valid;
  } kCases[] = {
      {L"a.txt", kMd5, true},
      {L"sub/b.dat", kMd5, true},
      {L"sub\\b.dat", kMd5, true},
      {L"\x4e2d\x6587 \x540d.txt", kMd5, true},
      {L"../x", kMd5, false},
      {L"sub/../../x", kMd5, false},
      {L"/abs", kMd5, false},
      {L"\\abs", kMd5, false},
      {L"C:x", kMd5, false},
      {L"", kMd5, false},
      {L"a\nb", kMd5, false},
      {L"a.txt", "abc", false},
      {L"a.txt", "", false},
      {L"a.txt", "0123456789abcdef0123456789abcdeg", false},
      {L"a.txt", "0123456789abcdef0123456789abcdef0", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsValidClientFileEntry(c.name, c.md5), c.valid)
        << base::WideToUTF8(c.name) << " " << c.md5;
  }
}

TEST(ClientFileListTest, FirstEntryKeptInUtf16Order) {
  ClientFileMap map;
  EXPECT_TRUE(AddClientFileEntry(&map, L"b", "1"));
  EXPECT_TRUE(AddClientFileEntry(&map, L"\U0001F600", "2"));
  EXPECT_TRUE(AddClientFileEntry(&map, L"\xFF01", "3"));
  // A repeated name returns false and leaves the first value, "1", in place.
  EXPECT_FALSE(AddClientFileEntry(&map, L"b", "4"));
  ASSERT_EQ(map.size(), 3u);
  auto it = map.begin();
  EXPECT_EQ(it->first, L"b");
  EXPECT_EQ(it->second, "1");
  // By code point U+1F600 would follow U+FF01, but its first UTF-16 unit, 0xD83D, is below 0xFF01,
  // so this order shows that keys compare by UTF-16 units.
  EXPECT_EQ((++it)->first, L"\U0001F600") << "a surrogate pair sorts before U+FF01";
  EXPECT_EQ((++it)->first, L"\xFF01");
}

TEST(ClientFileListTest, SpecialFilesMd5AndPackageName) {
  EXPECT_TRUE(IsSevenZipModuleName(L"7z.so"));
  EXPECT_TRUE(IsSevenZipModuleName(L"sub/7Z.SO"));
  EXPECT_TRUE(IsSevenZipModuleName(L"sub\\7z.So"));
  EXPECT_FALSE(IsSevenZipModuleName(L"7z.so.old"));
  EXPECT_FALSE(IsSevenZipModuleName(L"7z.dll"));
  EXPECT_TRUE(IsUpdaterProgramName(L"TamwickUpdater-WOW"));
  EXPECT_TRUE(IsUpdaterProgramName(L"tamwickupdater-wow"));
  EXPECT_FALSE(IsUpdaterProgramName(L"TamwickUpdater-WOW.log"));
  EXPECT_FALSE(IsUpdaterProgramName(L"TamwickUpdater-WOW.exe"));
  EXPECT_TRUE(IsSpecialClientFile(L"a/TamwickUpdater-WOW"));
  EXPECT_TRUE(IsSpecialClientFile(L"7z.so"));
  EXPECT_FALSE(IsSpecialClientFile(L"Tamwick-WOW"));

  EXPECT_TRUE(Md5TextEquals("abcdef", "ABCDEF"));
  EXPECT_FALSE(Md5TextEquals("abcdef", "abcde0"));
  // The package name is the relative name followed by the MD5 text and ".7z".
  EXPECT_EQ(ClientPackageName(L"sub/b.dat", "abc"), L"sub/b.dat.abc.7z");
}

TEST(ClientFileListTest, UpdateLog) {
  ClientUpdateLog log;
  EXPECT_TRUE(ParseClientUpdateLog(
      "{\"version\":\"1.2\",\"upd_time\":\"2026\",\"upd_content\":\"\xe4\xb8\xad\"}", &log));
  EXPECT_EQ(log.version, L"1.2");
  EXPECT_EQ(log.upd_time, L"2026");
  EXPECT_EQ(log.upd_content, L"\x4e2d");
  // Keys with values that are not strings still parse as success, and the matching fields come out
  // empty.
  EXPECT_TRUE(ParseClientUpdateLog("{\"version\":3,\"upd_time\":null,\"upd_content\":[]}", &log));
  EXPECT_EQ(log.version, L"");
  EXPECT_EQ(log.upd_time, L"");
  // Empty text, a JSON array, a bare string, an object without upd_content and truncated JSON all
  // fail.
  for (const char* bad : {"", "[]", "\"1.2\"", "{\"version\":\"1\",\"upd_time\":\"\"}", "{"}) {
    EXPECT_FALSE(ParseClientUpdateLog(bad, &log)) << bad;
  }
}

}  // namespace
