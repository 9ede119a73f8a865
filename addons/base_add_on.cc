/*
 * Gives add-on attributes by name and checks file MD5 text against a checksum, which counts only
 * as exactly 32 hex digits in any case.
 */
#include "addons/base_add_on.h"

#include <algorithm>

#include "platform/base/path_util.h"

CBaseAddOn::~CBaseAddOn() = default;

CefString CBaseAddOn::GetAttribute(const CefString& attribute_name) const {
  auto it = attributes.find(attribute_name);
  // A missing attribute gives an empty string.
  return it == attributes.end() ? CefString() : it->second;
}

bool CBaseAddOn::IsCheckableChecksum(const CefString& checksum) {
  const std::u16string& text = checksum.ToString16();
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char16_t c) {
           return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
         });
}

bool CBaseAddOn::ChecksumMatches(std::string_view file_md5, const CefString& checksum) {
  // A malformed checksum never matches, even an equal string.
  return IsCheckableChecksum(checksum) &&
         base::EqualsIgnoringAsciiCase(file_md5, checksum.ToString());
}
