/*
 * Tests the value containers (list, dictionary, binary), process messages, the command line and
 * the base lock and string types. Much of it checks ownership: setting an unowned list or
 * dictionary into a container moves its data and invalidates the caller's handle, while setting an
 * owned one copies it. Getters for the wrong type return an empty value instead of failing.
 * Messages prepared for delivery are deep copies that refuse writes.
 */
#include <gtest/gtest.h>

#include "platform/cef/cef_command_line.h"
#include "platform/cef/cef_process_message.h"
#include "platform/cef/cef_values.h"

namespace {

TEST(CefListValueTest, EachTypeReadsBackAndWrongTypesGiveEmptyValues) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  ASSERT_TRUE(list->SetNull(0));
  ASSERT_TRUE(list->SetBool(1, true));
  ASSERT_TRUE(list->SetInt(2, -7));
  ASSERT_TRUE(list->SetDouble(3, 2.5));
  ASSERT_TRUE(list->SetString(4, u"字符"));
  unsigned char bytes[] = {1, 2, 3};
  ASSERT_TRUE(list->SetBinary(5, CefBinaryValue::Create(bytes, sizeof(bytes))));
  ASSERT_TRUE(list->SetDictionary(6, CefDictionaryValue::Create()));
  ASSERT_TRUE(list->SetList(7, CefListValue::Create()));
  ASSERT_EQ(list->GetSize(), 8u);

  const CefValueType expected[] = {VTYPE_NULL,   VTYPE_BOOL,   VTYPE_INT,        VTYPE_DOUBLE,
                                   VTYPE_STRING, VTYPE_BINARY, VTYPE_DICTIONARY, VTYPE_LIST};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list->GetType(i), expected[i]);
    // Every reader of another type answers with its empty value.
    if (expected[i] != VTYPE_BOOL) {
      EXPECT_FALSE(list->GetBool(i));
    }
    if (expected[i] != VTYPE_INT) {
      EXPECT_EQ(list->GetInt(i), 0);
    }
    if (expected[i] != VTYPE_DOUBLE) {
      EXPECT_EQ(list->GetDouble(i), 0.0);
    }
    if (expected[i] != VTYPE_STRING) {
      EXPECT_TRUE(list->GetString(i).empty());
    }
    if (expected[i] != VTYPE_BINARY) {
      EXPECT_EQ(list->GetBinary(i), nullptr);
    }
    if (expected[i] != VTYPE_DICTIONARY) {
      EXPECT_EQ(list->GetDictionary(i), nullptr);
    }
    if (expected[i] != VTYPE_LIST) {
      EXPECT_EQ(list->GetList(i), nullptr);
    }
  }
  EXPECT_TRUE(list->GetBool(1));
  EXPECT_EQ(list->GetInt(2), -7);
  EXPECT_EQ(list->GetDouble(3), 2.5);
  EXPECT_EQ(list->GetString(4).ToString16(), u"字符");
  EXPECT_EQ(list->GetBinary(5)->GetSize(), 3u);
  // Indices past the end or negative give VTYPE_INVALID rather than failing.
  EXPECT_EQ(list->GetType(8), VTYPE_INVALID);
  EXPECT_EQ(list->GetType(-1), VTYPE_INVALID);

  // Setting past the end grows the list with nulls.
  ASSERT_TRUE(list->SetInt(10, 1));
  EXPECT_EQ(list->GetSize(), 11u);
  // Setting index 10 on the 8-element list fills indices 8 and 9 with nulls, so the size becomes
  // 11.
  EXPECT_EQ(list->GetType(9), VTYPE_NULL);
}

TEST(CefListValueTest, AnUnownedListIsMovedInAndAnOwnedOneCopied) {
  CefRefPtr<CefListValue> outer = CefListValue::Create();
  CefRefPtr<CefListValue> inner = CefListValue::Create();
  inner->SetString(0, "a");
  ASSERT_TRUE(outer->SetList(0, inner));
  // The caller's reference no longer names the data.
  EXPECT_FALSE(inner->IsValid());
  EXPECT_EQ(inner->GetSize(), 0u);
  EXPECT_FALSE(inner->SetInt(0, 1));

  // GetList returns an owned view into the parent, so writes through child change outer's element
  // directly.
  CefRefPtr<CefListValue> child = outer->GetList(0);
  ASSERT_TRUE(child);
  EXPECT_TRUE(child->IsOwned());
  child->SetInt(1, 5);  // changes the element in place
  EXPECT_EQ(outer->GetList(0)->GetInt(1), 5);

  // An owned list set elsewhere is copied; the source stays valid.
  CefRefPtr<CefListValue> other = CefListValue::Create();
  ASSERT_TRUE(other->SetList(0, child));
  EXPECT_TRUE(child->IsValid());
  other->GetList(0)->SetInt(1, 9);
  // other received a deep copy, so writing 9 into its element leaves outer's value at 5.
  EXPECT_EQ(outer->GetList(0)->GetInt(1), 5);

  // A list never holds itself.
  EXPECT_FALSE(outer->SetList(1, outer));
  CefRefPtr<CefListValue> top = CefListValue::Create();
  // child lives inside outer, so putting outer into child would create a cycle; this is refused
  // like the direct self-insert above.
  EXPECT_FALSE(child->SetList(2, outer));
  (void)top;
}

