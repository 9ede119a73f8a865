// Loading the info package against the loopback server: the request order,
// the version suffix from the last unpacked release-notes page, both
// editions, failures and damaged or hostile packages, and repeated loads.
#include "client/wow_info_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/edition.h"
#include "platform/base/json_compat.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "tests/client/info_manager_fixture.h"
#include "tests/support/http_test_server.h"
#include "tests/support/info_package_generator.h"
#include "tests/support/pack_generator.h"
#include "tests/support/temp_dir.h"

namespace client_test {
namespace {

namespace fs = std::filesystem;
using test_support::HttpResponse;

// The classic edition's package target. Each load asks first for this path plus "." and the
// version suffix, then for the bare path, as the expected request lists show. The retail test uses
// "/Tamwick/Info.z" in its place.
constexpr char kPackage[] = "/Tamwick/Info_classic.z";

// The "Marker" value tells which of several served packages a load took. The "(marker)" first line
// of the change log makes the marker the parsed version, so TheUnpackedLogPageNamesTheNextPackage
// can expect GetVersion() to be L"suffixed".
std::string SimpleInfo(const std::string& marker) {
  test_support::InfoFileDescription description;
  description.values = {{"Marker", marker}, {"IntegerAddonsZip_Md5", "00ff"}};
  description.sections = {{"ChangeLog", {"(" + marker + ")", "* 2019-1-5 entry", "content"}}};
  return test_support::BuildInfoFile(description);
}

class InfoDownloadTest : public InfoManagerFixture {
 protected:
  // The update server and the product site both point at the loopback server, so every request a
  // load makes is recorded there. The default release-notes page names no version, so a first load
  // asks for the package with an empty suffix, "/Tamwick/Info_classic.z.".
  InfoDownloadTest() {
    base::SetSettingForTesting(base::kUpdateServer, server_.BaseUrl());
    base::SetSettingForTesting(base::kProductSite, server_.BaseUrl());
    server_.SetRoute("/wow/log.html", HttpResponse::Text(200, "<html>release notes</html>"));
  }
  // The server stops first, so no request is still being answered when the timeout changes. The
  // log-page timeout is set through a static call, and AStalledLogPageEndsByItsLimit lowers it to
  // one second. It is put back to 30 seconds here so the shorter limit does not carry into later
  // tests.
  ~InfoDownloadTest() override {
    server_.Stop();
    CWowInfoManager::SetLogPageTimeoutForTesting(std::chrono::seconds(30));
  }

  // The bytes of a package holding `info_file` (and a release-notes page
  // naming `log_version`).
  std::string Package(const std::string& info_file,
                      const std::optional<std::string>& log_version = std::nullopt,
                      const std::string& info_name = "Info_classic") {
    // Every call writes to the same package.zip and returns its bytes, so a later call overwrites
    // the file of an earlier one. The bytes must be taken before the next call, which is why the
    // function returns them rather than the path.
    const fs::path path = root_.path() / "package.zip";
    // EXPECT rather than ASSERT, because a fatal gtest assertion cannot return from a function
    // that returns a value. A failed write still marks the test failed.
    EXPECT_TRUE(test_support::WriteInfoPackage(path, info_name, info_file, log_version));
    return test_support::ReadFile(path);
  }

  // The raw targets in the order the server recorded them, with percent-encoding kept: a suffix
  // "2.3.4 " shows up as "…2.3.4%20".
  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    for (const auto& request : server_.Requests()) targets.push_back(request.target);
    return targets;
  }

  // GetInfoValue leaves the out value untouched for a missing key (checked in
  // GetInfoValueIsExactAndLeavesTheOutValueWhenAbsent). The "<absent>" seed therefore tells a
  // missing key apart from an empty value.
  std::wstring Value(CWowInfoManager* manager, const std::wstring& key) {
    std::wstring value = L"<absent>";
    manager->GetInfoValue(key, &value);
    return value;
  }

