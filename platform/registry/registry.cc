/*
 * Keeps the registry as one UTF-8 text file, which is parsed whole into a map of keys, each
 * holding a map of values, on every call. Reads go through LoadForReading and FindValue. Changes
 * go through Modify, which under one process-wide mutex loads the file, applies an edit lambda and
 * saves the whole store with WriteFileAtomically, so a read or parse error leaves the file as it
 * was. Key paths and value names are looked up by their ASCII-lowercased form but written back as
 * first given. WriteValue and RegistryCreateKey refuse text that could not survive the trip
 * through UTF-8.
 */
#include "platform/registry/registry.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <mutex>
#include <system_error>
#include <variant>

#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/settings.h"
#include "platform/base/string_util.h"
#include "platform/base/utf.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The file holds one section per key, as a .reg file does:
//   [HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamwick\\Tamwick-WOW-Classic]
//   "firstrun"=dword:00000001
//   "GamePath"="C:\\Games\\World of Warcraft"
// Key paths and texts escape "\" and the quote with "\", and control
// characters as \xHH; the file is UTF-8.
constexpr wchar_t kLocalMachineName[] = L"HKEY_LOCAL_MACHINE";
constexpr wchar_t kCurrentUserName[] = L"HKEY_CURRENT_USER";
// Written as the first line; Load skips it like any other line starting with ';'.
constexpr char kFileHeader[] = "; per-user registry store\n";

// data holds either a text or a DWORD, so writing the other type replaces the stored type too.
struct Value {
  std::wstring name;  // as first written
  std::variant<std::wstring, uint32_t> data;
};

// path keeps the root and key spelling of the first write or of the first section line read for
// it.
struct Key {
  std::wstring path;  // "ROOT\a\b" as first written
  std::map<std::wstring, Value> values;  // by folded name
};

// By folded full path.
using Store = std::map<std::wstring, Key>;

// Allocated once and never deleted, so it stays usable even while static objects are being
// destroyed.
std::mutex& StoreMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Only ASCII letters are lowered, so L"ÄB" and L"äb" stay two different keys.
std::wstring Fold(std::wstring_view text) { return base::ToLowerAscii(text); }

// Trailing backslashes are dropped: (kCurrentUser, L"SOFTWARE\\A\\") gives
// HKEY_CURRENT_USER\SOFTWARE\A. An empty key gives the root name alone, with no backslash, which
// RegistryKeyExists relies on.
std::wstring FullPath(RegistryRoot root, std::wstring_view key) {
  while (!key.empty() && key.back() == L'\\') key.remove_suffix(1);
  std::wstring full = root == RegistryRoot::kLocalMachine ? kLocalMachineName : kCurrentUserName;
  if (!key.empty()) {
    full.push_back(L'\\');
    full.append(key);
  }
  return full;
}

// Only the first component is compared, so a section line must start with one of the two root
// names, in any ASCII case.
bool IsRootName(std::wstring_view full) {
  const std::wstring folded_root = Fold(full.substr(0, full.find(L'\\')));
  return folded_root == Fold(kLocalMachineName) || folded_root == Fold(kCurrentUserName);
}

// Example: a"b becomes a\"b, and a tab (0x09) becomes \x09. Characters from 0x20 up, other than
// 0x7F, including non-ASCII ones, are kept as they are.
std::wstring Escape(std::wstring_view text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'\\' || c == L'"') {
      out.push_back(L'\\');
      out.push_back(c);
    } else if (c < 0x20 || c == 0x7F) {
      std::string hex;
      base::AppendHexByte(&hex, static_cast<unsigned char>(c), /*upper_case=*/true);
      out += L"\\x";
      out.append(hex.begin(), hex.end());
    } else {
      out.push_back(c);
    }
  }
  return out;
}

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

