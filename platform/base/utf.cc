/*
 * Converts among UTF-8, UTF-16 and wide text by decoding one code point at a time with DecodeOne
 * or DecodeOne16 and re-encoding it with AppendUTF8 or AppendUTF16, so bad input becomes U+FFFD
 * rather than failing. CompareUTF16 walks two wide strings through Units without building their
 * UTF-16 forms, and CP936ToWide hands its bytes to iconv.
 */
#include "platform/base/utf.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

#include "platform/base/log.h"

namespace base {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool InRange(unsigned char c, unsigned char lo, unsigned char hi) {
  return c >= lo && c <= hi;
}

// Decodes the code point at `pos`; advances `pos` past it, or past the maximal
// ill-formed subsequence (then returns U+FFFD).
char32_t DecodeOne(std::string_view s, size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int extra;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  // Lead bytes 80..C1 (bare continuations and overlong two-byte starts) and F5..FF reach the last
  // branch and consume one byte.
  if (InRange(b0, 0xC2, 0xDF)) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if (InRange(b0, 0xE0, 0xEF)) {
    extra = 2;
    cp = b0 & 0x0F;
    // E0 must be followed by A0..BF to rule out overlong three-byte forms, and ED by 80..9F so
    // surrogates D800..DFFF never decode.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (InRange(b0, 0xF0, 0xF4)) {
    extra = 3;
    cp = b0 & 0x07;
    // F0 needs 90..BF against overlong four-byte forms and F4 needs 80..8F so nothing passes
    // U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return kReplacement;
  }
  size_t i = pos + 1;
  for (int k = 0; k < extra; ++k, ++i) {
    if (i >= s.size()) {
      // A sequence cut off by the end of input is consumed whole as one U+FFFD.
      pos = i;
      return kReplacement;
    }
    const auto b = static_cast<unsigned char>(s[i]);
    // Only the first continuation byte has a narrowed range.
    const unsigned char l = k == 0 ? lo : 0x80;
    const unsigned char h = k == 0 ? hi : 0xBF;
    if (!InRange(b, l, h)) {
      // The offending byte is left unconsumed to start the next decode, so E2 41 yields U+FFFD
      // then A.
      pos = i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = i;
  return cp;
}

void AppendUTF8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUTF16(std::u16string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // Example: U+1F600 leaves 0xF600, giving the pair D83D DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

char32_t DecodeOne16(std::u16string_view s, size_t& pos) {
  const char16_t u = s[pos++];
  if (u < 0xD800 || u > 0xDFFF) return u;
  // Only a high surrogate followed by a low one combines; any other surrogate becomes U+FFFD and
  // the unit after it is left for the next call.
  if (u <= 0xDBFF && pos < s.size() && s[pos] >= 0xDC00 && s[pos] <= 0xDFFF) {
    const char16_t low = s[pos++];
    return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00);
  }
  return kReplacement;
}

// The UTF-16 code units of one wide character (a lone surrogate value stays
// itself, so the order of such strings is still total).
int Units(wchar_t wc, char16_t units[2]) {
  const auto cp = static_cast<uint32_t>(wc);
  if (cp < 0x10000 || cp > 0x10FFFF) {
    // Values above U+10FFFF, including negative wchar_t values seen as large unsigned numbers,
    // take the one unit FFFD.
    units[0] = static_cast<char16_t>(cp > 0x10FFFF ? 0xFFFD : cp);
    return 1;
  }
  const uint32_t v = cp - 0x10000;
  units[0] = static_cast<char16_t>(0xD800 + (v >> 10));
  units[1] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
  return 2;
}

}  // namespace

std::wstring UTF8ToWide(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) out.push_back(static_cast<wchar_t>(DecodeOne(utf8, pos)));
  return out;
}

std::string WideToUTF8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t wc : wide) AppendUTF8(out, static_cast<char32_t>(wc));
  return out;
}

