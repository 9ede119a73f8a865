// The sample world of local runs as the client's own readers see it: the
// info package of both editions, the single add-on list with its packages,
// and the portable install's settings.
#include "tests/support/sample_world.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <iterator>
#include <string>
#include <vector>

#include "addons/game_folders.h"
#include "addons/single_add_on_manager.h"
#include "client/wow_config_manager.h"
#include "client/wow_info_manager.h"
#include "platform/base/edition.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "platform/cef/cef_base.h"
#include "tests/client/info_manager_fixture.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Fixture that serves the sample world from a loopback HTTP server and points the client's host
// settings at that server.
class SampleWorldTest : public client_test::InfoManagerFixture {
 protected:
  void SetUp() override {
    // Checked before serving: the world's files are served by this server, and `*world` below
    // would be invalid if serving failed.
    ASSERT_TRUE(server_.started());
    auto world = test_support::ServeSampleWorld(server_, root_.path() / "world", "5.3.0.1");
    ASSERT_TRUE(world);
    world_ = *world;
    // The update server, product site and add-on site all resolve to the loopback base URL, so
    // every reader in these tests fetches from `server_`.
    for (const char* key : {base::kUpdateServer, base::kProductSite, base::kAddonSite})
      base::SetSettingForTesting(key, server_.BaseUrl());
  }

  // Declared before `world_`, so the server is built first and destroyed last.
  test_support::HttpTestServer server_;
  test_support::SampleWorld world_;
};

TEST_F(SampleWorldTest, InfoPackagesOfBothEditionsNameThePackAndTheVersion) {
  for (base::ClientEdition edition :
       {base::ClientEdition::kClassic, base::ClientEdition::kRetail}) {
    // The edition is switched before MakeManager(), so the manager reads that edition's info
    // package and its edition-specific game version key.
    base::SetCurrentEdition(edition);
    const base::EditionTable& table = base::GetEditionTable(edition);
    // Names the edition in any failure message from this iteration.
    SCOPED_TRACE(std::string(table.program_name));
    CWowInfoManager* info = MakeManager();
    ASSERT_TRUE(info->LoadInfo());
    std::wstring value;
    ASSERT_TRUE(info->GetInfoValue(base::UTF8ToWide(std::string(table.game_version_key)), &value));
    EXPECT_EQ(base::WideToUTF8(value), world_.game_version);
    ASSERT_TRUE(info->GetInfoValue(L"IntegerAddonsZip_Md5", &value));
    EXPECT_EQ(base::WideToUTF8(value), world_.pack_md5);
    ASSERT_TRUE(info->GetInfoValue(L"DisableModelReplace", &value));
    EXPECT_EQ(value, L"1");
    EXPECT_EQ(info->GetVersion(), L"5.3.0.1");
    Json::Value log;
    ASSERT_TRUE(test_support::ParseJson(info->GetChangeLogJson().ToString(), &log));
    // The sample world's change log holds two entries for each edition.
    EXPECT_EQ(log.size(), 2u);
  }
}

