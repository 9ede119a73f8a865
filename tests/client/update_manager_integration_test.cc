/*
 * Drives UpdateManager against the fixture's loopback server and a scratch program folder.
 * CheckForUpdate fetches the update log (retried on failure), validates its version, fetches that
 * version's file list and compares listed MD5s with installed files. Start runs staging on its own
 * thread: changed files are fetched as 7z packages into update_cache, and progress and the final
 * status reach a RecordingUpdateDelegate. The updater binary is handled specially: it is backed up
 * and replaced during staging unless a marker file is present. Other tests cover Stop during a
 * download, deleting the manager from its finish callback, and StartUpdater's arguments.
 */
#include "client/update_manager.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "lumet/singleton.h"
#include "platform/base/program_files.h"
#include "platform/base/utf.h"
#include "tests/client/update_test_fixture.h"
#include "tests/support/child_helper.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using client_test::RecordingUpdateDelegate;
using client_test::UpdateFixture;
using test_support::ClientReleaseFile;
using test_support::ClientReleaseHostility;
using test_support::HttpResponse;
using test_support::ReadFile;

// A name with non-ASCII bytes and a space, so paths and package URLs must carry UTF-8 through
// unchanged.
const std::string kChineseName = "\xe4\xb8\xad\xe6\x96\x87 \xe5\x90\x8d.txt";  // "中文 名.txt"

// Upper-cases ASCII letters only; the cast to unsigned char is needed because std::toupper on a
// negative char value is undefined.
std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Three files that differ from the installed ones.
std::vector<ClientReleaseFile> ThreeFiles() {
  // The pointer-and-length constructor keeps the leading NUL; a plain literal would end the string
  // there, so b.dat would be empty.
  return {{"a.txt", "new a\n"}, {"sub/b.dat", std::string("\0new b\xff", 7)},
          {kChineseName, "new chinese\n"}};
}

class UpdateManagerTest : public UpdateFixture {
 protected:
  // Every installed copy differs from ThreeFiles, so all three count as changed.
  void InstallOldFiles() {
    Install("a.txt", "old a\n");
    Install("sub/b.dat", "old b");
    Install(kChineseName, "old chinese\n");
  }
  // Runs a staging run to its end.
  std::optional<int32_t> RunStaging(RecordingUpdateDelegate* delegate) {
    // A fresh manager per run; returns nullopt if Start refuses, otherwise the status the delegate
    // got with its finish call.
    UpdateManager manager(delegate);
    if (!manager.Start()) return std::nullopt;
    return delegate->WaitForFinish();
  }
  // Replaces any earlier log route, so a test can change the served log between checks on one
  // manager.
  void ServeLog(const std::string& text) {
    server_.SetRoute(test_support::GeneratedClientRelease::kUpdateLogPath,
                     HttpResponse::Text(200, text));
  }
  // For version "1.0" the route is /Tamwick-WOW/1.0/filelist(1.0).json.
  void ServeList(const std::string& version, const std::string& text) {
    server_.SetRoute("/Tamwick-WOW/" + version + "/filelist(" + version + ").json",
                     HttpResponse::Text(200, text));
  }
};

TEST_F(UpdateManagerTest, UpdateLogIsTriedThreeTimes) {
  Publish("1.0", ThreeFiles());
  InstallOldFiles();
  std::atomic<int> failures_left{2};
  server_.SetHandler(test_support::GeneratedClientRelease::kUpdateLogPath,
                     [&](const test_support::RecordedRequest&) {
                       // fetch_sub returns the old value: with 2 left, requests see 2 and 1 (both
                       // 503) and then 0 (200), giving three tries.
                       if (failures_left.fetch_sub(1) > 0) return HttpResponse::Text(503, "busy");
                       return HttpResponse::Text(200, test_support::ClientUpdateLogText("1.0"));
                     });
  // CheckForUpdate reports through its return value, so no delegate is needed.
  UpdateManager manager(nullptr);
  EXPECT_EQ(manager.CheckForUpdate(), UPDATE_STATUS_ERR_NEED_UPDATE);
  const auto logs = RequestsUnder("/wow/update_log.html");
  EXPECT_EQ(logs.size(), 3u);
  for (const auto& request : server_.Requests()) {
    if (request.path == "/wow/update_log.html") {
      // rfind at position 0 is a starts-with test: every log request carries a query beginning
      // with "_" and holding more after it.
      EXPECT_EQ(request.query.rfind("_", 0), 0u);
      EXPECT_GT(request.query.size(), 1u);
    }
  }
  EXPECT_EQ(GetRemoteVersion(), L"1.0");

  // Three 503s in a row use up all three tries, so the count grows from 3 to 6 and the check
  // fails.
  failures_left = 3;
  EXPECT_EQ(manager.CheckForUpdate(), UPDATE_STATUS_ERR_REMOTE_UPDATE_LOGS);
  EXPECT_EQ(RequestsUnder("/wow/update_log.html").size(), 6u);
}

