#include "addons/lua_saved_variables.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include "platform/base/file_stream.h"
#include "platform/base/log.h"

namespace {

namespace fs = std::filesystem;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t SkipBlanks(std::string_view line, size_t pos) {
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  return pos;
}

// Numbers convert by their longest valid prefix, without the locale; no
// valid prefix gives 0, and a value out of range saturates.
int64_t ParseSigned(std::string_view token) {
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec == std::errc::invalid_argument) return 0;
  if (ec == std::errc::result_out_of_range) {
    return token[0] == '-' ? std::numeric_limits<int64_t>::min()
                           : std::numeric_limits<int64_t>::max();
  }
  return value;
}

uint64_t ParseUnsigned(std::string_view token) {
  uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec == std::errc::invalid_argument) return 0;
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<uint64_t>::max();
  return value;
}

// The tokens hold no exponent, so a value out of range is either a huge
// integer part (infinity, as the C library gives) or a tiny fraction (0).
double ParseDouble(std::string_view token) {
  double value = 0;
  const char* first = token.data();
  const char* last = token.data() + token.size();
  auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
  if (ec == std::errc::invalid_argument) return 0;
  if (ec == std::errc::result_out_of_range) {
    const bool negative = *first == '-';
    bool huge = false;
    for (const char* p = negative ? first + 1 : first; p < ptr && *p != '.'; ++p) {
      if (*p != '0') huge = true;
    }
    const double magnitude = huge ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
  }
  return value;
}

// Reads a quoted text whose opening quote stands before `pos`: the bytes up
// to the next unescaped quote, a backslash keeping itself and the byte after
// it. False for a missing closing quote or a backslash at the line's end.
bool ReadQuoted(std::string_view line, size_t* pos, std::string* text) {
  size_t i = *pos;
  const size_t start = i;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '"') {
      text->assign(line.substr(start, i - start));
      *pos = i + 1;
      return true;
    }
    if (c == '\\') {
      if (i + 1 >= line.size()) return false;
      i += 2;
    } else {
      ++i;
    }
  }
  return false;
}

enum class ValueRead { kMalformed, kNothing, kStored };

// The value after "=" and its blanks, at `pos`. A number token must be
// followed by a blank, a tab, the line's end or, when `comma_allowed`, a
// comma; anything else (true, false, nil, other text) stores nothing.
ValueRead ReadValue(std::string_view line, size_t pos, bool comma_allowed,
                    std::unique_ptr<LuaNode>* value) {
  if (pos >= line.size()) return ValueRead::kMalformed;
  const char c = line[pos];
  if (c == '{') {
    *value = std::make_unique<LuaNode>(LuaNode::kTable);
    return ValueRead::kStored;
  }
  if (c == '"') {
    ++pos;
    auto node = std::make_unique<LuaNode>(LuaNode::kString);
    if (!ReadQuoted(line, &pos, &node->string)) return ValueRead::kMalformed;
    *value = std::move(node);
    return ValueRead::kStored;
  }
  size_t end = pos;
  bool has_dot = false;
  while (end < line.size() && (IsDigit(line[end]) || line[end] == '.' || line[end] == '-')) {
    if (line[end] == '.') has_dot = true;
    ++end;
  }
  if (end == pos) return ValueRead::kNothing;
  if (end < line.size() && !IsBlank(line[end]) && !(comma_allowed && line[end] == ',')) {
    return ValueRead::kNothing;
  }
  const std::string_view token = line.substr(pos, end - pos);
  if (has_dot) {
    *value = std::make_unique<LuaNode>(LuaNode::kNumber);
    (*value)->number = ParseDouble(token);
  } else {
    *value = std::make_unique<LuaNode>(LuaNode::kInteger);
    (*value)->integer = ParseSigned(token);
  }
  return ValueRead::kStored;
}

}  // namespace

LuaNode::~LuaNode() {
  if (!entries.empty()) FreeLuaEntries(&entries);
}

void FreeLuaEntries(std::vector<LuaEntry>* entries) {
  std::vector<std::unique_ptr<LuaNode>> pending;
  auto take = [&pending](std::vector<LuaEntry>* from) {
    for (LuaEntry& entry : *from) {
      pending.push_back(std::move(entry.key));
      pending.push_back(std::move(entry.value));
    }
    from->clear();
  };
  take(entries);
  while (!pending.empty()) {
    std::unique_ptr<LuaNode> node = std::move(pending.back());
    pending.pop_back();
    if (node) take(&node->entries);
    // `node` goes here with no entries left, so its destructor does not
    // come back into this function.
  }
}

CLuaSavedVariables::~CLuaSavedVariables() { FreeLuaEntries(&entries_); }

