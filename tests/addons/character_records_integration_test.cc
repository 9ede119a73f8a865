/*
 * Exercises the character-record path end to end against a loopback server. Records files are
 * written into a made-up game tree and found by ScanRecordFiles, which fills a snapshot of path to
 * time stamps. BuildCharacterRecords turns a file into JSON records, and UploadChangedRecords
 * posts the records of files that differ between two snapshots. The fixture points the record
 * server and secret settings at the test server and kSecret for its lifetime, so every expected
 * checksum can be computed here. The last test drives a whole CGameStart run with a scripted host,
 * showing that a failed upload still finishes the run.
 */
#include "addons/character_records.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "addons/game_start.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "tests/addons/game_start_test_host.h"
#include "tests/support/http_test_server.h"
#include "tests/support/pack_generator.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Secret given to the settings override; every expected checksum is an MD5 over the record texts
// followed by this text.
constexpr char kSecret[] = "0123456789abcdefghijklmnopqrstuvwxyz";
// Upload time handed to UploadChangedRecords; it appears unchanged as the body's "timestamp"
// value.
constexpr std::time_t kNow = 1700000000;

// Wide text of a path, through UTF-8 as the client converts it.
std::wstring W(const fs::path& path) { return base::UTF8ToWide(path.string()); }


// Defaults give a complete record. Tests override single fields with designated initializers, and
// an empty field is left out of the file by RecordsText.
struct Player {
  std::string key = "Player-1";
  std::string server = "R";
  std::string name = "N";
  // Numbers are kept as text so a test can write a fraction, a quoted value or an oversized number
  // straight into the Lua file.
  std::string klass = "8";
  std::string race = "1";
  std::string level = "60";
  std::string guild = "G";
};

// A records file as the game add-on writes it (CRLF, tab indents); an empty
// field is left out.
std::string RecordsText(const std::vector<Player>& players) {
  std::string text = "\r\nPlayersDB = {\r\n";
  for (const Player& p : players) {
    text += "\t[\"" + p.key + "\"] = {\r\n";
    if (!p.server.empty()) text += "\t\t[\"server\"] = \"" + p.server + "\",\r\n";
    if (!p.name.empty()) text += "\t\t[\"name\"] = \"" + p.name + "\",\r\n";
    // Class, race and level are written bare, so the given text is the literal Lua value; server,
    // name and guild are written inside quotes.
    if (!p.klass.empty()) text += "\t\t[\"class\"] = " + p.klass + ",\r\n";
    if (!p.race.empty()) text += "\t\t[\"race\"] = " + p.race + ",\r\n";
    if (!p.level.empty()) text += "\t\t[\"level\"] = " + p.level + ",\r\n";
    if (!p.guild.empty()) text += "\t\t[\"guild\"] = \"" + p.guild + "\",\r\n";
    text += "\t},\r\n";
  }
  text += "}\r\nPlayersDBVersion = 3\r\n";
  return text;
}

// The record the server should get for `p`, its texts as the test gives them
// in JSON, its check value over the raw texts.
std::string ExpectedRecord(const Player& p, const std::string& json_name,
                           const std::string& json_guild) {
  // Check value order is name, server, the fixed zone "cn", level, race, class, guild, then the
  // secret, all as raw file texts. For the default Player that is "N" + "R" + "cn" + "60" + "1" +
  // "8" + "G" + kSecret.
  const std::string checksum = test_support::Md5Hex(p.name + p.server + "cn" + p.level + p.race +
                                                    p.klass + p.guild + kSecret);
  // Keys come in this fixed order, with level, race and class as bare numbers; the tests compare
  // bodies byte for byte, so any change of order or spacing fails them.
  return "{\"charactername\":\"" + json_name + "\",\"realm\":\"" + p.server +
         "\",\"zone\":\"cn\",\"level\":" + p.level + ",\"race\":" + p.race + ",\"cl\":" +
         p.klass + ",\"guild\":\"" + json_guild + "\",\"checksum\":\"" + checksum + "\"}";
}
// Overload for texts that need no JSON or form escaping.
std::string ExpectedRecord(const Player& p) { return ExpectedRecord(p, p.name, p.guild); }

