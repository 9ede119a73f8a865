// One game start through the real platform: the runner setting points at a
// stand-in that shows in the process list as the game ("C:\...\Wow.exe"),
// writes the game add-on's records file into the game tree and runs until the
// test lets it end. The real process list, spawn and a loopback server see
// what the game start does.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>

#include "addons/character_records.h"
#include "addons/game_start.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "tests/support/child_helper.h"
#include "tests/support/http_test_server.h"
#include "tests/support/pack_generator.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The helper program the runner script execs under the game's Windows name. It writes its argv,
// working folder and WINEPREFIX to the file named in TAMWICK_HELPER_RECORD.
constexpr char kHelper[] = TAMWICK_RECORD_HELPER;

// Wide text of a path, through UTF-8 as the client converts it.
std::wstring W(const fs::path& path) { return base::UTF8ToWide(path.string()); }

// Mixed into the checksum the test recomputes below.
constexpr char kSecret[] = "0123456789abcdefghijklmnopqrstuvwxyz";
// The process name the game start must see for the game to count as running. It is also the
// argv[0] the helper should report.
constexpr char kWindowsName[] = "C:\\Games\\World of Warcraft\\_classic_\\Wow.exe";

// Exit codes 5, 6 and 7 tell which step failed. The read on the gate FIFO blocks until the test
// writes to it.
constexpr char kStandIn[] = R"(#!/bin/bash
# Stands in for the Windows-program runner: "$1" is the game program.
saved="$(dirname "$1")/WTF/Account/ACC/SavedVariables"
mkdir -p "$saved" || exit 5
cp "$TAMWICK_STANDIN_RECORDS" "$saved/tamwickbot.lua" || exit 6
# Brings the game up only when the test lets it, as a runner on a cold prefix
# or a busy machine does only seconds later.
read -r _ < "$TAMWICK_STANDIN_GATE" || exit 7
exec -a "$TAMWICK_STANDIN_NAME" "$TAMWICK_STANDIN_HELPER" "$@"
)";

// The records use CRLF line endings and hold a single character. The guild "G&+" has characters
// that must be URL-encoded in the upload.
const char kRecords[] =
    "\r\nPlayersDB = {\r\n"
    "\t[\"Player-1\"] = {\r\n"
    "\t\t[\"server\"] = \"\xE5\xA5\xA5\xE7\xBD\x97\",\r\n"
    "\t\t[\"name\"] = \"\xE5\xBD\xB1\xE8\x88\x9E\",\r\n"
    "\t\t[\"class\"] = 8,\r\n"
    "\t\t[\"race\"] = 1,\r\n"
    "\t\t[\"level\"] = 60,\r\n"
    "\t\t[\"guild\"] = \"G&+\",\r\n"
    "\t},\r\n"
    "}\r\n";

