#include "addons/lua_saved_variables.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// A compact dump of a tree: integers as digits, numbers with a leading "#",
// strings in quotes with their stored bytes, tables in braces; entries as
// key=value joined by ",". It also checks that every table's parent is the
// table that holds it.
std::string Dump(const LuaNode& node, const LuaNode* holder);

std::string DumpEntries(const std::vector<LuaEntry>& entries, const LuaNode* holder) {
  std::string out;
  for (const LuaEntry& entry : entries) {
    if (!out.empty()) out += ',';
    out += Dump(*entry.key, nullptr) + "=" + Dump(*entry.value, holder);
  }
  return out;
}

std::string Dump(const LuaNode& node, const LuaNode* holder) {
  switch (node.kind) {
    case LuaNode::kInteger:
      return std::to_string(node.integer);
    case LuaNode::kNumber: {
      char buffer[64];
      auto result = std::to_chars(buffer, buffer + sizeof buffer, node.number);
      return "#" + std::string(buffer, result.ptr);
    }
    case LuaNode::kString:
      return "\"" + node.string + "\"";
    case LuaNode::kTable:
      EXPECT_EQ(node.parent, holder);
      return "{" + DumpEntries(node.entries, &node) + "}";
  }
  ADD_FAILURE() << "bad kind " << node.kind;
  return "?";
}

std::string DumpDocument(const CLuaSavedVariables& document) {
  return DumpEntries(document.entries(), nullptr);
}

std::string WithEnds(const std::vector<std::string>& lines, const std::string& end,
                     bool final_break) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    text += lines[i];
    if (i + 1 < lines.size() || final_break) text += end;
  }
  return text;
}

const std::vector<std::string> kGameLayout = {
    "",
    "Tamwick_Character = {",
    "\t[\"Level\"] = 60,",
    "\t[\"f\"] = 1.5,",
    "\t[\"n\"] = -3,",
    "\t[\"s\"] = \"a\\\"b\",",
    "\t[\"t\"] = {",
    "\t\t[1] = \"x\",",
    "\t\t[2] = \"y\",",
    "\t},",
    "\t[\"Name\"] = \"\xE5\xBD\xB1\",",
    "}",
    "Other = {",
    "}",
};
const char kGameLayoutDump[] =
    "\"Tamwick_Character\"={\"Level\"=60,\"f\"=#1.5,\"n\"=-3,\"s\"=\"a\\\"b\","
    "\"t\"={1=\"x\",2=\"y\"},\"Name\"=\"\xE5\xBD\xB1\"},\"Other\"={}";

struct ParseCase {
  const char* label;
  std::string text;
  std::string dump;
};

TEST(LuaSavedVariablesTest, ParsesTextsIntoTheirTrees) {
  const std::vector<ParseCase> cases = {
      {"game layout, CRLF", WithEnds(kGameLayout, "\r\n", true), kGameLayoutDump},
      {"game layout, CRLF, no final break", WithEnds(kGameLayout, "\r\n", false),
       kGameLayoutDump},
      {"game layout, LF", WithEnds(kGameLayout, "\n", true), kGameLayoutDump},
      {"game layout, LF, no final break", WithEnds(kGameLayout, "\n", false),
       kGameLayoutDump},
      {"values that store nothing",
       "t = {\n[\"a\"] = true,\n[\"b\"] = false,\n[\"c\"] = nil,\n[\"d\"] = 1e5,\n"
       "x = 5,\n[\"e\"] = 2,\nx = 6\n[\"f\"] = 3 -- note\n[\"g\"] = 4x,\n}\n",
       "\"t\"={\"e\"=2,\"x\"=6,\"f\"=3}"},
      {"named values at the top level", "a = 1\nb = 2,\nc = \"s\"\nd = 1.25\ne\nf 7\n",
       "\"a\"=1,\"c\"=\"s\",\"d\"=#1.25"},
      {"number keys",
       "t = {\n[12345678901234567890] = 1,\n[99999999999999999999] = 2,\n[1.5] = 3,\n"
       "[007] = 4\n}\n",
       "\"t\"={-6101065172474983726=1,-1=2,#1.5=3,7=4}"},
      {"number tokens by their longest valid prefix",
       "t = {\n[\"a\"] = 1-2,\n[\"b\"] = 1.2.3,\n[\"c\"] = -,\n[\"d\"] = .,\n"
       "[\"e\"] = 99999999999999999999,\n[\"f\"] = -99999999999999999999,\n"
       "[\"g\"] = --5,\n[\"h\"] = -.5,\n}\n",
       "\"t\"={\"a\"=1,\"b\"=#1.2,\"c\"=0,\"d\"=#0,\"e\"=9223372036854775807,"
       "\"f\"=-9223372036854775808,\"g\"=0,\"h\"=#-0.5}"},
      {"a top-level bracketed line without \"=\" is ignored", "[\"a\"]\n[\"b\"] x\ny = 1\n",
       "\"y\"=1"},
      {"a top-level bracketed line that stores nothing is ignored",
       "[\"a\"] = true\n[\"b\"] = 1e5\ny = 1\n", "\"y\"=1"},
      {"strings keep their escapes and the rest of the line is not read",
       "t = {\n[\"a\\\\\"] = \"\\\\\",\n[\"k\"] = \"v\" trailing\n}\n",
       "\"t\"={\"a\\\\\"=\"\\\\\",\"k\"=\"v\"}"},
      {"blank lines, indents and a closing comma",
       "\r\n  \t\r\n\tt = {\r\n\t\t[\"a\"] = 1,\r\n\t}, -- end\r\nu = 2\r\n",
       "\"t\"={\"a\"=1},\"u\"=2"},
      {"duplicate keys stay in file order", "a = 1\nb = 2\na = 3\n",
       "\"a\"=1,\"b\"=2,\"a\"=3"},
      {"an empty text", "", ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.label);
    CLuaSavedVariables document;
    EXPECT_TRUE(document.Parse(c.text));
    EXPECT_EQ(DumpDocument(document), c.dump);
  }
}

