// jsoncpp 1.9.5 marks Json::Reader and Json::StyledWriter deprecated; the
// client's page formats rely on exactly those two, so their uses sit between
// these macros, which silence that one warning.
#pragma once

#include <json/json.h>

#define TAMWICK_ALLOW_DEPRECATED_BEGIN \
  _Pragma("GCC diagnostic push")       \
  _Pragma("GCC diagnostic ignored \"-Wdeprecated-declarations\"")
#define TAMWICK_ALLOW_DEPRECATED_END _Pragma("GCC diagnostic pop")

#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace base {

// `value` as jsoncpp's styled writer writes it: the format of page notices
// and replies.
inline std::string StyledJsonText(const Json::Value& value) {
  TAMWICK_ALLOW_DEPRECATED_BEGIN
  Json::StyledWriter writer;
  return writer.write(value);
  TAMWICK_ALLOW_DEPRECATED_END
}

// Parses `text` as one JSON document with jsoncpp's strict-enough reader;
// false (root left null) when it is no JSON or the reader throws.
inline bool ParseJsonText(std::string_view text, Json::Value* root) {
  if (!root) return false;
  *root = Json::Value();
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    if (reader->parse(text.data(), text.data() + text.size(), root, &errors)) return true;
  } catch (const std::exception&) {
  }
  *root = Json::Value();
  return false;
}

}  // namespace base
