// What the main window starts beside the game: the model-replacement tool
// when a game process starts, and the original-art patch before a game
// start, each only when the settings, the info package and the installed
// files allow it. The Windows program runner is the recording helper.
#include "client/wow_main_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "addons/model_replace.h"
#include "addons/original.h"
#include "client/wow_config_manager.h"
#include "client/wow_info_manager.h"
#include "foundation/file_util.h"
#include "lumet/memorymapfile.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "tests/support/child_helper.h"
#include "tests/support/main_window_harness.h"
#include "tests/support/pack_generator.h"

namespace client_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ReadFile;
using test_support::WriteFile;

// The recording helper program, set by the build. SetUp points the Windows program runner at it,
// so each program the window starts runs this helper instead and leaves a record of its arguments.
constexpr char kHelper[] = TAMWICK_RECORD_HELPER;
// The two library contents differ so that their MD5 sums differ. Those sums are given to
// CModelReplace as the expected hashes of the libraries the served zips hold.
constexpr char kLib32[] = "library 32 bytes";
constexpr char kLib64[] = "library 64 bytes";

class MainWindowToolsTest : public test_support::MainWindowHarness {
 protected:
  // The harness must be set up before the runner override and the settings. The game path has to
  // be set before any test reports a game start.
  void SetUp() override {
    test_support::MainWindowHarness::SetUp();
    runner_.emplace(base::kWindowsProgramRunner, kHelper);
    settings_ = InstallSettings();
    ASSERT_TRUE(settings_->SetGamePath(base::WideFromPath(game_executable())));
  }
  // Steps run in reverse of SetUp. The runner override is dropped last, after the harness has torn
  // down.
  void TearDown() override {
    record_env_.reset();
    settings_ = nullptr;
    test_support::MainWindowHarness::TearDown();
    runner_.reset();
  }

  // The program started by the runner from now on records itself at a path
  // of its own, which this returns.
  fs::path NextRecord(const std::string& name) {
    const fs::path path = program_folder() / "records" / name;
    // The helper writes its record into this folder, so the folder must exist before the program
    // starts.
    fs::create_directories(path.parent_path());
    record_env_.reset();
    record_env_.emplace("TAMWICK_HELPER_RECORD", path.string());
    return path;
  }
  // The started program's argv[1], once it wrote its record.
  std::optional<std::string> StartedProgram(const fs::path& record) {
    std::optional<test_support::HelperRecord> seen;
    // Waits up to 10s for the record. A record with fewer than two arguments counts as no start,
    // just as a missing record does.
    if (!WaitFor([&] { return (seen = test_support::ReadHelperRecord(record)).has_value(); },
                 10s) ||
        seen->argv.size() < 2)
      return std::nullopt;
    return seen->argv[1];
  }
  // The settings document with only the member `key` (none for "").
  void SetOnly(const std::string& key, const std::string& json_value) {
    // json_value is pasted in raw. SetOnly("original", "\"true\"") gives {"original":"true"}, a
    // JSON string rather than the boolean true.
    const std::string text = key.empty() ? "{}" : "{\"" + key + "\":" + json_value + "}";
    // Unchanged text answers false: nothing to save.
    if (settings_->GetContent().ToString() != text) {
      ASSERT_TRUE(settings_->SetContent(CefString(text)));
    }
  }

  CefRefPtr<CWowConfigManager> settings_;
  std::optional<base::ScopedSettingOverride> runner_;
  std::optional<test_support::ScopedEnvironmentVariable> record_env_;
};

// One row of the allowance table. Only the setting true together with info "0" lets the tool
// start.
struct Allowance {
  const char* setting;  // the member's JSON value; nullptr: absent
  const char* info;     // "DisableModelReplace"; nullptr: absent
};

