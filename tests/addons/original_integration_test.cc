/*
 * Exercises COriginal against a fake game in a temporary Wine prefix. The fixture writes Wow.exe
 * and can lay the patch's programs and folders beside it. It builds COriginal with optional
 * expected MD5 texts and a RecordingSink that captures its state notices. The tests cover how
 * presence depends on every checked path and on matching texts, and how construction and game-path
 * changes push Original_State notices. They also check that RunPatch starts the program through
 * the runner setting only when its content still matches, that Uninstall removes the thirteen
 * patch paths without following links, and that calls from three threads at once work.
 */
#include "addons/original.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/file_util.h"
#include "lumet/memorymapfile.h"
#include "platform/base/edition.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "tests/support/child_helper.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::ScopedEnvironmentVariable;
using test_support::WriteFile;

// Path of the recording helper, fixed at build time; it is both the runner setting's value and the
// argv[0] the helper records.
constexpr char kHelper[] = TAMWICK_RECORD_HELPER;

// Gives back the reference that Make takes with AddRef, so an OriginalRef ends through COriginal's
// own Release rather than delete.
struct ReleaseOriginal {
  void operator()(COriginal* original) const { original->Release(); }
};
using OriginalRef = std::unique_ptr<COriginal, ReleaseOriginal>;

// MD5 text of a file's content as lumet computes it from a wide path; the tests build COriginal's
// expected texts from it.
std::string Md5Of(const fs::path& path) { return lumet::GetFileMd5(base::WideFromPath(path)); }

// The patch names as they lie on disk: the spelling the game uses, or all
// lower case as a Wine prefix may hold them.
struct PatchNames {
  std::vector<std::string> program_folder;  // below the game program's folder
  std::vector<std::string> edition_folder;  // below the edition folder
};
// Six program-folder entries and seven edition-folder entries, thirteen in all. InstallPatch
// relies on the first three being the two programs and the zip, in that order.
const PatchNames kGameSpelling = {
    {"PatchWow.exe", "PatchWow64.exe", "Character.zip", "SPELLS", "Sound", "PARTICLES"},
    {"Interface/Buttons", "Interface/EncounterJournal", "Interface/GLUES", "Interface/ICONS",
     "Interface/TARGETINGFRAME", "Interface/WorldMap", "Interface/Garrison"}};
// The same thirteen entries in the same order, so an index such as paths[1] or paths[12] names the
// same patch path under either spelling.
const PatchNames kLowerCase = {
    {"patchwow.exe", "patchwow64.exe", "character.zip", "spells", "sound", "particles"},
    {"interface/buttons", "interface/encounterjournal", "interface/glues", "interface/icons",
     "interface/targetingframe", "interface/worldmap", "interface/garrison"}};

// A game in a Wine prefix: <tmp>/prefix/drive_c/Game/<edition>/Wow.exe.
class OriginalTest : public testing::Test {
 protected:
  // Every test starts with the game program present, and the patch paths are looked for beside it.
  OriginalTest() { WriteFile(executable(), "game"); }

  fs::path prefix() const { return dir_.path() / "prefix"; }
  // The edition folder name comes from the current edition's table, so the layout follows
  // whichever client edition is active.
  fs::path edition() const {
    return prefix() / "drive_c" / "Game" /
           std::string(base::CurrentEditionTable().edition_folder);
  }
  fs::path executable() const { return edition() / "Wow.exe"; }
  // The program this machine runs, and its expected text's position.
  static const char* Program() { return Is64BitOS() ? "PatchWow64.exe" : "PatchWow.exe"; }

  // Lays the patch out below `game` (the game's program folder, which is
  // its edition folder here).
  static void InstallPatch(const fs::path& game, const PatchNames& names = kGameSpelling) {
    // The first three entries get distinct contents, so the two programs have different MD5s and a
    // text for one can never match the other.
    WriteFile(game / names.program_folder[0], "patch 32");
    WriteFile(game / names.program_folder[1], "patch 64");
    WriteFile(game / names.program_folder[2], "zip");
    // From index 3 on, program-folder names are folders, each given one file named part.m2 whose
    // content is the folder's own name.
    for (size_t i = 3; i < names.program_folder.size(); ++i) {
      WriteFile(game / names.program_folder[i] / "part.m2", names.program_folder[i]);
    }
    // Edition-folder entries such as Interface/GLUES make nested folders.
    for (const std::string& folder : names.edition_folder) {
      WriteFile(game / folder / "art.blp", folder);
    }
  }

