// One game character as the character binding finds it in the game's saved
// variables and as the pages show it. Plain data, copied by value; the page
// JSON members carry the field names.
#pragma once

#include <cstdint>
#include <string>

struct BindCharacterInfo {
  std::wstring Region;
  std::wstring Realm;
  std::wstring Name;
  int32_t Gender = 0;
  std::wstring Faction;  // the decimal text of the saved integer
  std::wstring Class;
  std::wstring Race;
  std::wstring Guild;
  int32_t Level = 1;
  std::wstring VCode;  // check value written by the game add-on

  friend bool operator==(const BindCharacterInfo&, const BindCharacterInfo&) = default;
};
