// The sample world a local client runs against: one loopback server that
// answers for every host (update server, product site, add-on site, news,
// statistics, passport), a sample game tree, and a portable program folder
// whose settings point at them. Used by the local server tool, the client's
// end-to-end tests and the start-up benchmark, so they all see the same data.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/http_test_server.h"

namespace test_support {

// The sample single add-ons' names (one of them Chinese).
inline constexpr const char* kSampleSingleAddOns[] = {"Details", "HandyNotes", "大地图坐标"};
// Where the sample game's account, realm and character live.
inline constexpr char kSampleAccount[] = "SAMPLE";
inline constexpr char kSampleRealm[] = "样本服务器";
inline constexpr char kSampleCharacter[] = "Tamwick";
// The add-on of the sample game that none of the lists knows.
inline constexpr char kSampleForeignAddOn[] = "MyOwnAddOn";
// The one account the sample passport server signs in, with the user id and
// token it answers.
inline constexpr char kSampleUser[] = "sample";
inline constexpr char kSamplePassword[] = "sample-password";
inline constexpr char kSampleUserId[] = "10001";
inline constexpr char kSampleToken[] = "sample-token-4f2a";

// The sample passport server's answer to a sign-in ("POST
// /passport_login.php" with the form fields "user" and "password"):
// "success|<user id>|<token>" for the sample account, else "error" and the
// reason.
HttpResponse SamplePassportLogin(const RecordedRequest& request);

struct SampleWorld {
  std::string version;       // the client build published as current
  std::string pack_md5;      // the base pack's archive MD5 (the info package's value)
  std::string game_version;  // both editions' game version
};

// Generates the sample world's files below `folder` (created when missing)
// and routes `server` to them:
//   the base pack at both editions' pack paths (version `version`);
//   "/Tamwick/Info_classic.z" and "/Tamwick/Info.z" (the game version, the
//     pack's MD5, "DisableModelReplace" 1, a change log naming `version`);
//   "/wow/log.html" and "/wow/update_log.html" naming `version`, and its
//     client file list with no files (the client is current);
//   "/data/wow/xml/addonlist_<game version>.xml" with the three single
//     add-ons, their ZIP packages and JPEG previews below "/files/";
//   both editions' news documents (a JSON array of {"title", "url"});
//   the statistics paths (200); the passport's sign-in (SamplePassportLogin)
//     and its copy paths (answering "error");
//   "/feedback.php", which takes any non-empty "content" ("success").
std::optional<SampleWorld> ServeSampleWorld(HttpTestServer& server,
                                            const std::filesystem::path& folder,
                                            const std::string& version);

// Writes a sample game below `root` ("World of Warcraft/_classic_/Wow.exe"
// and the same under "_retail_", each with a character's AddOns.txt and one
// foreign add-on). False when a file cannot be written.
bool WriteSampleGame(const std::filesystem::path& root);
// The game program of an edition's folder of WriteSampleGame's game.
std::filesystem::path SampleGameProgram(const std::filesystem::path& root, bool retail);

struct SampleInstallOptions {
  std::filesystem::path programs;     // the build's program folder (programs and packs)
  std::string server_url;             // every host
  std::filesystem::path game_runner;  // the program that runs the game's programs
  // Further "key=value" settings, written after the others.
  std::vector<std::pair<std::string, std::string>> settings;
};

// Lays out a portable install in `folder`: copies of the client programs,
// TamwickTurbo-WOW and the resource packs; "tamwick.conf" pointing every
// host at the server, the registry file and the autostart folder into the
// folder, the game runner; the sample game below "game"; both editions'
// settings documents (the default one with only "game_path" set to the
// sample game). False when something cannot be copied or written.
bool MakeSampleInstall(const std::filesystem::path& folder, const SampleInstallOptions& options);

// The usual start of a client run: the sample world of version "5.3.0.1"
// served from `root`/"world" and a sample install of the programs in
// `programs` at `root`/"run" pointed at `server`, with `settings` (as
// SampleInstallOptions::settings). The install's folder, or nothing when
// the server is not up or something cannot be written.
std::optional<std::filesystem::path> ServeSampleInstall(
    HttpTestServer& server, const std::filesystem::path& root,
    const std::filesystem::path& programs,
    std::vector<std::pair<std::string, std::string>> settings);

}  // namespace test_support
