// The updater's transfer into memory: status not looked at, redirects
// followed, no user agent, a bounded body, and the libcurl-shaped callbacks.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/client_release_generator.h"
#include "tests/support/http_test_server.h"
#include "updater/application.h"
#include "updater/curlwrapper.h"

namespace {

using test_support::HttpResponse;

// The log arrives through a 302 and is served with a 404, yet Download succeeds and keeps the
// body, since the status is not checked.
TEST(CurlwrapperTest, TakesTheBodyWhateverTheStatusFollowingRedirects) {
  test_support::HttpTestServer server;
  ASSERT_TRUE(server.started());
  server.SetRoute("/moved", HttpResponse::Redirect(302, server.Url("/log")));
  server.SetRoute("/log", HttpResponse::Text(404, test_support::ClientUpdateLogText("3.1")));

  CurlDownload2Buffer download;
  EXPECT_TRUE(download.Download(server.Url("/moved")));
  EXPECT_EQ(download.body(), test_support::ClientUpdateLogText("3.1"));
  // The redirect and the log each count as one recorded request.
  ASSERT_EQ(server.Requests().size(), 2u);
  // The request that fetched the log carries no User-Agent header.
  EXPECT_FALSE(server.Requests()[1].Header("User-Agent"));

  std::wstring version, time, content;
  // FetchUpdateInfo goes through the same redirect and parses the version and content out of the
  // log text.
  EXPECT_TRUE(FetchUpdateInfo(server.Url("/moved"), &version, &time, &content));
  EXPECT_EQ(version, L"3.1");
  EXPECT_EQ(content, L"修复问题");
}

TEST(CurlwrapperTest, ABodyOverTheLimitFailsTheTransfer) {
  test_support::HttpTestServer server;
  ASSERT_TRUE(server.started());
  server.SetRoute("/big",
                  HttpResponse::Text(200, std::string(CurlDownload2Buffer::kDefaultLimit + 1, ' ')));
  server.SetRoute("/small", HttpResponse::Text(200, std::string(1000, 'x')));
  CurlDownload2Buffer big;
  EXPECT_FALSE(big.Download(server.Url("/big")));
  // A failed transfer still leaves at most kDefaultLimit bytes in the body.
  EXPECT_LE(big.body().size(), CurlDownload2Buffer::kDefaultLimit);
  std::wstring version;
  EXPECT_FALSE(FetchUpdateInfo(server.Url("/big"), &version, nullptr, nullptr));

  // The limit is inclusive: a 1000-byte body fails with a limit of 999 and succeeds with a limit
  // of exactly 1000.
  CurlDownload2Buffer limited(999);
  EXPECT_FALSE(limited.Download(server.Url("/small")));
  CurlDownload2Buffer enough(1000);
  EXPECT_TRUE(enough.Download(server.Url("/small")));
  EXPECT_EQ(enough.body().size(), 1000u);
}

TEST(CurlwrapperTest, CallbacksStopWithoutADelegateOrWhenCancelled) {
  CurlDownload2Buffer buffer;
  char data[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
  // size x count bytes are taken.
  EXPECT_EQ(CurlWriteCallback(data, 2, 3, static_cast<Curlwrapper*>(&buffer)), 6u);
  EXPECT_EQ(buffer.body(), "abcdef");
  // A return of 0 from the progress callback lets the transfer continue.
  EXPECT_EQ(CurlProgressCallback(static_cast<Curlwrapper*>(&buffer), 10, 5, 0, 0), 0);

  // With no delegate, the write callback takes fewer bytes than offered and the progress callback
  // returns nonzero, and either one makes libcurl abort.
  Curlwrapper orphan(nullptr);
  EXPECT_NE(CurlWriteCallback(data, 1, 6, &orphan), 6u);
  EXPECT_NE(CurlProgressCallback(&orphan, 0, 0, 0, 0), 0);

  // After Cancel both callbacks signal an abort, and a new Download fails as well.
  buffer.Cancel();
  EXPECT_NE(CurlWriteCallback(data, 1, 6, static_cast<Curlwrapper*>(&buffer)), 6u);
  EXPECT_NE(CurlProgressCallback(static_cast<Curlwrapper*>(&buffer), 0, 0, 0, 0), 0);
  EXPECT_FALSE(buffer.Download("http://127.0.0.1:1/never"));
  EXPECT_FALSE(EnableDebugPrivilege());
}

}  // namespace