// Undoes Escape from `pos` up to an unescaped `end` (L'\0': the end of the
// text); `pos` ends after it. std::nullopt for a bad escape or a missing end.
std::optional<std::wstring> Unescape(std::wstring_view text, size_t& pos, wchar_t end) {
  // With end L'\0', the whole rest of the text is read, and reaching its end is success. With a
  // real end character, running out of text first is a failure.
  std::wstring out;
  while (pos < text.size()) {
    const wchar_t c = text[pos++];
    if (end != L'\0' && c == end) return out;
    if (c != L'\\') {
      out.push_back(c);
      continue;
    }
    if (pos >= text.size()) return std::nullopt;
    const wchar_t next = text[pos++];
    if (next == L'\\' || next == L'"') {
      out.push_back(next);
    } else if (next == L'x' && pos + 2 <= text.size() && HexDigit(text[pos]) >= 0 &&
               HexDigit(text[pos + 1]) >= 0) {
      out.push_back(static_cast<wchar_t>(HexDigit(text[pos]) * 16 + HexDigit(text[pos + 1])));
      pos += 2;
    } else {
      return std::nullopt;
    }
  }
  if (end != L'\0') return std::nullopt;
  return out;
}

// Exactly eight hex digits, as Save writes them with %08x; 0000000a gives 10. Eight digits cannot
// overflow a uint32_t.
std::optional<uint32_t> ParseDword(std::wstring_view text) {
  if (text.size() != 8) return std::nullopt;
  uint32_t value = 0;
  for (wchar_t c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return value;
}

bool ParseValueLine(std::wstring_view line, Key& key) {
  // pos starts after the opening quote that the next line checks for. Accepted forms are
  // "name"=dword:XXXXXXXX and "name"="text", with nothing after the closing quote.
  size_t pos = 1;
  if (line.empty() || line[0] != L'"') return false;
  std::optional<std::wstring> name = Unescape(line, pos, L'"');
  if (!name || pos >= line.size() || line[pos] != L'=') return false;
  const std::wstring_view data = line.substr(pos + 1);
  Value value{*name, {}};
  if (data.starts_with(L"dword:")) {
    const std::optional<uint32_t> dword = ParseDword(data.substr(6));
    if (!dword) return false;
    value.data = *dword;
  } else {
    size_t text_pos = 1;
    if (data.empty() || data[0] != L'"') return false;
    std::optional<std::wstring> text = Unescape(data, text_pos, L'"');
    if (!text || text_pos != data.size()) return false;
    value.data = std::move(*text);
  }
  // A later line with the same folded name replaces the earlier one.
  key.values[Fold(value.name)] = std::move(value);
  return true;
}

// std::nullopt, with a log line, when the file exists but cannot be read or
// parsed: writing then would lose what it holds.
std::optional<Store> Load(const fs::path& file) {
  std::error_code ec;
  // A missing file is an empty store. When exists() itself fails, ec is set and the read below
  // decides.
  if (!fs::exists(file, ec) && !ec) return Store{};
  const std::optional<std::string> bytes = base::ReadFileToString(file);
  if (!bytes) {
    LOG(ERROR) << "cannot read the registry store " << file.string();
    return std::nullopt;
  }
  Store store;
  Key* current = nullptr;
  size_t line_number = 0;
  size_t start = 0;
  while (start < bytes->size()) {
    size_t stop = bytes->find('\n', start);
    if (stop == std::string::npos) stop = bytes->size();
    const std::wstring line = base::UTF8ToWide(std::string_view(*bytes).substr(start, stop - start));
    start = stop + 1;
    ++line_number;
    // Blank lines and ';' comment lines are skipped, the header included.
    if (line.empty() || line[0] == L';') continue;
    bool good = false;
    // A section is [ ... ] with at least one character inside. Unescape runs from after the '[' to
    // just before the ']', with no end character.
    if (line.front() == L'[' && line.back() == L']' && line.size() > 2) {
      size_t pos = 1;
      std::optional<std::wstring> path =
          Unescape(std::wstring_view(line).substr(0, line.size() - 1), pos, L'\0');
      if (path && IsRootName(*path)) {
        Key& key = store[Fold(*path)];
        // A key given twice keeps its first spelling, and the values of both sections merge.
        if (key.path.empty()) key.path = *path;
        current = &key;
        good = true;
      }
    } else if (current) {
      good = ParseValueLine(line, *current);
    }
    // Any bad line fails the whole load, so Modify never saves over a file it could not fully
    // parse.
    if (!good) {
      LOG(ERROR) << "registry store " << file.string() << " line " << line_number
                 << " is damaged; the store is left as it is";
      return std::nullopt;
    }
  }
  return store;
}

bool Save(const fs::path& file, const Store& store) {
  std::wstring text;
  for (const auto& [folded, key] : store) {
    // Each section is preceded by a blank line. Keys and values come out in folded-name order,
    // because both containers are std::map, not in the order they were written.
    text += L"\n[" + Escape(key.path) + L"]\n";
    for (const auto& [folded_name, value] : key.values) {
      text += L"\"" + Escape(value.name) + L"\"=";
      if (const auto* dword = std::get_if<uint32_t>(&value.data)) {
        wchar_t hex[16];
        // %08x writes lowercase digits, and ParseDword accepts either case.
        std::swprintf(hex, 16, L"dword:%08x", *dword);
        text += hex;
      } else {
        text += L"\"" + Escape(std::get<std::wstring>(value.data)) + L"\"";
      }
      text.push_back(L'\n');
    }
  }
  std::error_code ec;
  // The result is not checked here; if the folder is still missing, the write below fails and
  // reports it.
  fs::create_directories(file.parent_path(), ec);
  // Mode 0600: only the owning user can read or write the store.
  if (!base::WriteFileAtomically(file, kFileHeader + base::WideToUTF8(text), 0600)) {
    LOG(ERROR) << "cannot write the registry store " << file.string();
    return false;
  }
  return true;
}

const Value* FindValue(const Store& store, RegistryRoot root, std::wstring_view key,
                       std::wstring_view name) {
  const auto key_it = store.find(Fold(FullPath(root, key)));
  if (key_it == store.end()) return nullptr;
  const auto value_it = key_it->second.values.find(Fold(name));
  return value_it == key_it->second.values.end() ? nullptr : &value_it->second;
}

// Loads, lets `change` edit the store (it returns whether to save), and saves.
template <typename Change>
bool Modify(Change change) {
  // An empty path means no home folder is known, so nothing is loaded or written.
  const fs::path file = RegistryFilePath();
  if (file.empty()) return false;
  // The lock covers load, edit and save, so two threads' changes cannot interleave and lose one. A
  // std::mutex orders only this process's threads.
  std::lock_guard<std::mutex> lock(StoreMutex());
  std::optional<Store> store = Load(file);
  // A change lambda that returns false, such as a delete of a missing value, skips the save and
  // leaves the file untouched.
  if (!store || !change(*store)) return false;
  return Save(file, *store);
}

Key& EnsureKey(Store& store, RegistryRoot root, std::wstring_view key) {
  const std::wstring full = FullPath(root, key);
  Key& entry = store[Fold(full)];
  if (entry.path.empty()) entry.path = full;
  return entry;
}

// The file is UTF-8: a text holding a lone UTF-16 surrogate or a code
// point past U+10FFFF would be stored as U+FFFD and never be found again.
bool IsStorable(std::wstring_view text) {
  return std::none_of(text.begin(), text.end(), [](wchar_t c) {
    const auto code = static_cast<uint32_t>(c);
    return (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF;
  });
}

bool WriteValue(RegistryRoot root, std::wstring_view key, std::wstring_view name,
                std::variant<std::wstring, uint32_t> data) {
  const auto* text = std::get_if<std::wstring>(&data);
  if (!IsStorable(key) || !IsStorable(name) || (text && !IsStorable(*text))) {
    LOG(ERROR) << "refused a registry value the store cannot hold";
    return false;
  }
  return Modify([&](Store& store) {
    Key& entry = EnsureKey(store, root, key);
    Value& value = entry.values[Fold(name)];
    // The name keeps its first spelling: writing "GAMEPATH" after "GamePath" updates the data but
    // still saves "GamePath".
    if (value.name.empty()) value.name = std::wstring(name);
    value.data = std::move(data);
    return true;
  });
}

std::optional<Store> LoadForReading() {
  const fs::path file = RegistryFilePath();
  if (file.empty()) return std::nullopt;
  // Takes the same lock as Modify, so a read in this process never runs in the middle of a save.
  std::lock_guard<std::mutex> lock(StoreMutex());
  return Load(file);
}

}  // namespace

fs::path RegistryFilePath() {
  const std::string setting = base::GetSetting(base::kRegistryFile);
  if (!setting.empty()) return setting;
  fs::path config;
  // Only absolute paths count; a relative XDG_CONFIG_HOME or HOME is passed over. Example: with
  // XDG_CONFIG_HOME unset and HOME=/home/u, the file lies under /home/u/.config.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    config = fs::path(home) / ".config";
  } else {
    LOG(ERROR) << "no home folder for the registry store";
    return {};
  }
  return config / "tamwick" / "registry.reg";
}

