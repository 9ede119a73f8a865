/*
 * Converts page values between the in-memory PageValue form and tagged JSON text. ToJson walks a
 * value with AppendTagged and escapes every string to ASCII with AppendQuoted. FromJson first
 * parses text with PageJsonReader into a PageJson tree, then FromPageJsonAt maps each tagged
 * object back to a PageValue. Both directions count array nesting from 1 and turn arrays past
 * kMaxPageValueDepth into kOther, while the reader separately refuses JSON nested past
 * kMaxJsonDepth.
 */
#include "platform/cef/page_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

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

// Values of different types never compare equal, so Int(3) differs from Double(3). Undefined, null
// and other values are equal on type alone, and two NaN doubles count as equal so a NaN read back
// from its JSON matches itself.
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

// `depth` is the level of `value` itself, 1 at the top. Only arrays are rebuilt. An array deeper
// than kMaxPageValueDepth becomes Other with everything under it, so from the default of 1 the
// 64th nested array survives and the 65th is replaced.
PageValue CapDepth(const PageValue& value, int depth) {
  if (value.type != PageValue::Type::kArray) return value;
  if (depth > kMaxPageValueDepth) return PageValue::Other();
  PageValue out = PageValue::Array({});
  out.items.reserve(value.items.size());
  for (const auto& item : value.items) out.items.push_back(CapDepth(item, depth + 1));
  return out;
}

namespace {

void AppendQuoted(std::u16string_view text, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (char16_t c : text) {
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7f) {
      out->push_back(static_cast<char>(c));
    } else {
      out->append("\\u");
      for (int shift : {12, 8, 4, 0}) out->push_back(kHex[(c >> shift) & 0xf]);
    }
  }
  out->push_back('"');
}

void AppendNumber(double d, std::string* out) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.17g", d);
  out->append(buffer);
}

// `depth` counts like CapDepth's, so text written here is already capped even when `value` never
// went through CapDepth.
void AppendTagged(const PageValue& v, int depth, std::string* out) {
  switch (v.type) {
    case PageValue::Type::kUndefined: out->append(R"({"t":"u"})"); return;
    case PageValue::Type::kNull: out->append(R"({"t":"n"})"); return;
    case PageValue::Type::kOther: out->append(R"({"t":"o"})"); return;
    case PageValue::Type::kBool: out->append(v.b ? R"({"t":"b","v":true})" : R"({"t":"b","v":false})"); return;
    case PageValue::Type::kInt: out->append(R"({"t":"i","v":)" + std::to_string(v.i) + "}"); return;
    case PageValue::Type::kDouble:
      out->append(R"({"t":"d","v":)");
      // JSON has no NaN or infinities: they travel as text.
      if (std::isfinite(v.d)) AppendNumber(v.d, out);
      else out->append(std::isnan(v.d) ? "\"NaN\"" : (v.d > 0 ? "\"Infinity\"" : "\"-Infinity\""));
      out->push_back('}');
      return;
    case PageValue::Type::kString:
      out->append(R"({"t":"s","v":)");
      AppendQuoted(v.s, out);
      out->push_back('}');
      return;
    case PageValue::Type::kArray:
      if (depth > kMaxPageValueDepth) {
        out->append(R"({"t":"o"})");
        return;
      }
      out->append(R"({"t":"a","v":[)");
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i) out->push_back(',');
        AppendTagged(v.items[i], depth + 1, out);
      }
      out->append("]}");
      return;
    case PageValue::Type::kFunction:
      out->append(R"({"t":"f","v":)" + std::to_string(v.function) + "}");
      return;
  }
}

// Each tagged level takes an object and an array: room for the deepest
// value the tagged form carries, and a bound on the reader's recursion.
constexpr int kMaxJsonDepth = 2 * kMaxPageValueDepth + 16;

class PageJsonReader {
 public:
  explicit PageJsonReader(std::string_view text) : text_(text) {}

  // One value, then only blanks to the end: "1 2" or "[1]," is refused.
  bool ReadAll(PageJson* out) {
    if (!Read(1, out)) return false;
    SkipBlanks();
    return at_ == text_.size();
  }

