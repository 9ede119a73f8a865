// Conversions between UTF-8 (std::string), UTF-16 (std::u16string) and wide
// strings (std::wstring, UTF-32 on Linux). Ill-formed input never fails: each
// maximal ill-formed subsequence becomes one U+FFFD.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace base {

std::wstring UTF8ToWide(std::string_view utf8);
std::string WideToUTF8(std::wstring_view wide);
std::wstring UTF16ToWide(std::u16string_view utf16);
std::u16string WideToUTF16(std::wstring_view wide);
std::u16string UTF8ToUTF16(std::string_view utf8);
std::string UTF16ToUTF8(std::u16string_view utf16);

// Code page 936 (simplified Chinese, through iconv "CP936") to wide; a byte
// that does not start a valid character becomes U+FFFD. "" for empty input or
// when the converter cannot be opened.
std::wstring CP936ToWide(std::string_view bytes);

// A path from wide text (stored as UTF-8) and back.
std::filesystem::path PathFromWide(std::wstring_view wide);
std::wstring WideFromPath(const std::filesystem::path& path);

// True when `utf8` is well-formed UTF-8.
bool IsValidUTF8(std::string_view utf8);

// Orders wide strings as their UTF-16 forms order by code units, which is how
// the Windows build sorted its maps: characters above U+FFFF (surrogate pairs,
// D800..DFFF) sort before U+E000..U+FFFF.
int CompareUTF16(std::wstring_view a, std::wstring_view b);
struct UTF16Less {
  using is_transparent = void;
  bool operator()(std::wstring_view a, std::wstring_view b) const {
    return CompareUTF16(a, b) < 0;
  }
};

}  // namespace base
