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
                          "{\"t\":\"s\",\"v\":[70000]}", "{\"t\":\"a\",\"v\":[1]}"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(cef_layer::FromJson(bad, &back));
  }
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
