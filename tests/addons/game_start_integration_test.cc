/*
 * Drives the game start against ScriptedGameHost, a host whose process lists, start results and
 * blocking polls are set by the test. Each test builds a temp game tree under a non-ASCII root and
 * holds the component through GameStartRef. It then checks the sink's call order, the page
 * notices, and the polls and starts the host recorded. The table test runs one start per case to
 * its end. The other tests hold a run inside a poll with Close/Open, so that clicks, path changes
 * and threads can act during the wait.
 */
#include "addons/game_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/addons/game_start_test_host.h"
#include "platform/base/program_files.h"
#include "platform/base/utf.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Processes = test_support::ScriptedGameHost::Processes;

// Wide text of a path, through UTF-8 as the client converts it.
std::wstring W(const fs::path& path) { return base::UTF8ToWide(path.string()); }


constexpr auto kTimeout = 30s;
const std::wstring kBattleNet = L"Battle.net.exe";
const std::wstring kWow = L"Wow.exe";
const std::wstring kWow64 = L"Wow-64.exe";
const std::wstring kLauncherName = L"World of Warcraft Launcher.exe";
const std::wstring kRunner = test_support::ScriptedGameHost::kRunner;

// Holds the component's owner reference for a test.
class GameStartRef {
 public:
  explicit GameStartRef(CGameStart* start) : start_(start) { start_->AddRef(); }
  // Waits for the component to go idle before dropping the reference, so its runs end while the
  // test's sink and host still exist.
  ~GameStartRef() {
    EXPECT_TRUE(start_->WaitForIdleForTesting(kTimeout));
    start_->Release();
  }
  CGameStart* operator->() const { return start_; }

 private:
  CGameStart* start_;
};

class GameStartTest : public testing::Test {
 protected:
  void SetUp() override {
    // Wow.exe and WOW.EXE are separate empty files, which needs a case-sensitive file system. The
    // launcher sits in the root, not in the edition folder.
    const fs::path edition = Root() / "_classic_";
    for (const fs::path& program : {edition / "Wow.exe", edition / "WOW.EXE",
                                    edition / "Wow-64.exe", Root() / "World of Warcraft Launcher.exe"}) {
      test_support::WriteFile(program, "");
    }
  }
  // The non-ASCII root makes every path go through the UTF-8-to-wide conversion in W.
  fs::path Root() const { return dir_.path() / "\xE9\xAD\x94\xE5\x85\xBD\xE4\xB8\x96\xE7\x95\x8C"; }
  fs::path Game() const { return Root() / "_classic_" / "Wow.exe"; }
  fs::path Game64() const { return Root() / "_classic_" / "Wow-64.exe"; }
  fs::path Launcher() const { return Root() / "World of Warcraft Launcher.exe"; }

  // The page values of the button-state notices, in order.
  std::vector<bool> Buttons(const test_support::RecordingSink& sink) const {
    std::vector<bool> values;
    // Every button-state notice must carry type "GameStart"; only the boolean values are returned,
    // in order.
    for (const auto& notice : sink.NoticesNamed("GameStart_BtnState")) {
      EXPECT_EQ(notice.type, "GameStart");
      values.push_back(notice.value.asBool());
    }
    return values;
  }
  std::vector<std::string> Errors(const test_support::RecordingSink& sink) const {
    std::vector<std::string> texts;
    for (const auto& notice : sink.NoticesNamed("GameStart_Error")) {
      EXPECT_EQ(notice.type, "GameStart");
      texts.push_back(notice.value.asString());
    }
    return texts;
  }

  test_support::ScopedTempDir dir_;
};