// One manager runs every case in turn; each case replaces both routes first. Shape and fetch
// problems with the log, a bad version and a bad list each map to their own status.
TEST_F(UpdateManagerTest, CheckTable) {
  const std::string list_one = test_support::ClientFileListText(
      {{"a.txt", test_support::Md5Text("new a\n")}});
  const struct {
    const char* what;
    std::string log;
    std::string list;  // served for version "1.0"
    int32_t status;
  } kCases[] = {
      {"log not an object", "[\"1.0\"]", list_one, UPDATE_STATUS_ERR_REMOTE_UPDATE_LOGS},
      {"log not json", "<html>", list_one, UPDATE_STATUS_ERR_REMOTE_UPDATE_LOGS},
      {"log lacks upd_content", "{\"version\":\"1.0\",\"upd_time\":\"x\"}", list_one,
       UPDATE_STATUS_ERR_REMOTE_UPDATE_LOGS},
      {"empty version", "{\"version\":\"\",\"upd_time\":\"\",\"upd_content\":\"\"}", list_one,
       UPDATE_STATUS_ERR_PARSE_REMOTE_UPDATE_LOGS},
      {"version no string", "{\"version\":1,\"upd_time\":\"\",\"upd_content\":\"\"}", list_one,
       UPDATE_STATUS_ERR_PARSE_REMOTE_UPDATE_LOGS},
      {"list not an object", test_support::ClientUpdateLogText("1.0"), "[]",
       UPDATE_STATUS_ERR_REMOTE_UPDATE_FILES},
      {"list without files", test_support::ClientUpdateLogText("1.0"), "{\"file\":[]}",
       UPDATE_STATUS_ERR_REMOTE_UPDATE_FILES},
      {"list with a non-object element", test_support::ClientUpdateLogText("1.0"),
       "{\"files\":[{\"filename\":\"a.txt\",\"md5\":\"" + test_support::Md5Text("x") +
           "\"},\"b.txt\"]}",
       UPDATE_STATUS_ERR_REMOTE_UPDATE_FILES},
      {"entry without md5", test_support::ClientUpdateLogText("1.0"),
       "{\"files\":[{\"filename\":\"a.txt\"}]}", UPDATE_STATUS_ERR_REMOTE_UPDATE_FILES},
      {"one changed", test_support::ClientUpdateLogText("1.0"), list_one,
       UPDATE_STATUS_ERR_NEED_UPDATE},
      {"all current", test_support::ClientUpdateLogText("1.0"),
       test_support::ClientFileListText({{"a.txt", test_support::Md5Text("old a\n")}}),
       UPDATE_STATUS_ERR_NO_NEED_UPDATE},
      {"upper-case md5 of a current file", test_support::ClientUpdateLogText("1.0"),
       test_support::ClientFileListText({{"a.txt", UpperCase(test_support::Md5Text("old a\n"))}}),
       UPDATE_STATUS_ERR_NO_NEED_UPDATE},
      {"empty list", test_support::ClientUpdateLogText("1.0"), "{\"files\":[]}",
       UPDATE_STATUS_ERR_NO_NEED_UPDATE},
  };
  // Only a.txt is installed, so list_one (MD5 of "new a") means an update is needed, while the MD5
  // of "old a" in either case means it is not: hex case is ignored.
  Install("a.txt", "old a\n");
  UpdateManager manager(nullptr);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ServeLog(c.log);
    ServeList("1.0", c.list);
    EXPECT_EQ(manager.CheckForUpdate(), c.status);
  }
  // Checking alone never requests a package.
  EXPECT_EQ(PackageRequests(), 0u);
}

