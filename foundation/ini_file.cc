#include "foundation/ini_file.h"

#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/string_util.h"
#include "platform/base/utf.h"

namespace {

namespace fs = std::filesystem;

// Profile files may hold the login token.
constexpr unsigned kFileMode = 0600;

std::mutex& ProfileMutex() {
  static std::mutex mutex;
  return mutex;
}

// Lines never hold a line feed, so this trims what the profile rules trim.
std::string_view Trim(std::string_view text) { return base::TrimAsciiWhitespace(text); }

std::wstring_view TrimTrailingBlanks(std::wstring_view text) {
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\t')) text.remove_suffix(1);
  return text;
}

// Cuts to `limit` UTF-16 code units without splitting a surrogate pair.
std::wstring CutToUtf16Units(std::wstring_view text, size_t limit) {
  size_t units = 0;
  size_t count = 0;
  for (wchar_t c : text) {
    const size_t width = static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
    if (units + width > limit) break;
    units += width;
    ++count;
  }
  return std::wstring(text.substr(0, count));
}

bool HoldsLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Names that could not be found again once written, or that would change the
// file's structure, are refused.
// A "]" would end the header line early: "[Guest]x]" reads back as
// "Guest".
bool IsUsableSection(std::string_view section) {
  return !Trim(section).empty() && !HoldsLineBreakOrNul(section) &&
         section.find(']') == std::string_view::npos;
}

bool IsUsableKey(std::string_view key) {
  const std::string_view trimmed = Trim(key);
  return !trimmed.empty() && !HoldsLineBreakOrNul(key) &&
         key.find('=') == std::string_view::npos && trimmed.front() != '[' &&
         trimmed.front() != ';';
}

// The value as it goes into its line. Reading trims blanks and drops one
// pair of matching quotes, so a value that would lose either is written in
// quotes of its own and reads back as it was given.
std::string ValueAsWritten(std::string_view value) {
  const bool outer_blank = Trim(value).size() != value.size();
  const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                      value.back() == value.front();
  if (!outer_blank && !quoted) return std::string(value);
  return "\"" + std::string(value) + "\"";
}

// The file's lines without their CR/LF ends.
std::vector<std::string> SplitLines(std::string_view content) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

// The section name of a header line ("[name]", the closing bracket optional).
std::optional<std::string_view> SectionOf(std::string_view line) {
  const std::string_view trimmed = Trim(line);
  if (trimmed.empty() || trimmed.front() != '[') return std::nullopt;
  std::string_view name = trimmed.substr(1);
  const size_t close = name.find(']');
  if (close != std::string_view::npos) name = name.substr(0, close);
  return Trim(name);
}

struct KeyLine {
  std::string_view key;
  std::string_view value;
};

std::optional<KeyLine> KeyLineOf(std::string_view line) {
  const std::string_view trimmed = Trim(line);
  if (trimmed.empty() || trimmed.front() == ';') return std::nullopt;
  const size_t equals = trimmed.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return KeyLine{Trim(trimmed.substr(0, equals)), Trim(trimmed.substr(equals + 1))};
}

// Where a section and a key sit in the file's lines.
struct Location {
  std::optional<size_t> section_line;
  std::optional<size_t> key_line;
  size_t last_filled_line = 0;  // last non-blank line of the section
};

Location Find(const std::vector<std::string>& lines, std::string_view section,
              std::string_view key) {
  Location found;
  size_t i = 0;
  for (; i < lines.size(); ++i) {
    const auto name = SectionOf(lines[i]);
    if (name && base::EqualsIgnoringAsciiCase(*name, section)) break;
  }
  if (i == lines.size()) return found;
  found.section_line = i;
  found.last_filled_line = i;
  for (++i; i < lines.size() && !SectionOf(lines[i]); ++i) {
    if (!Trim(lines[i]).empty()) found.last_filled_line = i;
    if (found.key_line) continue;
    const auto entry = KeyLineOf(lines[i]);
    if (entry && base::EqualsIgnoringAsciiCase(entry->key, key)) found.key_line = i;
  }
  return found;
}

std::string_view StripMatchingQuotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// The raw value, or std::nullopt when the file, section or key is missing.
std::optional<std::string> ReadValue(const fs::path& path, std::string_view section,
                                     std::string_view key) {
  if (!IsUsableSection(section) || !IsUsableKey(key)) return std::nullopt;
  std::optional<std::string> content;
  {
    std::lock_guard<std::mutex> lock(ProfileMutex());
    content = base::ReadFileToString(path);
  }
  if (!content) return std::nullopt;
  const std::vector<std::string> lines = SplitLines(*content);
  const Location location = Find(lines, Trim(section), Trim(key));
  if (!location.key_line) return std::nullopt;
  return std::string(StripMatchingQuotes(KeyLineOf(lines[*location.key_line])->value));
}

}  // namespace

