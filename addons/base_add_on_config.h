// The base pack's settings document "baseaddon.config" in the client's data
// folder. Nothing reads or writes a member yet; opening it makes sure the
// file exists.
#pragma once

#include <filesystem>

#include "foundation/json_configuration_file_base.h"

class CBaseAddOnConfig : public CJsonConfigurationFileBase {
 public:
  CBaseAddOnConfig();

  // The client's data folder beside the program ("Data_Classic", retail
  // "Data"), which also holds the server's add-on lists. Empty when the
  // program folder is unknown.
  static std::filesystem::path GetDataFolder();
  // The data folder + "baseaddon.config"; empty with the folder.
  static std::filesystem::path GetPath();
};
