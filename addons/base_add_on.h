// One add-on of the base pack as the merged file list describes it: its
// folder name, the other attributes of its list entry and its files with
// their MD5 texts. Plain data, copied by value.
#pragma once

#include <map>

#include "platform/cef/cef_string.h"

class CBaseAddOn {
 public:
  // CefString orders by UTF-16 code units, the order the page lists use.
  using StringMap = std::map<CefString, CefString>;

  CBaseAddOn() = default;
  CBaseAddOn(const CBaseAddOn&) = default;
  CBaseAddOn& operator=(const CBaseAddOn&) = default;
  virtual ~CBaseAddOn();

  // The attribute's value, or "" when the entry does not carry it.
  CefString GetAttribute(const CefString& attribute_name) const;

  CefString name;        // the folder name in the game's add-on folder
  StringMap attributes;  // every attribute of the entry except "name"
  StringMap files;       // relative path (as the list writes it) -> MD5 text
};