TEST_F(SampleWorldTest, SingleAddOnsListAndInstallIncludingTheChineseOne) {
  ASSERT_TRUE(test_support::WriteSampleGame(root_.path() / "game"));
  // `false` selects the classic game program; the install test passes `true` for the retail one.
  const fs::path game = test_support::SampleGameProgram(root_.path() / "game", false);
  test_support::RecordingSink sink;
  // The list URL is built from the world's game version, and `sink` records what the manager
  // reports.
  CefRefPtr<CSingleAddOnManager> manager(new CSingleAddOnManager(
      base::WideFromPath(game),
      CefString(server_.Url("/data/wow/xml/addonlist_" + world_.game_version + ".xml")), &sink));
  ASSERT_TRUE(manager->LoadAll());
  CefString list;
  manager->GetNameListJson(&list);
  Json::Value names;
  ASSERT_TRUE(test_support::ParseJson(list.ToString(), &names));
  std::vector<std::string> listed;
  for (const Json::Value& name : names) listed.push_back(name.asString());
  // Names must come back in the same order as `kSampleSingleAddOns`, not just as the same set.
  EXPECT_EQ(listed, std::vector<std::string>(std::begin(test_support::kSampleSingleAddOns),
                                             std::end(test_support::kSampleSingleAddOns)));
  // Index 2 is the add-on whose name is not ASCII, so the install must handle that name in both
  // folder and file paths.
  const std::string chinese = test_support::kSampleSingleAddOns[2];
  ASSERT_TRUE(manager->Install(CefString(chinese)));
  EXPECT_TRUE(manager->IsInstalled(CefString(chinese)));
  const auto addons = addons::GameFolders(game).AddOnFolder();
  ASSERT_TRUE(addons);
  // An installed add-on lands as `<AddOns>/<name>/<name>.toc`.
  EXPECT_TRUE(fs::exists(*addons / chinese / (chinese + ".toc")));
  // The game's own add-on is still there.
  EXPECT_TRUE(fs::exists(*addons / test_support::kSampleForeignAddOn));
}

TEST_F(SampleWorldTest, InstallPointsEveryHostAtTheServerAndKeepsTheDefaultDocument) {
  const fs::path folder = root_.path() / "run";
  test_support::SampleInstallOptions options;
  // A programs folder that does not exist.
  options.programs = root_.path() / "no-programs";
  options.server_url = server_.BaseUrl();
  options.game_runner = "/usr/bin/true";
  options.settings = {{"window_backend", "null"}};
  ASSERT_TRUE(test_support::MakeSampleInstall(folder, options));
  // The file holds `key=value` lines; each search below includes the trailing newline, so a longer
  // value that merely starts with the URL would not match.
  const std::string conf = test_support::ReadFile(folder / "tamwick.conf");
  for (const char* key : {base::kUpdateServer, base::kProductSite, base::kDownloadSite,
                          base::kAddonSite, base::kStatisticsServer,
                          base::kCharacterRecordServer, base::kPassportServer,
                          base::kNewsServer, base::kPartnerDownloadServer})
    EXPECT_NE(conf.find(std::string(key) + "=" + server_.BaseUrl() + "\n"), std::string::npos)
        << key;
  EXPECT_NE(conf.find("windows_program_runner=/usr/bin/true\n"), std::string::npos);
  EXPECT_NE(conf.find("window_backend=null\n"), std::string::npos);

  // Each edition's VexSetting.ini is JSON in that edition's config folder.
  for (base::ClientEdition edition :
       {base::ClientEdition::kClassic, base::ClientEdition::kRetail}) {
    const base::EditionTable& table = base::GetEditionTable(edition);
    Json::Value stored, defaults;
    ASSERT_TRUE(test_support::ParseJson(
        test_support::ReadFile(folder / std::string(table.config_folder) / "VexSetting.ini"),
        &stored));
    ASSERT_TRUE(
        test_support::ParseJson(CWowConfigManager::DefaultConfigText(edition), &defaults));
    const fs::path program = test_support::SampleGameProgram(
        folder / "game", edition == base::ClientEdition::kRetail);
    EXPECT_EQ(stored["game_path"].asString(), program.string());
    EXPECT_TRUE(fs::exists(program));
    // Apart from `game_path`, the stored document must equal the edition's default text exactly.
    stored["game_path"] = "";
    EXPECT_EQ(stored, defaults);
  }

  // A document that exists stays as the user left it.
  const fs::path classic = folder / "config_classic" / "VexSetting.ini";
  test_support::WriteFile(classic, "{\"game_path\": \"mine\"}");
  // A second install over the same folder must leave the existing classic document untouched.
  ASSERT_TRUE(test_support::MakeSampleInstall(folder, options));
  EXPECT_EQ(test_support::ReadFile(classic), "{\"game_path\": \"mine\"}");
}

}  // namespace
