// The library's string and arrays, and resource tokens.
#include <gtest/gtest.h>

#include "updater/skin/resource_module.h"
#include "updater/skin/std_types.h"

namespace {

// Resource instances are global. Resetting them on both sides of each test keeps a module set in
// one test from being seen by another.
class StdTypesTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetResourceInstancesForTesting(); }
  void TearDown() override { ResetResourceInstancesForTesting(); }
};

TEST_F(StdTypesTest, ResourceTokensExpandFromTheFirstModule) {
  ResourceModule first, second;
  first.AddString(1, L"one");
  first.AddString(2, std::wstring(300, L'x'));
  first.AddString(3, L"更新");
  second.AddString(1, L"other");
  SetResourceInstance(&first);
  SetResourceInstance(&second);
  // The latest module becomes current, yet the cases below expand "%{1}" to the first module's
  // "one", not "other".
  EXPECT_EQ(GetResourceInstance(), &second);
  // An expansion is capped at 255 characters (300 'x' give 255). An unknown id expands to nothing.
  // A token that is unclosed, empty, not a number or out of range stays as written.
  const struct {
    const wchar_t* in;
    std::wstring out;
  } cases[] = {
      {L"a%{1}b", L"aoneb"},
      {L"%{1}%{3}", L"one更新"},
      {L"%{2}", std::wstring(255, L'x')},
      {L"%{7}!", L"!"},  // no such string: empty
      {L"%{", L"%{"},
      {L"%{}", L"%{}"},
      {L"%{x}", L"%{x}"},
      {L"%{1", L"%{1"},
      {L"%{99999999999}", L"%{99999999999}"},
      {L"100%", L"100%"},
      {L"", L""},
  };
  for (const auto& c : cases) {
    CStdString s(c.in);
    s.ExpandResourceTokens();
    // The failure message prints the input through CStdString's wide-pointer conversion.
    EXPECT_EQ(s.str(), c.out) << "from " << static_cast<const wchar_t*>(CStdString(c.in));
  }
}

TEST_F(StdTypesTest, StringOperations) {
  // The length argument keeps only the first 5 characters.
  CStdString s(L"hello world", 5);
  EXPECT_EQ(s.str(), L"hello");
  s.Append(L" there");
  EXPECT_EQ(s.GetLength(), 11);
  EXPECT_EQ(s.GetAt(1), L'e');
  // An index outside the string gives 0 rather than failing. Likewise, Find from past the end
  // gives -1 and Mid past the end gives an empty string.
  EXPECT_EQ(s.GetAt(11), 0);
  EXPECT_EQ(s.GetAt(-1), 0);
  EXPECT_EQ(s.Find(L'o'), 4);
  EXPECT_EQ(s.Find(L'o', 5), -1);
  EXPECT_EQ(s.Find(L"the"), 6);
  EXPECT_EQ(s.Find(L"e", 99), -1);
  EXPECT_EQ(s.Left(4).str(), L"hell");
  EXPECT_EQ(s.Mid(6).str(), L"there");
  EXPECT_EQ(s.Mid(6, 2).str(), L"th");
  EXPECT_EQ(s.Mid(50).str(), L"");
  EXPECT_TRUE(s == L"hello there");
  // A long assignment followed by a short one must leave only the short text, and Assign(nullptr)
  // empties the string.
  s.Assign(std::wstring(500, L'z').c_str());
  s = L"short";
  EXPECT_EQ(s.str(), L"short");
  s.Assign(nullptr);
  EXPECT_TRUE(s.IsEmpty());
}

TEST_F(StdTypesTest, Arrays) {
  int items[4];
  CStdPtrArray array;
  for (int& item : items) array.Add(&item);
  EXPECT_EQ(array.GetSize(), 4);
  EXPECT_EQ(array.Find(&items[2]), 2);
  // Remove shifts later items down, so after one removal index 3 is past the end and Remove(3)
  // fails.
  EXPECT_TRUE(array.Remove(1));
  EXPECT_EQ(array.GetAt(1), &items[2]);
  EXPECT_FALSE(array.Remove(3));
  EXPECT_EQ(array.GetAt(3), nullptr);
  EXPECT_EQ(array.Find(&items[1]), -1);
  // Resize leaves null slots rather than keeping earlier items.
  array.Resize(2);
  EXPECT_EQ(array.GetSize(), 2);
  EXPECT_EQ(array.GetAt(0), nullptr);

  struct Record {
    int a;
    double b;
  };
  // The value array copies records of the given size, and GetAt points at the stored copy, or is
  // nullptr past the end.
  CStdValArray values(sizeof(Record));
  for (int i = 0; i < 30; ++i) {
    const Record r{i, i * 0.5};
    values.Add(&r);
  }
  EXPECT_EQ(values.GetSize(), 30);
  EXPECT_EQ(static_cast<Record*>(values.GetAt(29))->a, 29);
  EXPECT_EQ(values.GetAt(30), nullptr);
  values.Empty();
  EXPECT_TRUE(values.IsEmpty());
}

}  // namespace
