/*
 * Path helpers: splitting and joining relative paths written with either separator, ASCII case
 * folding, a case-insensitive resolver, validators for relative paths and names, and SafeJoin,
 * which combines validation with a lexical below-root check and a length limit. It also recognises
 * sibling temporary names by the pid embedded in them and reads whole files. The wide-string
 * overloads convert to UTF-8 and share the narrow code, and some of them refuse an embedded NUL
 * first. Only ResolveCaseInsensitive, the pid checks and ReadFileToString touch the system.
 */
#include "platform/base/path_util.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <iterator>

#include "platform/base/file_stream.h"
#include "platform/base/log.h"
#include "platform/base/utf.h"

namespace base {
namespace {

template <typename Char>
Char AsciiLower(Char c) {
  // Only A to Z are folded; UTF-8 bytes and other wide characters pass unchanged, so non-ASCII
  // letters still compare case-sensitively.
  return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c - 'A' + 'a') : c;
}

template <typename Char>
bool EqualsIgnoringAsciiCaseImpl(std::basic_string_view<Char> a,
                                 std::basic_string_view<Char> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool IsSafeComponent(std::string_view c) {
  // Besides empty, "." and "..", the function refuses a component over 255 bytes, any control byte
  // or DEL, and ':', which rules out a drive letter. Bytes of 0x80 and above pass.
  if (c.empty() || c == "." || c == "..") return false;
  if (c.size() > 255) return false;
  for (char ch : c) {
    const auto u = static_cast<unsigned char>(ch);
    if (u < 0x20 || u == 0x7F || ch == ':') return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> SplitPathComponents(std::string_view relative) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The loop runs up to i == size so that the last piece is emitted: "a\b/" gives "a", "b" and "",
  // and an empty input gives one empty piece.
  for (size_t i = 0; i <= relative.size(); ++i) {
    if (i == relative.size() || relative[i] == '\\' || relative[i] == '/') {
      parts.emplace_back(relative.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

fs::path JoinWindowsPath(const fs::path& root, std::string_view relative) {
  fs::path out = root;
  for (const std::string& part : SplitPathComponents(relative)) {
    if (!part.empty()) out /= part;
  }
  return out;
}

fs::path JoinWindowsPath(const fs::path& root, std::wstring_view relative) {
  return JoinWindowsPath(root, WideToUTF8(relative));
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return EqualsIgnoringAsciiCaseImpl(a, b);
}

bool EqualsIgnoringAsciiCase(std::wstring_view a, std::wstring_view b) {
  return EqualsIgnoringAsciiCaseImpl(a, b);
}

std::wstring ToLowerAscii(std::wstring_view text) {
  std::wstring lower(text);
  for (wchar_t& c : lower) c = AsciiLower(c);
  return lower;
}

std::optional<fs::path> ResolveCaseInsensitive(const fs::path& root,
                                               std::string_view relative) {
  fs::path current = root;
  const std::vector<std::string> parts = SplitPathComponents(relative);
  bool missing = false;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    // Once a component is missing, nothing below it can exist, so the rest is appended without
    // listing folders.
    if (missing) {
      current /= part;
      continue;
    }
    std::error_code ec;
    const fs::path exact = current / part;
    // An entry spelled exactly wins even when others match it ignoring case. symlink_status makes
    // a dangling link count as existing.
    if (fs::symlink_status(exact, ec).type() != fs::file_type::not_found && !ec) {
      current = exact;
      continue;
    }
    std::optional<fs::path> match;
    int matches = 0;
    // A folder that cannot be listed ends the scan with no matches, so the component is treated as
    // missing.
    for (fs::directory_iterator it(current, ec), end; !ec && it != end; it.increment(ec)) {
      if (EqualsIgnoringAsciiCase(it->path().filename().native(), part)) {
        ++matches;
        match = it->path();
      }
    }
    // For example, "Data" and "DATA" with no exact "data" make the component ambiguous.
    if (matches > 1) return std::nullopt;
    if (matches == 1) {
      current = *match;
    } else {
      missing = true;
      current /= part;
    }
  }
  return current;
}

std::optional<fs::path> ResolveCaseInsensitive(const fs::path& root,
                                               std::wstring_view relative) {
  return ResolveCaseInsensitive(root, WideToUTF8(relative));
}

bool IsSafeRelativePath(std::string_view relative) {
  if (relative.empty()) return false;
  // A leading separator makes the path absolute; a drive letter is caught by the ':' check on its
  // component.
  if (relative.front() == '/' || relative.front() == '\\') return false;
  for (const std::string& part : SplitPathComponents(relative)) {
    if (!IsSafeComponent(part)) return false;
  }
  return true;
}

bool IsSafeRelativePath(std::wstring_view relative) {
  for (wchar_t c : relative) {
    if (c == 0) return false;
  }
  return IsSafeRelativePath(WideToUTF8(relative));
}

bool IsSafeFileName(std::string_view name) {
  if (name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos)
    return false;
  return IsSafeComponent(name);
}

bool IsSafeFileName(std::wstring_view name) {
  for (wchar_t c : name) {
    if (c == 0) return false;
  }
  return IsSafeFileName(WideToUTF8(name));
}

bool IsPathBelow(const fs::path& root, const fs::path& path) {
  const fs::path r = root.lexically_normal();
  const fs::path p = path.lexically_normal();
  auto rit = r.begin();
  auto pit = p.begin();
  for (; rit != r.end(); ++rit, ++pit) {
    // A trailing separator of the root shows up as an empty last element.
    if (rit->empty() && std::next(rit) == r.end()) break;
    if (pit == p.end() || *rit != *pit) return false;
  }
  // At least one non-empty element must remain after the root, so the root itself, or "/g/"
  // against "/g", gives false.
  for (; pit != p.end(); ++pit) {
    if (!pit->empty()) return true;
  }
  return false;
}

std::optional<fs::path> SafeJoin(const fs::path& root, std::string_view relative) {
  if (!IsSafeRelativePath(relative)) {
    LOG(WARNING) << "refused unsafe relative path: " << relative;
    return std::nullopt;
  }
  fs::path joined = JoinWindowsPath(root, relative);
  // The joined result is also checked lexically against `root` before it is returned.
  if (!IsPathBelow(root, joined)) {
    LOG(WARNING) << "refused path outside its root: " << relative;
    return std::nullopt;
  }
  // A path this long could never be created, so it is refused here rather than failing later.
  if (joined.native().size() > kMaxPathBytes) {
    LOG(WARNING) << "refused path longer than the system allows: " << relative.substr(0, 80);
    return std::nullopt;
  }
  return joined;
}

std::optional<fs::path> SafeJoin(const fs::path& root, std::wstring_view relative) {
  // An embedded NUL is refused before the text is converted.
  for (wchar_t c : relative) {
    if (c == 0) {
      LOG(WARNING) << "refused relative path holding NUL";
      return std::nullopt;
    }
  }
  return SafeJoin(root, WideToUTF8(relative));
}

namespace {

// The pid in a sibling temporary name, or nothing when `name` is none.
std::optional<long long> SiblingTempPid(std::string_view name) {
  // Accepts names such as ".save.tmp-1234-7": a leading dot, the last ".tmp-" not at the start,
  // then two runs of decimal digits joined by one dash; this example gives 1234.
  if (name.size() < 2 || name.front() != '.') return std::nullopt;
  const size_t tag = name.rfind(".tmp-");
  if (tag == std::string_view::npos || tag == 0) return std::nullopt;
  const std::string_view rest = name.substr(tag + 5);
  const size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return std::nullopt;
  const auto all_digits = [](std::string_view text) {
    // At most 18 digits keeps std::stoll below its overflow range.
    return !text.empty() && text.size() <= 18 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!all_digits(rest.substr(0, dash)) || !all_digits(rest.substr(dash + 1))) return std::nullopt;
  return std::stoll(std::string(rest.substr(0, dash)));
}

}  // namespace

bool IsSiblingTempName(std::string_view name) { return SiblingTempPid(name).has_value(); }

bool IsLeftoverSiblingTempName(std::string_view name) {
  const std::optional<long long> pid = SiblingTempPid(name);
  // A name carrying this process's own pid belongs to a replace still under way here.
  return pid && *pid != static_cast<long long>(::getpid());
}

bool IsAbandonedSiblingTempName(std::string_view name) {
  const std::optional<long long> pid = SiblingTempPid(name);
  if (!pid || *pid == static_cast<long long>(::getpid())) return false;
  // A pid that no process can have (zero, negative or beyond pid_t) cannot belong to a running
  // one.
  if (*pid <= 0 || *pid > std::numeric_limits<pid_t>::max()) return true;
  // EPERM: it runs, as another user's process.
  return ::kill(static_cast<pid_t>(*pid), 0) != 0 && errno == ESRCH;
}

std::optional<std::string> ReadFileToString(const fs::path& path) {
  InputFileStream in(path);
  if (!in) return std::nullopt;
  std::error_code ec;
  // A folder can be opened read-only, so folders are refused explicitly.
  if (fs::is_directory(path, ec)) return std::nullopt;
  // A failing read (an I/O error, a /proc file whose process just ended)
  // makes the stream buffer throw rather than set a state bit.
  try {
    std::string content((std::istreambuf_iterator<char>(in)),
                        std::istreambuf_iterator<char>());
    // badbit after the copy means the read stopped early, so a partial content is not returned.
    if (in.bad()) return std::nullopt;
    return content;
  } catch (const std::ios_base::failure&) {
    return std::nullopt;
  }
}

}  // namespace base