  // An empty text means no expected MD5 for that program. An empty game_executable picks the
  // fixture's Wow.exe. The URL, the "0123" text and the sink are the same in every test.
  OriginalRef Make(const std::string& wow_md5 = "", const std::string& wow64_md5 = "",
                   const fs::path& game_executable = {}) {
    auto* original = new COriginal(
        base::WideFromPath(game_executable.empty() ? executable() : game_executable),
        CefString("http://patch.invalid/PatchWow.zip"), CefString("0123"), CefString(wow_md5),
        CefString(wow64_md5), &sink_);
    // This reference is the one ReleaseOriginal gives back when the OriginalRef goes away.
    original->AddRef();
    return OriginalRef(original);
  }
  // The MD5s are read at call time, so call this after InstallPatch; the texts then match the
  // programs on disk.
  OriginalRef MakeMatching() {
    return Make(Md5Of(edition() / "PatchWow.exe"), Md5Of(edition() / "PatchWow64.exe"));
  }

  // Collects, in order, the state strings of all Original_State notices, checking that each has
  // type Original and keeps its value under the key state.
  std::vector<std::string> States() const {
    std::vector<std::string> states;
    for (const auto& notice : sink_.NoticesNamed("Original_State")) {
      EXPECT_EQ(notice.type, "Original");
      EXPECT_EQ(notice.value_key, "state");
      states.push_back(notice.value.asString());
    }
    return states;
  }

  // Every path the tests write lies under this folder.
  test_support::ScopedTempDir dir_;
  test_support::RecordingSink sink_;
};

