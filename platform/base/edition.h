// The client edition (`ClientEdition`) and the one table of every literal that
// differs between the Classic and the retail build. Each program target sets
// its edition at start; tests may switch it or read both tables.
#pragma once

#include <string_view>

namespace base {

enum class ClientEdition { kClassic, kRetail };

struct EditionTable {
  ClientEdition edition;
  std::string_view edition_folder;        // "_classic_" / "_retail_"
  std::string_view other_edition_folder;  // "_retail_" / "_classic_"
  std::string_view program_name;          // "Tamwick-WOW-Classic" / "Tamwick-WOW"
  std::string_view config_folder;         // "config_classic" / "config"
  std::string_view data_folder;           // "Data_Classic" / "Data"
  std::string_view temp_folder_name;      // "TamwickClassic" / "Tamwick"
  std::string_view info_name;             // "Info_classic" / "Info"
  std::string_view info_server_path;      // "/Tamwick/Info_classic.z" / "/Tamwick/Info.z"
  std::string_view base_pack_server_path; // "/Tamwick/Interface/classic/" / "/Tamwick/Interface/3.1/"
  std::string_view game_version_key;      // "WowClassicVersion" / "WowVersion"
  std::string_view resource_pack;         // "resources-classic.pak" / "resources.pak"
  std::string_view registry_key;          // "SOFTWARE\Tamwick\Tamwick-WOW-Classic" / "...\Tamwick-WOW"
  std::string_view file_mapping_name;     // "tamwick-wow-classic" / "tamwick-wow"
  std::string_view news_path;             // "/s/js/nav/js_classic.json" / "/s/js/nav/js.json"
};

const EditionTable& GetEditionTable(ClientEdition edition);

// The edition the running program is: Classic unless its entry (which each
// program target builds with its own edition) or a test set it otherwise.
ClientEdition CurrentEdition();
const EditionTable& CurrentEditionTable();
void SetCurrentEdition(ClientEdition edition);

}  // namespace base