TEST(LuaSavedVariablesTest, MalformedLineEndsTheParseAndKeepsWhatWasRead) {
  const std::vector<ParseCase> cases = {
      {"\"}\" at the top level", "x = 1\n}\ny = 2\n", "\"x\"=1"},
      {"bracketed entry at the top level", "x = 1\n[\"a\"] = 2\ny = 2\n", "\"x\"=1"},
      {"bracketed table at the top level", "x = 1\n[1] = {\ny = 2\n", "\"x\"=1"},
      {"unterminated string value", "t = {\n[\"a\"] = \"abc\n[\"b\"] = 1,\n}\n", "\"t\"={}"},
      {"unterminated named string", "x = 1\ny = \"abc\nz = 1\n", "\"x\"=1"},
      {"unterminated key", "t = {\n[\"a] = 1,\n}\n", "\"t\"={}"},
      {"backslash at the line's end", "t = {\n[\"a\"] = \"abc\\\n[\"b\"] = 1,\n}\n",
       "\"t\"={}"},
      {"backslash at the end of a key", "t = {\n[\"a\\\n}\n", "\"t\"={}"},
      {"\"[\" followed by a letter", "t = {\n[\"a\"] = 1,\n[a] = 2,\n}\n", "\"t\"={\"a\"=1}"},
      {"\"[\" followed by \"]\"", "t = {\n[] = 2,\n}\n", "\"t\"={}"},
      {"\"[\" at the line's end", "t = {\n[\n}\n", "\"t\"={}"},
      {"no \"]\" after the key", "t = {\n[\"a\" = 1,\n}\n", "\"t\"={}"},
      {"text between the number key and \"]\"", "t = {\n[12a] = 1,\n}\n", "\"t\"={}"},
      {"\"=\" at the line's end", "t = {\n[\"a\"] =\n}\n", "\"t\"={}"},
      {"named \"=\" at the line's end", "x = 1\ny =   \nz = 1\n", "\"x\"=1"},
      {"nested table kept up to the fault", "t = {\n[\"u\"] = {\n[\"a\"] = 1,\n[x\n",
       "\"t\"={\"u\"={\"a\"=1}}"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.label);
    CLuaSavedVariables document;
    EXPECT_FALSE(document.Parse(c.text));
    EXPECT_EQ(DumpDocument(document), c.dump);
  }
}

TEST(LuaSavedVariablesTest, TracksTheCurrentTable) {
  CLuaSavedVariables document;
  ASSERT_TRUE(document.Parse("t = {\n[\"u\"] = {\n"));
  ASSERT_NE(document.current_table(), nullptr);
  const LuaNode* t = document.entries()[0].value.get();
  EXPECT_EQ(document.current_table(), t->entries[0].value.get());
  ASSERT_TRUE(document.Parse("},\n"));
  EXPECT_EQ(document.current_table(), t);
  ASSERT_TRUE(document.Parse("}\n"));
  EXPECT_EQ(document.current_table(), nullptr);
}

TEST(LuaSavedVariablesTest, StringsKeepNulBytes) {
  CLuaSavedVariables document;
  using namespace std::string_literals;
  const std::string text = "x = \"a\0b\"\nt = {\n[\"k\0\"] = 1,\n}\n"s;
  ASSERT_TRUE(document.Parse(text));
  ASSERT_EQ(document.entries().size(), 2u);
  EXPECT_EQ(document.entries()[0].value->string, std::string("a\0b", 3));
  EXPECT_EQ(document.entries()[1].value->entries.at(0).key->string, std::string("k\0", 2));
}

TEST(LuaSavedVariablesTest, DeepNestingParsesAndIsFreedWithoutRecursion) {
  constexpr size_t kDepth = 1000000;
  std::string text;
  text.reserve(kDepth * 6);
  for (size_t i = 0; i < kDepth; ++i) text += "x = {\n";
  auto document = std::make_unique<CLuaSavedVariables>();
  ASSERT_TRUE(document->Parse(text));
  size_t depth = 0;
  for (const LuaNode* node = document->current_table(); node; node = node->parent) ++depth;
  EXPECT_EQ(depth, kDepth);
  document.reset();
}

}  // namespace
