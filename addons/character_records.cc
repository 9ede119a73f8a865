/*
 * Finds the game add-on's per-account record files and stamps each with its last-write and
 * creation time text. After a game, the two snapshots are compared, and each changed file is
 * parsed as Lua saved variables. Every "PlayersDB" entry with an integer class, race and level
 * becomes one JSON record, signed with an MD5 over its fields and a secret setting. All records go
 * up in one form-encoded POST, and at most the first 8 KiB of the answer is logged. The functions
 * keep no state of their own; the caller scans before the game, scans again after it, then passes
 * both snapshots to UploadChangedRecords.
 */
#include "addons/character_records.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>
#include <streambuf>
#include <system_error>
#include <utility>

#include "addons/account_files.h"
#include "addons/game_folders.h"
#include "addons/lua_saved_variables.h"
#include "foundation/http_request.h"
#include "lumet/md5.h"
#include "platform/base/file_times.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/settings.h"
#include "platform/base/system_time.h"

namespace {

namespace fs = std::filesystem;

// Paths and wide text convert through UTF-8, whatever the C library's locale.
fs::path PathFromWide(std::wstring_view wide) { return fs::path(base::WideToUTF8(wide)); }
std::wstring WideFromPath(const fs::path& path) { return base::UTF8ToWide(path.string()); }

// account \ SavedVariables \ file
constexpr int kRecordFileDepth = 3;
// Thirty seconds, passed to the request's Execute as its timeout.
constexpr uint32_t kPostTimeoutMs = 30000;
// How much of the server's answer goes to the log.
constexpr size_t kLoggedAnswerBytes = 8 * 1024;

// The numbers are optional so that a missing or non-integer field can be told apart from a real 0;
// the strings stay empty when absent.
struct RecordFields {
  std::string name;
  std::string realm;
  std::string guild;
  std::optional<int32_t> klass;
  std::optional<int32_t> race;
  std::optional<int32_t> level;
};

// Keeps the low 32 bits as two's complement, so 4294967301 (2^32 + 5) becomes 5 and -1 stays -1.
int32_t Low32Bits(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// Game text as the client holds it: UTF-8 read into wide text and back, so
// that ill-formed bytes become U+FFFD.
std::string CleanText(const std::string& bytes) {
  return base::WideToUTF8(base::UTF8ToWide(bytes));
}

// Entries whose key is not a string are skipped, and a known key holding the wrong kind of value
// leaves its field unset; when a key repeats, the later entry wins.
RecordFields ReadFields(const LuaNode& character) {
  RecordFields fields;
  for (const LuaEntry& entry : character.entries) {
    if (entry.key->kind != LuaNode::kString) continue;
    const std::string& key = entry.key->string;
    const LuaNode& value = *entry.value;
    if (value.kind == LuaNode::kString) {
      if (key == "server") fields.realm = CleanText(value.string);
      if (key == "name") fields.name = CleanText(value.string);
      if (key == "guild") fields.guild = CleanText(value.string);
    } else if (value.kind == LuaNode::kInteger) {
      if (key == "class") fields.klass = Low32Bits(value.integer);
      if (key == "race") fields.race = Low32Bits(value.integer);
      if (key == "level") fields.level = Low32Bits(value.integer);
    }
  }
  return fields;
}

// JSON string contents: quote and backslash escaped, control characters as
// \u00XX, every other byte (UTF-8 included) as it is.
std::string JsonEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

// A form decoder reads "%", "&" and "+" as syntax; everything else of the
// field travels as it is.
std::string FormEscape(const std::string& text) {
  // "a+b&c" becomes "a%2Bb%26c"; spaces and "=" are left as they are.
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '%') {
      out += "%25";
    } else if (c == '&') {
      out += "%26";
    } else if (c == '+') {
      out += "%2B";
    } else {
      out += c;
    }
  }
  return out;
}

// When hashing fails, the result is empty, so the record carries an empty checksum instead of
// being dropped.
std::string Md5Text(const std::string& bytes) {
  lumet::Md5Hasher hasher;
  lumet::Md5Digest digest{};
  if (!hasher.Update(bytes.data(), bytes.size()) || !hasher.Finish(&digest)) return "";
  return lumet::Md5DigestToText(digest);
}

// All three optionals must be set; BuildCharacterRecords checks this before calling. The checksum
// covers the raw, unescaped fields joined without separators: name "A", realm "B", level 60, race
// 1, class 2 and an empty guild hash "ABcn6012" followed by the secret.
std::string MakeRecord(const RecordFields& fields) {
  const std::string level = std::to_string(*fields.level);
  const std::string race = std::to_string(*fields.race);
  const std::string klass = std::to_string(*fields.klass);
  const std::string checksum =
      Md5Text(fields.name + fields.realm + "cn" + level + race + klass + fields.guild +
              base::GetSetting(base::kCharacterRecordSecret));
  return "{\"charactername\":\"" + JsonEscape(fields.name) + "\",\"realm\":\"" +
         JsonEscape(fields.realm) + "\",\"zone\":\"cn\",\"level\":" + level +
         ",\"race\":" + race + ",\"cl\":" + klass + ",\"guild\":\"" + JsonEscape(fields.guild) +
         "\",\"checksum\":\"" + checksum + "\"}";
}

