/*
 * Tests CXunyou end to end against a temporary game folder holding Wow.exe and a loopback HTTP
 * server named as the partner download server, with the partner number set to 12345678. Each test
 * sets the trusted module MD5 through TrustModule, puts module bytes on disk or on the server, and
 * then calls Run or StartThread. The results are read from what the run left behind: balloon texts
 * in the recording sink, the ".out" record that a started module writes with the number it got,
 * the process memory map for unloading, and the server's request count. Runs are serialized by the
 * static CXunyou::IsBusy flag, which the last two tests exercise.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/tray_icon.h"
#include "client/xunyou.h"
#include "platform/base/manual_reset_event.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "tests/support/http_test_server.h"
#include "tests/support/pack_generator.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::HttpResponse;
using test_support::ReadFile;
using test_support::WriteFile;

// kWait bounds every wait in these tests (the blocking server handler, idle polling and balloon
// waits), so a hung run fails the test instead of blocking it.
constexpr auto kWait = std::chrono::seconds(20);
// URL path the module is requested at; tests that download route the loopback server's answer
// here, and the request count shows whether anything was fetched.
constexpr char kModulePath[] = "/specverup/xunyoucall/xunyoucall_qy.dll";

struct ReleaseXunyou {
  // CXunyou is reference counted, so the holder drops its reference with Release instead of
  // deleting, matching the AddRef made right after construction.
  void operator()(CXunyou* xunyou) const { xunyou->Release(); }
};
using XunyouRef = std::unique_ptr<CXunyou, ReleaseXunyou>;

// Expected balloon texts, copied from the class so the comparisons use the same wording the code
// shows.
const std::wstring kDownloading = CXunyou::kDownloadingText;
const std::wstring kDownloadError = CXunyou::kDownloadErrorText;
const std::wstring kStarting = CXunyou::kStartingText;
const std::wstring kStartFailed = CXunyou::kStartFailedText;

bool IsMapped(const fs::path& path) {
  // A loaded library shows up by path in the process's memory map, so its absence after a run
  // means the module was unloaded again.
  return ReadFile("/proc/self/maps").find(path.string()) != std::string::npos;
}

// The game folder holds the module; the loopback server is the partner's
// download server. Runs are called on the test's thread unless a test starts
// them on their own.
class XunyouTest : public testing::Test {
 protected:
  // Members are built in declaration order: dir_ exists before the game paths are derived from it,
  // and server_ is listening before its URL goes into the download server setting.
  XunyouTest()
      : game_folder_(dir_.path() / "World of Warcraft" / "_classic_"),
        module_(game_folder_ / "xunyoucall_qy.dll"),
        server_setting_(base::kPartnerDownloadServer, server_.BaseUrl()),
        number_setting_(base::kPartnerNumber, "12345678") {
    // The game path must name a real program file, and tests expect the module beside it in the
    // same folder.
    WriteFile(game_folder_ / "Wow.exe", "MZ");
    // The one reference taken here is dropped by ReleaseXunyou when the fixture ends, so the sink
    // pointer must stay valid until then.
    auto* xunyou = new CXunyou(base::WideFromPath(game_folder_ / "Wow.exe"), &sink_);
    xunyou->AddRef();
    xunyou_.reset(xunyou);
  }

  // Installs the MD5 of the given bytes as the trusted module digest, so a module with exactly
  // these bytes counts as current and a download is accepted only if it matches.
  void TrustModule(const std::string& bytes) {
    // The earlier override restores its state first.
    digest_.reset();
    digest_ = std::make_unique<base::ScopedSettingOverride>(base::kPartnerModuleMd5,
                                                            test_support::Md5Hex(bytes));
  }

  // Collects the text of each balloon shown and checks along the way that each one carries the
  // tray title as both its tooltip and its title.
  std::vector<std::wstring> BalloonTexts() const {
    std::vector<std::wstring> texts;
    for (const auto& balloon : sink_.Balloons()) {
      EXPECT_EQ(balloon.tip, client::kTrayTitle);
      EXPECT_EQ(balloon.title, client::kTrayTitle);
      texts.push_back(balloon.text);
    }
    return texts;
  }

  // Prints the balloon texts to standard output so they can be read in test logs.
  void PrintBalloons(const char* title) const {
    std::cout << title << ":";
    for (const std::wstring& text : BalloonTexts())
      std::cout << " [" << base::WideToUTF8(text) << "]";
    std::cout << std::endl;
  }

  // The number the module's start function was called with, or "" when it
  // was not called.
  std::string StartedWith() const { return ReadFile(module_.string() + ".out"); }

  // Files of the game folder other than the program, the module and the
  // module's call record: what a failed download must not leave behind.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    // Only the folder's top level is listed, and names are compared exactly; any other file there,
    // such as a partial download, makes the result non-empty.
    for (const auto& entry : fs::directory_iterator(game_folder_)) {
      const std::string name = entry.path().filename().string();
      if (name != "Wow.exe" && name != module_.filename().string() &&
          name != module_.filename().string() + ".out")
        names.push_back(name);
    }
    return names;
  }

  // Waits (bounded) until no run is in progress.
  static bool WaitUntilIdle() {
    // Polls the shared busy flag with yield and gives up after kWait; false means a run was still
    // going.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (CXunyou::IsBusy()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  test_support::ScopedTempDir dir_;
  const fs::path game_folder_;
  const fs::path module_;
  test_support::HttpTestServer server_;
  base::ScopedSettingOverride server_setting_;
  base::ScopedSettingOverride number_setting_;
  // Stays null until TrustModule is first called, so a test that never calls it runs with no
  // digest override from the fixture.
  std::unique_ptr<base::ScopedSettingOverride> digest_;
  test_support::RecordingSink sink_;
  // Declared last so it is released first, while the sink, server and settings it uses still
  // exist.
  XunyouRef xunyou_;
};

TEST_F(XunyouTest, ACurrentModuleIsStartedWithoutADownloadAndUnloaded) {
  const std::string module = ReadFile(TAMWICK_PARTNER_MODULE_OK);
  WriteFile(module_, module);
  TrustModule(module);

  // Run works on this thread and returns when the whole run is over, so the checks below see its
  // final state.
  xunyou_->Run();
  PrintBalloons("current module");
  // Only the starting balloon appears: a module that matches the trusted digest is used as it is,
  // and the zero request count confirms this.
  EXPECT_EQ(BalloonTexts(), std::vector<std::wstring>{kStarting});
  EXPECT_EQ(StartedWith(), "12345678");
  EXPECT_FALSE(IsMapped(module_));
  EXPECT_EQ(server_.RequestCount(), 0u);
  EXPECT_FALSE(CXunyou::IsBusy());
}

TEST_F(XunyouTest, AMissingOrDifferingModuleIsFetchedCheckedAndStarted) {
  const std::string module = ReadFile(TAMWICK_PARTNER_MODULE_OK);
  TrustModule(module);
  server_.SetRoute(kModulePath, HttpResponse::Text(200, module));
  // The name is found in any letter case, as on a Windows disk.
  const fs::path differing = game_folder_ / "XunyouCall_QY.DLL";

  // The first pass has no module on disk. The second puts a differing module under the mixed-case
  // name, and the download must then overwrite that file.
  for (const bool missing : {true, false}) {
    sink_.Clear();
    if (!missing) WriteFile(differing, "an older module");
    xunyou_->Run();
    const fs::path path = missing ? module_ : differing;
    if (!missing) PrintBalloons("differing module");
    EXPECT_EQ(BalloonTexts(), (std::vector<std::wstring>{kDownloading, kStarting})) << missing;
    EXPECT_EQ(ReadFile(path), module);
    EXPECT_EQ(ReadFile(path.string() + ".out"), "12345678");
    EXPECT_FALSE(IsMapped(path));
    fs::remove(module_);
    fs::remove(module_.string() + ".out");
  }
  // One download for each of the two passes.
  EXPECT_EQ(server_.RequestCount(), 2u);
}

TEST_F(XunyouTest, AFailedOrMismatchingDownloadShowsTheErrorLastAndKeepsTheOldModule) {
  const std::string trusted = ReadFile(TAMWICK_PARTNER_MODULE_OK);
  const struct {
    const char* name;
    HttpResponse answer;
    std::string digest_of;
  } cases[] = {
      {"not found", HttpResponse::Text(404, "not found"), trusted},
      {"cut short",
       [&] {
         HttpResponse r = HttpResponse::Text(200, trusted);
         // The header promises 100 bytes more than are sent, so the body ends early.
         r.content_length = trusted.size() + 100;
         return r;
       }(),
       trusted},
      {"other module", HttpResponse::Text(200, ReadFile(TAMWICK_PARTNER_MODULE_FAILS)), trusted},
      // Without a trusted digest nothing is fetched or started.
      {"no digest", HttpResponse::Text(200, trusted), ""},
  };
  for (const auto& c : cases) {
    sink_.Clear();
    WriteFile(module_, "the old module");
    // Scoped to this case only; when digest_of is empty the setting is set to an empty value
    // instead of a digest.
    base::ScopedSettingOverride digest(
        base::kPartnerModuleMd5, c.digest_of.empty() ? "" : test_support::Md5Hex(c.digest_of));
    server_.SetRoute(kModulePath, c.answer);
    xunyou_->Run();
    // Each failure shows the downloading balloon first and the error last, whatever went wrong.
    EXPECT_EQ(BalloonTexts(), (std::vector<std::wstring>{kDownloading, kDownloadError})) << c.name;
    EXPECT_EQ(ReadFile(module_), "the old module") << c.name;
    EXPECT_EQ(StartedWith(), "") << c.name;
    // No partial or temporary download may remain beside the module.
    EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << c.name;
    EXPECT_FALSE(CXunyou::IsBusy());
  }
}

TEST_F(XunyouTest, AModuleThatDoesNotStartShowsTheFailureAndIsUnloaded) {
  const struct {
    const char* name;
    std::string bytes;
    const char* started_with;
  } cases[] = {
      {"start returns 1", ReadFile(TAMWICK_PARTNER_MODULE_FAILS), "12345678"},
      {"no start function", ReadFile(TAMWICK_PARTNER_MODULE_NO_START), ""},
      // The partner's own module is a Windows library: checked, then refused.
      {"Windows module",
       std::string("MZ\x90\0\3\0\0\0\4\0\0\0\xff\xff", 14) + std::string(200, '\0'), ""},
  };
  for (const auto& c : cases) {
    sink_.Clear();
    // Removes the previous case's call record, so StartedWith shows only what this case's module
    // did.
    fs::remove(module_.string() + ".out");
    WriteFile(module_, c.bytes);
    TrustModule(c.bytes);
    xunyou_->Run();
    PrintBalloons(c.name);
    EXPECT_EQ(BalloonTexts(), (std::vector<std::wstring>{kStarting, kStartFailed})) << c.name;
    // Only the module whose start function exists and returns 1 records the number; the other two
    // are refused before anything is called.
    EXPECT_EQ(StartedWith(), c.started_with) << c.name;
    // A failed start must still leave the module unloaded.
    EXPECT_FALSE(IsMapped(module_)) << c.name;
  }
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(XunyouTest, OneRunAtATimeOnItsOwnThread) {
  const std::string module = ReadFile(TAMWICK_PARTNER_MODULE_OK);
  TrustModule(module);
  // The download waits until the test lets it go.
  base::ManualResetEvent release_download;
  // The handler holds back the server's answer until the event is set, for at most kWait, so the
  // first run stays busy while the later start requests are made.
  server_.SetHandler(kModulePath, [&](const test_support::RecordedRequest&) {
    release_download.WaitFor(kWait);
    return HttpResponse::Text(200, module);
  });

  xunyou_->StartThread();
  // Reaching the server proves that the background run has started and is in the middle of its
  // download.
  ASSERT_TRUE(server_.WaitForRequests(1, kWait));
  EXPECT_TRUE(CXunyou::IsBusy());
  // A second request, also through another instance, starts nothing.
  xunyou_->StartThread();
  auto* other = new CXunyou(base::WideFromPath(game_folder_ / "Wow.exe"), &sink_);
  other->AddRef();
  other->StartThread();
  // Releasing the other instance straight away must not disturb the run already in progress.
  other->Release();
  release_download.Set();
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ(server_.RequestCount(), 1u);
  // Only the first request ran, which gives one download and one pair of balloons.
  EXPECT_EQ(BalloonTexts(), (std::vector<std::wstring>{kDownloading, kStarting}));
  EXPECT_EQ(StartedWith(), "12345678");

  // Once the run is over, the next one starts (the module is current now).
  fs::remove(module_.string() + ".out");
  xunyou_->StartThread();
  // Waits for the third balloon before checking for idle, so the idle check cannot pass before
  // this run has begun.
  ASSERT_TRUE(sink_.WaitForCalls("ShowBalloon", 3, kWait));
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ(BalloonTexts(), (std::vector<std::wstring>{kDownloading, kStarting, kStarting}));
  EXPECT_EQ(StartedWith(), "12345678");
  // There is no second request, because the module downloaded by the first run now matches the
  // digest.
  EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(XunyouTest, WithoutAGamePathNothingRuns) {
  // An empty game path leaves no module path, and Run then shows no balloon and never becomes
  // busy.
  xunyou_->OnGamePathChanged(L"");
  xunyou_->Run();
  EXPECT_TRUE(sink_.Balloons().empty());
  EXPECT_EQ(xunyou_->module_path(), fs::path());
  EXPECT_FALSE(CXunyou::IsBusy());
}

}  // namespace
