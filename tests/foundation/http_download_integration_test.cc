#include "foundation/http_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "foundation/http_request.h"
#include "platform/base/manual_reset_event.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using test_support::HttpResponse;
using test_support::HttpTestServer;

ino_t InodeOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

bool Download(const std::string& url, const fs::path& path) {
  return HttpDownloadFile(CefString(url), CefString(path.string()));
}

class HttpDownloadFileTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.started());
    target_ = dir_.path() / "Interface.zip";
    test_support::WriteFile(target_, "old content");
  }

  fs::path TempOf(const fs::path& path) const { return fs::path(path.string() + ".temp"); }

  test_support::ScopedTempDir dir_;
  HttpTestServer server_;
  base::ScopedSettingOverride addon_site_{base::kAddonSite, server_.BaseUrl()};
  fs::path target_;
};

TEST_F(HttpDownloadFileTest, WholeBodyReplacesTheFileByRename) {
  const std::string body(100000, 'x');
  server_.SetRoute("/pack/Interface.zip", HttpResponse::Text(200, body));
  const ino_t old_inode = InodeOf(target_);

  ASSERT_TRUE(Download(server_.Url("/pack/Interface.zip"), target_));
  EXPECT_EQ(test_support::ReadFile(target_), body);
  // A new file took the old one's name; the old one was never rewritten.
  EXPECT_NE(InodeOf(target_), old_inode);
  EXPECT_FALSE(fs::exists(TempOf(target_)));

  // Missing file: created the same way.
  const fs::path fresh = dir_.path() / "fresh.xml";
  ASSERT_TRUE(Download(server_.Url("/pack/Interface.zip"), fresh));
  EXPECT_EQ(test_support::ReadFile(fresh), body);
}