std::wstring IniFile::GetString(std::wstring_view section, std::wstring_view key,
                                std::wstring_view default_value) const {
  const std::optional<std::string> value =
      ReadValue(path_, base::WideToUTF8(section), base::WideToUTF8(key));
  if (!value) return CutToUtf16Units(TrimTrailingBlanks(default_value), kMaxValueLength);
  return CutToUtf16Units(base::UTF8ToWide(*value), kMaxValueLength);
}

int32_t IniFile::GetInt(std::wstring_view section, std::wstring_view key,
                        int32_t default_value) const {
  const std::wstring text = GetString(section, key, L"");
  if (text.empty()) return default_value;
  size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  // Unsigned arithmetic wraps as the Windows conversion does.
  uint32_t result = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    result = result * 10u + static_cast<uint32_t>(text[i] - L'0');
  }
  if (negative) result = 0u - result;
  return static_cast<int32_t>(result);
}

bool IniFile::WriteString(std::wstring_view section, std::wstring_view key,
                          std::wstring_view value) const {
  const std::string section_utf8 = base::WideToUTF8(section);
  const std::string key_utf8 = base::WideToUTF8(key);
  const std::string value_utf8 = base::WideToUTF8(value);
  const std::string file_name = path_.filename().string();
  if (!IsUsableSection(section_utf8) || !IsUsableKey(key_utf8) ||
      HoldsLineBreakOrNul(value_utf8)) {
    LOG(ERROR) << "refused to write a key to " << file_name
               << ": the section, key or value would break the file's lines";
    return false;
  }
  const std::string_view section_name = Trim(section_utf8);
  const std::string_view key_name = Trim(key_utf8);

  std::lock_guard<std::mutex> lock(ProfileMutex());
  std::error_code ec;
  const fs::file_status status = fs::status(path_, ec);
  std::vector<std::string> lines;
  if (status.type() != fs::file_type::not_found) {
    // A file that exists but cannot be read must not be replaced by one
    // holding only this key.
    const std::optional<std::string> content =
        ec ? std::nullopt : base::ReadFileToString(path_);
    if (!content) {
      LOG(ERROR) << "cannot read " << file_name << "; nothing written";
      return false;
    }
    lines = SplitLines(*content);
  }

  const Location location = Find(lines, section_name, key_name);
  if (location.key_line) {
    std::string& line = lines[*location.key_line];
    line = std::string(KeyLineOf(line)->key) + "=" + ValueAsWritten(value_utf8);
  } else if (location.section_line) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(location.last_filled_line + 1),
                 std::string(key_name) + "=" + ValueAsWritten(value_utf8));
  } else {
    lines.push_back("[" + std::string(section_name) + "]");
    lines.push_back(std::string(key_name) + "=" + ValueAsWritten(value_utf8));
  }

  std::string content;
  for (const std::string& line : lines) content.append(line).append("\r\n");
  if (!base::WriteFileAtomically(path_, content, kFileMode)) {
    LOG(ERROR) << "cannot write " << file_name;
    return false;
  }
  return true;
}
