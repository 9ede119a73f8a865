/*
 * Applies the self-update's and the updater's checks to the published file list and update log.
 * Entries enter the map first-come. An entry counts only when its path is safe and relative, names
 * no reserved update file and carries 32 hex digits. Special files are matched by base name alone.
 */
#include "foundation/client_file_list.h"

#include <json/json.h>

#include <memory>

#include "foundation/client_install.h"
#include "platform/base/json_compat.h"
#include "platform/base/path_util.h"
#include "platform/base/program_files.h"

namespace {

// Everything after the last "\" or "/": "a/b\c.dll" gives "c.dll". A name without a separator is
// returned whole.
std::wstring_view BaseName(std::wstring_view name) {
  const size_t separator = name.find_last_of(L"\\/");
  return separator == std::wstring_view::npos ? name : name.substr(separator + 1);
}

bool BaseNameIs(std::wstring_view name, std::string_view file_name) {
  return base::EqualsIgnoringAsciiCase(BaseName(name), base::UTF8ToWide(file_name));
}

}  // namespace

bool AddClientFileEntry(ClientFileMap* map, const std::wstring& name, const std::string& md5) {
  // emplace leaves an existing entry untouched and gives false, and a null map also gives false.
  return map && map->emplace(name, md5).second;
}

bool IsMd5Text(std::string_view md5) {
  if (md5.size() != 32) return false;
  for (char c : md5) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool IsValidClientFileEntry(std::wstring_view name, std::string_view md5) {
  return base::IsSafeRelativePath(name) && !IsReservedClientFileName(name) && IsMd5Text(md5);
}

bool Md5TextEquals(std::string_view a, std::string_view b) {
  return base::EqualsIgnoringAsciiCase(a, b);
}

std::wstring ClientPackageName(std::wstring_view name, std::string_view md5) {
  return std::wstring(name) + L"." + base::UTF8ToWide(md5) + L".7z";
}

bool IsSevenZipModuleName(std::wstring_view name) {
  return BaseNameIs(name, base::kSevenZipModule);
}

bool IsUpdaterProgramName(std::wstring_view name) {
  return BaseNameIs(name, base::kUpdaterProgram);
}

bool IsSpecialClientFile(std::wstring_view name) {
  return IsSevenZipModuleName(name) || IsUpdaterProgramName(name);
}

bool ParseClientUpdateLog(std::string_view text, ClientUpdateLog* log) {
  if (!log) return false;
  Json::Value root;
  if (!base::ParseJsonText(text, &root)) return false;
  if (!root.isObject()) return false;
  for (const char* member : {"version", "upd_time", "upd_content"}) {
    // All three members are checked before `log` is touched, so a failed parse leaves it as it
    // was.
    if (!root.isMember(member)) return false;
  }
  auto read = [&](const char* member) {
    const Json::Value& value = root[member];
    // A present member holding a number, null or object reads as empty.
    return value.isString() ? base::UTF8ToWide(value.asString()) : std::wstring();
  };
  log->version = read("version");
  log->upd_time = read("upd_time");
  log->upd_content = read("upd_content");
  return true;
}