TEST_F(MainWindowToolsTest, TheModelToolStartsOnlyWhenSettingInfoAndInstallAllowIt) {
  // "00" and "1" are checked beside "0", so only the exact text "0" allows a start.
  const Allowance allowances[] = {
      {nullptr, nullptr}, {nullptr, "0"},  {nullptr, "1"},  {"false", nullptr}, {"false", "0"},
      {"false", "1"},     {"true", nullptr}, {"true", "1"}, {"true", "00"},     {"true", "0"},
  };
  // Each route serves a zip holding that build's program and library. The library content is the
  // one whose MD5 the tool expects.
  for (const char* url : {"//m/ModelChg32.zip", "//m/ModelChg64.zip"}) {
    const bool is32 = std::string(url).find("32") != std::string::npos;
    const fs::path zip = program_folder() / (is32 ? "m32.zip" : "m64.zip");
    ASSERT_TRUE(test_support::WriteZip(
        zip, {{is32 ? "ModelChg32.exe" : "ModelChg64.exe", is32 ? "program 32" : "program 64"},
              {is32 ? "ModelChg32.dll" : "ModelChg64.dll", is32 ? kLib32 : kLib64}}));
    test_support::HttpResponse response;
    response.body = ReadFile(zip);
    server().SetRoute(url, response);
  }
  CefRefPtr<CModelReplace> tools(new CModelReplace(
      MainWindowSinkForwarder::Get(), false, L"m/ModelChg32.zip",
      base::UTF8ToWide(test_support::Md5Hex(kLib32)), L"m/ModelChg64.zip",
      base::UTF8ToWide(test_support::Md5Hex(kLib64))));
  Install(tools);

  std::vector<fs::path> not_started;
  // Each allowance row runs twice: first before the tool is installed, then after Install().
  for (bool installed : {false, true}) {
    if (installed) {
      ASSERT_TRUE(tools->Install());
    }
    ASSERT_EQ(tools->IsInstalled(), installed);
    for (const Allowance& a : allowances) {
      const std::string name = std::string(installed ? "installed" : "absent") + " setting " +
                               (a.setting ? a.setting : "-") + " info " + (a.info ? a.info : "-");
      SCOPED_TRACE(name);
      // An empty key clears the settings document, so the member is absent.
      SetOnly(a.setting ? "modelreplace" : "", a.setting ? a.setting : "");
      std::vector<std::pair<std::string, std::string>> values = {{"Marker", "m"}};
      if (a.info) values.emplace_back("DisableModelReplace", a.info);
      ASSERT_TRUE(InstallInfo(values));
      // Example: installed, setting "true", info "00" gives false, because info must equal "0"
      // exactly.
      const bool allowed = installed && a.setting && std::string(a.setting) == "true" &&
                           a.info && std::string(a.info) == "0";
      // Flag 1 expects the 32-bit program and flag 0 the 64-bit one. Both flags are tried for
      // every row.
      for (int flag : {1, 0}) {
        const fs::path record = NextRecord(name + " flag " + std::to_string(flag));
        // The watcher's thread reports the start.
        std::thread watcher([flag] { MainWindowSinkForwarder::Get()->OnGameProcessStarted(flag); });
        watcher.join();
        if (allowed) {
          EXPECT_EQ(StartedProgram(record),
                    (program_folder() / (flag == 1 ? "ModelChg32.exe" : "ModelChg64.exe")).string());
        } else {
          // These records are checked only at the end. By then the allowed starts in later rows
          // have been waited for.
          not_started.push_back(record);
        }
      }
    }
  }
  // The allowed starts were seen: any other would have recorded by now.
  for (const fs::path& record : not_started) EXPECT_FALSE(fs::exists(record)) << record;
}

TEST_F(MainWindowToolsTest, TheArtPatchRunsOnlyWhenAskedForAndInstalled) {
  // The patch programs and art folders sit beside the game executable.
  const fs::path game = game_executable().parent_path();
  const std::string program = Is64BitOS() ? "PatchWow64.exe" : "PatchWow.exe";
  // lay_out puts back every file. The test relies on removing SPELLS alone to make IsInstalled
  // false.
  const auto lay_out = [&] {
    WriteFile(game / "PatchWow.exe", "patch 32");
    WriteFile(game / "PatchWow64.exe", "patch 64");
    WriteFile(game / "Character.zip", "zip");
    for (const char* folder : {"SPELLS", "Sound", "PARTICLES"})
      WriteFile(game / folder / "part.m2", folder);
    for (const char* folder : {"Interface/Buttons", "Interface/EncounterJournal",
                               "Interface/GLUES", "Interface/ICONS", "Interface/TARGETINGFRAME",
                               "Interface/WorldMap", "Interface/Garrison"})
      WriteFile(game / folder / "art.blp", folder);
  };
  lay_out();
  // The expected MD5 of each patch program is taken from the files just written, so the installed
  // check can match them.
  const std::string md5_32 = lumet::GetFileMd5(base::WideFromPath(game / "PatchWow.exe"));
  const std::string md5_64 = lumet::GetFileMd5(base::WideFromPath(game / "PatchWow64.exe"));
  CefRefPtr<COriginal> patch(new COriginal(base::WideFromPath(game_executable()),
                                           CefString("http://patch.invalid/p.zip"),
                                           CefString("0"), CefString(md5_32), CefString(md5_64),
                                           MainWindowSinkForwarder::Get()));
  Install(patch);

  // The JSON string "\"true\"" must not count as asking for the patch. Only the boolean true with
  // the files in place runs it.
  const struct {
    const char* setting;  // "original"; nullptr: absent
    bool installed;
    bool runs;
  } cases[] = {{nullptr, true, false}, {"false", true, false}, {"\"true\"", true, false},
               {"true", false, false}, {"true", true, true}};
  std::vector<fs::path> not_started;
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting ? c.setting : "-") + (c.installed ? " installed" : ""));
    SetOnly(c.setting ? "original" : "", c.setting ? c.setting : "");
    if (c.installed)
      lay_out();
    else
      fs::remove_all(game / "SPELLS");
    // Confirms that the layout change took effect before the start is asked for.
    ASSERT_EQ(patch->IsInstalled(), c.installed);
    const fs::path record = NextRecord("patch " + std::to_string(index++));
    // The start request comes from another thread and is joined before the record is read.
    std::thread game_start([] { MainWindowSinkForwarder::Get()->ApplyOriginalOnStart(); });
    game_start.join();
    // The program expected depends on the OS: PatchWow64.exe on a 64-bit OS, PatchWow.exe
    // otherwise.
    if (c.runs)
      EXPECT_EQ(StartedProgram(record), (game / program).string());
    else
      not_started.push_back(record);
  }
  // An unexpected start would have written its record by now, since the one run case was waited
  // for.
  for (const fs::path& record : not_started) EXPECT_FALSE(fs::exists(record)) << record;
}

}  // namespace
}  // namespace client_test
