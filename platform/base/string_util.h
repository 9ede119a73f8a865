// Small text helpers shared by every folder: trimming, the header-line check
// and hex digits.
#pragma once

#include <string>
#include <string_view>

namespace base {

// `text` without leading and trailing blanks and tabs.
std::string_view TrimBlanks(std::string_view text);
// `text` without leading and trailing ASCII white space (blank, tab, CR, LF,
// vertical tab, form feed).
std::string_view TrimAsciiWhitespace(std::string_view text);
std::wstring_view TrimAsciiWhitespace(std::wstring_view text);

// True when `text` can travel inside one header line: no CR, LF or NUL,
// which would end the line early and start another one.
bool IsHeaderLineText(std::string_view text);
bool IsHeaderLineText(std::wstring_view text);

// Appends `byte` as two hex digits.
void AppendHexByte(std::string* out, unsigned char byte, bool upper_case);
// Every byte of `bytes` as two hex digits.
std::string HexEncode(std::string_view bytes, bool upper_case);

}  // namespace base
