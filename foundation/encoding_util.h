// Small conversions the client shares: the program folder as a wide path,
// UTF-8 and code page 936 (simplified Chinese) to wide text.
#pragma once

#include <string>
#include <string_view>

// The program's folder with a trailing separator, or "" when it cannot be
// read.
std::wstring GetExeDirectoryW();

// The text up to the last `ch`. Flag bit 0 keeps `ch` at the end; flag bit 1
// gives the whole text when `ch` does not occur (else ""). "" gives "".
std::wstring CutAtLastChar(std::wstring_view text, wchar_t ch, int flags);

// UTF-8 to wide; ill-formed sequences become U+FFFD. "" for empty input.
std::wstring Utf8ToWideString(std::string_view bytes);

// Code page 936 to wide (through iconv "CP936"); a byte that does not start a
// valid character becomes U+FFFD. "" for empty input or when the converter
// cannot be opened.
std::wstring Cp936ToWide(std::string_view bytes);
