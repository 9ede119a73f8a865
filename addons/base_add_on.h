// One add-on of the base pack as the merged file list describes it: its
// folder name, the other attributes of its list entry and its files with
// their MD5 texts. Plain data, copied by value.
#pragma once

#include <map>
#include <string_view>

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

  // A list checksum a file can be checked against: 32 hexadecimal digits,
  // in either letter case. Other entries still belong to the add-on (so
  // the folder scan keeps their files) but are not checked.
  static bool IsCheckableChecksum(const CefString& checksum);
  // A file's MD5 text against a list checksum, ignoring letter case, so a
  // list written in upper case does not repair its files on every run.
  static bool ChecksumMatches(std::string_view file_md5, const CefString& checksum);

  CefString name;        // the folder name in the game's add-on folder
  StringMap attributes;  // every attribute of the entry except "name"
  StringMap files;       // relative path (as the list writes it) -> MD5 text
};
