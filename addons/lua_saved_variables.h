// A small reader for the saved-variables files the game writes for add-ons:
// Lua assignments of nested tables, one assignment, table opening or table
// closing per line, read into a tree of LuaNode values. It reads exactly the
// layout the game writes; it is not a Lua parser.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct LuaNode;

// One key and its value, both owned by the table (or document) holding them.
struct LuaEntry {
  std::unique_ptr<LuaNode> key;
  std::unique_ptr<LuaNode> value;
};

// One value or key of the tree.
struct LuaNode {
  enum Kind : int32_t { kInteger = 1, kNumber = 2, kString = 3, kTable = 4 };

  LuaNode() = default;
  explicit LuaNode(int32_t node_kind) : kind(node_kind) {}
  // Frees the whole subtree without recursion, so any depth is safe.
  ~LuaNode();
  LuaNode(const LuaNode&) = delete;
  LuaNode& operator=(const LuaNode&) = delete;

  int32_t kind = 0;
  // The text's bytes as they stand in the file, escapes kept ("a\"b" holds
  // a, backslash, quote, b). May hold NUL bytes.
  std::string string;
  int64_t integer = 0;
  double number = 0;
  // The table's entries in file order; duplicate keys stay.
  std::vector<LuaEntry> entries;
  // The enclosing table; set on tables only, null for a top-level table.
  LuaNode* parent = nullptr;
};

// Frees every node of `entries` without recursion and empties it.
void FreeLuaEntries(std::vector<LuaEntry>* entries);

// The document: the top-level assignments and the table being read.
// Not safe for concurrent use; one reader owns it.
class CLuaSavedVariables {
 public:
  // Files larger than this are refused; saved variables hold a few KB.
  static constexpr uintmax_t kMaxFileSize = 16u * 1024 * 1024;

  CLuaSavedVariables() = default;
  ~CLuaSavedVariables();
  CLuaSavedVariables(const CLuaSavedVariables&) = delete;
  CLuaSavedVariables& operator=(const CLuaSavedVariables&) = delete;

  // Reads a regular file read-only and parses it. False (with a log line)
  // when it is missing, not a regular file, larger than kMaxFileSize or
  // unreadable, else the result of Parse.
  bool LoadFile(const std::filesystem::path& path);
  // Adds the text's assignments to the tree. Lines end at LF (a CR before it
  // is dropped; a last line without a break is read). False at the first
  // malformed line, which ends the parse; what was read before it stays.
  bool Parse(std::string_view text);

  // The top-level entries in file order.
  const std::vector<LuaEntry>& entries() const { return entries_; }
  // The table being read; null at the top level.
  LuaNode* current_table() const { return current_; }

 private:
  enum class LineResult { kOk, kMalformed };
  LineResult ParseLine(std::string_view line);

  std::vector<LuaEntry> entries_;
  LuaNode* current_ = nullptr;
};