// Sets access ([0]) and modification ([1]) time to the same whole second, so the snapshot stamps
// and change detection are predictable.
void SetModifiedTime(const fs::path& path, time_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = seconds;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// server_ is declared before server_setting_ so its BaseUrl() exists when the override is built;
// members initialize in declaration order, so swapping them would call BaseUrl() on an
// unconstructed object.
class CharacterRecordsTest : public testing::Test {
 protected:
  // A server that failed to bind would make every upload expectation meaningless, so each test
  // stops here first.
  void SetUp() override { ASSERT_TRUE(server_.started()); }

  // The edition lies inside a folder whose name is non-ASCII UTF-8, so the wide-path conversion of
  // W() is exercised by every scan.
  fs::path Edition() const { return dir_.path() / "\xE9\xAD\x94\xE5\x85\xBD\xE4\xB8\x96\xE7\x95\x8C" / "_classic_"; }
  fs::path Account(const std::string& name) const {
    return Edition() / "WTF" / "Account" / name;
  }
  // Writes Account/<account>/SavedVariables/tamwickbot.lua, the only place the scan counts. It
  // then pins the time, so a later write with the same default time does not look changed.
  fs::path WriteRecords(const std::string& account, const std::vector<Player>& players,
                        time_t seconds = 1600000000) {
    const fs::path path = Account(account) / "SavedVariables" / "tamwickbot.lua";
    test_support::WriteFile(path, RecordsText(players));
    SetModifiedTime(path, seconds);
    return path;
  }

  test_support::ScopedTempDir dir_;
  test_support::HttpTestServer server_;
  base::ScopedSettingOverride server_setting_{base::kCharacterRecordServer, server_.BaseUrl()};
  base::ScopedSettingOverride secret_{base::kCharacterRecordSecret, kSecret};
};

// Only the SavedVariables file directly under an account counts. The realm and character copies,
// the copy at the account root and the .bak in another account are all skipped, which leaves one
// entry.
TEST_F(CharacterRecordsTest, ScanFindsAccountFilesInAnyLetterCase) {
  const fs::path first = WriteRecords("ACC1", {Player{}});
  test_support::WriteFile(Account("ACC1") / "R" / "C" / "SavedVariables" / "tamwickbot.lua", "");
  test_support::WriteFile(Account("ACC1") / "R" / "SavedVariables" / "tamwickbot.lua", "");
  test_support::WriteFile(Account("ACC1") / "tamwickbot.lua", "");
  test_support::WriteFile(Account("ACC2") / "SavedVariables" / "tamwickbot.lua.bak", "");

  RecordSnapshot snapshot;
  ScanRecordFiles(Edition(), &snapshot);
  ASSERT_EQ(snapshot.size(), 1u);
  EXPECT_EQ(snapshot.begin()->first, W(first));
  // The value is two bracketed stamps of the form [YYYY/MM/DD-HH:MM:SS], back to back.
  const std::wregex stamp(LR"(\[\d{4}/\d\d/\d\d-\d\d:\d\d:\d\d\]\[\d{4}/\d\d/\d\d-\d\d:\d\d:\d\d\])");
  EXPECT_TRUE(std::regex_match(snapshot.begin()->second, stamp)) << snapshot.begin()->second;
  // Each stamp is 21 characters, '[' + 10 date + '-' + 8 time + ']', and the first one is the
  // file's modification time as RecordTimeText prints it.
  EXPECT_EQ(snapshot.begin()->second.substr(0, 21), RecordTimeText(1600000000));

  // The game root works as well, and Wine's spelling is found.
  const fs::path lower = dir_.path() / "Lower" / "_CLASSIC_" / "wtf" / "ACCOUNT" / "a" /
                         "savedvariables" / "TAMWICKBOT.LUA";
  test_support::WriteFile(lower, "");
  // Each scan replaces the snapshot: scanning Lower leaves only the upper-and-lower-case file, not
  // the one found before.
  ScanRecordFiles(dir_.path() / "Lower", &snapshot);
  ASSERT_EQ(snapshot.size(), 1u);
  EXPECT_EQ(snapshot.begin()->first, W(lower));
  // Scanning from the edition folder itself finds the same single file.
  ScanRecordFiles(dir_.path() / "Lower" / "_CLASSIC_", &snapshot);
  EXPECT_EQ(snapshot.size(), 1u);
  // A missing folder empties the snapshot rather than keeping the last result.
  ScanRecordFiles(dir_.path() / "nowhere", &snapshot);
  EXPECT_TRUE(snapshot.empty());
}

TEST_F(CharacterRecordsTest, UploadsTheChangedFilesInOneExactRequest) {
  // a (A1) and d (A0) stay untouched, b and c share the file whose time is bumped, and e comes in
  // a new account file; only b, c and e must be sent.
  const Player a{.key = "a", .name = "Alpha"};
  const Player b{.key = "b", .server = "S", .name = "Beta", .klass = "2", .race = "3",
                 .level = "12", .guild = "H"};
  const Player c{.key = "c", .name = "Gamma", .level = "70"};
  const Player d{.key = "d", .name = "Delta"};
  WriteRecords("A1", {a});
  const fs::path touched = WriteRecords("A2", {b, c});
  WriteRecords("A0", {d});
  RecordSnapshot before;
  ScanRecordFiles(Edition(), &before);
  ASSERT_EQ(before.size(), 3u);

  // Only the modification time moves and the content stays the same, yet the changed stamp alone
  // makes the whole file count again.
  SetModifiedTime(touched, 1600000100);
  WriteRecords("A3", {Player{.key = "e", .name = "Epsilon"}});
  RecordSnapshot after;
  ScanRecordFiles(Edition(), &after);
  server_.SetRoute(kCharacterRecordPath, test_support::HttpResponse::Text(200, "ok"));
  UploadChangedRecords(before, after, kNow);

  ASSERT_EQ(server_.RequestCount(), 1u);
  const auto request = server_.Requests()[0];
  // Records follow file order within A2 (b then c) and then the new A3 file, all inside one qzdata
  // form field.
  const std::string expected_body =
      "qzdata={\"timestamp\":1700000000,\"data\":[" + ExpectedRecord(b) + "," +
      ExpectedRecord(c) + "," + ExpectedRecord(Player{.key = "e", .name = "Epsilon"}) + "]}";
  EXPECT_EQ(request.raw.substr(0, request.raw.find("\r\n")), "POST /wow/api/sr.php HTTP/1.1");
  EXPECT_EQ(request.Header("User-Agent"), "qzWOW_userAgent");
  EXPECT_EQ(request.Header("Accept"), "*/*");
  EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded;charset=UTF-8");
  // Content-Length must equal the byte count of the exact body.
  EXPECT_EQ(request.Header("Content-Length"), std::to_string(expected_body.size()));
  EXPECT_EQ(request.body, expected_body);

  // Nothing changed: no request.
  UploadChangedRecords(after, after, kNow);
  // Identical snapshots send nothing, so the count stays at the earlier single request.
  EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(CharacterRecordsTest, RecordTextsStayValidAndKeepTheirBytes) {
  struct Case {
    const char* label;
    std::string lua_name;   // as written in the file (Lua escapes)
    std::string json_name;  // as it must appear in the body, form escapes included
  };
  const std::vector<Case> cases = {
      {"plain", "Abc", "Abc"},
      {"Chinese", "\xE5\xBD\xB1\xE8\x88\x9E", "\xE5\xBD\xB1\xE8\x88\x9E"},
      {"quote", "a\\\"b", "a\\\\\\\"b"},
      {"backslash", "a\\\\b", "a\\\\\\\\b"},
      {"ampersand", "a&b", "a%26b"},
      {"plus", "a+b", "a%2Bb"},
      {"percent", "100%", "100%25"},
      {"tab", "a\tb", "a\\u0009b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The guild "&" shows up as %26 in the body while the check value uses the raw "&".
    const Player p{.name = c.lua_name, .guild = "&"};
    const fs::path path = WriteRecords("Texts", {p});
    std::vector<std::string> records;
    ASSERT_TRUE(BuildCharacterRecords(path, &records));
    // "Rcn6018&" is server R, zone cn, level 60, race 1, class 8 and guild & in checksum order,
    // all after the name.
    const std::string checksum = test_support::Md5Hex(c.lua_name + "Rcn6018&" + kSecret);
    EXPECT_EQ(BuildCharacterUploadBody(records, 1700000000),
              "qzdata={\"timestamp\":1700000000,\"data\":[{\"charactername\":\"" + c.json_name +
                  "\",\"realm\":\"R\",\"zone\":\"cn\",\"level\":60,\"race\":1,\"cl\":8,"
                  "\"guild\":\"%26\",\"checksum\":\"" + checksum + "\"}]}");
  }
}

TEST_F(CharacterRecordsTest, IncompleteRecords) {
  const Player no_level{.key = "x", .name = "NoLevel", .level = ""};
  const Player fraction{.key = "y", .name = "Fraction", .klass = "1.5"};
  const Player text_race{.key = "z", .name = "TextRace", .race = "\"1\""};
  const Player no_guild{.key = "w", .server = "", .name = "NoGuild", .guild = ""};
  // 4294967356 is 4294967296 + 60, and the record keeps 60, as huge_low expects.
  const Player huge{.key = "v", .name = "Huge", .level = "4294967356"};
  const fs::path path = WriteRecords("Partial", {no_level, fraction, text_race, no_guild, huge});
  // An unrelated .lua beside the records file must not add records.
  test_support::WriteFile(Account("Partial") / "SavedVariables" / "extra.lua", "");
  std::vector<std::string> records;
  ASSERT_TRUE(BuildCharacterRecords(path, &records));
  Player huge_low = huge;
  huge_low.level = "60";
  // A missing level, a fractional class and a quoted race drop their players. A missing server and
  // guild still give a record, with empty texts.
  EXPECT_EQ(records, (std::vector<std::string>{ExpectedRecord(no_guild), ExpectedRecord(huge_low)}));

  // Another spelling of the table counts; a file that does not parse gives
  // nothing.
  test_support::WriteFile(path, "playersdb = {\n[\"k\"] = {\n[\"class\"] = 1,\n[\"race\"] = 1,\n"
                                "[\"level\"] = 1,\n},\n}\n");
  records.clear();
  // The lower-case table name still counts, and a player with only class, race and level still
  // yields a record.
  EXPECT_TRUE(BuildCharacterRecords(path, &records));
  EXPECT_EQ(records.size(), 1u);
  // A trailing extra brace makes the file fail to parse: false, and no partial records are kept.
  test_support::WriteFile(path, RecordsText({Player{}}) + "}\n");
  records.clear();
  EXPECT_FALSE(BuildCharacterRecords(path, &records));
  EXPECT_TRUE(records.empty());
}

TEST_F(CharacterRecordsTest, FailedUploadsStillEndTheRun) {
  // Once with a server answering 500 and once with a closed port; both must still end the run.
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused connection" : "500 answer");
    test_support::HttpTestServer server;
    ASSERT_TRUE(server.started());
    server.SetRoute(kCharacterRecordPath, test_support::HttpResponse::Text(500, "broken"));
    base::ScopedSettingOverride setting(base::kCharacterRecordServer, server.BaseUrl());
    // The route is set before stopping, so the URL now points at a port nobody answers.
    if (refused) server.Stop();

    test_support::RecordingSink sink;
    auto host = std::make_shared<test_support::ScriptedGameHost>(&sink);
    // The records file is written while the scripted game runs, so the scan after the run sees a
    // new file and tries an upload. A different account per pass keeps each pass's file new.
    host->SetOnStart([this, refused](const fs::path&) {
      WriteRecords(refused ? "Refused" : "Answered", {Player{}});
    });
    const fs::path game = Edition() / "Wow.exe";
    test_support::WriteFile(game, "");
    // CGameStart is reference counted; this AddRef pairs with the Release at the end of the pass.
    auto* start = new CGameStart(W(game), &sink, host);
    start->AddRef();
    start->Start();
    ASSERT_TRUE(start->WaitForRunsForTesting(1, 60s));
    EXPECT_FALSE(start->running());
    EXPECT_EQ(sink.CallCount("CheckNewCharacters"), 1u);
    const auto buttons = sink.NoticesNamed("GameStart_BtnState");
    // Two button-state notices, and the second carries true even though the upload failed.
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_TRUE(buttons[1].value.asBool());
    // A refused connection never reaches the server; the 500 answer counts as one request.
    EXPECT_EQ(server.RequestCount(), refused ? 0u : 1u);
    start->Release();
  }
}

}  // namespace
