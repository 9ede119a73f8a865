// The client file list that the update server publishes for each release,
// and the update log that names the release: what the client's self-update
// and the updater both read, with the checks both apply to them.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/base/utf.h"

// A file's path relative to the program folder (as listed) -> its MD5 text.
// Ordered by UTF-16 code units; the first entry of a name is kept.
using ClientFileMap = std::map<std::wstring, std::string, base::UTF16Less>;

// Adds the entry unless the name is already present; true when added.
bool AddClientFileEntry(ClientFileMap* map, const std::wstring& name, const std::string& md5);

// An entry is usable when its name is a safe relative path (both "\" and "/"
// separate) that names none of the update's own files (the install journal
// and the updater's lock) and its MD5 text is 32 hexadecimal digits of either
// case.
bool IsValidClientFileEntry(std::wstring_view name, std::string_view md5);
bool IsMd5Text(std::string_view md5);

// MD5 texts compare ignoring ASCII case.
bool Md5TextEquals(std::string_view a, std::string_view b);

// The package that publishes one file: name + "." + md5 + ".7z".
std::wstring ClientPackageName(std::wstring_view name, std::string_view md5);

// The files that neither the self-update nor the updater fetch or copy:
// the 7-Zip module and the updater program, matched by their base name
// (split at "\" and "/") ignoring ASCII case. The client replaces the updater
// itself; nobody replaces the module in use.
bool IsSevenZipModuleName(std::wstring_view name);
bool IsUpdaterProgramName(std::wstring_view name);
bool IsSpecialClientFile(std::wstring_view name);

// The update log: a JSON object with the members "version", "upd_time" and
// "upd_content" all present; a member that is no string reads "".
struct ClientUpdateLog {
  std::wstring version;
  std::wstring upd_time;
  std::wstring upd_content;
};
bool ParseClientUpdateLog(std::string_view text, ClientUpdateLog* log);