  // A member constructed before the constructor body runs, so BaseUrl() is already valid when the
  // settings are pointed at it.
  test_support::HttpTestServer server_;
};

TEST_F(InfoDownloadTest, LoadsTheSamplePackageAfterTheLogPageAndBothTargets) {
  // Every route and URL below depends on the loopback server having bound its port.
  ASSERT_TRUE(server_.started());
  server_.SetRoute(kPackage, HttpResponse::Text(
      200, Package(test_support::BuildInfoFile(test_support::SampleInfoDescription(
                       base::ClientEdition::kClassic, "2.3.4")))));
  CWowInfoManager* manager = MakeManager();
  ASSERT_TRUE(manager->LoadInfo());

  // The release notes come first. Then comes the suffixed target with an empty suffix, which has
  // no route and fails. The bare target is requested only after that.
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/wow/log.html", "/Tamwick/Info_classic.z.",
                                                  "/Tamwick/Info_classic.z"}));
  const fs::path temp = TempDataDir();
  // The scratch file for the downloaded notes and the downloaded package are both removed after a
  // good load.
  EXPECT_FALSE(fs::exists(temp / "chengelog.txt"));
  EXPECT_FALSE(fs::exists(manager->package_path()));
  EXPECT_TRUE(fs::is_regular_file(temp / "Info_classic"));
  // Counting the entries of the folder catches any stray file, not only the two names checked
  // above.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp), fs::directory_iterator()), 1)
      << "only the info file stays in the temporary data folder";

  EXPECT_EQ(Value(manager, L"WowClassicVersion"), base::UTF8ToWide(test_support::kSampleGameVersion));
  EXPECT_EQ(Value(manager, L"IntegerAddonsZip_Md5"), base::UTF8ToWide(test_support::kSampleAddonsMd5));
  EXPECT_EQ(Value(manager, L"DisableModelReplace"), L"1");
  EXPECT_EQ(Value(manager, L"QZCheckSumList").substr(0, 9), L"Interface");
  // The version comes from the "(2.3.4)" heading of the sample's change log, not from any key.
  EXPECT_EQ(manager->GetVersion(), L"2.3.4");
  Json::Value change_log;
  // Json::Reader is deprecated in jsoncpp, so the parse is wrapped in the project's macros that
  // silence the deprecation warning.
  TAMWICK_ALLOW_DEPRECATED_BEGIN
  ASSERT_TRUE(Json::Reader().parse(manager->GetChangeLogJson().ToString(), change_log));
  TAMWICK_ALLOW_DEPRECATED_END
  ASSERT_EQ(change_log.size(), 2u);
  EXPECT_EQ(change_log[0]["time"].asString(), "* 2019-1-5 版本更新");
  EXPECT_EQ(change_log[0]["contents"].size(), 2u);
  EXPECT_EQ(change_log[1]["time"].asString(), "* 2019-2-8 版本更新");
  EXPECT_EQ(change_log[1]["contents"][1].asString(), "修复若干问题");

  // Printed only for a person reading the output; nothing below is asserted.
  std::cout << "requests of one start-up load:\n";
  for (const std::string& target : Targets()) std::cout << "  GET " << target << "\n";
  std::cout << "values:\n";
  for (const auto& [key, value] : manager->GetInfoValuesForTesting()) {
    std::cout << "  " << base::WideToUTF8(key) << " = " << base::WideToUTF8(value) << "\n";
  }
  std::cout << "version: " << base::WideToUTF8(manager->GetVersion()) << "\n"
            << "change log:\n" << manager->GetChangeLogJson().ToString();
}