TEST_F(HttpDownloadFileTest, RefusedOrCutResponsesKeepTheFile) {
  HttpResponse short_body = HttpResponse::Text(200, "only part");
  short_body.content_length = 100;
  // Chunked framing without its last chunk: no Content-Length, yet the body
  // is visibly cut off.
  HttpResponse cut_chunks = HttpResponse::Text(200, "5\r\nhello\r\n");
  cut_chunks.send_content_length = false;
  cut_chunks.headers.emplace_back("Transfer-Encoding", "chunked");
  HttpResponse cut_head = HttpResponse::Text(200, "whole body");
  cut_head.close_after_bytes = 20;

  struct Case {
    const char* name;
    HttpResponse response;
  };
  const Case cases[] = {
      {"404", HttpResponse::Text(404, "missing")},
      {"429 with a whole body", HttpResponse::Text(429, "slow down")},
      {"503", HttpResponse::Text(503, "busy")},
      {"302 without Location", HttpResponse::Text(302, "nowhere")},
      {"body shorter than Content-Length", short_body},
      {"cut chunked body", cut_chunks},
      {"cut status line", cut_head},
      {"no answer", HttpResponse::CloseWithoutAnswer()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.SetRoute("/f", c.response);
    EXPECT_FALSE(Download(server_.Url("/f"), target_));
    EXPECT_EQ(test_support::ReadFile(target_), "old content");
    // No partial body of any size is left behind.
    EXPECT_FALSE(fs::exists(TempOf(target_)));
  }
}

// A body over its kind's bound, or a transfer that trickles on past its
// whole-transfer limit, fails and leaves nothing but the old file.
TEST_F(HttpDownloadFileTest, BodiesOverTheirBoundAndEndlessTricklesFail) {
  const DownloadLimits small{4096, std::chrono::seconds(60)};
  server_.SetRoute("/big", HttpResponse::Text(200, std::string(5000, 'x')));
  HttpResponse endless = HttpResponse::Text(200, std::string(5000, 'x'));
  endless.send_content_length = false;
  server_.SetRoute("/endless", endless);
  server_.SetRoute("/fits", HttpResponse::Text(200, std::string(4096, 'y')));
  for (const char* route : {"/big", "/endless"}) {
    SCOPED_TRACE(route);
    EXPECT_FALSE(HttpDownloadFile(CefString(server_.Url(route)), CefString(target_.string()),
                                  small));
    EXPECT_EQ(test_support::ReadFile(target_), "old content");
    EXPECT_FALSE(fs::exists(TempOf(target_)));
  }
  EXPECT_TRUE(HttpDownloadFile(CefString(server_.Url("/fits")), CefString(target_.string()),
                               small));

  HttpResponse trickle = HttpResponse::Text(200, std::string(200, 'z'));
  trickle.trickle_bytes = 1;
  trickle.trickle_interval = std::chrono::milliseconds(50);
  server_.SetRoute("/trickle", trickle);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(HttpDownloadFile(CefString(server_.Url("/trickle")), CefString(target_.string()),
                                DownloadLimits{1 << 20, std::chrono::seconds(1)}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_FALSE(fs::exists(TempOf(target_)));
}

TEST_F(HttpDownloadFileTest, NoContentGivesAnEmptyFile) {
  server_.SetRoute("/empty", HttpResponse::Text(204, ""));
  ASSERT_TRUE(Download(server_.Url("/empty"), target_));
  EXPECT_TRUE(fs::exists(target_));
  EXPECT_EQ(fs::file_size(target_), 0u);
}

TEST_F(HttpDownloadFileTest, RedirectIsFollowed) {
  server_.SetRoute("/old/list.xml", HttpResponse::Redirect(302, "/new/list.xml"));
  server_.SetRoute("/new/list.xml", HttpResponse::Text(200, "<list/>"));
  ASSERT_TRUE(Download(server_.Url("/old/list.xml"), target_));
  EXPECT_EQ(test_support::ReadFile(target_), "<list/>");
  EXPECT_EQ(server_.RequestCount(), 2u);
}

TEST_F(HttpDownloadFileTest, SendsRefererUserAgentAndEncodedPath) {
  server_.SetRoute("/dl/a b/\xE4\xB8\xAD\xE6\x96\x87.zip", HttpResponse::Text(200, "zip"));
  ASSERT_TRUE(Download(server_.Url("/dl/a b/\xE4\xB8\xAD\xE6\x96\x87.zip"), target_));
  EXPECT_EQ(test_support::ReadFile(target_), "zip");

  const auto request = server_.Requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.version, "HTTP/1.1");
  EXPECT_EQ(request.target, "/dl/a%20b/%E4%B8%AD%E6%96%87.zip");
  EXPECT_EQ(request.Header("Referer"), server_.BaseUrl() + "/");
  EXPECT_EQ(request.Header("User-Agent"), base::WideToUTF8(GetDefaultUserAgent()));
  EXPECT_FALSE(request.Header("Cookie").has_value());
  EXPECT_FALSE(request.Header("Authorization").has_value());

  // The Referer is always plain http and names a port only when the site's
  // address does not use its scheme's default.
  struct Case {
    const char* site;
    const char* referer;
  };
  const Case cases[] = {
      {"http://addons.example.invalid", "http://addons.example.invalid/"},
      {"https://addons.example.invalid/base/", "http://addons.example.invalid/"},
      {"http://addons.example.invalid:8080", "http://addons.example.invalid:8080/"},
  };
  for (const Case& c : cases) {
    base::ScopedSettingOverride site(base::kAddonSite, c.site);
    server_.SetRoute("/r", HttpResponse::Text(200, "r"));
    ASSERT_TRUE(Download(server_.Url("/r"), target_));
    EXPECT_EQ(server_.Requests().back().Header("Referer"), c.referer);
  }
}

TEST_F(HttpDownloadFileTest, UntrustedOrExpiredCertificateFails) {
  const auto& certificates = test_support::GetTestCertificates();
  ASSERT_FALSE(certificates.ca_file.empty());
  HttpTestServer trusted({.tls = HttpTestServer::Tls::kTrusted});
  HttpTestServer expired({.tls = HttpTestServer::Tls::kExpired});
  ASSERT_TRUE(trusted.started());
  ASSERT_TRUE(expired.started());
  trusted.SetRoute("/f", HttpResponse::Text(200, "secure"));
  expired.SetRoute("/f", HttpResponse::Text(200, "secure"));

  // Without the test authority in the bundle, the server is a stranger.
  EXPECT_FALSE(Download(trusted.Url("/f"), target_));
  EXPECT_EQ(test_support::ReadFile(target_), "old content");
  {
    base::ScopedSettingOverride bundle(base::kCaBundle, certificates.ca_file.string());
    EXPECT_FALSE(Download(expired.Url("/f"), target_));
    EXPECT_EQ(test_support::ReadFile(target_), "old content");
    ASSERT_TRUE(Download(trusted.Url("/f"), target_));
    EXPECT_EQ(test_support::ReadFile(target_), "secure");
  }
  EXPECT_EQ(trusted.RequestCount(), 1u);
  EXPECT_EQ(expired.RequestCount(), 0u);
}

TEST_F(HttpDownloadFileTest, InvalidUrlMakesNoConnection) {
  server_.SetRoute("/f.zip", HttpResponse::Text(200, "body"));
  const std::string authority = "127.0.0.1:" + std::to_string(server_.port());
  const std::string urls[] = {
      authority + "/f.zip",
      "http://files.example.invalid@" + authority + "/f.zip",
      "ftp://" + authority + "/f.zip",
      "http://127.0.0.1:" + std::to_string(server_.port() + 65536) + "/f.zip",
      "",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(Download(url, target_));
  }
  EXPECT_FALSE(Download(server_.Url("/f.zip"), ""));
  EXPECT_EQ(server_.ConnectionCount(), 0u);
  EXPECT_EQ(test_support::ReadFile(target_), "old content");
}

TEST_F(HttpDownloadFileTest, FolderInTheWayFailsWithoutLosingIt) {
  server_.SetRoute("/f", HttpResponse::Text(200, "body"));
  // The ".temp" name is taken by a folder: nothing can be written.
  fs::create_directory(TempOf(target_));
  EXPECT_FALSE(Download(server_.Url("/f"), target_));
  EXPECT_TRUE(fs::is_directory(TempOf(target_)));
  EXPECT_EQ(test_support::ReadFile(target_), "old content");

  // The target is a folder: the body arrives but cannot take its place.
  const fs::path folder = dir_.path() / "folder";
  test_support::WriteFile(folder / "inside.txt", "kept");
  EXPECT_FALSE(Download(server_.Url("/f"), folder));
  EXPECT_EQ(test_support::ReadFile(folder / "inside.txt"), "kept");
}

TEST_F(HttpDownloadFileTest, TwoThreadsDownloadAtOnce) {
  // Each body stops after its first piece until the other download has
  // begun too; downloads that ran one after the other would never meet.
  base::ManualResetEvent a_started;
  base::ManualResetEvent b_started;
  std::atomic<bool> a_met_b{false};
  std::atomic<bool> b_met_a{false};
  auto meeting_route = [](base::ManualResetEvent* mine, base::ManualResetEvent* other,
                          std::atomic<bool>* met) {
    HttpResponse response = HttpResponse::Text(200, std::string(8192, 'm'));
    response.trickle_bytes = 4096;
    response.on_body_sent = [=](size_t sent) {
      if (sent != 4096) return;
      mine->Set();
      *met = other->WaitFor(test_support::Scaled(std::chrono::seconds(20)));
    };
    return response;
  };
  server_.SetRoute("/a", meeting_route(&a_started, &b_started, &a_met_b));
  server_.SetRoute("/b", meeting_route(&b_started, &a_started, &b_met_a));

  const fs::path path_a = dir_.path() / "a.bin";
  const fs::path path_b = dir_.path() / "b.bin";
  bool ok_a = false;
  bool ok_b = false;
  std::thread thread_a([&] { ok_a = Download(server_.Url("/a"), path_a); });
  std::thread thread_b([&] { ok_b = Download(server_.Url("/b"), path_b); });
  thread_a.join();
  thread_b.join();
  EXPECT_TRUE(ok_a);
  EXPECT_TRUE(ok_b);
  EXPECT_TRUE(a_met_b);
  EXPECT_TRUE(b_met_a);
  EXPECT_EQ(fs::file_size(path_a), 8192u);
  EXPECT_EQ(fs::file_size(path_b), 8192u);
}

}  // namespace