 private:
  void SkipBlanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  bool Take(char c) {
    SkipBlanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // Matches at the current position without skipping blanks, as Read has already skipped them.
  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // `depth` is this value's nesting, 1 at the top. Each array or object passes depth + 1 to its
  // elements, so one tagged level, an object holding an array, costs two.
  bool Read(int depth, PageJson* out) {
    if (depth > kMaxJsonDepth) return false;
    SkipBlanks();
    if (at_ >= text_.size()) return false;
    char c = text_[at_];
    if (c == '"') {
      out->kind = PageJson::Kind::kString;
      return ReadString(&out->s);
    }
    if (c == '[') {
      ++at_;
      out->kind = PageJson::Kind::kArray;
      if (Take(']')) return true;
      do {
        out->items.emplace_back();
        if (!Read(depth + 1, &out->items.back())) return false;
      } while (Take(','));
      return Take(']');
    }
    if (c == '{') {
      ++at_;
      out->kind = PageJson::Kind::kObject;
      if (Take('}')) return true;
      do {
        std::u16string key;
        SkipBlanks();
        if (at_ >= text_.size() || text_[at_] != '"' || !ReadString(&key) || !Take(':'))
          return false;
        // Keys are stored as UTF-8 and duplicates are all kept, so Find sees the first.
        out->members.emplace_back(base::UTF16ToUTF8(key), PageJson());
        if (!Read(depth + 1, &out->members.back().second)) return false;
      } while (Take(','));
      return Take('}');
    }
    if (Word("true") || Word("false")) {
      out->kind = PageJson::Kind::kBool;
      // Only "true" starts with t, so the first character tells which word matched.
      out->b = c == 't';
      return true;
    }
    // `out` keeps the kNull kind it was created with, since ParsePageJson and the element slots
    // both start from a default PageJson.
    if (Word("null")) return true;
    return ReadNumber(out);
  }

  // Checks the number shape itself (optional minus, digits, optional fraction, optional exponent),
  // then lets from_chars convert the whole span. `whole` stays true only without fraction or
  // exponent, so "3" is whole and "3.0" or "3e0" is not. A value out of double range such as 1e400
  // makes from_chars fail.
  bool ReadNumber(PageJson* out) {
    size_t start = at_;
    auto digits = [&] {
      size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ > from;
    };
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    if (!digits()) return false;
    out->whole = true;
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (!digits()) return false;
      out->whole = false;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!digits()) return false;
      out->whole = false;
    }
    const char* first = text_.data() + start;
    auto [end, error] = std::from_chars(first, text_.data() + at_, out->number);
    if (error != std::errc() || end != text_.data() + at_) return false;
    out->kind = PageJson::Kind::kNumber;
    return true;
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // A string: raw text is UTF-8, escapes are UTF-16 code units taken as
  // they are, so a lone surrogate written as \udXXX comes back unchanged.
  bool ReadString(std::u16string* out) {
    ++at_;  // the opening quote
    // `run` marks where the current stretch of raw UTF-8 began. flush converts that stretch in one
    // piece whenever an escape or the closing quote interrupts it, and refuses the string if the
    // stretch is not valid UTF-8.
    size_t run = at_;
    auto flush = [&] {
      if (at_ > run) {
        std::string_view raw = text_.substr(run, at_ - run);
        if (!base::IsValidUTF8(raw)) return false;
        out->append(base::UTF8ToUTF16(raw));
      }
      return true;
    };
    while (at_ < text_.size()) {
      char c = text_[at_];
      if (c == '"') {
        if (!flush()) return false;
        ++at_;
        return true;
      }
      // Raw bytes below 0x20 must be escaped in JSON, so a literal newline inside a string fails
      // the parse.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        ++at_;
        continue;
      }
      if (!flush()) return false;
      if (++at_ >= text_.size()) return false;
      char e = text_[at_++];
      switch (e) {
        case '"': case '\\': case '/': out->push_back(static_cast<char16_t>(e)); break;
        case 'b': out->push_back(u'\b'); break;
        case 'f': out->push_back(u'\f'); break;
        case 'n': out->push_back(u'\n'); break;
        case 'r': out->push_back(u'\r'); break;
        case 't': out->push_back(u'\t'); break;
        case 'u': {
          if (at_ + 4 > text_.size()) return false;
          int unit = 0;
          for (int i = 0; i < 4; ++i) {
            int h = Hex(text_[at_ + i]);
            if (h < 0) return false;
            unit = unit * 16 + h;
          }
          at_ += 4;
          out->push_back(static_cast<char16_t>(unit));
          break;
        }
        default: return false;
      }
      run = at_;
    }
    // The text ended before the closing quote.
    return false;
  }

  std::string_view text_;
  size_t at_ = 0;
};