TEST_F(UpdateManagerTest, MissingListAndUnsafeVersion) {
  ServeLog(test_support::ClientUpdateLogText("1.0"));
  UpdateManager manager(nullptr);
  // No list route is served, so the list fetch fails, and the log names the URL that was tried.
  EXPECT_EQ(manager.CheckForUpdate(), UPDATE_STATUS_ERR_REMOTE_UPDATE_FILES);
  EXPECT_NE(LogText().find(server_.Url("/Tamwick-WOW/1.0/filelist(1.0).json")),
            std::string::npos);
  EXPECT_EQ(GetRemoteVersion(), L"1.0");

  // Versions holding a separator, a parent reference or a drive colon are rejected after the log
  // alone (one request each) and leave the earlier remote version in place.
  for (const char* version : {"../1.0", "a/b", "..", "C:1"}) {
    SCOPED_TRACE(version);
    const size_t before = server_.RequestCount();
    ServeLog(test_support::ClientUpdateLogText(version));
    EXPECT_EQ(manager.CheckForUpdate(), UPDATE_STATUS_ERR_PARSE_REMOTE_UPDATE_LOGS);
    EXPECT_EQ(server_.RequestCount(), before + 1) << "no list request";
  }
  EXPECT_EQ(GetRemoteVersion(), L"1.0");
}

TEST_F(UpdateManagerTest, HostileListsFetchNothing) {
  // Each kind of bad list entry must be refused both by the check and by staging, before any
  // package request or cache folder is made.
  for (ClientReleaseHostility hostility :
       {ClientReleaseHostility::kParentName, ClientReleaseHostility::kAbsoluteName,
        ClientReleaseHostility::kDriveName, ClientReleaseHostility::kEmptyName,
        ClientReleaseHostility::kBadMd5}) {
    SCOPED_TRACE(static_cast<int>(hostility));
    Publish("1.0", ThreeFiles(), {hostility});
    UpdateManager manager(nullptr);
    EXPECT_EQ(manager.CheckForUpdate(), UPDATE_STATUS_ERR_REMOTE_UPDATE_FILES);
    RecordingUpdateDelegate delegate;
    EXPECT_EQ(RunStaging(&delegate), UPDATE_STATUS_ERR_REMOTE_UPDATE_FILES);
    // The delegate hears only the finish, with no progress calls, since the list is refused before
    // any file.
    EXPECT_EQ(delegate.calls(), std::vector<std::string>{"finished 32770"});
    EXPECT_FALSE(fs::exists(program_ / "update_cache"));
  }
  EXPECT_EQ(PackageRequests(), 0u);
}

// Staging reports progress before each file (0/3, 1/3, 2/3) and then the finish; the cache keeps
// both the unpacked file and its package, named after the listed MD5.
TEST_F(UpdateManagerTest, StagesThreeChangedFiles) {
  const auto release = Publish("1.0", ThreeFiles());
  InstallOldFiles();
  RecordingUpdateDelegate delegate;
  ASSERT_EQ(RunStaging(&delegate), UPDATE_STATUS_OKAY);
  EXPECT_EQ(delegate.calls(), (std::vector<std::string>{"progress 0/3", "progress 1/3",
                                                        "progress 2/3", "finished 0"}));
  const fs::path cache = program_ / "update_cache";
  for (const ClientReleaseFile& file : ThreeFiles()) {
    SCOPED_TRACE(file.name);
    EXPECT_EQ(ReadFile(cache / file.name), file.bytes);
    EXPECT_TRUE(fs::exists(cache / (file.name + "." + release.md5.at(file.name) + ".7z")));
  }
  // Installed files stay untouched; only the updater is replaced during staging.
  EXPECT_EQ(ReadFile(program_ / "a.txt"), "old a\n");
  EXPECT_EQ(ReadFile(program_ / "sub/b.dat"), "old b");
  EXPECT_EQ(ReadFile(program_ / kChineseName), "old chinese\n");
  EXPECT_TRUE(fs::is_directory(program_ / "update_backup"));
  EXPECT_EQ(PackageRequests(), 3u);
  // The package URL names the file as listed.
  EXPECT_EQ(RequestsUnder("/Tamwick-WOW/1.0/sub/").size(), 1u);

  // Everything staged and current: a second run fetches no package.
  delegate.Reset();
  // Staged copies already match the list, so the package count stays at 3, yet all four delegate
  // calls still happen.
  ASSERT_EQ(RunStaging(&delegate), UPDATE_STATUS_OKAY);
  EXPECT_EQ(PackageRequests(), 3u);
  EXPECT_EQ(delegate.calls().size(), 4u);

  // A staged file that is current is not fetched; a changed one is.
  test_support::WriteFile(cache / "a.txt", "damaged");
  delegate.Reset();
  // Only the damaged staged file is fetched again: three packages become four.
  ASSERT_EQ(RunStaging(&delegate), UPDATE_STATUS_OKAY);
  EXPECT_EQ(PackageRequests(), 4u);
  EXPECT_EQ(ReadFile(cache / "a.txt"), "new a\n");
}

