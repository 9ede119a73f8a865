#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <regex>
#include <thread>
#include <vector>

#include "platform/base/edition.h"
#include "platform/base/log.h"
#include "platform/base/manual_reset_event.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "platform/base/win_error.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;

TEST(ManualResetEventTest, StaysSetUntilResetAndWaitsAreBounded) {
  base::ManualResetEvent event;
  EXPECT_FALSE(event.WaitFor(20ms));
  std::thread setter([&] { event.Set(); });
  EXPECT_TRUE(event.WaitFor(test_support::Scaled(5s)));
  setter.join();
  EXPECT_TRUE(event.WaitFor(0ms));  // manual reset: still set
  event.Reset();
  EXPECT_FALSE(event.IsSet());
  EXPECT_FALSE(event.WaitFor(10ms));
}

// The common hand-over: a waiter sees the event set and frees it at once,
// while the setting thread may not have returned from Set yet. The sanitizer
// builds report any touch of the freed event.
TEST(ManualResetEventTest, MayBeFreedAsSoonAsAWaiterSeesItSet) {
  for (int round = 0; round < 200; ++round) {
    auto* event = new base::ManualResetEvent;
    std::thread setter([event] { event->Set(); });
    if (round % 2 == 0) {
      ASSERT_TRUE(event->WaitFor(test_support::Scaled(5s)));
    } else {
      while (!event->IsSet()) std::this_thread::yield();
    }
    delete event;
    setter.join();
  }
}

TEST(LogTest, LineFormatAndAppend) {
  const std::string line =
      base::FormatLogLine(base::LogSeverity::kError, "/src/lumet/wininet.cc", 42, "a\nb");
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} ERROR wininet\.cc:42 a b\n)")))
      << line;

  test_support::ScopedTempDir dir;
  base::SetLogFileForTesting(dir.path() / "debug.log");
  LOG(INFO) << "first " << 1;
  LOG(WARNING) << "second";
  base::SetLogFileForTesting({});
  const std::string text = test_support::ReadFile(dir.path() / "debug.log");
  EXPECT_NE(text.find(" INFO base_misc_test.cc:"), std::string::npos);
  EXPECT_NE(text.find("first 1\n"), std::string::npos);
  EXPECT_NE(text.find(" WARNING "), std::string::npos);
  EXPECT_LT(text.find("first"), text.find("second"));
}

// The log is shared by every process of the program and would grow without
// end: past its limit the file is moved aside to "debug.log.1" (replacing an
// older one) and a new one begun, also when several writers race for it.
TEST(LogTest, MovesAFullLogAsideSoTwoFilesHoldItAll) {
  test_support::ScopedTempDir dir;
  const std::filesystem::path log = dir.path() / "debug.log";
  base::SetLogFileForTesting(log);
  const std::string filler(1000, 'x');
  const std::uintmax_t total = 5 * base::kLogFileLimit / 2;
  const int lines = static_cast<int>(total / filler.size());
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = w; i < lines; i += 4) LOG(INFO) << "line " << i << " " << filler;
    });
  }
  for (auto& writer : writers) writer.join();
  LOG(INFO) << "the newest line";
  base::SetLogFileForTesting({});

  const std::filesystem::path older = dir.path() / "debug.log.1";
  ASSERT_TRUE(std::filesystem::exists(older));
  EXPECT_LE(std::filesystem::file_size(log), base::kLogFileLimit);
  EXPECT_LE(std::filesystem::file_size(older), base::kLogFileLimit);
  // Nothing else was made beside them, and the newest line is in the current file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            2);
  const std::string current = test_support::ReadFile(log);
  EXPECT_NE(current.find("the newest line\n"), std::string::npos);
  // Each file holds whole lines.
  for (const std::string& text : {current, test_support::ReadFile(older)}) {
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_TRUE(std::regex_search(text.substr(0, 30), std::regex(R"(^\d{4}-\d{2}-\d{2} )")));
  }
}

// A repeated event logs one line per interval, and the next line tells how
// many were held back meanwhile.
TEST(LogTest, ThrottleLetsOneLineAnIntervalThrough) {
  base::LogThrottle throttle(std::chrono::hours(1));
  std::uint64_t held = 99;
  EXPECT_TRUE(throttle.Allow(&held));
  EXPECT_EQ(held, 0u);
  int allowed = 0;
  for (int i = 0; i < 1000; ++i) allowed += throttle.Allow(&held) ? 1 : 0;
  EXPECT_EQ(allowed, 0);
  base::LogThrottle quick(std::chrono::milliseconds(0));
  EXPECT_TRUE(quick.Allow(&held));
  EXPECT_TRUE(quick.Allow(&held));
  EXPECT_EQ(held, 0u);
  EXPECT_EQ(base::LogThrottle::HeldBackNote(0), "");
  EXPECT_EQ(base::LogThrottle::HeldBackNote(7), " (7 more held back)");
}

TEST(SettingsTest, DefaultsFileAndOverrides) {
  const std::filesystem::path program = base::ProgramFolder();
  EXPECT_EQ(base::GetSetting(base::kUpdateServer), "http://update.tamwick.invalid");
  test_support::WriteFile(program / base::kSettingsFileName,
                          "# local server\n update_server = http://127.0.0.1:8080 \nbogus=1\n");
  base::ReloadSettings();
  EXPECT_EQ(base::GetSetting(base::kUpdateServer), "http://127.0.0.1:8080");
  EXPECT_EQ(base::GetSetting(base::kNewsServer), "http://news.tamwick.invalid");
  EXPECT_FALSE(base::IsKnownSetting("bogus"));
  {
    base::ScopedSettingOverride o(base::kUpdateServer, "http://127.0.0.1:9");
    EXPECT_EQ(base::GetSetting(base::kUpdateServer), "http://127.0.0.1:9");
  }
  EXPECT_EQ(base::GetSetting(base::kUpdateServer), "http://127.0.0.1:8080");
  std::filesystem::remove(program / base::kSettingsFileName);
  base::ReloadSettings();
  EXPECT_EQ(base::GetSetting(base::kUpdateServer), "http://update.tamwick.invalid");
}

TEST(EditionTest, BothTablesAndSwitching) {
  const auto& classic = base::GetEditionTable(base::ClientEdition::kClassic);
  const auto& retail = base::GetEditionTable(base::ClientEdition::kRetail);
  EXPECT_EQ(classic.edition_folder, "_classic_");
  EXPECT_EQ(retail.edition_folder, "_retail_");
  EXPECT_EQ(classic.temp_folder_name, "TamwickClassic");
  EXPECT_EQ(retail.base_pack_server_path, "/Tamwick/Interface/3.1/");
  EXPECT_EQ(base::CurrentEdition(), base::ClientEdition::kClassic);
  base::SetCurrentEdition(base::ClientEdition::kRetail);
  EXPECT_EQ(base::CurrentEditionTable().program_name, "Tamwick-WOW");
  base::SetCurrentEdition(base::ClientEdition::kClassic);
}

TEST(WinErrorTest, ErrnoMap) {
  EXPECT_EQ(base::ErrnoToWinError(0), 0u);
  EXPECT_EQ(base::ErrnoToWinError(ENOENT), 2u);
  EXPECT_EQ(base::ErrnoToWinError(ENOTDIR), 3u);
  EXPECT_EQ(base::ErrnoToWinError(EACCES), 5u);
  EXPECT_EQ(base::ErrnoToWinError(ENOSPC), 112u);
  EXPECT_EQ(base::ErrnoToWinError(EEXIST), 183u);
  EXPECT_EQ(base::ErrnoToWinError(ENAMETOOLONG), 206u);
}

}  // namespace
