/*
 * Thin wrappers over the platform text library, plus hand-written search loops; each function
 * works only on the text it is given and keeps no state.
 */
#include "lumet/string_util.h"

#include "platform/base/path_util.h"
#include "platform/base/utf.h"

namespace lumet {

bool ReplaceAllW(std::wstring& text, std::wstring_view pattern, std::wstring_view replacement) {
  if (pattern.empty()) return false;
  for (size_t at = text.find(pattern); at != std::wstring::npos;
       at = text.find(pattern, at + replacement.size())) {
    text.replace(at, pattern.size(), replacement);
  }
  return true;
}

std::string GetTextBetween(std::string_view text, std::string_view begin_marker,
                           std::string_view end_marker) {
  const size_t begin = text.find(begin_marker);
  if (begin == std::string_view::npos) return {};
  const size_t from = begin + begin_marker.size();
  const size_t end = text.find(end_marker, from);
  if (end == std::string_view::npos) return {};
  return std::string(text.substr(from, end - from));
}

std::vector<std::wstring> SplitW(std::wstring_view text, std::wstring_view separators,
                                 int maximum) {
  // Checked before any separator test, so empty text still gives one piece.
  if (text.empty()) return {std::wstring()};
  std::vector<std::wstring> pieces;
  int cuts = 0;
  size_t at = 0;
  // A leading separator run counts as one cut: SplitW(L",a,b", L",", 1) sets cuts to 1 and at to
  // 1, so the loop returns {L"a,b"}.
  if (separators.find(text.front()) != std::wstring_view::npos) {
    ++cuts;
    at = text.find_first_not_of(separators);
  }
  while (at != std::wstring_view::npos) {
    if (maximum > 0 && cuts >= maximum) {
      pieces.emplace_back(text.substr(at));
      break;
    }
    const size_t end = text.find_first_of(separators, at);
    pieces.emplace_back(text.substr(at, end == std::wstring_view::npos ? end : end - at));
    if (end == std::wstring_view::npos) break;
    ++cuts;
    at = text.find_first_not_of(separators, end);
  }
  return pieces;
}

void TrimW(std::wstring& text, std::wstring_view characters, bool left, bool right) {
  if (right) {
    const size_t last = text.find_last_not_of(characters);
    // When every character is in `characters`, last is npos and erase(0) empties the text.
    text.erase(last == std::wstring::npos ? 0 : last + 1);
  }
  if (left) text.erase(0, text.find_first_not_of(characters));
}

void ToLowerW(std::wstring& text) { text = base::ToLowerAscii(text); }

bool EqualsNoCaseA(std::string_view a, std::string_view b) {
  return base::EqualsIgnoringAsciiCase(a, b);
}

bool EqualsNoCaseW(std::wstring_view a, std::wstring_view b) {
  return base::EqualsIgnoringAsciiCase(a, b);
}

std::wstring ConvertUtf8ToWide(std::string_view text) {
  // Without a NUL, find gives npos and substr keeps the whole text.
  return base::UTF8ToWide(text.substr(0, text.find('\0')));
}

}  // namespace lumet
