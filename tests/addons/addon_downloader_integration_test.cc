/*
 * Exercises AddonDownloader::DownloadFile end to end against a local HttpTestServer: which
 * statuses succeed, the headers sent, the size bound, which redirect schemes are followed, URL
 * escaping, cancellation, progress figures and TLS checking. Each fixture test gets a fresh
 * temporary folder, server and downloader, with the add-on site setting overridden so the Referer
 * can be checked. Routes are set on the server before a call, then the file written and the
 * server's request log are read afterwards. DownloadFile takes a URL and a target, and optionally
 * a cancel check, a progress callback and a byte bound, while last_status keeps the status of the
 * latest response.
 */
#include "addons/addon_downloader.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/base/edition.h"
#include "platform/base/settings.h"
#include "tests/support/http_test_server.h"
#include "tests/support/pack_generator.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"

namespace {

namespace fs = std::filesystem;
using addons::AddonDownloader;
using test_support::HttpResponse;
using test_support::HttpTestServer;
using test_support::ReadFile;

class AddonDownloaderTest : public testing::Test {
 protected:
  // A server that failed to bind would turn every later expectation into a confusing connection
  // error, so the test stops here instead.
  void SetUp() override { ASSERT_TRUE(server_.started()); }

  // Calls with the same name share one file, so each download overwrites what an earlier one left.
  fs::path Target(const std::string& name = "out.z") const { return temp_.path() / name; }

  // Declared first, so by the language's ordering it is in force before the server and downloader
  // are built and is undone only after both are destroyed; the Referer checked below is this value
  // plus a trailing slash.
  base::ScopedSettingOverride addon_site_{base::kAddonSite, "http://addons.tamwick.invalid"};
  test_support::ScopedTempDir temp_;
  HttpTestServer server_;
  AddonDownloader downloader_;
};

// Only 200 and 206 count as success, so 204, though a success class, fails; last_status records
// the status whether the call succeeded or not.
TEST_F(AddonDownloaderTest, SucceedsOnlyFor200And206) {
  struct Case {
    int status;
    bool ok;
  };
  for (const Case c : {Case{200, true}, Case{206, true}, Case{404, false}, Case{500, false},
                       Case{204, false}}) {
    server_.SetRoute("/f", HttpResponse::Text(c.status, "body"));
    EXPECT_EQ(downloader_.DownloadFile(server_.Url("/f"), Target()), c.ok) << c.status;
    EXPECT_EQ(downloader_.last_status(), c.status);
    if (c.ok) {
      EXPECT_EQ(ReadFile(Target()), "body");
    }
  }
}

TEST_F(AddonDownloaderTest, SendsTheAddonSiteAsRefererAndNoUserAgent) {
  server_.SetRoute("/f", HttpResponse::Text(200, "x"));
  ASSERT_TRUE(downloader_.DownloadFile(server_.Url("/f"), Target()));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].Header("Referer"), "http://addons.tamwick.invalid/");
  EXPECT_FALSE(requests[0].Header("User-Agent").has_value());
}

// A failed download leaves no part behind, whatever its size; a body over
// the bound fails however the server frames it.
TEST_F(AddonDownloaderTest, FailedAndOversizedDownloadsLeaveNoPart) {
  // /cut promises 1000 bytes but sends seven and closes; /big declares its 5000 bytes up front,
  // over the 4096 bound; /endless sends the same 5000 bytes with no Content-Length, so only
  // counting while reading can stop it.
  HttpResponse truncated = HttpResponse::Text(200, "partial");
  truncated.content_length = 1000;
  server_.SetRoute("/cut", truncated);
  server_.SetRoute("/big", HttpResponse::Text(200, std::string(5000, 'x')));
  HttpResponse endless = HttpResponse::Text(200, std::string(5000, 'x'));
  endless.send_content_length = false;
  server_.SetRoute("/endless", endless);
  for (const char* route : {"/cut", "/big", "/endless"}) {
    SCOPED_TRACE(route);
    // Old content is written first, so the check below shows the target is removed, not merely
    // left as it was.
    test_support::WriteFile(Target(), "old content that is longer");
    // The empty braces leave the cancel check and progress callback unset; the fifth argument is
    // the byte bound.
    EXPECT_FALSE(downloader_.DownloadFile(server_.Url(route), Target(), {}, {}, 4096));
    EXPECT_FALSE(std::filesystem::exists(Target()));
  }
  // The last failed request, /endless, still answered 200, so last_status reports the HTTP status,
  // not the outcome of the call.
  EXPECT_EQ(downloader_.last_status(), 200);
  // A body of exactly 4096 bytes passes, so the bound is inclusive.
  server_.SetRoute("/fits", HttpResponse::Text(200, std::string(4096, 'y')));
  EXPECT_TRUE(downloader_.DownloadFile(server_.Url("/fits"), Target(), {}, {}, 4096));
}

