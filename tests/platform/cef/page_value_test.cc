#include <gtest/gtest.h>

#include <cmath>

#include "platform/cef/cef_v8.h"
#include "platform/cef/page_value.h"

namespace {

using cef_layer::PageValue;

TEST(PageValueTest, NumbersBecomeIntsOnlyAsV8Int32s) {
  struct Case {
    double number;
    bool is_int;
  } cases[] = {
      {1, true},          {-5, true},           {2147483647.0, true}, {-2147483648.0, true},
      {2147483648.0, false} /* 2^31 */,         {-2147483649.0, false},
      {-0.0, false},      {2.5, false},         {NAN, false},         {INFINITY, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    PageValue v = PageValue::Number(c.number);
    EXPECT_EQ(v.type == PageValue::Type::kInt, c.is_int);
    CefRefPtr<CefV8Value> v8 = CefV8Value::FromPageValue(v, 1);
    EXPECT_EQ(v8->IsInt(), c.is_int);
    EXPECT_TRUE(v8->IsDouble());  // every number is a double to V8
  }
  EXPECT_TRUE(std::signbit(PageValue::Number(-0.0).d));
}

PageValue Nest(int depth) {
  PageValue v = PageValue::String("leaf");
  for (int i = 0; i < depth; ++i) v = PageValue::Array({v});
  return v;
}

int Depth(const PageValue& v) {
  return v.type == PageValue::Type::kArray && !v.items.empty() ? 1 + Depth(v.items[0]) : 0;
}

TEST(PageValueTest, ArraysDeeperThan64BecomeOther) {
  PageValue capped = cef_layer::CapDepth(Nest(64));
  EXPECT_EQ(Depth(capped), 64);
  PageValue deeper = cef_layer::CapDepth(Nest(65));
  // 64 arrays kept, the 65th level replaced by "other".
  const PageValue* at = &deeper;
  for (int i = 0; i < 64; ++i) at = &at->items[0];
  EXPECT_EQ(at->type, PageValue::Type::kOther);

  // The same cap applies when a value travels as JSON and when native code
  // hands a value back.
  PageValue parsed;
  ASSERT_TRUE(cef_layer::FromJson(cef_layer::ToJson(Nest(65)), &parsed));
  EXPECT_EQ(parsed, deeper);
  EXPECT_EQ(CefV8Value::FromPageValue(Nest(65), 1)->ToPageValue(), deeper);
}

TEST(PageValueTest, EveryKindSurvivesTheTaggedJsonForm) {
  std::u16string lone = u"a";
  lone.push_back(static_cast<char16_t>(0xD800));  // a lone surrogate stays as it is
  PageValue value = PageValue::Array(
      {PageValue::Undefined(), PageValue::Null(), PageValue::Bool(true), PageValue::Int(-3),
       PageValue::Double(2.5), PageValue::Double(-0.0), PageValue::Double(INFINITY),
       PageValue::String(u"中文"), PageValue::String(lone), PageValue::Function(42),
       PageValue::Other(), PageValue::Array({})});
  PageValue back;
  ASSERT_TRUE(cef_layer::FromJson(cef_layer::ToJson(value), &back));
  EXPECT_EQ(back, value);
  EXPECT_TRUE(std::signbit(back.items[5].d));

  for (const char* bad : {"", "[]", "{\"t\":\"i\",\"v\":2.5}", "{\"t\":\"x\"}",
                          "{\"t\":\"s\",\"v\":[97]}", "{\"t\":\"a\",\"v\":[1]}",
                          "{\"t\":\"s\",\"v\":\"\\x\"}", "{\"t\":\"s\",\"v\":\"\xff\"}",
                          "{\"t\":\"n\"} {}", "{\"t\":\"s\",\"v\":\"open"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(cef_layer::FromJson(bad, &back));
  }
}

// Strings travel as JSON strings the way a page's JSON.stringify writes
// them: raw UTF-8, escapes, and lone surrogates escaped on their own.
TEST(PageValueTest, StringsAreReadAsThePageWroteThem) {
  struct Case {
    const char* json;
    std::u16string text;
  } cases[] = {
      {R"({"t":"s","v":"中文 \"q\" \\ \/ \n"})", u"中文 \"q\" \\ / \n"},
      {R"({"t":"s","v":"\ud83d\ude00"})", u"\U0001F600"},
      {"{\"t\":\"s\",\"v\":\"\xf0\x9f\x98\x80\"}", u"\U0001F600"},
      {R"({"t":"s","v":"a\ud800b"})", std::u16string(u"a") + char16_t(0xD800) + u"b"},
      {R"({"t":"s","v":"\udc00"})", std::u16string(1, char16_t(0xDC00))},
      {R"( { "v" : "x" , "t" : "s" } )", u"x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    PageValue value;
    ASSERT_TRUE(cef_layer::FromJson(c.json, &value));
    EXPECT_EQ(value, PageValue::String(c.text));
  }
  // The text the layer writes is ASCII: every other code unit is escaped on
  // its own, as a script literal of the same string would be.
  std::u16string all = u"\"\\\u00e9\u4e2d";
  all.push_back(char16_t(0xD800));
  const std::string text = cef_layer::ToJson(PageValue::String(all));
  EXPECT_EQ(text, R"({"t":"s","v":"\"\\\u00e9\u4e2d\ud800"})");
}

TEST(CefV8ValueTest, ArraysAndReadersOfOtherTypes) {
  CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(0);
  EXPECT_TRUE(array->SetValue(2, CefV8Value::CreateString("x")));
  EXPECT_EQ(array->GetArrayLength(), 3);
  EXPECT_TRUE(array->GetValue(0)->IsUndefined());
  EXPECT_EQ(array->GetValue(3), nullptr);
  EXPECT_EQ(array->GetValue(2)->GetIntValue(), 0);
  EXPECT_TRUE(array->GetValue(2)->GetStringValue() == CefString("x"));
  EXPECT_FALSE(CefV8Value::CreateInt(1)->GetBoolValue());
  EXPECT_TRUE(CefV8Value::CreateNull()->GetStringValue().empty());
  EXPECT_TRUE(CefV8Value::CreateUInt(0x80000000u)->IsDouble());
  EXPECT_FALSE(CefV8Value::CreateUInt(0x80000000u)->IsInt());
  // Without a document a page function cannot run.
  CefRefPtr<CefV8Value> function = CefV8Value::FromPageValue(PageValue::Function(1), 99);
  EXPECT_TRUE(function->IsFunction());
  EXPECT_EQ(function->ExecuteFunction(nullptr, {}), nullptr);
  EXPECT_TRUE(function->HasException());
  EXPECT_FALSE(CefV8Context::InContext());
}

}  // namespace
