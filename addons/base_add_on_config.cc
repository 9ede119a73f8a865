/*
 * Works out where the base pack's settings document lives (the edition's data folder beside the
 * program) and opens it through the JSON configuration base, passing "{}" as its text.
 */
#include "addons/base_add_on_config.h"

#include <string>

#include "foundation/encoding_util.h"
#include "platform/base/edition.h"
#include "platform/base/utf.h"

CBaseAddOnConfig::CBaseAddOnConfig()
    : CJsonConfigurationFileBase(CefString(GetPath().string()), CefString("{}")) {}

std::filesystem::path CBaseAddOnConfig::GetDataFolder() {
  const std::wstring program_folder = GetExeDirectoryW();
  if (program_folder.empty()) return {};
  return std::filesystem::path(base::WideToUTF8(program_folder)) /
         std::string(base::CurrentEditionTable().data_folder);
}

std::filesystem::path CBaseAddOnConfig::GetPath() {
  const std::filesystem::path folder = GetDataFolder();
  // An empty folder yields an empty path rather than a bare "baseaddon.config", which would
  // otherwise resolve against the current directory.
  return folder.empty() ? folder : folder / "baseaddon.config";
}
