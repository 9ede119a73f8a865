// The update worker end to end against the loopback server, with releases
// from the release generator, a recording progress window and fakes for the
// client window, the question box and the round sleeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "foundation/client_file_list.h"
#include "foundation/client_install.h"
#include "foundation/local_info.h"
#include "tests/support/child_helper.h"
#include "tests/updater/update_worker_fixture.h"

namespace updater_test {
namespace {

using test_support::ClientFileListText;
using test_support::ClientReleaseHostility;
using test_support::Md5Text;

std::string Upper(std::string text) {
  // The cast to unsigned char keeps toupper defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Every entry name below `folder`, recursively.
std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> out;
  // Folders are listed too, relative to folder: "data", "data/sub", "data/sub/b.dat".
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    out.insert(entry.path().lexically_relative(folder).string());
  return out;
}

TEST_F(UpdateWorkerTest, AnUpdateInstallsEveryChangedFileThenStartsTheClient) {
  Install("Tamwick-WOW-Classic", "client v1");
  Install("data/a.txt", "a v1");
  // What a killed install of an earlier updater left beside a file.
  Install("data/.a.txt.tmp-" + std::to_string(test_support::EndedProcessId()) + "-3", "a v0");
  Install("7z.so", "module v1");
  Install("TamwickUpdater-WOW", "updater v1");
  Install("same.txt", "same");
  const auto release = Publish("2.0", {{"Tamwick-WOW-Classic", "client v2"},
                                       {"data/a.txt", "a v2"},
                                       {"data/sub/b.dat", "b v2"},
                                       {"7z.so", "module v2"},
                                       {"TamwickUpdater-WOW", "updater v2"},
                                       {"same.txt", "same"}});

  // Three fetches: the client, a.txt and b.dat. The module and the updater are left out, and
  // same.txt already matches.
  EXPECT_EQ(RunWorker(), SuccessStatuses(3, 0));
  EXPECT_EQ(Installed("Tamwick-WOW-Classic"), "client v2");
  EXPECT_EQ(Installed("data/a.txt"), "a v2");
  EXPECT_EQ(Installed("data/sub/b.dat"), "b v2");
  // The module in use and the updater itself are never replaced here.
  EXPECT_EQ(Installed("7z.so"), "module v1");
  EXPECT_EQ(Installed("TamwickUpdater-WOW"), "updater v1");
  EXPECT_EQ(PackageRequests(), 3u);
  EXPECT_EQ(RequestsFor(release.PackagePath("same.txt")), 0u);
  // The packages and what they gave stay in the staging folder.
  const fs::path cache = program_ / korvel::kUpdateCacheFolder;
  // A staged package is named by the file's path, its MD5 and ".7z".
  EXPECT_TRUE(fs::exists(cache / ("data/a.txt." + release.md5.at("data/a.txt") + ".7z")));
  EXPECT_EQ(test_support::ReadFile(cache / "data/sub/b.dat"), "b v2");
  // No temporary or backup file is left beside the installed ones.
  for (const std::string& name : Entries(program_)) {
    // The staging folder is skipped; only files beside the installed ones are checked.
    if (name.rfind(korvel::kUpdateCacheFolder, 0) == 0) continue;
    EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
  }
  EXPECT_EQ(starts_, 1);
  EXPECT_TRUE(client_posts_.empty());
  // With client_rounds_ at 0 the client is never found, so there is no close request and no sleep.
  EXPECT_EQ(sleeps_, 0);
}

TEST_F(UpdateWorkerTest, FilesAreSortedAsCurrentStagedSpecialOrToBeFetched) {
  const auto release = Publish(
      "2.0", {{"dup.txt", "dup first"}, {"Case.txt", "upper"}, {"case.txt", "lower"}});
  Install("staged.txt", "old");
  Stage("staged.txt", "staged new");
  Install("current.txt", "current");
  Stage("TamwickUpdater-WOW", "staged updater");
  Install("TamwickUpdater-WOW", "updater v1");
  // Worked: of the two dup.txt entries the first wins, so it is installed as "dup first" with one
  // fetch. Case.txt and case.txt are separate files. staged.txt matches its staged copy and is
  // copied without a fetch. current.txt matches despite its upper-case MD5. Both module entries
  // are skipped whatever their case or folder, and the updater is never installed even when
  // staged. That makes 3 fetches and 1 copy.
  ServeList(release, ClientFileListText({
                         {"dup.txt", release.md5.at("dup.txt")},
                         {"dup.txt", Md5Text("dup second")},
                         {"Case.txt", release.md5.at("Case.txt")},
                         {"case.txt", release.md5.at("case.txt")},
                         {"staged.txt", Md5Text("staged new")},
                         {"current.txt", Upper(Md5Text("current"))},
                         {"7Z.SO", Md5Text("other module")},
                         {"sub\\7z.so", Md5Text("other module")},
                         {"TamwickUpdater-WOW", Md5Text("staged updater")},
                     }));

  EXPECT_EQ(RunWorker(), SuccessStatuses(3, 1));
  EXPECT_EQ(Installed("dup.txt"), "dup first");
  EXPECT_EQ(Installed("Case.txt"), "upper");
  EXPECT_EQ(Installed("case.txt"), "lower");
  EXPECT_EQ(Installed("staged.txt"), "staged new");
  EXPECT_EQ(Installed("current.txt"), "current");
  EXPECT_EQ(Installed("TamwickUpdater-WOW"), "updater v1");
  EXPECT_FALSE(fs::exists(program_ / "7Z.SO"));
  EXPECT_FALSE(fs::exists(program_ / "sub"));
  EXPECT_EQ(PackageRequests(), 3u);
  EXPECT_EQ(RequestsFor(release.PackagePath("staged.txt")), 0u);
}

TEST_F(UpdateWorkerTest, AnEntryWithoutMd5OnlyAsksThatTheFileBeThere) {
  const auto release = Publish("2.0", {});
  // Without an md5 the installed file is taken as it is and counts as one copy step.
  ServeList(release, R"({"files":[{"filename":"kept.txt"}]})");
  Install("kept.txt", "anything");
  EXPECT_EQ(RunWorker(), SuccessStatuses(0, 1));
  EXPECT_EQ(Installed("kept.txt"), "anything");

  statuses_.clear();
  fs::remove(program_ / "kept.txt");
  // Once the file is missing, the run fails with 8 after 11. starts_ still holds the first run's
  // start.
  EXPECT_EQ(RunWorker(), FailureStatuses({{0, 5}, {0, 10}, {0, 11}}, 8));
  EXPECT_EQ(starts_, 1);
}

TEST_F(UpdateWorkerTest, AFailedFirstListRequestIsTriedOnceMoreAtOnce) {
  const auto release = Publish("2.0", {{"a.txt", "a v2"}});
  std::atomic<int> calls{0};
  const std::string list = test_support::ReadFile(
      server_root_ / release.FileListPath().substr(1));
  // The first request gets 503 and the second the real list. calls is atomic because the handler
  // runs on the server's thread.
  server_.SetHandler(release.FileListPath(), [&](const test_support::RecordedRequest&) {
    return ++calls == 1 ? test_support::HttpResponse::Text(503, "busy")
                        : test_support::HttpResponse::Text(200, list);
  });
  EXPECT_EQ(RunWorker(), SuccessStatuses(1, 0));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(Installed("a.txt"), "a v2");
}

TEST_F(UpdateWorkerTest, ProgressStopsAt99UntilTheEnd) {
  std::vector<std::pair<std::string, std::string>> entries;
  // 90 staged files that match their MD5 give 90 copy steps. Progress reaches 99 at the 88th and
  // stays there for the last two, so the third status from the end is (0, 99).
  for (int i = 0; i < 90; ++i) {
    const std::string name = "f" + std::to_string(100 + i) + ".txt";
    Stage(name, name);
    entries.emplace_back(name, Md5Text(name));
  }
  const auto release = Publish("2.0", {});
  ServeList(release, ClientFileListText(entries));
  const std::vector<Status> statuses = RunWorker();
  EXPECT_EQ(statuses, SuccessStatuses(0, 90));
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(statuses[statuses.size() - 3], (Status{0, 99}));
  EXPECT_EQ(Installed("f189.txt"), "f189.txt");
}

TEST_F(UpdateWorkerTest, AnUnusableUpdateLogGivesOne) {
  struct Case {
    const char* name;
    std::optional<std::string> log;  // none: 404
  } cases[] = {
      {"missing", std::nullopt},
      {"no upd_time", R"({"version":"2.0","upd_content":"x"})"},
      {"version leaves its folder", R"({"version":"../1","upd_time":"","upd_content":""})"},
      {"not JSON", "<html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    statuses_.clear();
    server_.SetRoute(test_support::GeneratedClientRelease::kUpdateLogPath,
                     c.log ? test_support::HttpResponse::Text(200, *c.log)
                           : test_support::HttpResponse::Text(404, "none"));
    const size_t before = server_.RequestCount();
    // A failed log gives (1, 1) with no progress before it.
    EXPECT_EQ(RunWorker(), (std::vector<Status>{{1, 1}}));
    // Only the log was asked for.
    EXPECT_EQ(server_.RequestCount(), before + 1);
  }
  // None of the cases starts the client.
  EXPECT_EQ(starts_, 0);
}

TEST_F(UpdateWorkerTest, AListThatCannotBeFetchedTwiceGivesTwo) {
  const auto release = Publish("2.0", {{"a.txt", "a"}});
  server_.SetRoute(release.FileListPath(), test_support::HttpResponse::Text(404, "none"));
  // Both list requests fail, so 2 is reported right after 5.
  EXPECT_EQ(RunWorker(), FailureStatuses({{0, 5}}, 2));
  EXPECT_EQ(RequestsFor(release.FileListPath()), 2u);
}

TEST_F(UpdateWorkerTest, ABadListGivesThreeBeforeAnythingIsFetchedOrWritten) {
  const auto release = Publish("2.0", {{"a.txt", "a v2"}});
  const std::string good = Md5Text("a v2");
  // In turn: not an object, files not an array, an entry that is not an object, no files key, a
  // path leaving the folder, a drive path, an absolute path, a malformed md5 and an md5 that is a
  // number.
  const std::string lists[] = {
      "[]",
      R"({"files":{}})",
      R"({"files":[1]})",
      R"({"nofiles":[]})",
      ClientFileListText({{"a.txt", good}, {"../x", good}}),
      ClientFileListText({{"a.txt", good}, {"C:x", good}}),
      ClientFileListText({{"a.txt", good}, {"/abs", good}}),
      ClientFileListText({{"a.txt", good}, {"b.txt", "abc"}}),
      R"({"files":[{"filename":"a.txt","md5":5}]})",
  };
  Install("a.txt", "a v1");
  for (const std::string& list : lists) {
    SCOPED_TRACE(list);
    statuses_.clear();
    ServeList(release, list);
    EXPECT_EQ(RunWorker(), FailureStatuses({{0, 5}}, 3));
  }
  // Across all the lists nothing was fetched, no staging folder was made and the installed file is
  // untouched.
  EXPECT_EQ(PackageRequests(), 0u);
  EXPECT_FALSE(fs::exists(program_ / korvel::kUpdateCacheFolder));
  EXPECT_EQ(Installed("a.txt"), "a v1");
}

TEST_F(UpdateWorkerTest, NothingToDoGivesFourWithoutAStagingFolder) {
  Install("a.txt", "a");
  const auto release = Publish("2.0", {{"a.txt", "a"}, {"7z.so", "module v2"}});
  EXPECT_EQ(RunWorker(), FailureStatuses({{0, 5}, {0, 10}}, 4));
  EXPECT_FALSE(fs::exists(program_ / korvel::kUpdateCacheFolder));
  EXPECT_EQ(starts_, 0);  // the window starts the client on this code

  statuses_.clear();
  ServeList(release, R"({"files":[]})");
  // An empty list is also nothing to do.
  EXPECT_EQ(RunWorker(), FailureStatuses({{0, 5}, {0, 10}}, 4));
}

TEST_F(UpdateWorkerTest, APackageThatCannotBeFetchedTwiceGivesFive) {
  Install("a.txt", "a v1");
  const auto release = Publish("2.0", {{"a.txt", "a v2"}, {"b.txt", "b v2"}});
  fs::remove(server_root_ / release.PackagePath("b.txt").substr(1));
  // a.txt arrives at 12. b.txt fails twice and gives 5, and a.txt stays at v1 because nothing is
  // installed before every package has arrived.
  EXPECT_EQ(RunWorker(), FailureStatuses({{0, 5}, {0, 10}, {0, 11}, {0, 12}}, 5));
  EXPECT_EQ(RequestsFor(release.PackagePath("b.txt")), 2u);
  EXPECT_EQ(Installed("a.txt"), "a v1");
  EXPECT_EQ(starts_, 0);
}

TEST_F(UpdateWorkerTest, AClientThatStaysOpenIsAskedAboutAfterThirtySilentRounds) {
  Install("a.txt", "a v1");
  Publish("2.0", {{"a.txt", "a v2"}});
  client_rounds_ = -1;
  // With the client always found: 30 silent rounds, then a box, as sleeps_before 30 shows. Retry
  // adds one more round and a second box, and Cancel then gives 6.
  answers_ = {win::IDRETRY, win::IDCANCEL};
  EXPECT_EQ(RunWorker(), FailureStatuses({{0, 5}, {0, 10}, {0, 11}, {0, 12}}, 6));
  EXPECT_EQ(sleeps_, 31);
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[0].sleeps_before, 30);
  EXPECT_EQ(boxes_[1].sleeps_before, 31);
  EXPECT_EQ(boxes_[0].owner, nullptr);
  EXPECT_EQ(boxes_[0].text,
            L"检测到Tamwick-WOW户端正在运行, 请关闭后继续更新, 或者取消更新!");
  EXPECT_EQ(boxes_[0].caption, L"更新");
  EXPECT_EQ(boxes_[0].type, win::MB_RETRYCANCEL);
  ASSERT_EQ(client_posts_.size(), 1u);
  EXPECT_EQ(client_posts_[0].hwnd, kFakeClient);
  EXPECT_EQ(client_posts_[0].message, korvel::kCloseClientMessage);
  EXPECT_EQ(client_posts_[0].wparam, 0u);
  EXPECT_EQ(client_posts_[0].lparam, 0);
  EXPECT_EQ(Installed("a.txt"), "a v1");
  EXPECT_EQ(starts_, 0);
}

TEST_F(UpdateWorkerTest, AClientThatClosesWithinTheSilentRoundsLetsTheUpdateGoOn) {
  Install("a.txt", "a v1");
  Publish("2.0", {{"a.txt", "a v2"}});
  // The client is found three times: three sleeps, one close request and no box.
  client_rounds_ = 3;
  EXPECT_EQ(RunWorker(), SuccessStatuses(1, 0));
  EXPECT_EQ(sleeps_, 3);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(client_posts_.size(), 1u);
  EXPECT_EQ(Installed("a.txt"), "a v2");
}

TEST_F(UpdateWorkerTest, AFailedInstallPutsEveryReplacedFileBackAndGivesEight) {
  Install("a.txt", "a v1");
  Install("b.txt", "b v1");
  // A folder in c.txt's place makes its install fail. The four fetches report 12 to 15, then 8,
  // after a, b and bb were already replaced.
  fs::create_directories(program_ / "c.txt");
  Publish("2.0", {{"a.txt", "a v2"}, {"b.txt", "b v2"}, {"bb.txt", "new"}, {"c.txt", "c v2"}});
  EXPECT_EQ(RunWorker(), FailureStatuses({{0, 5}, {0, 10}, {0, 11}, {0, 12}, {0, 13}, {0, 14},
                                          {0, 15}},
                                         8));
  EXPECT_EQ(Installed("a.txt"), "a v1");
  EXPECT_EQ(Installed("b.txt"), "b v1");
  EXPECT_FALSE(fs::exists(program_ / "bb.txt"));
  EXPECT_TRUE(fs::is_directory(program_ / "c.txt"));
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(program_)) left.insert(entry.path().filename());
  // debug.log is left out of the comparison.
  left.erase("debug.log");
  EXPECT_EQ(left, (std::set<std::string>{"a.txt", "b.txt", "c.txt", "update_cache"}));
  EXPECT_EQ(starts_, 0);