TEST(GameStartPlatformTest, StartsTheGameThroughTheRunnerAndUploadsItsRecords) {
  test_support::ScopedTempDir dir;
  const fs::path prefix = dir.path() / "prefix";
  // The game sits under prefix/drive_c, so the runner is expected to export the prefix folder as
  // WINEPREFIX.
  const fs::path edition = prefix / "drive_c" / "World of Warcraft" / "_classic_";
  const fs::path game = edition / "Wow.exe";
  test_support::WriteFile(game, "");
  const fs::path stand_in = dir.path() / "runner.sh";
  test_support::WriteFile(stand_in, kStandIn);
  // owner_all includes the execute bit, so the script can be run.
  fs::permissions(stand_in, fs::perms::owner_all);
  const fs::path records = dir.path() / "records.lua";
  test_support::WriteFile(records, kRecords);
  const fs::path helper_record = dir.path() / "helper-record";
  const fs::path gate = dir.path() / "gate";
  // A named pipe, so the script's read blocks until the test writes "go".
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  // The runner is let go whatever the test comes to.
  struct Gate {
    fs::path path;
    bool open = false;
    // Without this, a failed ASSERT would leave the script blocked on the FIFO for good.
    ~Gate() {
      if (!open) test_support::WriteToPipeReader(path, "go\n");
    }
  } runner_gate{gate};

  test_support::HttpTestServer server;
  ASSERT_TRUE(server.started());
  server.SetRoute(kCharacterRecordPath, test_support::HttpResponse::Text(200, "{\"ok\":1}"));
  // The scoped overrides send the runner, the upload server and the checksum secret to this test's
  // script and server, and restore them when the test ends.
  base::ScopedSettingOverride runner(base::kWindowsProgramRunner, stand_in.string());
  base::ScopedSettingOverride record_server(base::kCharacterRecordServer, server.BaseUrl());
  base::ScopedSettingOverride secret(base::kCharacterRecordSecret, kSecret);

  // The hold pipe keeps the helper alive until Release(). The ready pipe signals that it has come
  // up. Their fds reach the helper through the environment, across the script's exec.
  test_support::HoldPipe hold;
  test_support::ReadyPipe ready;
  test_support::ScopedEnvironmentVariable hold_env("TAMWICK_HELPER_HOLD_FD",
                                                   std::to_string(hold.child_fd()));
  test_support::ScopedEnvironmentVariable ready_env("TAMWICK_HELPER_READY_FD",
                                                    std::to_string(ready.child_fd()));
  test_support::ScopedEnvironmentVariable record_env("TAMWICK_HELPER_RECORD",
                                                     helper_record.string());
  test_support::ScopedEnvironmentVariable records_env("TAMWICK_STANDIN_RECORDS",
                                                      records.string());
  test_support::ScopedEnvironmentVariable name_env("TAMWICK_STANDIN_NAME", kWindowsName);
  test_support::ScopedEnvironmentVariable helper_env("TAMWICK_STANDIN_HELPER", kHelper);
  test_support::ScopedEnvironmentVariable gate_env("TAMWICK_STANDIN_GATE", gate.string());

  test_support::RecordingSink sink;
  // The component is reference counted: this AddRef is balanced by the Release at the end.
  auto* start = new CGameStart(W(game), &sink);
  start->AddRef();
  // Together with ended_at, this bounds the timestamp in the upload.
  const std::time_t started_at = std::time(nullptr);
  start->Start();

  // While the runner has not brought the game up, the start waits for it:
  // the button stays off and nothing counts as ended (a run polls every
  // 500 ms). Then the runner lets the game come.
  ASSERT_TRUE(sink.WaitForCalls("SendJsMessage", 1, 30s));
  // Two seconds cover several 500 ms polls, so an early end would show up here.
  EXPECT_FALSE(sink.WaitForCalls("CheckNewCharacters", 1, 2s))
      << "the run ended before the game came";
  EXPECT_TRUE(start->running());
  // The write's result is kept so the Gate destructor does not write a second time.
  runner_gate.open = test_support::WriteToPipeReader(gate, "go\n");
  ASSERT_TRUE(runner_gate.open);

  // A start that did not come tells the page why.
  const bool game_started = ready.Wait(test_support::kStartBound);
  std::string told;
  for (const auto& notice : sink.Notices()) told += notice.text + "\n";
  ASSERT_TRUE(game_started) << "the page was told:\n" << told;
  ready.CloseChildEnd();
  const auto seen = test_support::ReadHelperRecord(helper_record);
  ASSERT_TRUE(seen);
  std::cout << "stand-in game: argv[0] " << seen->argv.at(0) << ", program " << seen->argv.at(1)
            << ", folder " << seen->working_folder << ", WINEPREFIX " << seen->wine_prefix
            << "\n";
  // argv[0] comes from the script's exec -a, and argv[1] is the game path the runner got as "$1".
  // The working folder is the edition folder.
  EXPECT_EQ(seen->argv, (std::vector<std::string>{kWindowsName, game.string()}));
  EXPECT_EQ(seen->working_folder, edition.string());
  EXPECT_EQ(seen->wine_prefix, prefix.string());
  ASSERT_TRUE(sink.WaitForCalls("SendJsMessage", 1, 30s));
  EXPECT_TRUE(start->running());
  // A second click while the game runs starts nothing.
  start->Start();

  // Once the helper exits, the next poll finds no game, so the run finishes and uploads the
  // records.
  hold.Release();
  ASSERT_TRUE(sink.WaitForCalls("CheckNewCharacters", 1, 60s));
  ASSERT_TRUE(start->WaitForRunsForTesting(1, 30s));
  EXPECT_FALSE(start->running());
  const std::time_t ended_at = std::time(nullptr);

  // The prepare steps come before the two page notices and the final check. The second Start added
  // no calls.
  EXPECT_EQ(sink.Calls(),
            (std::vector<std::string>{"RescanCharacters", "WriteAccountName",
                                      "ApplyOriginalOnStart", "SendJsMessage", "SendJsMessage",
                                      "CheckNewCharacters"}));
  ASSERT_EQ(server.RequestCount(), 1u);
  const auto request = server.Requests()[0];
  std::cout << "request the loopback server got:\n" << request.raw << "\n";

  const std::string realm = "\xE5\xA5\xA5\xE7\xBD\x97";
  const std::string name = "\xE5\xBD\xB1\xE8\x88\x9E";
  // MD5 over name, realm, "cn", level, race, class, the raw guild and the secret, in that order.
  const std::string checksum =
      test_support::Md5Hex(name + realm + "cn" + "60" + "1" + "8" + "G&+" + kSecret);
  const std::string prefix_text = "qzdata={\"timestamp\":";
  ASSERT_EQ(request.body.substr(0, prefix_text.size()), prefix_text);
  // The timestamp is the first JSON field. stoll stops at the comma that ends it.
  const size_t comma = request.body.find(',');
  ASSERT_NE(comma, std::string::npos);
  const long long timestamp = std::stoll(request.body.substr(prefix_text.size()));
  EXPECT_GE(timestamp, started_at);
  EXPECT_LE(timestamp, ended_at);
  // In the body the guild is percent-encoded ("&" becomes %26, "+" becomes %2B), while the
  // checksum above used the raw text.
  EXPECT_EQ(request.body.substr(comma),
            ",\"data\":[{\"charactername\":\"" + name + "\",\"realm\":\"" + realm +
                "\",\"zone\":\"cn\",\"level\":60,\"race\":1,\"cl\":8,\"guild\":\"G%26%2B\","
                "\"checksum\":\"" + checksum + "\"}]}");
  EXPECT_EQ(request.Header("User-Agent"), "qzWOW_userAgent");
  start->Release();
}

}  // namespace