TEST_F(AddonDownloaderTest, FollowsRedirectsOverHttpOnly) {
  // A 302 to another http URL on the same server is followed and its body saved.
  server_.SetRoute("/old", HttpResponse::Redirect(302, server_.Url("/new")));
  server_.SetRoute("/new", HttpResponse::Text(200, "moved"));
  EXPECT_TRUE(downloader_.DownloadFile(server_.Url("/old"), Target()));
  EXPECT_EQ(ReadFile(Target()), "moved");

  // Redirects to ftp and file schemes fail, and a direct ftp URL fails before any redirect is
  // involved.
  server_.SetRoute("/ftp", HttpResponse::Redirect(301, "ftp://127.0.0.1/new"));
  server_.SetRoute("/file", HttpResponse::Redirect(301, "file:///etc/passwd"));
  for (const char* path : {"/ftp", "/file"}) {
    EXPECT_FALSE(downloader_.DownloadFile(server_.Url(path), Target())) << path;
  }
  EXPECT_FALSE(downloader_.DownloadFile("ftp://127.0.0.1/x", Target()));
}

TEST_F(AddonDownloaderTest, EncodesBlanksAndChineseInTheUrl) {
  // The served folder and file names hold blanks and Chinese characters, which must be escaped in
  // the request target.
  const fs::path folder = temp_.path() / "served";
  test_support::WriteFile(folder / "插件 a b" / "x y.lua.z", "archive");
  server_.ServeFolder("/AddOns/", folder);

  EXPECT_TRUE(downloader_.DownloadFile(server_.Url("/AddOns/插件 a b/x y.lua.z"), Target()));
  EXPECT_EQ(ReadFile(Target()), "archive");
  // Escapes already in the URL are kept, not escaped twice.
  EXPECT_TRUE(downloader_.DownloadFile(
      server_.Url("/AddOns/%E6%8F%92%E4%BB%B6%20a%20b/x%20y.lua.z"), Target()));
  // Both calls, one raw and one already escaped, must reach the server with the same target, so
  // blanks and non-ASCII bytes are escaped while existing percent escapes pass through.
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.target, "/AddOns/%E6%8F%92%E4%BB%B6%20a%20b/x%20y.lua.z");
  }
}

// Every file archive of a served sample pack arrives through one downloader,
// its URL built from the list's "\"-separated path as the repair builds it.
TEST_F(AddonDownloaderTest, FetchesEveryFileArchiveOfAServedPack) {
  // GeneratePack builds the sample pack described by "7" on disk; each listed file carries a
  // backslash-separated local_path and its md5.
  const auto pack = test_support::GeneratePack(test_support::SamplePackDescription("7"),
                                               temp_.path() / "pack");
  ASSERT_TRUE(pack.has_value());
  const std::string base_path(
      base::GetEditionTable(base::ClientEdition::kClassic).base_pack_server_path);
  server_.ServeFolder(base_path, pack->folder);
  for (const auto& file : pack->files) {
    std::string url_path = file.local_path;
    // The URL is the edition's base path, then Interface/AddOns/, the slash form of the path,
    // ".z." and the md5, the same name the archive has in the generated folder.
    std::replace(url_path.begin(), url_path.end(), '\\', '/');
    const std::string url =
        server_.Url(base_path) + "Interface/AddOns/" + url_path + ".z." + file.md5;
    ASSERT_TRUE(downloader_.DownloadFile(url, Target())) << url_path;
    // The saved bytes must equal the served archive byte for byte.
    EXPECT_EQ(ReadFile(Target()),
              ReadFile(pack->folder / "Interface" / "AddOns" / (url_path + ".z." + file.md5)));
  }
}