TEST(CefDictionaryValueTest, KeysTypesAndMovedChildren) {
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetInt("b", 2);
  dict->SetString("a", "x");
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetBool(0, true);
  dict->SetList("l", list);
  EXPECT_FALSE(list->IsValid());
  CefDictionaryValue::KeyList keys;
  dict->GetKeys(keys);
  ASSERT_EQ(keys.size(), 3u);
  // Keys come back sorted: "a" is first even though "b" was set first.
  EXPECT_EQ(keys[0].ToString(), "a");
  EXPECT_EQ(dict->GetType("l"), VTYPE_LIST);
  EXPECT_TRUE(dict->GetList("l")->GetBool(0));
  // "a" holds a string, so GetInt returns the empty value 0.
  EXPECT_EQ(dict->GetInt("a"), 0);
  EXPECT_EQ(dict->GetType("missing"), VTYPE_INVALID);
  EXPECT_TRUE(dict->Remove("a"));
  EXPECT_FALSE(dict->HasKey("a"));

  unsigned char bytes[] = {9, 8, 7, 6};
  CefRefPtr<CefBinaryValue> binary = CefBinaryValue::Create(bytes, sizeof(bytes));
  unsigned char out[3] = {};
  // Reading 3 bytes from offset 2 of a 4-byte value copies only the 2 bytes that remain (7 and 6)
  // and returns that count.
  EXPECT_EQ(binary->GetData(out, sizeof(out), 2), 2u);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 6);
  // Creating a value with no data yields null instead of an empty binary.
  EXPECT_EQ(CefBinaryValue::Create(nullptr, 0), nullptr);
}

TEST(CefProcessMessageTest, DeliveryCopiesDeeplyAndArrivesReadOnly) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("qz.action.test");
  CefRefPtr<CefListValue> nested = CefListValue::Create();
  nested->SetString(0, "deep");
  message->GetArgumentList()->SetList(0, nested);
  message->GetArgumentList()->SetInt(1, 4);

  CefRefPtr<CefProcessMessage> delivered = message->CopyForDelivery(true);
  // Later changes of the sender do not reach the copy.
  message->GetArgumentList()->GetList(0)->SetString(0, "changed");
  message->GetArgumentList()->SetInt(1, 5);
  EXPECT_EQ(delivered->GetName().ToString(), "qz.action.test");
  EXPECT_EQ(delivered->GetArgumentList()->GetList(0)->GetString(0).ToString(), "deep");
  EXPECT_EQ(delivered->GetArgumentList()->GetInt(1), 4);
  EXPECT_TRUE(delivered->IsReadOnly());
  EXPECT_FALSE(delivered->GetArgumentList()->SetInt(1, 6));
  EXPECT_FALSE(delivered->GetArgumentList()->GetList(0)->SetInt(0, 1));
  // A copy of a read-only message may be changed.
  CefRefPtr<CefProcessMessage> copy = delivered->Copy();
  EXPECT_TRUE(copy->GetArgumentList()->SetInt(1, 6));
}

TEST(CefCommandLineTest, SwitchesArgumentsAndThePrefix) {
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  const char* argv[] = {"/opt/prog", "--type=renderer", "-single", "file.txt", "--",
                        "--not-a-switch"};
  // "-single" counts as a switch, and "--" ends switch parsing, so "file.txt" and "--not-a-switch"
  // are the two arguments.
  line->InitFromArgv(6, argv);
  EXPECT_EQ(line->GetProgram().ToString(), "/opt/prog");
  EXPECT_EQ(line->GetSwitchValue("type").ToString(), "renderer");
  EXPECT_TRUE(line->HasSwitch("single"));
  CefCommandLine::ArgumentList arguments;
  line->GetArguments(arguments);
  ASSERT_EQ(arguments.size(), 2u);
  EXPECT_EQ(arguments[1].ToString(), "--not-a-switch");

  // "--disable-gpu" appends one switch named "disable-gpu".
  CefRefPtr<CefCommandLine> browser = CefCommandLine::CreateCommandLine();
  browser->AppendSwitch("--disable-gpu");
  EXPECT_TRUE(browser->HasSwitch("disable-gpu"));
  EXPECT_TRUE(browser->HasSwitch("--disable-gpu"));
  std::vector<CefString> out;
  // GetArgv puts the program first (empty here), then the switch written with its "--" prefix,
  // giving 2 entries.
  browser->GetArgv(out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].ToString(), "--disable-gpu");
}

TEST(CefBaseTest, TheCriticalSectionIsRecursiveAndStringsCompareByCodeUnits) {
  CefCriticalSection lock;
  {
    CefAutoLock outer(lock);
    CefAutoLock inner(lock);  // the same thread may enter again
  }
  // Both nested locks were released when the scope ended, so TryLock succeeds afterwards.
  EXPECT_TRUE(lock.TryLock());
  lock.Unlock();

  CefString s;
  s.FromString16(u"\uFF21");
  // Comparison works on UTF-16 code units: U+1F600 starts with the surrogate 0xD83D, which is
  // below 0xFF21, even though its code point is larger.
  EXPECT_LT(CefString(u"\U0001F600").compare(s), 0);  // a surrogate sorts below U+FF21
  // ToString converts UTF-16 to UTF-8.
  EXPECT_EQ(s.ToString(), "\uFF21");
}

}  // namespace