TEST_F(InfoDownloadTest, TheUnpackedLogPageNamesTheNextPackage) {
  // The first package carries a release-notes page naming "2.3.4 ", with the trailing blank kept.
  server_.SetRoute(kPackage, HttpResponse::Text(200, Package(SimpleInfo("plain"), "2.3.4 ")));
  // The route is keyed by the decoded path with a literal blank. The second load still reaches it,
  // although Targets() records the request as "%20".
  server_.SetRoute("/Tamwick/Info_classic.z.2.3.4 ",
                   HttpResponse::Text(200, Package(SimpleInfo("suffixed"))));
  CWowInfoManager* manager = MakeManager();
  // Before this load no unpacked notes page exists, so the suffix is empty and the bare package
  // with "plain" is loaded.
  ASSERT_TRUE(manager->LoadInfo());
  EXPECT_EQ(Value(manager, L"Marker"), L"plain");
  // The notes page from inside the package is unpacked into the temporary data folder, and the
  // next load reads its suffix from there.
  EXPECT_TRUE(fs::exists(TempDataDir() / "log.html"));

  // The second load takes the suffix from the page unpacked by the first load.
  ASSERT_TRUE(manager->LoadInfo());
  EXPECT_EQ(Value(manager, L"Marker"), L"suffixed");
  EXPECT_EQ(manager->GetVersion(), L"suffixed");
  const std::vector<std::string> targets = Targets();
  // Three requests from the first load and two from the second. The suffixed package succeeded, so
  // the bare target was not asked for again.
  ASSERT_EQ(targets.size(), 5u);
  EXPECT_EQ(targets[3], "/wow/log.html");
  EXPECT_EQ(targets[4], "/Tamwick/Info_classic.z.2.3.4%20");
  // The suffixed package holds no notes page, and the one the first load unpacked is gone after
  // this load.
  EXPECT_FALSE(fs::exists(TempDataDir() / "log.html"));
}

TEST_F(InfoDownloadTest, RetailUsesItsOwnNames) {
  // Switching the edition changes both the package name ("Info.z") and the name of the unpacked
  // info file ("Info").
  base::SetCurrentEdition(base::ClientEdition::kRetail);
  server_.SetRoute("/Tamwick/Info.z", HttpResponse::Text(200, Package(SimpleInfo("retail"), {}, "Info")));
  CWowInfoManager* manager = MakeManager();
  ASSERT_TRUE(manager->LoadInfo());
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/wow/log.html", "/Tamwick/Info.z.", "/Tamwick/Info.z"}));
  EXPECT_EQ(manager->info_path().filename(), "Info");
  // rfind with position 0 is a prefix test: the folder holding the info file must start with
  // "Tamwick-".
  EXPECT_EQ(manager->info_path().parent_path().filename().string().rfind("Tamwick-", 0), 0u);
  EXPECT_TRUE(fs::is_regular_file(manager->info_path()));
  EXPECT_EQ(Value(manager, L"Marker"), L"retail");
}

TEST_F(InfoDownloadTest, FailsWhenNeitherTargetDownloadsOrTheScratchFileCannotBeMade) {
  CWowInfoManager* manager = MakeManager();
  // With no package route, both package targets fail and LoadInfo returns false. All three
  // requests are still made.
  EXPECT_FALSE(manager->LoadInfo());
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/wow/log.html", "/Tamwick/Info_classic.z.",
                                                  "/Tamwick/Info_classic.z"}));

  // A folder where the scratch file goes: nothing is requested.
  server_.SetRoute(kPackage, HttpResponse::Text(200, Package(SimpleInfo("x"))));
  // A folder with the scratch file's name makes LoadInfo fail before it sends anything, so the
  // count stays at the three requests from the first call.
  fs::create_directory(TempDataDir() / "chengelog.txt");
  EXPECT_FALSE(manager->LoadInfo());
  EXPECT_EQ(server_.RequestCount(), 3u);
}

