/*
 * Thin wrappers that turn the program folder and UTF-8 or CP936 bytes into wide strings.
 */
#include "foundation/encoding_util.h"

#include "platform/base/paths.h"
#include "platform/base/utf.h"

std::wstring GetExeDirectoryW() {
  const std::filesystem::path folder = base::ProgramFolder();
  if (folder.empty()) return {};
  std::wstring text = base::UTF8ToWide(folder.lexically_normal().native());
  // Normalizing first turns "/opt/app/." into "/opt/app/", so the separator is added only when it
  // is missing.
  if (text.empty() || text.back() != L'/') text.push_back(L'/');
  return text;
}

std::wstring CutAtLastChar(std::wstring_view text, wchar_t ch, int flags) {
  if (text.empty()) return {};
  const size_t pos = text.rfind(ch);
  if (pos == std::wstring_view::npos)
    return (flags & 2) ? std::wstring(text) : std::wstring();
  // With text "a/b/c" and ch '/', flags 0 gives "a/b" and flag bit 0 gives "a/b/".
  return std::wstring(text.substr(0, (flags & 1) ? pos + 1 : pos));
}

std::wstring Utf8ToWideString(std::string_view bytes) {
  return base::UTF8ToWide(bytes);
}

std::wstring Cp936ToWide(std::string_view bytes) { return base::CP936ToWide(bytes); }