  // Once the obstacle is gone the next run finishes.
  statuses_.clear();
  fs::remove(program_ / "c.txt");
  // The second run copies all four files from the staging folder, so the package count stays at
  // the first run's 4.
  EXPECT_EQ(RunWorker(), SuccessStatuses(0, 4));
  EXPECT_EQ(Installed("c.txt"), "c v2");
  EXPECT_EQ(PackageRequests(), 4u);
}

TEST_F(UpdateWorkerTest, APackageThatDoesNotGiveItsFileGivesTenAndChangesNothing) {
  struct Case {
    const char* name;
    std::optional<ClientReleaseHostility> hostility;
  } cases[] = {
      {"not an archive", ClientReleaseHostility::kPackageNotArchive},
      {"leaves its folder", ClientReleaseHostility::kPackageEscapes},
      {"holds another file", ClientReleaseHostility::kPackageHoldsOther},
      {"wrong content", std::nullopt},
  };
  Install("a.txt", "a v1");
  Install("b.txt", "b v1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    statuses_.clear();
    fs::remove_all(server_root_);
    fs::remove_all(program_ / korvel::kUpdateCacheFolder);
    std::set<ClientReleaseHostility> hostile;
    if (c.hostility) hostile.insert(*c.hostility);
    const auto release = Publish("2.0", {{"a.txt", "a v2"}, {"b.txt", "b v2"}}, hostile);
    if (!c.hostility) {
      // The package now holds a.txt with content that does not match the list's MD5.
      ASSERT_TRUE(test_support::Make7zPackage(server_root_ / release.PackagePath("a.txt").substr(1),
                                              "a.txt", "not what the list says"));
    }
    // Each package is checked as soon as it arrived: "b.txt" is not fetched.
    EXPECT_EQ(RunWorker(), FailureStatuses({{0, 5}, {0, 10}, {0, 11}}, 10));
    EXPECT_EQ(Installed("a.txt"), "a v1");
    EXPECT_EQ(Installed("b.txt"), "b v1");
    // The escaping package must have written "x" neither in the program folder nor in the
    // temporary root.
    EXPECT_FALSE(fs::exists(program_ / "x"));
    EXPECT_FALSE(fs::exists(temp_.path() / "x"));
    // Neither the package nor anything it unpacked stays.
    EXPECT_EQ(Entries(program_ / korvel::kUpdateCacheFolder), std::set<std::string>{});
  }
  EXPECT_EQ(starts_, 0);
}

// A package is bounded twice: what its transfer may bring (the package
// bound) and what it may unpack to (the same extraction bound as the
// client's archive front end). Past either the run fails and nothing of the
// package stays.
TEST_F(UpdateWorkerTest, APackageOverItsBoundsFailsAndLeavesNothingBehind) {
  Install("a.txt", "a v1");
  // 2 << 20 is 2 MiB, above a bound set to 1 MB.
  const std::string big(2 << 20, 'z');
  struct Case {
    const char* name;
    const char* setting;
    int code;
  } cases[] = {
      {"a transfer without end", base::kPackageLimitMb, 5},
      {"an unpacked file past the extraction bound", base::kExtractLimitMb, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    statuses_.clear();
    fs::remove_all(server_root_);
    fs::remove_all(program_ / korvel::kUpdateCacheFolder);
    const auto release = Publish("2.0", {{"a.txt", big}});
    // For code 5, the route sends 2 MiB with no Content-Length, so only the package bound can stop
    // the transfer. For code 10, the real package arrives and only its unpacked size passes the
    // bound.
    if (c.code == 5) {
      test_support::HttpResponse endless =
          test_support::HttpResponse::Text(200, std::string(2 << 20, 'e'));
      endless.send_content_length = false;
      server_.SetRoute(release.PackagePath("a.txt"), endless);
    }
    // The bound holds only for this case.
    base::ScopedSettingOverride bound(c.setting, "1");
    const std::vector<Status> fetched = {{0, 5}, {0, 10}, {0, 11}};
    EXPECT_EQ(RunWorker(), FailureStatuses(fetched, c.code));
    EXPECT_EQ(Installed("a.txt"), "a v1");
    EXPECT_EQ(Entries(program_ / korvel::kUpdateCacheFolder), std::set<std::string>{});
  }
}

// The run ends the hand-over the client's self-update status stands for:
// whatever its result, an "accepted" status is idle again, before the client
// starts and reads it; any other status stays as it is.
TEST_F(UpdateWorkerTest, TheRunEndsTheSelfUpdateHandOverWhateverItsResult) {
  fs::create_directories(program_ / "config_classic");
  int32_t status_at_start = -9;
  const std::function<void()> start = app_.start_client;
  // Wraps the fixture's start so the status is read at the moment the client would start.
  app_.start_client = [&status_at_start, start] {
    status_at_start = GetSelfUpdateStatus(-9);
    start();
  };
  struct Case {
    const char* name;
    std::vector<test_support::ClientReleaseFile> release;
    int32_t before;
    int32_t after;
  } cases[] = {
      {"installed", {{"a.txt", "a v2"}}, 1, kUpdateStatusIdle},
      {"nothing to do", {{"a.txt", "a v1"}}, 1, kUpdateStatusIdle},
      {"failed", {}, 1, kUpdateStatusIdle},
      {"found current before", {{"a.txt", "a v2"}}, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install("a.txt", "a v1");
    fs::remove_all(server_root_);
    fs::create_directories(server_root_);
    if (!c.release.empty()) Publish("2.0", c.release);
    // A status of 1 becomes idle whether the run installs, finds nothing to do or fails. A status
    // of 2 stays 2.
    ASSERT_TRUE(SetSelfUpdateStatus(c.before));
    status_at_start = -9;
    RunWorker();
    EXPECT_EQ(GetSelfUpdateStatus(-9), c.after);
    // Only the installing case starts the client, so only there is a status seen at the start.
    if (std::string(c.name) == "installed") {
      EXPECT_EQ(status_at_start, kUpdateStatusIdle);
    }
  }
}

}  // namespace
}  // namespace updater_test
