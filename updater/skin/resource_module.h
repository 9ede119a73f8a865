// A program's resources: "PNG" images and strings by id, and dialog templates
// as records. The skin library reads images and strings from the module set
// last; string resources always come from the first module ever set.
// UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/win/win_types.h"

// A dialog template: the window's styles, size in dialog units and font.
struct DialogTemplate {
  win::DWORD style = 0;
  win::DWORD ex_style = 0;
  int x = 0;
  int y = 0;
  int cx = 0;  // dialog units
  int cy = 0;
  std::wstring title;
  std::wstring font_face;
  int font_size = 0;  // points
};

class ResourceModule {
 public:
  void AddPng(int id, std::vector<std::uint8_t> bytes) { pngs_[id] = std::move(bytes); }
  const std::vector<std::uint8_t>* FindPng(int id) const;
  void AddString(int id, std::wstring text) { strings_[id] = std::move(text); }
  bool LoadString(int id, std::wstring* text) const;
  void AddDialog(int id, DialogTemplate dialog) { dialogs_[id] = std::move(dialog); }
  const DialogTemplate* FindDialog(int id) const;

 private:
  std::map<int, std::vector<std::uint8_t>> pngs_;
  std::map<int, std::wstring> strings_;
  std::map<int, DialogTemplate> dialogs_;
};

// Sets the library's resource module; the first module ever set is kept for
// string resources.
void SetResourceInstance(ResourceModule* module);
ResourceModule* GetResourceInstance();
ResourceModule* GetFirstResourceInstance();
// Forgets both modules (tests).
void ResetResourceInstancesForTesting();