TEST_F(OriginalTest, PresenceNeedsEveryCheckedPathAndMatchingPrograms) {
  struct Case {
    const char* label;
    std::function<void(const fs::path& game)> change;
    const char* wow_md5;    // "=" takes the program's real MD5
    const char* wow64_md5;
    bool installed;
  } cases[] = {
      {"all there, no texts", [](const fs::path&) {}, "", "", true},
      {"one text only", [](const fs::path&) {}, "=", "", true},
      {"a checked folder missing",
       [](const fs::path& game) { fs::remove_all(game / "Interface" / "GLUES"); }, "", "", false},
      {"a program missing", [](const fs::path& game) { fs::remove(game / "PatchWow.exe"); }, "",
       "", false},
      {"only Character.zip missing",
       [](const fs::path& game) { fs::remove(game / "Character.zip"); }, "", "", true},
      {"matching texts", [](const fs::path&) {}, "=", "=", true},
      {"one text wrong", [](const fs::path&) {}, "=", "0123456789abcdef0123456789abcdef", false},
      {"a text in upper case", [](const fs::path&) {}, "=", "UPPER", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case rebuilds the edition folder from scratch, so one case's removals do not carry over
    // into the next.
    fs::remove_all(edition());
    WriteFile(executable(), "game");
    InstallPatch(edition());
    c.change(edition());
    // Turns a case's text into the expected MD5. "=" gives the program's real MD5 as read after
    // the change, "UPPER" gives the same MD5 in capitals, and anything else passes as written, so
    // an empty text stays empty.
    auto text = [&](const char* given, const char* program) {
      const std::string md5 = Md5Of(edition() / program);
      if (std::string(given) == "UPPER") {
        std::string upper = md5;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
        return upper;
      }
      return std::string(given) == "=" ? md5 : std::string(given);
    };
    OriginalRef original = Make(text(c.wow_md5, "PatchWow.exe"), text(c.wow64_md5, "PatchWow64.exe"));
    // Taken together, the cases show that Character.zip is not checked, that an empty text skips
    // that program's check, and that a text must match in the same letter case.
    EXPECT_EQ(original->IsInstalled(), c.installed);
  }

  // Names in another letter case, as a Wine prefix may hold them.
  fs::remove_all(edition());
  WriteFile(executable(), "game");
  // The lower-case layout must still count as installed, and PatchPaths must give the names as
  // found on disk, not the game's spelling.
  InstallPatch(edition(), kLowerCase);
  OriginalRef lower = Make(Md5Of(edition() / "patchwow.exe"), Md5Of(edition() / "patchwow64.exe"));
  EXPECT_TRUE(lower->IsInstalled());
  const std::vector<fs::path> paths = lower->PatchPaths();
  // Program-folder names come first, then edition-folder names, in PatchNames order; index 12 is
  // the seventh edition folder (6 + 6).
  ASSERT_EQ(paths.size(), 13u);
  EXPECT_EQ(paths[1], edition() / "patchwow64.exe");
  EXPECT_EQ(paths[12], edition() / "interface" / "garrison");
}

TEST_F(OriginalTest, ConstructionAndPathChangesPushTheirOwnState) {
  InstallPatch(edition());
  const fs::path other = dir_.path() / "other" / "Wow.exe";
  WriteFile(other, "game");

  OriginalRef original = Make();
  // Construction alone pushes one notice, install here, since the patch is laid out and no text is
  // expected.
  EXPECT_EQ(States(), (std::vector<std::string>{"Original_install"}));
  fs::path temp_folder;
  // The download target is fixed below a qztemp folder of the temporary data directory, and
  // construction creates that folder.
  ASSERT_TRUE(GetTempDataDir(&temp_folder));
  EXPECT_EQ(original->download_path(), temp_folder / "qztemp" / "PatchWow.zip");
  EXPECT_TRUE(fs::is_directory(temp_folder / "qztemp"));

  // A game path with no patch beside it flips the state to uninstall, and the patch paths follow
  // the new program's folder; switching back pushes install again.
  original->OnGamePathChanged(base::WideFromPath(other));
  EXPECT_FALSE(original->IsInstalled());
  EXPECT_EQ(original->PatchPaths()[0], dir_.path() / "other" / "PatchWow.exe");
  original->OnGamePathChanged(base::WideFromPath(executable()));
  EXPECT_EQ(States(), (std::vector<std::string>{"Original_install", "Original_uninstall",
                                                "Original_install"}));

  // Pushing the unknown state 7 sends nothing. The count stays at four, and the last notice is
  // still the uninstalled one, whose JSON holds exactly name, state and type.
  original->PushState(COriginal::kStateUninstalled);
  original->PushState(7);
  const auto notices = sink_.Notices();
  ASSERT_EQ(notices.size(), 4u);
  Json::Value last;
  ASSERT_TRUE(test_support::ParseJson(notices.back().text, &last));
  EXPECT_EQ(last.getMemberNames(), (std::vector<std::string>{"name", "state", "type"}));
  EXPECT_EQ(last["state"].asString(), "Original_uninstall");
}

// The patch runs through the runner setting, which points at the recording
// helper of the process tests.
class OriginalRunTest : public OriginalTest {
 protected:
  // Every run test has the patch laid out before COriginal is made.
  OriginalRunTest() { InstallPatch(edition()); }

  // File the helper writes when started, holding its argv, working folder and Wine prefix.
  fs::path record_path() const { return dir_.path() / "record"; }

  // Its child end's descriptor reaches the helper through the environment below; Wait succeeds
  // once the helper has signalled through it.
  test_support::ReadyPipe ready_;
  // Members are built in declaration order, so ready_ exists before its descriptor goes into the
  // environment; both variables last as long as the fixture.
  ScopedEnvironmentVariable record_env_{"TAMWICK_HELPER_RECORD", record_path().string()};
  ScopedEnvironmentVariable ready_env_{"TAMWICK_HELPER_READY_FD",
                                       std::to_string(ready_.child_fd())};
  // Points the Windows program runner at the helper, so RunPatch starts the helper and hands it
  // the patch program.
  base::ScopedSettingOverride runner_{base::kWindowsProgramRunner, kHelper};
};

TEST_F(OriginalRunTest, StartsTheCheckedProgramThroughTheRunnerInItsFolder) {
  OriginalRef original = MakeMatching();
  ASSERT_TRUE(original->RunPatch());
  ASSERT_TRUE(ready_.Wait(10s));
  const auto seen = test_support::ReadHelperRecord(record_path());
  ASSERT_TRUE(seen);
  // The helper gets the patch program for this OS's bitness, then a fixed argument. It runs in the
  // edition folder, with the folder above drive_c as its Wine prefix.
  EXPECT_EQ(seen->argv,
            (std::vector<std::string>{kHelper, (edition() / Program()).string(), "vguysqiwsz"}));
  EXPECT_EQ(seen->working_folder, edition().string());
  EXPECT_EQ(seen->wine_prefix, prefix().string());
}

TEST_F(OriginalRunTest, StartsNothingUnchecked) {
  // No expected text: the program is not known to be the patch program.
  OriginalRef unchecked = Make();
  // Presence without texts is still true, yet RunPatch refuses because no text vouches for the
  // program's content.
  EXPECT_TRUE(unchecked->IsInstalled());
  EXPECT_FALSE(unchecked->RunPatch());

  // The program changed after the presence check.
  OriginalRef checked = MakeMatching();
  EXPECT_TRUE(checked->IsInstalled());
  // Overwriting the program after IsInstalled makes RunPatch refuse, so the content is checked
  // again at run time rather than taken from the earlier answer.
  WriteFile(edition() / Program(), "something else");
  EXPECT_FALSE(checked->RunPatch());

  // Not there at all.
  fs::remove_all(edition() / "SPELLS");
  EXPECT_FALSE(MakeMatching()->RunPatch());

  // After all three refusals, the helper never signalled and wrote no record.
  EXPECT_FALSE(ready_.Wait(300ms));
  EXPECT_FALSE(fs::exists(record_path()));
}

TEST_F(OriginalTest, UninstallOfAnAbsentPatchDoesNothing) {
  InstallPatch(edition());
  fs::remove_all(edition() / "Sound");
  OriginalRef original = Make();
  // Clearing drops the construction notice, so only what Uninstall pushes is counted.
  sink_.Clear();

  EXPECT_FALSE(original->Uninstall());  // the other patch paths are still there
  EXPECT_TRUE(sink_.Notices().empty());
  // With the patch only partly present, nothing is removed.
  EXPECT_EQ(ReadFile(edition() / "PatchWow.exe"), "patch 32");
  EXPECT_TRUE(fs::exists(edition() / "Interface" / "Garrison" / "art.blp"));

  const fs::path empty_game = dir_.path() / "empty" / "Wow.exe";
  WriteFile(empty_game, "game");
  original->OnGamePathChanged(base::WideFromPath(empty_game));
  sink_.Clear();
  // With no patch path at all beside the new game, Uninstall answers true and still pushes no
  // state.
  EXPECT_TRUE(original->Uninstall());
  EXPECT_TRUE(sink_.Notices().empty());
}

TEST_F(OriginalTest, UninstallRemovesAllThirteenPathsAndNoLinkTarget) {
  InstallPatch(edition(), kLowerCase);
  const fs::path addon = edition() / "interface" / "AddOns" / "Mine" / "Mine.toc";
  WriteFile(addon, "add-on");
  const fs::path outside = dir_.path() / "outside" / "keep.m2";
  WriteFile(outside, "outside");
  // Links inside patch folders point at a file and a folder outside the game. Uninstall must
  // remove the links themselves and leave their targets alone.
  fs::create_symlink(outside, edition() / "spells" / "linked.m2");
  fs::create_directory_symlink(outside.parent_path(), edition() / "sound" / "linked");
  OriginalRef original = Make();
  sink_.Clear();

  EXPECT_TRUE(original->Uninstall());
  EXPECT_EQ(States(), (std::vector<std::string>{"Original_uninstall"}));
  for (const std::string& name : kLowerCase.program_folder) {
    // symlink_status looks at the entry itself, so a leftover dangling link would still count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(edition() / name))) << name;
  }
  for (const std::string& name : kLowerCase.edition_folder) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(edition() / name))) << name;
  }
  EXPECT_EQ(ReadFile(outside), "outside");
  EXPECT_EQ(ReadFile(executable()), "game");
  // The interface folder itself is not a patch path, only its listed subfolders are, so the add-on
  // below interface/AddOns stays.
  EXPECT_EQ(ReadFile(addon), "add-on");
}