// 7z.so is skipped at any depth and in any letter case, while 7z.so.old is an ordinary file and
// the only one fetched.
TEST_F(UpdateManagerTest, SevenZipModuleIsNeverFetched) {
  Publish("1.0", {{"7z.so", "new module"}, {"sub/7Z.SO", "new module 2"},
                  {"7z.so.old", "an ordinary file"}});
  Install("7z.so", "old module");
  Install("sub/7Z.SO", "old module 2");
  UpdateManager manager(nullptr);
  EXPECT_EQ(manager.CheckForUpdate(), UPDATE_STATUS_ERR_NEED_UPDATE);
  RecordingUpdateDelegate delegate;
  ASSERT_EQ(RunStaging(&delegate), UPDATE_STATUS_OKAY);
  EXPECT_EQ(delegate.calls().size(), 4u);  // three progress calls and the end
  EXPECT_EQ(PackageRequests(), 1u);
  EXPECT_EQ(RequestsUnder("/Tamwick-WOW/1.0/7z.so.old.").size(), 1u);
  EXPECT_EQ(ReadFile(program_ / "7z.so"), "old module");
  // The skipped module still differs, so the check keeps reporting that an update is needed.
  EXPECT_EQ(manager.CheckForUpdate(), UPDATE_STATUS_ERR_NEED_UPDATE);
}

// The updater is staged, backed up as .bak in update_backup and copied over the installed one
// during staging.
TEST_F(UpdateManagerTest, UpdaterIsReplacedAtOnce) {
  Publish("1.0", {{"TamwickUpdater-WOW", "new updater"}, {"a.txt", "new a\n"}});
  Install("TamwickUpdater-WOW", "old updater");
  Install("a.txt", "old a\n");
  RecordingUpdateDelegate delegate;
  ASSERT_EQ(RunStaging(&delegate), UPDATE_STATUS_OKAY);
  EXPECT_EQ(ReadFile(program_ / "update_cache/TamwickUpdater-WOW"), "new updater");
  EXPECT_EQ(ReadFile(program_ / "update_backup/TamwickUpdater-WOW.bak"), "old updater");
  EXPECT_EQ(ReadFile(program_ / "TamwickUpdater-WOW"), "new updater");
  struct stat info {};
  ASSERT_EQ(::stat((program_ / "TamwickUpdater-WOW").c_str(), &info), 0);
  // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
  // sticky bits.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(ReadFile(program_ / "a.txt"), "old a\n") << "other files wait for the updater";
}

// The wows.noupdate marker in the program folder keeps the installed updater and skips the backup,
// though the new one is still staged.
TEST_F(UpdateManagerTest, UpdaterStaysWithTheMarker) {
  Publish("1.0", {{"TamwickUpdater-WOW", "new updater"}});
  Install("TamwickUpdater-WOW", "old updater");
  Install("wows.noupdate", "");
  RecordingUpdateDelegate delegate;
  ASSERT_EQ(RunStaging(&delegate), UPDATE_STATUS_OKAY);
  EXPECT_EQ(ReadFile(program_ / "update_cache/TamwickUpdater-WOW"), "new updater");
  EXPECT_EQ(ReadFile(program_ / "TamwickUpdater-WOW"), "old updater");
  EXPECT_FALSE(fs::exists(program_ / "update_backup/TamwickUpdater-WOW.bak"));
}