TEST_F(InfoDownloadTest, ABadPackageKeepsTheEarlierInfoFile) {
  server_.SetRoute(kPackage, HttpResponse::Text(200, Package(SimpleInfo("earlier"))));
  CWowInfoManager* manager = MakeManager();
  ASSERT_TRUE(manager->LoadInfo());
  // The bytes of the good info file; each bad package below must leave them as they are.
  const std::string earlier = test_support::ReadFile(manager->info_path());

  // Damaged data in the middle of the info file's entry.
  std::string damaged = Package(SimpleInfo("newer") + std::string(4000, 'z'));
  // XOR with 0x5A flips bits in two adjacent bytes, which damages the compressed data. For a
  // 3000-byte package, bytes 1000 and 1001 change.
  damaged[damaged.size() / 3] ^= 0x5A;
  damaged[damaged.size() / 3 + 1] ^= 0x5A;
  const struct {
    const char* name;
    std::string body;
  } bad_packages[] = {
      {"not an archive", "<html>503 Service Unavailable</html>"},
      {"damaged archive", damaged},
      {"archive cut short", Package(SimpleInfo("newer")).substr(0, 60)},
  };
  for (const auto& bad : bad_packages) {
    SCOPED_TRACE(bad.name);
    server_.SetRoute(kPackage, HttpResponse::Text(200, bad.body));
    // LoadInfo still returns true because the earlier info file is kept and read again. Contrast
    // this with a failed download in LoadingAgainReplacesInsteadOfAppending, which returns false.
    EXPECT_TRUE(manager->LoadInfo());
    EXPECT_EQ(test_support::ReadFile(manager->info_path()), earlier);
    EXPECT_EQ(Value(manager, L"Marker"), L"earlier");
    // After a failed unpack the downloaded package stays on disk, unlike after a good load.
    EXPECT_EQ(test_support::ReadFile(manager->package_path()), bad.body) << "the package is kept";
  }
}

TEST_F(InfoDownloadTest, APackageClimbingOutWritesNothingOutside) {
  const fs::path zip = root_.path() / "hostile.zip";
  // The good Info_classic entry sits beside two entries whose paths climb out of the target folder
  // with "..".
  ASSERT_TRUE(test_support::WriteZip(zip, {{"Info_classic", SimpleInfo("hostile")},
                                           {"../x", "escaped"},
                                           {"../../x", "escaped"}}));
  server_.SetRoute(kPackage, HttpResponse::Text(200, test_support::ReadFile(zip)));
  CWowInfoManager* manager = MakeManager();
  // The whole package is refused: even its valid info entry is not unpacked, so LoadInfo returns
  // false.
  EXPECT_FALSE(manager->LoadInfo()) << "no info file was unpacked";
  const fs::path temp = TempDataDir();
  EXPECT_FALSE(fs::exists(temp / "x"));
  // Neither the temporary data folder nor its parent gets the "../x" or "../../x" files.
  EXPECT_FALSE(fs::exists(temp.parent_path() / "x"));
  EXPECT_TRUE(fs::exists(manager->package_path()));
}

TEST_F(InfoDownloadTest, AnUnusableVersionSuffixIsNotRequested) {
  server_.SetRoute(kPackage, HttpResponse::Text(200, Package(SimpleInfo("plain"))));
  CWowInfoManager* manager = MakeManager();
  size_t seen = 0;
  // Each suffix would change the request in some way: an extra path segment, a query, a
  // percent-encoded dot, a parent step, a backslash, or a control character. Every one must be
  // dropped so that the empty suffix is requested instead.
  for (const std::string suffix : {"a/../b", "x?y", "%2e", "..", "a\\b", "t\x01"}) {
    SCOPED_TRACE(suffix);
    // Written straight into the temporary data folder, where an earlier load would have unpacked
    // the notes page, so the next load reads this suffix.
    test_support::WriteFile(TempDataDir() / "log.html", test_support::BuildLogPage(suffix));
    EXPECT_TRUE(manager->LoadInfo());
    const std::vector<std::string> targets = Targets();
    // Each load adds exactly three requests, and seen holds the running total. After the first
    // suffix seen is 3, so the second suffix expects 6 targets, with indices 4 and 5 as the two
    // package targets.
    ASSERT_EQ(targets.size(), seen + 3);
    EXPECT_EQ(targets[seen + 1], "/Tamwick/Info_classic.z.");
    EXPECT_EQ(targets[seen + 2], "/Tamwick/Info_classic.z");
    seen = targets.size();
  }
}