// The calls a run makes before it starts the program. Each recorded start must have exactly this
// many sink calls before it.
const std::vector<std::string> kPrepare = {"RescanCharacters", "WriteAccountName",
                                           "ApplyOriginalOnStart"};
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(GameStartTest, ThreadRuns) {
  struct Case {
    const char* label;
    fs::path program;
    // initial is the process list before Start, and polls are the lists that successive polls
    // take. polls_made, buttons and launcher_after are the expected poll count, button notices and
    // launcher flag at the end.
    Processes initial;
    std::vector<Processes> polls;
    bool start_result;
    std::string error;
    std::vector<std::string> calls;
    size_t polls_made;
    std::vector<bool> buttons;
    bool launcher_after;
  };
  // The client's own program, where the tests' program folder puts it.
  const fs::path self = base::ProgramPath();
  ASSERT_FALSE(self.empty());
  test_support::WriteFile(self, "");
  const std::vector<std::string> finish = {"SendJsMessage", "CheckNewCharacters"};
  // Worked examples. For "Wow.exe", the polls {Wow}, {Wow}, {Wow}, {} end the run at the empty
  // list after 4 polls, and the button goes off then on. Rejected starts send one notice and make
  // no start and no poll. Wow-64.exe running does not block Wow.exe. The runner keeps a run
  // waiting until the game shows up and then leaves. A launcher closed before any game skips the
  // button-off notice, leaving only {true}.
  const std::vector<Case> cases = {
      {"missing program", dir_.path() / "none" / "Wow.exe", {}, {}, true,
       CGameStart::kMissingProgramText, {"SendJsMessage"}, 0, {}, false},
      {"the client's own program", self, {}, {}, true, CGameStart::kMissingProgramText,
       {"SendJsMessage"}, 0, {}, false},
      {"WOW.EXE while wow.exe runs", Root() / "_classic_" / "WOW.EXE", {L"wow.exe"}, {}, true,
       CGameStart::kGameRunningText, {"SendJsMessage"}, 0, {}, false},
      {"Wow-64.exe while it runs", Game64(), {L"WOW-64.EXE"}, {}, true,
       CGameStart::kGame64RunningText, {"SendJsMessage"}, 0, {}, false},
      {"Wow.exe while only Wow-64.exe runs", Game(), {kWow64}, {{kWow}, {kWow}, {kWow}, {}},
       true, "", Join(kPrepare, Join({"SendJsMessage"}, finish)), 4, {false, true}, false},
      {"Wow.exe", Game(), {}, {{kWow}, {kWow}, {kWow}, {}}, true, "",
       Join(kPrepare, Join({"SendJsMessage"}, finish)), 4, {false, true}, false},
      {"Wow.exe that does not start", Game(), {}, {}, false, "",
       Join(kPrepare, Join({"SendJsMessage"}, finish)), 1, {false, true}, false},
      // Through the runner the game shows under its name only once the
      // runner has brought it up.
      {"Wow.exe that its runner brings up at poll 3", Game(), {},
       {{kRunner}, {kRunner}, {kRunner, kWow}, {kRunner, kWow}, {}}, true, "",
       Join(kPrepare, Join({"SendJsMessage"}, finish)), 5, {false, true}, false},
      {"Wow.exe whose runner ends without it", Game(), {}, {{kRunner}, {kRunner}, {}}, true, "",
       Join(kPrepare, Join({"SendJsMessage"}, finish)), 3, {false, true}, false},
      {"Wow.exe that ends before its runner", Game(), {}, {{kRunner, kWow}, {kRunner}, {}}, true,
       "", Join(kPrepare, Join({"SendJsMessage"}, finish)), 2, {false, true}, false},
      {"launcher, Battle.net at poll 3, then the game, then its end", Launcher(), {},
       {{}, {}, {kBattleNet}, {kBattleNet, kWow}, {kBattleNet, kWow}, {kBattleNet}}, true, "",
       Join(kPrepare, Join({"SendJsMessage"}, finish)), 6, {false, true}, true},
      {"launcher already running, 64-bit game", Launcher(), {kBattleNet},
       {{kBattleNet, kWow64}, {kBattleNet}}, true, "",
       Join(kPrepare, Join({"SendJsMessage"}, finish)), 2, {false, true}, true},
      {"launcher closed before a game appears", Launcher(), {kBattleNet}, {{}}, true, "",
       Join(kPrepare, finish), 1, {true}, false},
      {"launcher that does not start", Launcher(), {}, {}, false, "", Join(kPrepare, finish), 0,
       {true}, true},
  };
  // SCOPED_TRACE labels each failure with its case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::RecordingSink sink;
    auto host = std::make_shared<test_support::ScriptedGameHost>(&sink);
    host->SetRunning(c.initial);
    host->QueuePolls(c.polls);
    host->SetStartResult(c.start_result);
    {
      // The inner scope lets GameStartRef wait for idle and release before the sink and host are
      // checked.
      GameStartRef start(new CGameStart(W(c.program), &sink, host));
      start->Start();
      ASSERT_TRUE(start->WaitForRunsForTesting(1, kTimeout));
      EXPECT_FALSE(start->running());
      EXPECT_EQ(start->launcher(), c.launcher_after);
    }
    EXPECT_EQ(sink.Calls(), c.calls);
    EXPECT_EQ(Errors(sink), c.error.empty() ? std::vector<std::string>{}
                                            : std::vector<std::string>{c.error});
    EXPECT_EQ(Buttons(sink), c.buttons);
    EXPECT_EQ(host->Polls(), c.polls_made);
    const auto starts = host->Starts();
    // Only cases with no error start a program: exactly once, in the program's own folder, after
    // the prepare steps.
    if (c.error.empty()) {
      ASSERT_EQ(starts.size(), 1u);
      EXPECT_EQ(starts[0].program, c.program);
      EXPECT_EQ(starts[0].folder, c.program.parent_path());
      EXPECT_EQ(starts[0].sink_calls_before, kPrepare.size());
    } else {
      EXPECT_TRUE(starts.empty());
    }
  }
}