bool RegistryKeyExists(RegistryRoot root, std::wstring_view key) {
  const std::wstring full = Fold(FullPath(root, key));
  // A root alone has no backslash after folding, so it exists without the file being read.
  if (full.find(L'\\') == std::wstring::npos) return true;
  const std::optional<Store> store = LoadForReading();
  if (!store) return false;
  if (store->contains(full)) return true;
  // The first key at or after "full\" is below it when any is.
  const std::wstring below = full + L'\\';
  // Example: full is hkey_current_user\software and the store holds only
  // hkey_current_user\software\a. lower_bound of "...software\" lands on that key, and its prefix
  // matches, so the key exists.
  const auto it = store->lower_bound(below);
  return it != store->end() && it->first.starts_with(below);
}

bool RegistryCreateKey(RegistryRoot root, std::wstring_view key) {
  if (!IsStorable(key)) {
    LOG(ERROR) << "refused a registry key the store cannot hold";
    return false;
  }
  // A key that exists, even one only implied by a deeper key, is not written, so no extra empty
  // section appears.
  if (RegistryKeyExists(root, key)) return true;
  return Modify([&](Store& store) {
    EnsureKey(store, root, key);
    return true;
  });
}

std::optional<std::wstring> RegistryReadString(RegistryRoot root, std::wstring_view key,
                                               std::wstring_view name) {
  const std::optional<Store> store = LoadForReading();
  if (!store) return std::nullopt;
  const Value* value = FindValue(*store, root, key, name);
  if (!value) return std::nullopt;
  // A DWORD stored under the name reads as missing here, and a text reads as missing in
  // RegistryReadDword.
  if (const auto* text = std::get_if<std::wstring>(&value->data)) return *text;
  return std::nullopt;
}

std::optional<uint32_t> RegistryReadDword(RegistryRoot root, std::wstring_view key,
                                          std::wstring_view name) {
  const std::optional<Store> store = LoadForReading();
  if (!store) return std::nullopt;
  const Value* value = FindValue(*store, root, key, name);
  if (!value) return std::nullopt;
  if (const auto* dword = std::get_if<uint32_t>(&value->data)) return *dword;
  return std::nullopt;
}

bool RegistryWriteString(RegistryRoot root, std::wstring_view key, std::wstring_view name,
                         std::wstring_view value) {
  return WriteValue(root, key, name, std::wstring(value));
}

bool RegistryWriteDword(RegistryRoot root, std::wstring_view key, std::wstring_view name,
                        uint32_t value) {
  return WriteValue(root, key, name, value);
}

bool RegistryDeleteValue(RegistryRoot root, std::wstring_view key, std::wstring_view name) {
  return Modify([&](Store& store) {
    const auto key_it = store.find(Fold(FullPath(root, key)));
    // The lambda is false when the key or value is missing, so Modify skips the save and returns
    // false. The key's section stays even when its last value goes.
    return key_it != store.end() && key_it->second.values.erase(Fold(name)) > 0;
  });
}

}  // namespace platform
