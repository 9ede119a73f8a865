#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/sevenzip/archive.h"
#include "platform/sevenzip/file_time.h"
#include "platform/sevenzip/item_names.h"
#include "platform/sevenzip/library.h"

namespace sevenzip {
namespace {

namespace fs = std::filesystem;

TEST(ItemOutputPathTest, KeepsItemsBelowTheTargetAndRefusesTheRest) {
  const fs::path target = "/x/target";
  struct Case {
    const wchar_t* item;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {L"a/b.txt", target / "a" / "b.txt"},
      {L"a\\b.txt", target / "a" / "b.txt"},
      {L"./a//b/./c", target / "a" / "b" / "c"},
      {L"", target},
      {L"./", target},
      {L"\u4E2D\u6587.txt", target / "\xE4\xB8\xAD\xE6\x96\x87.txt"},
      {L"/etc/passwd", std::nullopt},
      {L"\\share\\x", std::nullopt},
      {L"C:\\x.txt", std::nullopt},
      {L"C:x.txt", std::nullopt},
      {L"a/b:stream", std::nullopt},
      {L"..", std::nullopt},
      {L"../x", std::nullopt},
      {L"a/../../x", std::nullopt},
      {L"a\\..\\x", std::nullopt},
      {L"a/\x01/b", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ItemOutputPath(target, c.item), c.expected) << fs::path(c.item);
  }
  EXPECT_EQ(ItemOutputPath(target, std::wstring(L"a\0b", 3)), std::nullopt);
}

TEST(LegacyZipNameTest, RecoversCodePage936FromEitherLibraryConversion) {
  const std::wstring chinese = L"dir/\u4E2D\u6587.txt";
  // Loaded in a single-byte locale: one character per stored byte.
  EXPECT_EQ(DecodeLegacyZipName(L"dir/\u00D6\u00D0\u00CE\u00C4.txt", false), chinese);
  // Loaded in a UTF-8 locale: bytes that are not UTF-8 come escaped.
  EXPECT_EQ(DecodeLegacyZipName(L"dir/\uEFD6\uEFD0\uEFCE\uEFC4.txt", true), chinese);
  EXPECT_EQ(DecodeLegacyZipName(L"plain/ascii.txt", false), L"plain/ascii.txt");
  EXPECT_EQ(DecodeLegacyZipName(L"plain/ascii.txt", true), L"plain/ascii.txt");
  // Text that cannot come from the byte-per-character rule stays as it is.
  EXPECT_EQ(DecodeLegacyZipName(L"\u4E2D.txt", false), L"\u4E2D.txt");

  EXPECT_TRUE(CharacteristicsHaveUtf8Flag(L"UTF8"));
  EXPECT_TRUE(CharacteristicsHaveUtf8Flag(L"NTFS : UTF8"));
  EXPECT_FALSE(CharacteristicsHaveUtf8Flag(L"NTFS"));
  EXPECT_FALSE(CharacteristicsHaveUtf8Flag(L"UTF8X"));
  EXPECT_FALSE(CharacteristicsHaveUtf8Flag(L""));
}

HRESULT ReportsType0(PROPID prop, PROPVARIANT* value) {
  value->vt = VT_UI4;
  value->ulVal = prop == kModuleInterfaceType ? 0 : 0x1A0002;
  return S_OK;
}
HRESULT ReportsType1(PROPID, PROPVARIANT* value) {
  value->vt = VT_UI4;
  value->ulVal = 1;
  return S_OK;
}
HRESULT ReportsWrongType(PROPID, PROPVARIANT* value) {
  value->vt = VT_UI8;
  value->uhVal = 0;
  return S_OK;
}
HRESULT ReportsNothing(PROPID, PROPVARIANT* value) {
  value->vt = VT_EMPTY;
  return S_OK;
}
HRESULT Fails(PROPID, PROPVARIANT*) { return E_FAIL; }

TEST(LibraryTest, OnlyInterfaceTypeZeroIsAccepted) {
  EXPECT_TRUE(Library::HasExpectedInterfaceType(&ReportsType0));
  EXPECT_FALSE(Library::HasExpectedInterfaceType(&ReportsType1));
  EXPECT_FALSE(Library::HasExpectedInterfaceType(&ReportsWrongType));
  EXPECT_FALSE(Library::HasExpectedInterfaceType(&ReportsNothing));
  EXPECT_FALSE(Library::HasExpectedInterfaceType(&Fails));
  EXPECT_FALSE(Library::HasExpectedInterfaceType(nullptr));
}

TEST(FileTimeTest, ConvertsBothWaysAroundTheUnixEpoch) {
  const uint64_t ticks = 132224078451234567ULL;  // 2020-01-02 03:04:05.1234567 UTC
  const FILETIME time{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
  const timespec posix = FileTimeToTimespec(time);
  EXPECT_EQ(posix.tv_sec, 1577934245);
  EXPECT_EQ(posix.tv_nsec, 123456700);
  const FILETIME back = TimespecToFileTime(posix);
  EXPECT_EQ(back.low, time.low);
  EXPECT_EQ(back.high, time.high);
  // Half a second before 1970 stays a valid timespec.
  const uint64_t before = 116444736000000000ULL - 5000000;
  const timespec early = FileTimeToTimespec(
      FILETIME{static_cast<uint32_t>(before), static_cast<uint32_t>(before >> 32)});
  EXPECT_EQ(early.tv_sec, -1);
  EXPECT_EQ(early.tv_nsec, 500000000);
}

TEST(FormatIdTest, ClassAndInterfaceIdsFollowThePublishedPattern) {
  // {23170F69-40C1-278A-1000-000110070000} and {23170F69-40C1-278A-0000-000600600000}
  const GUID seven_z{0x23170F69u, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0x07, 0x00, 0x00}};
  const GUID in_archive{0x23170F69u, 0x40C1, 0x278A, {0x00, 0x00, 0x00, 0x06, 0x00, 0x60, 0x00, 0x00}};
  EXPECT_EQ(CLSID_Format7z, seven_z);
  EXPECT_EQ(IID_IInArchive, in_archive);
  EXPECT_FALSE(CLSID_FormatZip == CLSID_FormatTar);
}

}  // namespace
}  // namespace sevenzip