TEST_F(GameStartTest, StartDuringTheLauncherWaitStartsTheLauncherAgainAndNoThread) {
  test_support::RecordingSink sink;
  auto host = std::make_shared<test_support::ScriptedGameHost>(&sink);
  // With the launcher closed, the run stays blocked in its first poll until Open.
  host->Close(kLauncherName);
  GameStartRef start(new CGameStart(W(Launcher()), &sink, host));
  start->Start();
  ASSERT_TRUE(host->WaitForPolls(1, kTimeout));
  EXPECT_TRUE(start->running());
  EXPECT_TRUE(start->launcher());

  start->Start();
  start->Start();
  // Each click during the launcher wait starts the launcher again, but no second run. That is why
  // RescanCharacters and CheckNewCharacters each appear only once below.
  EXPECT_EQ(host->Starts().size(), 3u);

  host->QueuePolls({{kBattleNet}, {}});
  host->Open(kLauncherName);
  ASSERT_TRUE(start->WaitForRunsForTesting(1, kTimeout));
  EXPECT_TRUE(start->WaitForIdleForTesting(kTimeout));
  EXPECT_EQ(sink.CallCount("RescanCharacters"), 1u);
  EXPECT_EQ(sink.CallCount("CheckNewCharacters"), 1u);
  EXPECT_FALSE(start->running());
  EXPECT_FALSE(start->launcher());
}

TEST_F(GameStartTest, StartWhileTheGameRunsDoesNothing) {
  test_support::RecordingSink sink;
  auto host = std::make_shared<test_support::ScriptedGameHost>(&sink);
  // The run blocks in its first poll, so the later click falls during the wait.
  host->Close(kWow);
  GameStartRef start(new CGameStart(W(Game()), &sink, host));
  // Two clicks at once: one run.
  std::thread first([&] { start->Start(); });
  std::thread second([&] { start->Start(); });
  first.join();
  second.join();
  ASSERT_TRUE(host->WaitForPolls(1, kTimeout));
  start->Start();
  // Two concurrent clicks and a click during the wait still give a single start.
  EXPECT_EQ(host->Starts().size(), 1u);
  host->Open(kWow);
  ASSERT_TRUE(start->WaitForIdleForTesting(kTimeout));
  EXPECT_EQ(sink.CallCount("RescanCharacters"), 1u);
  EXPECT_EQ(host->Starts().size(), 1u);
  EXPECT_FALSE(start->running());
}