TEST_F(UpdateManagerTest, UpdaterFailures) {
  {
    SCOPED_TRACE("a package holding other bytes");
    const auto release = Publish("1.0", {{"TamwickUpdater-WOW", "new updater"}});
    // The package is rewritten to hold bytes other than the listed MD5 describes, so unpacking
    // fails and the installed updater stays.
    ASSERT_TRUE(test_support::Make7zPackage(
        server_root_ / release.PackagePath("TamwickUpdater-WOW").substr(1), "TamwickUpdater-WOW",
        "tampered updater"));
    Install("TamwickUpdater-WOW", "old updater");
    RecordingUpdateDelegate delegate;
    EXPECT_EQ(RunStaging(&delegate), UPDATE_STATUS_ERR_UNCOMPRESSION_FILE);
    EXPECT_EQ(ReadFile(program_ / "TamwickUpdater-WOW"), "old updater");
  }
  {
    SCOPED_TRACE("a folder in the backup's place");
    Publish("1.1", {{"TamwickUpdater-WOW", "newer updater"}});
    // A folder where the backup should go: the backup failure is only logged, and the updater is
    // still replaced.
    test_support::WriteFile(program_ / "update_backup/TamwickUpdater-WOW.bak/keep", "x");
    RecordingUpdateDelegate delegate;
    EXPECT_EQ(RunStaging(&delegate), UPDATE_STATUS_OKAY);
    EXPECT_NE(LogText().find("backup failed : " +
                             (program_ / "update_backup/TamwickUpdater-WOW.bak").string()),
              std::string::npos);
    EXPECT_EQ(ReadFile(program_ / "TamwickUpdater-WOW"), "newer updater");
  }
  {
    SCOPED_TRACE("a folder in the updater's place");
    Publish("1.2", {{"TamwickUpdater-WOW", "newest updater"}});
    fs::remove(program_ / "TamwickUpdater-WOW");
    // A folder where the updater should go makes the replacement fail, and the folder's contents
    // stay.
    test_support::WriteFile(program_ / "TamwickUpdater-WOW/keep", "x");
    RecordingUpdateDelegate delegate;
    EXPECT_EQ(RunStaging(&delegate), UPDATE_STATUS_ERR_UPDATE_FILE);
    EXPECT_EQ(ReadFile(program_ / "TamwickUpdater-WOW/keep"), "x");
  }
  {
    SCOPED_TRACE("a log beside the updater is an ordinary file");
    // Only the exact top-level updater name is special; a .log beside it and one in sub/ are
    // staged like any file.
    Publish("1.3", {{"TamwickUpdater-WOW.log", "a log"}, {"sub/TamwickUpdater-WOW", "x"}});
    fs::remove_all(program_ / "TamwickUpdater-WOW");
    Install("TamwickUpdater-WOW", "old updater");
    RecordingUpdateDelegate delegate;
    EXPECT_EQ(RunStaging(&delegate), UPDATE_STATUS_OKAY);
    EXPECT_EQ(ReadFile(program_ / "TamwickUpdater-WOW"), "old updater");
    EXPECT_EQ(ReadFile(program_ / "update_cache/TamwickUpdater-WOW.log"), "a log");
  }
}

TEST_F(UpdateManagerTest, PackageFailures) {
  {
    SCOPED_TRACE("404 on the second of three packages");
    const auto release = Publish("1.0", ThreeFiles());
    // Deleting the package from the server root makes its request fail with 404; the run stops at
    // once, so only the first progress call is heard.
    fs::remove(server_root_ / release.PackagePath("sub/b.dat").substr(1));
    RecordingUpdateDelegate delegate;
    EXPECT_EQ(RunStaging(&delegate), UPDATE_STATUS_ERR_DOWNLOAD_FILE);
    EXPECT_EQ(delegate.calls(), (std::vector<std::string>{"progress 0/3", "finished 32773"}));
    // What was fetched before the failure stays staged, package included.
    EXPECT_EQ(ReadFile(program_ / "update_cache/a.txt"), "new a\n");
    EXPECT_TRUE(fs::exists(program_ / "update_cache" / ("a.txt." + release.md5.at("a.txt") + ".7z")));
  }
  const struct {
    ClientReleaseHostility hostility;
    const char* log_line;
  } kHostilePackages[] = {
      {ClientReleaseHostility::kPackageNotArchive, "does not unpack"},
      {ClientReleaseHostility::kPackageEscapes, "does not unpack"},
      {ClientReleaseHostility::kPackageHoldsOther, "with its listed MD5"},
  };
  for (const auto& [hostility, log_line] : kHostilePackages) {
    SCOPED_TRACE(static_cast<int>(hostility));
    // Each case starts from an empty program folder, so no cache left by an earlier case can hide
    // a leftover.
    fs::remove_all(program_);
    fs::create_directories(program_);
    Publish("2.0", {{"a.txt", "new a\n"}}, {hostility});
    RecordingUpdateDelegate delegate;
    EXPECT_EQ(RunStaging(&delegate), UPDATE_STATUS_ERR_UNCOMPRESSION_FILE);
    EXPECT_NE(LogText().find(log_line), std::string::npos);
    EXPECT_FALSE(fs::exists(program_ / "update_cache/a.txt"));
    // A package that escapes must not have written its file beside the program or into the temp
    // folder.
    EXPECT_FALSE(fs::exists(program_ / "x"));
    EXPECT_FALSE(fs::exists(temp_.path() / "x"));
    // Neither the package nor anything it unpacked stays.
    EXPECT_TRUE(fs::is_empty(program_ / "update_cache"));
  }
}

