// Small pieces of the DevTools protocol that every part of the Chromium
// engine uses: the name of the page bridge's binding, JSON text and the
// base64 bodies of frames and fulfilled requests.
#pragma once

#include <json/json.h>

#include <string>

namespace cef_layer {

inline constexpr char kBinding[] = "__qzBridge";

std::string Base64Encode(const std::string& bytes);
std::string Base64Decode(const std::string& text);
// Compact JSON, UTF-8 left as it is.
std::string JsonText(const Json::Value& value);
bool StartsWith(const std::string& text, const std::string& prefix);

}  // namespace cef_layer
