// Small text helpers of the base library: in-place operations on wide
// strings, a marker search and comparisons ignoring letter case. Letter case
// means A to Z only, as in the C locale. No state; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumet {

// Replaces every `pattern` in `text`, searching on after each inserted
// replacement (a replacement holding the pattern does not loop). False, with
// `text` unchanged, when `pattern` is empty; true otherwise.
bool ReplaceAllW(std::wstring& text, std::wstring_view pattern, std::wstring_view replacement);

// The text between the first `begin_marker` and the first `end_marker` after
// it; "" when either is missing.
std::string GetTextBetween(std::string_view text, std::string_view begin_marker,
                           std::string_view end_marker);

// Splits at runs of any character of `separators`, dropping empty pieces.
// With `maximum` > 0, after that many cuts the rest of the text (from its next
// non-separator) is the last piece; a leading run of separators counts as a
// cut. An empty text gives one empty piece.
std::vector<std::wstring> SplitW(std::wstring_view text, std::wstring_view separators,
                                 int maximum = 0);

// Removes every character of `characters` from the right end (when `right`)
// and then from the left end (when `left`).
void TrimW(std::wstring& text, std::wstring_view characters, bool left = true,
           bool right = true);

// Lower-cases A to Z in place; every other character stays.
void ToLowerW(std::wstring& text);

bool EqualsNoCaseA(std::string_view a, std::string_view b);
bool EqualsNoCaseW(std::wstring_view a, std::wstring_view b);

// The UTF-8 text up to its first NUL as a wide string; ill-formed sequences
// become U+FFFD.
std::wstring ConvertUtf8ToWide(std::string_view text);

}  // namespace lumet