TEST_F(InfoDownloadTest, AStalledLogPageEndsByItsLimit) {
  // Lowered to one second. The stalled page below would otherwise hold the load for the full 30
  // seconds.
  CWowInfoManager::SetLogPageTimeoutForTesting(std::chrono::seconds(1));
  HttpResponse stalled = HttpResponse::Text(200, "never sent");
  // The answer is held for five minutes, far past the limit, so the load can only go on once the
  // timeout has fired.
  stalled.delay = std::chrono::minutes(5);
  server_.SetRoute("/wow/log.html", stalled);
  server_.SetRoute(kPackage, HttpResponse::Text(200, Package(SimpleInfo("after stall"))));
  CWowInfoManager* manager = MakeManager();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(manager->LoadInfo());
  // The 20-second bound leaves room for slow machines and is still far below the five-minute
  // stall.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(Value(manager, L"Marker"), L"after stall");
  // The scratch file of the abandoned notes download is removed as well.
  EXPECT_FALSE(fs::exists(TempDataDir() / "chengelog.txt"));
}

TEST_F(InfoDownloadTest, LoadingAgainReplacesInsteadOfAppending) {
  server_.SetRoute(kPackage, HttpResponse::Text(
      200, Package(test_support::BuildInfoFile(test_support::SampleInfoDescription(
                       base::ClientEdition::kClassic, "1.0")))));
  CWowInfoManager* manager = MakeManager();
  ASSERT_TRUE(manager->LoadInfo());
  const auto values = manager->GetInfoValuesForTesting();
  const std::string change_log = manager->GetChangeLogJson().ToString();
  ASSERT_TRUE(manager->LoadInfo());
  // A second load of the same package gives the same map and change log. Values and entries are
  // therefore replaced, not added to a second time.
  EXPECT_EQ(manager->GetInfoValuesForTesting(), values);
  EXPECT_EQ(manager->GetChangeLogJson().ToString(), change_log);
  EXPECT_EQ(manager->GetVersion(), L"1.0");

  // A failed download keeps what the last load read.
  server_.SetRoute(kPackage, HttpResponse::Text(404, ""));
  // Both package targets now fail, so LoadInfo is false. The values read by the last good load
  // stay in place.
  EXPECT_FALSE(manager->LoadInfo());
  EXPECT_EQ(manager->GetInfoValuesForTesting(), values);
}

TEST_F(InfoDownloadTest, ReadersMayRunWhileALoadSwapsTheValuesIn) {
  server_.SetRoute(kPackage, HttpResponse::Text(
      200, Package(test_support::BuildInfoFile(test_support::SampleInfoDescription(
                       base::ClientEdition::kClassic, "1.0")))));
  CWowInfoManager* manager = MakeManager();
  std::atomic<bool> done{false};
  // Three loads on a second thread while this thread reads without a pause, so reads fall before,
  // between and during the swaps.
  std::thread loader([&] {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(manager->LoadInfo());
    done = true;
  });
  while (!done) {
    std::wstring value;
    // A read may come before the first load finishes and find no key. When the key is found, its
    // value must be complete.
    if (manager->GetInfoValue(L"DisableModelReplace", &value)) {
      EXPECT_EQ(value, L"1");
    }
    const std::wstring version = manager->GetVersion();
    // The version is empty until the first load is done and "1.0" afterwards, never any other
    // value.
    EXPECT_TRUE(version.empty() || version == L"1.0");
    // The change log is never empty, not even before the first load, when it is the "[]" array.
    EXPECT_FALSE(manager->GetChangeLogJson().empty());
  }
  loader.join();
}

}  // namespace
}  // namespace client_test
