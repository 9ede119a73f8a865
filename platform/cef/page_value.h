// A value as it travels between a page and the layer: one tagged form for
// every engine. JSON text form: {"t":"u"} undefined, {"t":"n"} null,
// {"t":"b","v":true}, {"t":"i","v":3}, {"t":"d","v":2.5},
// {"t":"s","v":"text"} (a JSON string; lone surrogates escaped as \uD800),
// {"t":"a","v":[...]}, {"t":"f","v":id} (a function handle of its document),
// {"t":"o"} (anything else).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cef_layer {

// Arrays nested deeper than this become kOther.
inline constexpr int kMaxPageValueDepth = 64;

struct PageValue {
  enum class Type { kUndefined, kNull, kBool, kInt, kDouble, kString, kArray, kFunction, kOther };
  Type type = Type::kUndefined;
  bool b = false;
  int32_t i = 0;
  double d = 0;
  std::u16string s;
  std::vector<PageValue> items;
  int64_t function = 0;  // handle of a page function

  static PageValue Undefined() { return PageValue(); }
  static PageValue Null() { return Of(Type::kNull); }
  static PageValue Bool(bool v) { PageValue p = Of(Type::kBool); p.b = v; return p; }
  static PageValue Int(int32_t v) { PageValue p = Of(Type::kInt); p.i = v; return p; }
  static PageValue Double(double v) { PageValue p = Of(Type::kDouble); p.d = v; return p; }
  // A page number: an int when it is a V8 Int32 (whole, in range, not -0).
  static PageValue Number(double v);
  static PageValue String(std::u16string v) { PageValue p = Of(Type::kString); p.s = std::move(v); return p; }
  static PageValue String(const std::string& utf8);
  static PageValue Array(std::vector<PageValue> v) { PageValue p = Of(Type::kArray); p.items = std::move(v); return p; }
  static PageValue Function(int64_t handle) { PageValue p = Of(Type::kFunction); p.function = handle; return p; }
  static PageValue Other() { return Of(Type::kOther); }

  std::string Utf8() const;
  bool operator==(const PageValue& other) const;

 private:
  static PageValue Of(Type t) { PageValue p; p.type = t; return p; }
};

// Arrays deeper than kMaxPageValueDepth replaced by kOther.
PageValue CapDepth(const PageValue& value, int depth = 1);
// ASCII JSON text: every other code unit is written as a \u escape, so that
// the text is also a JavaScript expression of the same value.
std::string ToJson(const PageValue& value);
// False for text that is not the tagged form; deep arrays come back capped.
bool FromJson(std::string_view json, PageValue* value);

// JSON as a page writes it, read with its strings as UTF-16 code units (lone
// surrogates kept), so that text reaches the layer exactly as the page had it.
struct PageJson {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool b = false;
  double number = 0;
  bool whole = false;  // the number was written without fraction or exponent
  std::u16string s;
  std::vector<PageJson> items;
  std::vector<std::pair<std::string, PageJson>> members;  // keys as UTF-8

  // The member named `key`; null when there is none or this is no object.
  const PageJson* Find(std::string_view key) const;
};
// False for anything but one JSON value (surrounding blanks allowed), or one
// nested deeper than the tagged form ever needs.
bool ParsePageJson(std::string_view text, PageJson* out);
// The tagged value `json` holds at the depth of a call's argument (1).
bool FromPageJson(const PageJson& json, PageValue* value);

}  // namespace cef_layer