TEST_F(GameStartTest, PathChangeDuringAWaitLetsANewRunStartAndKeepsItsFlag) {
  test_support::RecordingSink sink;
  auto host = std::make_shared<test_support::ScriptedGameHost>(&sink);
  host->Close(kLauncherName);
  host->Close(kWow64);
  GameStartRef start(new CGameStart(W(Launcher()), &sink, host));
  start->Start();
  ASSERT_TRUE(host->WaitForPolls(1, kTimeout));

  // A path change during the wait clears both flags, so the next Start begins a second run for
  // Wow-64.exe while the first one is still blocked.
  start->OnGamePathChanged(W(Game64()));
  EXPECT_FALSE(start->running());
  EXPECT_FALSE(start->launcher());
  start->Start();
  ASSERT_TRUE(host->WaitForPolls(2, kTimeout));
  EXPECT_TRUE(start->running());
  ASSERT_EQ(host->Starts().size(), 2u);
  EXPECT_EQ(host->Starts()[1].program, Game64());

  // The first run's launcher appears and closes: it ends without touching
  // the flags.
  host->QueuePolls({{kBattleNet}, {}});
  host->Open(kLauncherName);
  ASSERT_TRUE(start->WaitForRunsForTesting(1, kTimeout));
  EXPECT_TRUE(start->running());
  // The first run ended, but running stays true for the second run, and launcher stays false.
  EXPECT_FALSE(start->launcher());

  host->Open(kWow64);
  ASSERT_TRUE(start->WaitForRunsForTesting(2, kTimeout));
  EXPECT_FALSE(start->running());
  // Each run finishes with its own CheckNewCharacters.
  EXPECT_EQ(sink.CallCount("CheckNewCharacters"), 2u);
}

TEST_F(GameStartTest, StartAndPathChangesOnTwoThreads) {
  test_support::RecordingSink sink;
  auto host = std::make_shared<test_support::ScriptedGameHost>(&sink);
  GameStartRef start(new CGameStart(W(Game()), &sink, host));
  constexpr int kRounds = 40;
  std::thread clicker([&] {
    for (int i = 0; i < kRounds; ++i) start->Start();
  });
  std::thread mover([&] {
    for (int i = 0; i < kRounds; ++i) {
      start->OnGamePathChanged(W(i % 2 ? Game64() : Game()));
    }
  });
  clicker.join();
  mover.join();
  ASSERT_TRUE(start->WaitForIdleForTesting(kTimeout));
  // However the clicks and path changes interleave, every run that prepared also finished.
  EXPECT_EQ(sink.CallCount("RescanCharacters"), sink.CallCount("CheckNewCharacters"));
}

TEST_F(GameStartTest, NoticesArePageJson) {
  test_support::RecordingSink sink;
  GameStartRef start(new CGameStart(W(Game()), &sink,
                                    std::make_shared<test_support::ScriptedGameHost>(&sink)));
  start->PushButtonState(true);
  start->PushError(CGameStart::kGameRunningText);
  const auto notices = sink.Notices();
  ASSERT_EQ(notices.size(), 2u);
  // Notices are styled JSON text with name, type and val, indented by three spaces.
  EXPECT_EQ(notices[0].text,
            "{\n   \"name\" : \"GameStart_BtnState\",\n   \"type\" : \"GameStart\",\n"
            "   \"val\" : true\n}\n");
  EXPECT_EQ(notices[1].name, "GameStart_Error");
  // The error value is the kGameRunningText string passed in, unchanged.
  EXPECT_EQ(notices[1].value.asString(), "请先关闭正在运行的wow.exe。");
}

}  // namespace
