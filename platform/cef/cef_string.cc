/*
 * Converts between CefString's UTF-16 storage and wide or UTF-8 text through the base UTF helpers.
 * A null char or wchar_t pointer gives an empty string instead of being read.
 */
#include "platform/cef/cef_string.h"

#include "platform/base/utf.h"

CefString::CefString(const std::wstring& wide) : str_(base::WideToUTF16(wide)) {}
CefString::CefString(const wchar_t* wide)
    : str_(base::WideToUTF16(wide ? std::wstring_view(wide) : std::wstring_view())) {}
CefString::CefString(const std::string& utf8) : str_(base::UTF8ToUTF16(utf8)) {}
CefString::CefString(const char* utf8)
    : str_(base::UTF8ToUTF16(utf8 ? std::string_view(utf8) : std::string_view())) {}

std::wstring CefString::ToWString() const { return base::UTF16ToWide(str_); }
std::string CefString::ToString() const { return base::UTF16ToUTF8(str_); }

// Both From methods replace the whole content rather than append to it.
void CefString::FromWString(std::wstring_view wide) { str_ = base::WideToUTF16(wide); }
void CefString::FromString(std::string_view utf8) { str_ = base::UTF8ToUTF16(utf8); }
