/*
 * Stores a program's images, strings and dialog templates in maps keyed by id, and keeps two
 * file-level module pointers: the one set most recently and the first non-null one ever set.
 */
#include "updater/skin/resource_module.h"

namespace {
ResourceModule* g_resource_module = nullptr;
ResourceModule* g_first_module = nullptr;
}  // namespace

const std::vector<std::uint8_t>* ResourceModule::FindPng(int id) const {
  auto it = pngs_.find(id);
  return it == pngs_.end() ? nullptr : &it->second;
}

bool ResourceModule::LoadString(int id, std::wstring* text) const {
  auto it = strings_.find(id);
  if (it == strings_.end()) {
    // An unknown id also empties the caller's text, so a failed lookup never leaves stale text
    // behind.
    if (text) text->clear();
    return false;
  }
  if (text) *text = it->second;
  return true;
}

const DialogTemplate* ResourceModule::FindDialog(int id) const {
  auto it = dialogs_.find(id);
  return it == dialogs_.end() ? nullptr : &it->second;
}

void SetResourceInstance(ResourceModule* module) {
  g_resource_module = module;
  // A null set does not change the first module, so the first non-null module stays fixed until
  // the reset.
  if (!g_first_module) g_first_module = module;
}

ResourceModule* GetResourceInstance() { return g_resource_module; }
ResourceModule* GetFirstResourceInstance() { return g_first_module; }

void ResetResourceInstancesForTesting() {
  g_resource_module = nullptr;
  g_first_module = nullptr;
}