// Keeps the first `limit` bytes written and fails after them, which ends
// the request's read.
class LimitedBuffer : public std::streambuf {
 public:
  // No put area is ever set, so every write goes through overflow or xsputn. With a limit of 8192,
  // a 10000-byte write keeps 8192 bytes and returns 8192, and the stream reports that short write
  // as a failure.
  explicit LimitedBuffer(size_t limit) : limit_(limit) {}
  const std::string& text() const { return text_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (text_.size() >= limit_) return traits_type::eof();
    text_.push_back(traits_type::to_char_type(c));
    return c;
  }
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    // This cannot wrap below zero, because neither path lets text_ grow past limit_.
    const size_t room = limit_ - text_.size();
    const size_t taken = std::min(room, static_cast<size_t>(count));
    text_.append(data, taken);
    return static_cast<std::streamsize>(taken);
  }

 private:
  const size_t limit_;
  std::string text_;
};

}  // namespace

// swprintf's size is counted in wide characters, so the 64 passed here is the array length; the
// formatted text needs 21 characters for a four-digit year.
std::wstring RecordTimeText(std::time_t time) {
  const SYSTEMTIME local = base::LocalSystemTimeFromUnixTime(time);
  wchar_t text[64];
  std::swprintf(text, sizeof text / sizeof text[0], L"[%4d/%02d/%02d-%02d:%02d:%02d]",
                local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                local.wSecond);
  return text;
}

// A file whose times cannot be read is left out, so it reads as absent in this snapshot.
void ScanRecordFiles(const fs::path& root, RecordSnapshot* snapshot) {
  snapshot->clear();
  if (root.empty()) return;
  // The game's folders are derived from a program path inside `root`.
  const addons::GameFolders folders(root / "Wow.exe");
  const std::optional<fs::path> account_folder = folders.AccountFolder();
  if (!account_folder) return;
  addons::ForEachAccountFile(*account_folder, kRecordFileDepth, kRecordFileName,
                             [snapshot](const fs::path& path) {
                               base::FileTimes times;
                               if (!base::GetFileTimes(path, &times)) return;
                               (*snapshot)[WideFromPath(path)] =
                                   RecordTimeText(static_cast<std::time_t>(times.last_write)) +
                                   RecordTimeText(static_cast<std::time_t>(times.creation));
                             });
}

// Records are appended as they are built, so earlier ones stay even if a later entry is skipped.
// False means either that parsing failed or that no record qualified. Every top-level key matching
// "PlayersDB" in any case is read.
bool BuildCharacterRecords(const fs::path& path, std::vector<std::string>* records) {
  CLuaSavedVariables document;
  if (!document.LoadFile(path)) {
    LOG(WARNING) << "character records do not parse: " << path.string();
    return false;
  }
  bool added = false;
  for (const LuaEntry& top : document.entries()) {
    if (top.key->kind != LuaNode::kString || top.value->kind != LuaNode::kTable ||
        !base::EqualsIgnoringAsciiCase(top.key->string, "PlayersDB")) {
      continue;
    }
    for (const LuaEntry& entry : top.value->entries) {
      if (entry.key->kind != LuaNode::kString) continue;
      const RecordFields fields = ReadFields(*entry.value);
      if (!fields.klass || !fields.race || !fields.level) {
        // Its number fields would be empty and break the whole batch's JSON.
        LOG(WARNING) << "character record without an integer class, race or level left out";
        continue;
      }
      records->push_back(MakeRecord(fields));
      added = true;
    }
  }
  return added;
}

// Two records give {"timestamp":T,"data":[r1,r2]}; with no records, the array is empty.
std::string BuildCharacterUploadBody(const std::vector<std::string>& records, int32_t timestamp) {
  std::string json = "{\"timestamp\":" + std::to_string(timestamp) + ",\"data\":[";
  for (size_t i = 0; i < records.size(); ++i) {
    if (i > 0) json += ',';
    json += records[i];
  }
  json += "]}";
  return "qzdata=" + FormEscape(json);
}

// Any response counts as delivered, whatever its status; only a missing response, or an unusable
// server address, yields false.
bool PostCharacterData(const std::string& body) {
  const std::string server = base::GetSetting(base::kCharacterRecordServer);
  auto request = CreateHttpRequest(CUrl(base::UTF8ToWide(server + kCharacterRecordPath)), CUrl());
  if (!request) {
    LOG(WARNING) << "character-record server address is not usable";
    return false;
  }
  request->SetVerb(L"POST");
  request->SetBody(body);
  request->SetDirectConnection(true);
  request->SetHeader(L"User-Agent", L"qzWOW_userAgent");
  request->SetHeader(L"Accept", L"*/*");
  request->SetHeader(L"Content-Type", L"application/x-www-form-urlencoded;charset=UTF-8");
  LimitedBuffer answer(kLoggedAnswerBytes);
  std::ostream answer_stream(&answer);
  const auto response = request->Execute(&answer_stream, nullptr, kPostTimeoutMs);
  if (!response) {
    LOG(WARNING) << "character records were not delivered";
    return false;
  }
  LOG(INFO) << "character records posted, status " << response->status() << "\n"
            << answer.text() << "\n";
  return true;
}

// Files that are in `before` but gone from `after` are ignored. A file that fails to parse adds
// nothing, and the other changed files still go up.
void UploadChangedRecords(const RecordSnapshot& before, const RecordSnapshot& after,
                          std::time_t now) {
  std::vector<std::string> records;
  for (const auto& [path, text] : after) {
    const auto old = before.find(path);
    if (old != before.end() && old->second == text) continue;
    BuildCharacterRecords(PathFromWide(path), &records);
  }
  if (records.empty()) return;
  // The server reads a signed 32-bit time.
  PostCharacterData(BuildCharacterUploadBody(records, static_cast<int32_t>(now)));
}