TEST_F(AddonDownloaderTest, CancelAfterSomeWritesStopsTheTransfer) {
  const std::string body(512 * 1024, 'b');
  server_.SetRoute("/big", HttpResponse::Text(200, body));
  int checks = 0;
  // The cancel check says stop on its third call; with a 512 KiB body there are enough writes for
  // three checks, so the transfer ends short of the full body.
  const auto cancel = [&] { return ++checks >= 3; };
  EXPECT_FALSE(downloader_.DownloadFile(server_.Url("/big"), Target(), cancel));
  EXPECT_EQ(checks, 3);
  EXPECT_LT(ReadFile(Target()).size(), body.size());

  // The same downloader goes on with the next file.
  EXPECT_TRUE(downloader_.DownloadFile(server_.Url("/big"), Target(), [] { return false; }));
  // The full size shows the shorter file left by the cancelled run was replaced, not appended to.
  EXPECT_EQ(ReadFile(Target()).size(), body.size());
}

TEST_F(AddonDownloaderTest, HandsOverRawProgressFigures) {
  const std::string body(200 * 1024, 'p');
  server_.SetRoute("/big", HttpResponse::Text(200, body));
  std::vector<std::pair<int64_t, int64_t>> figures;
  ASSERT_TRUE(downloader_.DownloadFile(server_.Url("/big"), Target(), {},
                                       [&](int64_t downloaded, int64_t total) {
                                         figures.emplace_back(downloaded, total);
                                       }));
  ASSERT_FALSE(figures.empty());
  for (size_t i = 1; i < figures.size(); ++i) {
    EXPECT_GE(figures[i].first, figures[i - 1].first);
  }
  EXPECT_EQ(figures.back().first, static_cast<int64_t>(body.size()));
  EXPECT_EQ(figures.back().second, static_cast<int64_t>(body.size()));
}

TEST_F(AddonDownloaderTest, UnopenableTargetFailsBeforeAnyRequest) {
  server_.SetRoute("/f", HttpResponse::Text(200, "x"));
  // The target names an existing directory, which cannot be opened as a file.
  fs::create_directories(Target("folder"));
  EXPECT_FALSE(downloader_.DownloadFile(server_.Url("/f"), Target("folder")));
  // ConnectionCount of 0 shows the target is opened before any connection is made.
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

// A plain test rather than a fixture one, since it needs its own two TLS servers instead of the
// fixture's plain one.
TEST(AddonDownloaderTlsTest, VerifiesTheServerCertificate) {
  const auto& certificates = test_support::GetTestCertificates();
  ASSERT_FALSE(certificates.ca_file.empty());
  test_support::ScopedTempDir temp;
  AddonDownloader downloader;
  HttpTestServer trusted({HttpTestServer::Tls::kTrusted});
  HttpTestServer expired({HttpTestServer::Tls::kExpired});
  ASSERT_TRUE(trusted.started() && expired.started());
  trusted.SetRoute("/f", HttpResponse::Text(200, "secure"));
  expired.SetRoute("/f", HttpResponse::Text(200, "secure"));

  // Without the test authority the server is not trusted.
  EXPECT_FALSE(downloader.DownloadFile(trusted.Url("/f"), temp.path() / "a"));
  // Pointing the CA bundle setting at the test authority's file makes the kTrusted server
  // accepted, while the kExpired server is still rejected with the same bundle in force.
  base::ScopedSettingOverride ca(base::kCaBundle, certificates.ca_file.string());
  EXPECT_TRUE(downloader.DownloadFile(trusted.Url("/f"), temp.path() / "a"));
  EXPECT_EQ(ReadFile(temp.path() / "a"), "secure");
  EXPECT_FALSE(downloader.DownloadFile(expired.Url("/f"), temp.path() / "b"));
}

}  // namespace
