/*
 * Reads and writes single keys of the edition's LocalInfo.ini through IniFile, building the file's
 * path afresh on each call and opening a new IniFile for it. The integer and self-update functions
 * are thin layers over the string ones, and IniFile's process-wide mutex orders calls made from
 * different threads.
 */
#include "foundation/local_info.h"

#include <string>

#include "foundation/ini_file.h"
#include "platform/base/edition.h"
#include "platform/base/paths.h"

namespace {

constexpr char kLocalInfoFileName[] = "LocalInfo.ini";
constexpr wchar_t kUpdateSection[] = L"update";
constexpr wchar_t kUpdateStatusKey[] = L"update_status";

}  // namespace

std::filesystem::path GetLocalInfoPath() {
  const std::filesystem::path program_folder = base::ProgramFolder();
  if (program_folder.empty()) return {};
  return program_folder / std::string(base::CurrentEditionTable().config_folder) /
         kLocalInfoFileName;
}

CefString GetLocalInfoString(std::wstring_view section, std::wstring_view key,
                             std::wstring_view default_value) {
  return CefString(IniFile(GetLocalInfoPath()).GetString(section, key, default_value));
}

bool SetLocalInfoString(std::wstring_view section, std::wstring_view key,
                        std::wstring_view value) {
  const std::filesystem::path path = GetLocalInfoPath();
  // An empty path, which comes from an unknown program folder, fails here before IniFile is
  // reached.
  return !path.empty() && IniFile(path).WriteString(section, key, value);
}

int32_t GetLocalInfoInt(std::wstring_view section, std::wstring_view key,
                        int32_t default_value) {
  return IniFile(GetLocalInfoPath()).GetInt(section, key, default_value);
}

bool SetLocalInfoInt(std::wstring_view section, std::wstring_view key, int32_t value) {
  // std::to_wstring writes a minus sign for negatives, which GetInt reads back: -3 is stored as
  // "-3" and read as -3.
  return SetLocalInfoString(section, key, std::to_wstring(value));
}

int32_t GetSelfUpdateStatus(int32_t default_value) {
  return GetLocalInfoInt(kUpdateSection, kUpdateStatusKey, default_value);
}

bool SetSelfUpdateStatus(int32_t value) {
  return SetLocalInfoInt(kUpdateSection, kUpdateStatusKey, value);
}
