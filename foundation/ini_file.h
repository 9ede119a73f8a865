// Profile (INI) files read and written by the Windows profile rules, so
// files written on Windows read the same here: section and key
// names compare ignoring ASCII case, blanks around names and values are trimmed, a
// value in matching quotes loses them, the first of repeated sections or keys
// wins, and lines the rules do not know stay as they are. Files are UTF-8,
// read with CRLF or LF line ends and written with CRLF.
// One process-wide mutex covers every read and write, so all threads may use
// the same file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

class IniFile {
 public:
  // Values read are cut to this many UTF-16 code units (a 1024 buffer).
  static constexpr size_t kMaxValueLength = 1023;

  explicit IniFile(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }

  // The value, or `default_value` (trailing blanks removed) when the file,
  // section or key is missing. Both are cut to kMaxValueLength.
  std::wstring GetString(std::wstring_view section, std::wstring_view key,
                         std::wstring_view default_value) const;

  // The value read as an optional sign and the leading decimal digits ("12ab"
  // gives 12, "ab" gives 0, wrapping at 32 bits), or `default_value` when the
  // key is missing or its value empty.
  int32_t GetInt(std::wstring_view section, std::wstring_view key,
                 int32_t default_value) const;

  // Writes the value in place of the key's first occurrence, else at the end
  // of the section, else in a new section at the end of the file. The file
  // is created (mode 0600) but not its folder, and replaced through a
  // temporary file. Refused (false, nothing written) for an empty section or
  // key, CR, LF or NUL in any of the three, a section holding "]", or a key
  // holding "=" or starting with "[" or ";".
  bool WriteString(std::wstring_view section, std::wstring_view key,
                   std::wstring_view value) const;

 private:
  std::filesystem::path path_;
};