std::wstring UTF16ToWide(std::u16string_view utf16) {
  std::wstring out;
  out.reserve(utf16.size());
  size_t pos = 0;
  while (pos < utf16.size()) out.push_back(static_cast<wchar_t>(DecodeOne16(utf16, pos)));
  return out;
}

std::u16string WideToUTF16(std::wstring_view wide) {
  std::u16string out;
  out.reserve(wide.size());
  for (wchar_t wc : wide) AppendUTF16(out, static_cast<char32_t>(wc));
  return out;
}

std::u16string UTF8ToUTF16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) AppendUTF16(out, DecodeOne(utf8, pos));
  return out;
}

std::string UTF16ToUTF8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  size_t pos = 0;
  while (pos < utf16.size()) AppendUTF8(out, DecodeOne16(utf16, pos));
  return out;
}

bool IsValidUTF8(std::string_view utf8) {
  size_t pos = 0;
  while (pos < utf8.size()) {
    const size_t start = pos;
    const char32_t cp = DecodeOne(utf8, pos);
    // U+FFFD marks an error unless its bytes were EF BF BD, the real encoding of U+FFFD.
    if (cp == kReplacement &&
        utf8.substr(start, pos - start) != std::string_view("\xEF\xBF\xBD"))
      return false;
  }
  return true;
}

int CompareUTF16(std::wstring_view a, std::wstring_view b) {
  char16_t ua[2], ub[2];
  size_t ia = 0, ib = 0;
  // ua and ub hold the UTF-16 units of each side's current character, na and nb their count, and
  // ka and kb the next one to compare.
  int na = 0, nb = 0, ka = 0, kb = 0;
  while (true) {
    if (ka == na) {
      if (ia == a.size()) break;
      na = Units(a[ia++], ua);
      ka = 0;
    }
    if (kb == nb) {
      // b ran out while a still has a unit, so a is longer and sorts after.
      if (ib == b.size()) return 1;
      nb = Units(b[ib++], ub);
      kb = 0;
    }
    // Example: U+10000 gives D800 and U+E000 gives E000, so the first sorts before.
    if (ua[ka] != ub[kb]) return ua[ka] < ub[kb] ? -1 : 1;
    ++ka;
    ++kb;
  }
  // `a` is used up.
  return (kb == nb && ib == b.size()) ? 0 : -1;
}

std::wstring CP936ToWide(std::string_view bytes) {
  if (bytes.empty()) return {};
  iconv_t cd = iconv_open("WCHAR_T", "CP936");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    LOG(ERROR) << "iconv cannot convert from CP936";
    return {};
  }
  std::wstring out;
  out.reserve(bytes.size());
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  wchar_t buffer[256];
  while (in_left > 0) {
    char* out_ptr = reinterpret_cast<char*>(buffer);
    size_t out_left = sizeof(buffer);
    const size_t r = iconv(cd, &in, &in_left, &out_ptr, &out_left);
    // Output produced before an error or a full buffer is kept before deciding what to do.
    out.append(buffer, (sizeof(buffer) - out_left) / sizeof(wchar_t));
    if (r != static_cast<size_t>(-1)) continue;
    // E2BIG only means the buffer filled; the loop restarts with it empty.
    if (errno == E2BIG) continue;
    // EILSEQ: a byte that starts no character; EINVAL: a cut-off character
    // at the end. Either becomes one replacement character.
    out.push_back(L'\uFFFD');
    if (errno == EINVAL) break;
    // After EILSEQ one byte is skipped and conversion resumes from the next.
    ++in;
    --in_left;
  }
  iconv_close(cd);
  return out;
}

std::filesystem::path PathFromWide(std::wstring_view wide) {
  return std::filesystem::path(WideToUTF8(wide));
}

std::wstring WideFromPath(const std::filesystem::path& path) {
  // native() is the path's byte string, so bytes that are not UTF-8 come back as U+FFFD.
  return UTF8ToWide(path.native());
}

}  // namespace base
