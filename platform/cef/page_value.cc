#include "platform/cef/page_value.h"

#include <json/json.h>

#include <cmath>
#include <memory>
#include <sstream>

#include "platform/base/utf.h"

namespace cef_layer {

PageValue PageValue::Number(double v) {
  if (std::isfinite(v) && v == std::floor(v) && v >= -2147483648.0 && v <= 2147483647.0 &&
      !(v == 0 && std::signbit(v)))
    return Int(static_cast<int32_t>(v));
  return Double(v);
}

PageValue PageValue::String(const std::string& utf8) { return String(base::UTF8ToUTF16(utf8)); }

std::string PageValue::Utf8() const { return base::UTF16ToUTF8(s); }

bool PageValue::operator==(const PageValue& o) const {
  if (type != o.type) return false;
  switch (type) {
    case Type::kBool: return b == o.b;
    case Type::kInt: return i == o.i;
    case Type::kDouble: return d == o.d || (std::isnan(d) && std::isnan(o.d));
    case Type::kString: return s == o.s;
    case Type::kArray: return items == o.items;
    case Type::kFunction: return function == o.function;
    default: return true;
  }
}

PageValue CapDepth(const PageValue& value, int depth) {
  if (value.type != PageValue::Type::kArray) return value;
  if (depth > kMaxPageValueDepth) return PageValue::Other();
  PageValue out = PageValue::Array({});
  out.items.reserve(value.items.size());
  for (const auto& item : value.items) out.items.push_back(CapDepth(item, depth + 1));
  return out;
}

namespace {

Json::Value ToJsonValue(const PageValue& v, int depth) {
  Json::Value out(Json::objectValue);
  switch (v.type) {
    case PageValue::Type::kUndefined: out["t"] = "u"; break;
    case PageValue::Type::kNull: out["t"] = "n"; break;
    case PageValue::Type::kBool: out["t"] = "b"; out["v"] = v.b; break;
    case PageValue::Type::kInt: out["t"] = "i"; out["v"] = v.i; break;
    case PageValue::Type::kDouble:
      out["t"] = "d";
      // JSON has no NaN or infinities: they travel as text.
      if (std::isfinite(v.d)) out["v"] = v.d;
      else out["v"] = std::isnan(v.d) ? "NaN" : (v.d > 0 ? "Infinity" : "-Infinity");
      break;
    case PageValue::Type::kString: {
      out["t"] = "s";
      Json::Value units(Json::arrayValue);
      for (char16_t c : v.s) units.append(static_cast<unsigned>(c));
      out["v"] = units;
      break;
    }
    case PageValue::Type::kArray: {
      if (depth > kMaxPageValueDepth) {
        out["t"] = "o";
        break;
      }
      out["t"] = "a";
      Json::Value items(Json::arrayValue);
      for (const auto& item : v.items) items.append(ToJsonValue(item, depth + 1));
      out["v"] = items;
      break;
    }
    case PageValue::Type::kFunction:
      out["t"] = "f";
      out["v"] = static_cast<Json::Int64>(v.function);
      break;
    case PageValue::Type::kOther: out["t"] = "o"; break;
  }
  return out;
}

bool FromJsonValue(const Json::Value& j, int depth, PageValue* out) {
  if (!j.isObject() || !j["t"].isString()) return false;
  std::string t = j["t"].asString();
  const Json::Value& v = j["v"];
  if (t == "u") *out = PageValue::Undefined();
  else if (t == "n") *out = PageValue::Null();
  else if (t == "o") *out = PageValue::Other();
  else if (t == "b" && v.isBool()) *out = PageValue::Bool(v.asBool());
  else if (t == "i" && v.isInt()) *out = PageValue::Int(v.asInt());
  else if (t == "d" && v.isNumeric()) *out = PageValue::Double(v.asDouble());
  else if (t == "d" && v.isString()) {
    std::string s = v.asString();
    *out = PageValue::Double(s == "NaN" ? NAN : s == "Infinity" ? INFINITY : -INFINITY);
  } else if (t == "s" && v.isArray()) {
    std::u16string s;
    for (const auto& unit : v) {
      if (!unit.isUInt() || unit.asUInt() > 0xFFFF) return false;
      s.push_back(static_cast<char16_t>(unit.asUInt()));
    }
    *out = PageValue::String(std::move(s));
  } else if (t == "a" && v.isArray()) {
    if (depth > kMaxPageValueDepth) {
      *out = PageValue::Other();
      return true;
    }
    PageValue array = PageValue::Array({});
    for (const auto& item : v) {
      PageValue element;
      if (!FromJsonValue(item, depth + 1, &element)) return false;
      array.items.push_back(std::move(element));
    }
    *out = std::move(array);
  } else if (t == "f" && v.isIntegral()) {
    *out = PageValue::Function(v.asInt64());
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::string ToJson(const PageValue& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, ToJsonValue(value, 1));
}

bool FromJson(const std::string& json, PageValue* value) {
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = 4 * kMaxPageValueDepth + 64;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  try {
    if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors)) return false;
  } catch (const std::exception&) {
    return false;
  }
  return FromJsonValue(root, 1, value);
}

}  // namespace cef_layer