bool CLuaSavedVariables::LoadFile(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) {
    LOG(INFO) << "saved variables are not a readable file: " << path.string();
    return false;
  }
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kMaxFileSize) {
    LOG(WARNING) << "saved variables file is too large or unreadable: " << path.string();
    return false;
  }
  base::InputFileStream in(path);
  if (!in) {
    LOG(WARNING) << "cannot open saved variables: " << path.string();
    return false;
  }
  // The buffer fits the file as it was measured (a few KB as a rule). The
  // file may have grown since: the rest is read in pieces, one byte past the
  // limit at most, to notice.
  std::string text(static_cast<size_t>(size) + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  size_t filled = static_cast<size_t>(in.gcount());
  constexpr size_t kPiece = 64 * 1024;
  while (in && filled <= kMaxFileSize) {
    text.resize(std::min<size_t>(filled + kPiece, kMaxFileSize + 1));
    in.read(text.data() + filled, static_cast<std::streamsize>(text.size() - filled));
    filled += static_cast<size_t>(in.gcount());
  }
  if (in.bad()) {
    LOG(WARNING) << "cannot read saved variables: " << path.string();
    return false;
  }
  text.resize(filled);
  if (text.size() > kMaxFileSize) {
    LOG(WARNING) << "saved variables file is too large: " << path.string();
    return false;
  }
  return Parse(text);
}

bool CLuaSavedVariables::Parse(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (ParseLine(line) == LineResult::kMalformed) return false;
    pos = end + 1;
  }
  return true;
}

CLuaSavedVariables::LineResult CLuaSavedVariables::ParseLine(std::string_view line) {
  size_t pos = SkipBlanks(line, 0);
  if (pos >= line.size()) return LineResult::kOk;

  if (line[pos] == '}') {
    if (!current_) return LineResult::kMalformed;
    current_ = current_->parent;
    return LineResult::kOk;
  }

  std::unique_ptr<LuaNode> key;
  std::unique_ptr<LuaNode> value;
  if (line[pos] == '[') {
    ++pos;
    if (pos >= line.size()) return LineResult::kMalformed;
    if (line[pos] == '"') {
      ++pos;
      key = std::make_unique<LuaNode>(LuaNode::kString);
      if (!ReadQuoted(line, &pos, &key->string)) return LineResult::kMalformed;
    } else if (IsDigit(line[pos]) || line[pos] == '.') {
      const size_t start = pos;
      bool has_dot = false;
      while (pos < line.size() && (IsDigit(line[pos]) || line[pos] == '.')) {
        if (line[pos] == '.') has_dot = true;
        ++pos;
      }
      const std::string_view token = line.substr(start, pos - start);
      if (has_dot) {
        key = std::make_unique<LuaNode>(LuaNode::kNumber);
        key->number = ParseDouble(token);
      } else {
        // Number keys are unsigned; the node keeps their bit pattern.
        key = std::make_unique<LuaNode>(LuaNode::kInteger);
        key->integer = static_cast<int64_t>(ParseUnsigned(token));
      }
    } else {
      return LineResult::kMalformed;
    }
    pos = SkipBlanks(line, pos);
    if (pos >= line.size() || line[pos] != ']') return LineResult::kMalformed;
    pos = SkipBlanks(line, pos + 1);
    if (pos >= line.size() || line[pos] != '=') return LineResult::kOk;
    pos = SkipBlanks(line, pos + 1);
    switch (ReadValue(line, pos, /*comma_allowed=*/true, &value)) {
      case ValueRead::kMalformed:
        return LineResult::kMalformed;
      case ValueRead::kNothing:
        return LineResult::kOk;
      case ValueRead::kStored:
        break;
    }
    // Bracketed entries belong to a table.
    if (!current_) return LineResult::kMalformed;
  } else {
    const size_t start = pos;
    while (pos < line.size() && !IsBlank(line[pos]) && line[pos] != '=') ++pos;
    key = std::make_unique<LuaNode>(LuaNode::kString);
    key->string.assign(line.substr(start, pos - start));
    pos = SkipBlanks(line, pos);
    if (pos >= line.size() || line[pos] != '=') return LineResult::kOk;
    pos = SkipBlanks(line, pos + 1);
    switch (ReadValue(line, pos, /*comma_allowed=*/false, &value)) {
      case ValueRead::kMalformed:
        return LineResult::kMalformed;
      case ValueRead::kNothing:
        return LineResult::kOk;
      case ValueRead::kStored:
        break;
    }
  }

  LuaNode* table = value->kind == LuaNode::kTable ? value.get() : nullptr;
  if (table) table->parent = current_;
  std::vector<LuaEntry>& target = current_ ? current_->entries : entries_;
  target.push_back(LuaEntry{std::move(key), std::move(value)});
  if (table) current_ = table;
  return LineResult::kOk;
}