// The package trickles; Stop() ends the run while it downloads.
TEST_F(UpdateManagerTest, StopEndsATrickledDownload) {
  const auto release = Publish("1.0", ThreeFiles());
  const std::string path = release.PackagePath("a.txt");
  HttpResponse slow = HttpResponse::Text(200, ReadFile(server_root_ / path.substr(1)));
  // One byte every two seconds keeps the package download under way long enough for Stop to land
  // during it.
  slow.trickle_bytes = 1;
  slow.trickle_interval = 2s;
  server_.SetRoute(path, slow);

  RecordingUpdateDelegate delegate;
  UpdateManager manager(&delegate);
  ASSERT_TRUE(manager.Start());
  // While a run is active, a second Start returns false.
  EXPECT_FALSE(manager.Start()) << "one run at a time";
  ASSERT_TRUE(server_.WaitForRequests(3, 30s));  // log, list, the package
  manager.Stop();
  // Stopping mid-download ends the run with the download status, and the partial package is
  // removed.
  EXPECT_EQ(delegate.WaitForFinish(30s), UPDATE_STATUS_ERR_DOWNLOAD_FILE);
  EXPECT_EQ(PackageRequests(), 1u);
  // Nothing of the package that was under way stays.
  EXPECT_TRUE(fs::is_empty(program_ / "update_cache"));
}

// The owner releases the manager inside the finish, on the update thread.
TEST_F(UpdateManagerTest, DelegateMayDestroyTheManagerWhenTold) {
  Publish("1.0", ThreeFiles());
  RecordingUpdateDelegate delegate;
  // Constructing the manager registers it as the singleton instance; deleting it inside the finish
  // callback must not break the update thread.
  auto* manager = new UpdateManager(&delegate);
  EXPECT_EQ(lumet::Singleton<UpdateManager>::Instance(), manager);
  delegate.SetOnFinished([&] { delete manager; });
  ASSERT_TRUE(manager->Start());
  EXPECT_EQ(delegate.WaitForFinish(), UPDATE_STATUS_OKAY);
  // The destructor clears the singleton instance.
  EXPECT_EQ(lumet::Singleton<UpdateManager>::Instance(), nullptr);
}

TEST_F(UpdateManagerTest, StartUpdaterStartsTheUpdaterWithTheEditionFolder) {
  UpdateManager manager(nullptr);
  EXPECT_FALSE(manager.StartUpdater()) << "missing";

  // The record helper stands in as the installed updater so each launch writes its argv to the
  // record file.
  fs::copy_file(TAMWICK_RECORD_HELPER, program_ / "TamwickUpdater-WOW");
  const fs::path record = temp_.path() / "record";
  test_support::ScopedEnvironmentVariable record_env("TAMWICK_HELPER_RECORD", record.string());
  for (base::ClientEdition edition : client_test::kUpdateEditions) {
    base::SetCurrentEdition(edition);
    const std::string folder(base::CurrentEditionTable().edition_folder);
    SCOPED_TRACE(folder);
    // A new pipe per edition, set into the environment before each launch.
    test_support::ReadyPipe ready;
    test_support::ScopedEnvironmentVariable ready_env("TAMWICK_HELPER_READY_FD",
                                                      std::to_string(ready.child_fd()));
    // Removing the previous edition's record keeps a stale one from passing the check.
    fs::remove(record);
    ASSERT_TRUE(manager.StartUpdater());
    ASSERT_TRUE(ready.Wait(30s));
    const auto seen = test_support::ReadHelperRecord(record);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->argv,
              (std::vector<std::string>{(program_ / "TamwickUpdater-WOW").string(), folder}));
  }
}

}  // namespace
