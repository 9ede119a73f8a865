/*
 * Trims text by a character predicate applied from both ends, checks that text holds no
 * line-ending characters, and writes bytes as hex digits; the trims of both character widths share
 * one template.
 */
#include "platform/base/string_util.h"

namespace base {
namespace {

template <typename Char>
bool IsAsciiWhitespace(Char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

template <typename Char>
std::basic_string_view<Char> TrimIf(std::basic_string_view<Char> text, bool (*trimmed)(Char)) {
  while (!text.empty() && trimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && trimmed(text.back())) text.remove_suffix(1);
  return text;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string_view TrimBlanks(std::string_view text) { return TrimIf(text, &IsBlank); }

std::string_view TrimAsciiWhitespace(std::string_view text) {
  return TrimIf(text, &IsAsciiWhitespace<char>);
}

std::wstring_view TrimAsciiWhitespace(std::wstring_view text) {
  return TrimIf(text, &IsAsciiWhitespace<wchar_t>);
}

bool IsHeaderLineText(std::string_view text) {
  // The explicit length 3 is needed: the literal alone would end at the NUL, so NUL would never be
  // searched for.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool IsHeaderLineText(std::wstring_view text) {
  return text.find_first_of(std::wstring_view(L"\r\n\0", 3)) == std::wstring_view::npos;
}

void AppendHexByte(std::string* out, unsigned char byte, bool upper_case) {
  const char* digits = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
  // The high four bits pick the first digit: 0x3F gives "3f", or "3F" in upper case.
  out->push_back(digits[byte >> 4]);
  out->push_back(digits[byte & 0x0F]);
}

std::string HexEncode(std::string_view bytes, bool upper_case) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Each byte becomes exactly two digits, so the reserve above is the final size.
  for (char c : bytes) AppendHexByte(&out, static_cast<unsigned char>(c), upper_case);
  return out;
}

}  // namespace base