TEST_F(OriginalTest, FailedDeletesAreReportedWithTheStateFoundAfterwards) {
  InstallPatch(edition());
  OriginalRef original = Make();

  // Every delete but the one of Character.zip fails: the patch is still there.
  original->SetDeleteHookForTesting(
      [](const fs::path& path) { return path.filename() == "Character.zip"; });
  sink_.Clear();
  EXPECT_FALSE(original->Uninstall());
  // The state pushed is the one found after the deletes: install, since the paths whose deletes
  // failed are still there.
  EXPECT_EQ(States(), (std::vector<std::string>{"Original_install"}));
  // The one delete the hook allowed did happen.
  EXPECT_FALSE(fs::exists(edition() / "Character.zip"));

  // Only "Sound" stays: the patch is gone as far as the page is concerned,
  // but the answer says the removal was not complete.
  original->SetDeleteHookForTesting([](const fs::path& path) { return path.filename() != "Sound"; });
  sink_.Clear();
  EXPECT_FALSE(original->Uninstall());
  // With every other path gone, the patch counts as absent, so the state is uninstall; the false
  // answer still reports that deleting Sound failed.
  EXPECT_EQ(States(), (std::vector<std::string>{"Original_uninstall"}));
  EXPECT_TRUE(fs::exists(edition() / "Sound" / "part.m2"));
  EXPECT_FALSE(fs::exists(edition() / "SPELLS"));
}

TEST_F(OriginalTest, ChecksRunsAndPathChangesOnSeveralThreads) {
  InstallPatch(edition());
  const fs::path other = dir_.path() / "other" / "Wow.exe";
  WriteFile(other, "game");
  OriginalRef original = Make();  // no expected texts: RunPatch starts nothing

  std::thread checks([&] {
    // The results are ignored; these calls exist only to run alongside the path changes.
    for (int i = 0; i < 30; ++i) original->IsInstalled();
  });
  std::thread runs([&] {
    for (int i = 0; i < 30; ++i) EXPECT_FALSE(original->RunPatch());
  });
  std::thread paths([&] {
    for (int i = 0; i < 30; ++i) {
      // Thirty changes alternate between the other game and the fixture's own, starting with the
      // other.
      original->OnGamePathChanged(base::WideFromPath(i % 2 ? executable() : other));
    }
  });
  checks.join();
  runs.join();
  paths.join();
  // One notice from construction plus one per path change gives 31, and RunPatch adds none.
  EXPECT_EQ(States().size(), 31u);
}

}  // namespace
