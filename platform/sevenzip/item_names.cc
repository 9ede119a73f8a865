/*
 * Rebuilds the stored bytes of a legacy ZIP name from the library's text and decodes them with
 * base::CP936ToWide; also tests a characteristics text for the UTF8 token.
 */
#include "platform/sevenzip/item_names.h"

#include "platform/base/utf.h"

namespace sevenzip {

std::wstring DecodeLegacyZipName(std::wstring_view library_text, bool loaded_in_utf8_locale) {
  std::string bytes;
  bool ascii = true;
  for (const wchar_t c : library_text) {
    if (c < 0x80) {
      bytes.push_back(static_cast<char>(c));
      continue;
    }
    ascii = false;
    if (!loaded_in_utf8_locale) {
      // Only the byte-per-character rule applies here; anything above
      // U+00FF means the text came from somewhere else: keep it.
      if (c > 0xFF) return std::wstring(library_text);
      bytes.push_back(static_cast<char>(c));
    } else if (c >= 0xEF80 && c <= 0xEFFF) {
      bytes.push_back(static_cast<char>(c & 0xFF));
    } else {
      bytes += base::WideToUTF8(std::wstring_view(&c, 1));
    }
  }
  if (ascii) return std::wstring(library_text);
  return base::CP936ToWide(bytes);
}

bool CharacteristicsHaveUtf8Flag(std::wstring_view characteristics) {
  size_t start = 0;
  // Tokens are split on single spaces and must equal UTF8 exactly. The <= lets the last token,
  // even an empty one, be checked.
  while (start <= characteristics.size()) {
    size_t end = characteristics.find(L' ', start);
    if (end == std::wstring_view::npos) end = characteristics.size();
    if (characteristics.substr(start, end - start) == L"UTF8") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace sevenzip
