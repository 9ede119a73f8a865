#include "foundation/encoding_util.h"

#include <iconv.h>

#include <cerrno>

#include "platform/base/log.h"
#include "platform/base/paths.h"
#include "platform/base/utf.h"

std::wstring GetExeDirectoryW() {
  const std::filesystem::path folder = base::ProgramFolder();
  if (folder.empty()) return {};
  std::wstring text = base::UTF8ToWide(folder.lexically_normal().native());
  if (text.empty() || text.back() != L'/') text.push_back(L'/');
  return text;
}

std::wstring CutAtLastChar(std::wstring_view text, wchar_t ch, int flags) {
  if (text.empty()) return {};
  const size_t pos = text.rfind(ch);
  if (pos == std::wstring_view::npos)
    return (flags & 2) ? std::wstring(text) : std::wstring();
  return std::wstring(text.substr(0, (flags & 1) ? pos + 1 : pos));
}

std::wstring Utf8ToWideString(std::string_view bytes) {
  return base::UTF8ToWide(bytes);
}

std::wstring Cp936ToWide(std::string_view bytes) {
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
    out.append(buffer, (sizeof(buffer) - out_left) / sizeof(wchar_t));
    if (r != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ: a byte that starts no character; EINVAL: a cut-off character
    // at the end. Either becomes one replacement character.
    out.push_back(L'\uFFFD');
    if (errno == EINVAL) break;
    ++in;
    --in_left;
  }
  iconv_close(cd);
  return out;
}