// Needs a string "t". "v" is checked only by the tags that carry a value. An unknown tag or a "v"
// of the wrong kind fails the whole conversion, even from deep inside an array.
bool FromPageJsonAt(const PageJson& j, int depth, PageValue* out) {
  const PageJson* tag = j.Find("t");
  if (!tag || tag->kind != PageJson::Kind::kString) return false;
  const std::u16string& t = tag->s;
  const PageJson* v = j.Find("v");
  using Kind = PageJson::Kind;
  auto is = [&](Kind kind) { return v && v->kind == kind; };
  if (t == u"u") *out = PageValue::Undefined();
  else if (t == u"n") *out = PageValue::Null();
  else if (t == u"o") *out = PageValue::Other();
  else if (t == u"b" && is(Kind::kBool)) *out = PageValue::Bool(v->b);
  else if (t == u"i" && is(Kind::kNumber) && v->whole && v->number >= -2147483648.0 &&
           v->number <= 2147483647.0)
    *out = PageValue::Int(static_cast<int32_t>(v->number));
  else if (t == u"d" && is(Kind::kNumber)) *out = PageValue::Double(v->number);
  else if (t == u"d" && is(Kind::kString) &&
           (v->s == u"NaN" || v->s == u"Infinity" || v->s == u"-Infinity"))
    *out = PageValue::Double(v->s == u"NaN" ? NAN : v->s == u"Infinity" ? INFINITY : -INFINITY);
  else if (t == u"s" && is(Kind::kString)) *out = PageValue::String(v->s);
  else if (t == u"a" && is(Kind::kArray)) {
    // Past the depth limit the array becomes Other without its elements being examined, matching
    // what CapDepth and AppendTagged produce.
    if (depth > kMaxPageValueDepth) {
      *out = PageValue::Other();
      return true;
    }
    PageValue array = PageValue::Array({});
    array.items.reserve(v->items.size());
    for (const auto& item : v->items) {
      PageValue element;
      if (!FromPageJsonAt(item, depth + 1, &element)) return false;
      array.items.push_back(std::move(element));
    }
    *out = std::move(array);
  } else if (t == u"f" && is(Kind::kNumber) && v->whole && std::fabs(v->number) < 9007199254740992.0) {
    *out = PageValue::Function(static_cast<int64_t>(v->number));
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::string ToJson(const PageValue& value) {
  std::string out;
  AppendTagged(value, 1, &out);
  return out;
}

// A linear search in insertion order, so with repeated keys the first wins. Arrays and scalars
// have no members and give null.
const PageJson* PageJson::Find(std::string_view key) const {
  for (const auto& [name, value] : members)
    if (name == key) return &value;
  return nullptr;
}

// `out` is reset first so no earlier content mixes in. On failure it holds whatever was read
// before the error.
bool ParsePageJson(std::string_view text, PageJson* out) {
  *out = PageJson();
  return PageJsonReader(text).ReadAll(out);
}

bool FromPageJson(const PageJson& json, PageValue* value) {
  return FromPageJsonAt(json, 1, value);
}

bool FromJson(std::string_view json, PageValue* value) {
  PageJson parsed;
  return ParsePageJson(json, &parsed) && FromPageJson(parsed, value);
}

}  // namespace cef_layer
