// The character records the product's game add-on keeps per account in
// "tamwickbot.lua" (table "PlayersDB"), and their upload to the
// character-record server after a game: the files are found and stamped with
// their times before and after the game, and the records of the files that
// changed go up in one form POST. No state; safe to call from any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/base/utf.h"

// Full path of every account-level "tamwickbot.lua" to its time text: the
// last-write time followed by the creation time, each
// "[yyyy/mm/dd-hh:mm:ss]" in local time.
using RecordSnapshot = std::map<std::wstring, std::wstring, base::UTF16Less>;

inline constexpr char kRecordFileName[] = "tamwickbot.lua";
// The server's path below the "character_record_server" setting.
inline constexpr char kCharacterRecordPath[] = "/wow/api/sr.php";

// Finds the records files of the game whose root (or edition folder) is
// `root`: files named "tamwickbot.lua" (ASCII case ignored) exactly three
// components below the account folder (account, SavedVariables, file).
// `snapshot` is emptied first.
void ScanRecordFiles(const std::filesystem::path& root, RecordSnapshot* snapshot);

// Appends the upload records of one file (its top-level "PlayersDB" tables,
// name matched ignoring case). A record without an integer class, race or
// level is left out with a log line. True when at least one was added.
bool BuildCharacterRecords(const std::filesystem::path& path, std::vector<std::string>* records);

// The form body: "qzdata=" and the JSON object with the timestamp and the
// records, with "%", "&" and "+" escaped so the form field arrives whole.
std::string BuildCharacterUploadBody(const std::vector<std::string>& records, int32_t timestamp);

// Posts `body` to the character-record server. The status and the start of
// the answer go to the log; true when an answer came.
bool PostCharacterData(const std::string& body);

// Builds the records of every file that is in `after` and missing from
// `before` or carries another time text, in path order, and posts them in one
// request when there is at least one. `now` is the current time.
void UploadChangedRecords(const RecordSnapshot& before, const RecordSnapshot& after,
                          std::time_t now);

// "[yyyy/mm/dd-hh:mm:ss]" of `time` in local time.
std::wstring RecordTimeText(std::time_t time);
