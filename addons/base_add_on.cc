#include "addons/base_add_on.h"

CBaseAddOn::~CBaseAddOn() = default;

CefString CBaseAddOn::GetAttribute(const CefString& attribute_name) const {
  auto it = attributes.find(attribute_name);
  return it == attributes.end() ? CefString() : it->second;
}
