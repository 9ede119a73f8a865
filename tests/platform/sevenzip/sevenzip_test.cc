/*
 * Tests the sevenzip helpers with hand-made inputs and no archive: turning item names into output
 * paths below a target, recovering code page 936 names from legacy zip entries, checking a
 * module's interface type property, converting FILETIME to timespec and back, and comparing GUID
 * constants. Each test calls one free function or static method, so each can be read on its own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/base/utf.h"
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
  // Backslashes count as separators, and "." or empty segments drop out. An empty item maps to the
  // target itself. Absolute, drive-letter, colon, ".." and control-character names give nullopt,
  // and the Chinese name is expected as UTF-8 bytes in the path.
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
    EXPECT_EQ(ItemOutputPath(target, c.item), c.expected) << base::WideToUTF8(c.item);
  }
  // The NUL at index 1 must be refused; a plain wchar_t pointer would stop at it, so the length 3
  // is passed.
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

  // The flag must be a whole token: "NTFS : UTF8" matches, but "UTF8X" does not.
  EXPECT_TRUE(CharacteristicsHaveUtf8Flag(L"UTF8"));
  EXPECT_TRUE(CharacteristicsHaveUtf8Flag(L"NTFS : UTF8"));
  EXPECT_FALSE(CharacteristicsHaveUtf8Flag(L"NTFS"));
  EXPECT_FALSE(CharacteristicsHaveUtf8Flag(L"UTF8X"));
  EXPECT_FALSE(CharacteristicsHaveUtf8Flag(L""));
}

// Only kModuleInterfaceType gets 0; any other property gets a nonzero value, so this stub passes
// only if the check reads that property.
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
  // Ticks are 100 ns units since 1601. For example, the fraction 1234567 ticks times 100 gives
  // tv_nsec 123456700.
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
  // Flooring keeps tv_nsec non-negative: -0.5 s becomes tv_sec -1 plus 500000000 ns.
  EXPECT_EQ(early.tv_sec, -1);
  EXPECT_EQ(early.tv_nsec, 500000000);
}

TEST(FileTimeTest, ExtremeValuesConvertWithoutOverflow) {
  // An archive may store any 64-bit count; the top half of the range used to
  // overflow a signed subtraction.
  const FILETIME top_half{0, 0x80000000u};  // 2^63 ticks
  const timespec far = FileTimeToTimespec(top_half);
  EXPECT_EQ(far.tv_sec, 910692730085);
  EXPECT_EQ(far.tv_nsec, 477580800);
  // 2^64-1 ticks is 1844674407370.9551615 s after 1601. Subtracting 11644473600 s gives
  // 1833029933770 s and 955161500 ns.
  const timespec last = FileTimeToTimespec(FILETIME{0xFFFFFFFFu, 0xFFFFFFFFu});
  EXPECT_EQ(last.tv_sec, 1833029933770);
  EXPECT_EQ(last.tv_nsec, 955161500);
  const timespec first = FileTimeToTimespec(FILETIME{0, 0});
  EXPECT_EQ(first.tv_sec, -11644473600);
  EXPECT_EQ(first.tv_nsec, 0);

  // Local times that no FILETIME can hold are clamped to its ends.
  const struct {
    timespec posix;
    uint64_t ticks;
  } cases[] = {
      {{-11644473600, 0}, 0},
      {{-11644473601, 0}, 0},
      {{-1000000000000000, 0}, 0},
      {{1833029933769, 999999999}, 18446744073699999999ULL},
      {{1833029933770, 0}, 18446744073690000000ULL},
      {{1000000000000000, 0}, 18446744073690000000ULL},
  };
  // Times before 1601 give 0. 1833029933769.999999999 s still fits, as 18446744073699999999 ticks.
  // One second later would need 18446744073700000000 ticks, past 2^64-1, and clamps to the last
  // whole second that fits: 1844674407369 s after 1601, times 10^7.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.posix.tv_sec);
    const FILETIME time = TimespecToFileTime(c.posix);
    EXPECT_EQ((static_cast<uint64_t>(time.high) << 32) | time.low, c.ticks);
  }
}

TEST(FormatIdTest, ClassAndInterfaceIdsFollowThePublishedPattern) {
  // {23170F69-40C1-278A-1000-000110070000} and {23170F69-40C1-278A-0000-000600600000}
  const GUID seven_z{0x23170F69u, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0x07, 0x00, 0x00}};
  const GUID in_archive{0x23170F69u, 0x40C1, 0x278A, {0x00, 0x00, 0x00, 0x06, 0x00, 0x60, 0x00, 0x00}};
  EXPECT_EQ(CLSID_Format7z, seven_z);
  EXPECT_EQ(IID_IInArchive, in_archive);
  // Different formats must have different class ids.
  EXPECT_FALSE(CLSID_FormatZip == CLSID_FormatTar);
}

}  // namespace
}  // namespace sevenzip
