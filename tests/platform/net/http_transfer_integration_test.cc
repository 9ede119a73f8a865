// The shared transfer's own rules, beyond what its callers show: how a
// redirect changes the method, a caller that takes redirects as answers,
// the limit on the whole transfer, and the URLs it sends.
#include "platform/net/http_transfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/http_test_server.h"

namespace {

using namespace std::chrono_literals;
using platform::HttpTransfer;
using platform::HttpTransferRequest;
using test_support::HttpResponse;
using test_support::HttpTestServer;

// Accepts every head and every body chunk, keeping the last status and the whole body for the
// checks.
struct Collect : platform::HttpTransferSink {
  bool OnResponseHead(int status) override {
    head_status = status;
    return true;
  }
  bool OnResponseBody(const char* data, size_t size) override {
    body.append(data, size);
    return true;
  }
  int head_status = 0;
  std::string body;
};

TEST(HttpTransferTest, RedirectsChangeTheMethodAsBrowsersDo) {
  HttpTestServer server;
  ASSERT_TRUE(server.started());
  server.SetRoute("/end", HttpResponse::Text(200, "end"));
  for (const int status : {301, 302, 303, 307, 308})
    server.SetRoute("/" + std::to_string(status), HttpResponse::Redirect(status, "/end"));
  struct Case {
    int status;
    const char* method;
    const char* next_method;
    bool body_kept;
  };
  // 301, 302 and 303 turn POST into GET and drop the body, 303 does the same to PUT, 307 and 308
  // keep method and body, and 302 leaves DELETE as it is.
  const Case cases[] = {
      {301, "POST", "GET", false}, {302, "POST", "GET", false}, {303, "POST", "GET", false},
      {303, "PUT", "GET", false},  {307, "POST", "POST", true}, {308, "PUT", "PUT", true},
      {302, "DELETE", "DELETE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    const size_t before = server.RequestCount();
    HttpTransferRequest request;
    request.url = server.Url("/" + std::to_string(c.status));
    request.method = c.method;
    // DELETE goes without a body, so its case checks only the method.
    if (std::string(c.method) != "DELETE") request.body = "a=1";
    Collect sink;
    HttpTransfer transfer;
    ASSERT_TRUE(transfer.Start(request, &sink));
    EXPECT_TRUE(transfer.RunToEnd()) << transfer.error_text();
    EXPECT_EQ(sink.body, "end");
    EXPECT_EQ(transfer.redirects(), 1);
    const auto requests = server.Requests();
    // Exactly two requests per case: the first to the redirecting path and one follow-up to /end.
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before + 1].method, c.next_method);
    EXPECT_EQ(requests[before + 1].body, c.body_kept ? "a=1" : "");
  }
}

TEST(HttpTransferTest, RedirectsCanBeTheAnswer) {
  HttpTestServer server;
  ASSERT_TRUE(server.started());
  HttpResponse moved = HttpResponse::Redirect(302, "/end");
  moved.body = "moved";
  server.SetRoute("/moved", moved);
  HttpTransferRequest request;
  request.url = server.Url("/moved");
  // With following turned off, the 302 head and its own body reach the sink as the answer, and
  // /end is never requested.
  request.follow_redirects = false;
  Collect sink;
  HttpTransfer transfer;
  ASSERT_TRUE(transfer.Start(request, &sink));
  EXPECT_TRUE(transfer.RunToEnd());
  EXPECT_EQ(sink.head_status, 302);
  EXPECT_EQ(sink.body, "moved");
  EXPECT_EQ(server.RequestCount(), 1u);
}

TEST(HttpTransferTest, TheWholeTransferIsBoundedWhenAsked) {
  HttpTestServer server;
  ASSERT_TRUE(server.started());
  // A steady trickle that never stalls but takes far longer than allowed.
  HttpResponse slow = HttpResponse::Text(200, std::string(200, 's'));
  // One byte every 50ms needs about ten seconds for 200 bytes while bytes keep arriving well
  // inside the 5s stall limit, so only the 300ms total limit can end it, after roughly six bytes.
  slow.trickle_bytes = 1;
  slow.trickle_interval = 50ms;
  server.SetRoute("/slow", slow);
  HttpTransferRequest request;
  request.url = server.Url("/slow");
  request.stall_timeout = 5s;
  request.total_timeout = 300ms;
  Collect sink;
  HttpTransfer transfer;
  ASSERT_TRUE(transfer.Start(request, &sink));
  EXPECT_FALSE(transfer.RunToEnd());
  EXPECT_EQ(transfer.error(), HttpTransfer::Error::kTimedOut);
  // A body shorter than the 200 served bytes shows the transfer was cut rather than finished late.
  EXPECT_LT(sink.body.size(), 200u);
}

TEST(HttpTransferTest, OnlyHttpAndHttpsUrlsWithoutCredentialsAreSent) {
  struct Case {
    const char* url;
    const char* sent;
  };
  const Case cases[] = {
      {"http://h/p", "http://h/p"},
      {"HTTPS://h:8/p?q#f", "https://h:8/p?q#f"},
      {"http://user:pw@h/p", "http://h/p"},
      {"http://a@b@h?x=@y", "http://h?x=@y"},
      {"http://h/p@q", "http://h/p@q"},
      {"ftp://h/p", ""},
      {"file:///etc/passwd", ""},
      {"javascript:alert(1)", ""},
      {"http:/h", ""},
      {"http://h/a\r\nX: 1", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HttpTransfer::SendableUrl(c.url), c.sent) << c.url;
  }
  Collect sink;
  HttpTransfer transfer;
  HttpTransferRequest request;
  request.url = "ftp://127.0.0.1/x";
  // Start applies the same rule and fails before any request is made, leaving kRefusedUrl.
  EXPECT_FALSE(transfer.Start(request, &sink));
  EXPECT_EQ(transfer.error(), HttpTransfer::Error::kRefusedUrl);
}

}  // namespace

namespace {

TEST(HttpTransferTest, AFormGoesAsMultipartAndFollowsRedirectsLikeABody) {
  HttpTestServer server;
  ASSERT_TRUE(server.started());
  server.SetRoute("/end", HttpResponse::Text(200, "end"));
  server.SetRoute("/307", HttpResponse::Redirect(307, "/end"));
  server.SetRoute("/302", HttpResponse::Redirect(302, "/end"));
  for (const int status : {307, 302}) {
    SCOPED_TRACE(status);
    const size_t before = server.RequestCount();
    HttpTransferRequest request;
    request.url = server.Url("/" + std::to_string(status));
    // The form wins over the body: the request goes as a multipart POST and this text is never
    // sent.
    request.body = "not sent";
    request.form.push_back({"k", "v", ""});
    Collect sink;
    HttpTransfer transfer;
    ASSERT_TRUE(transfer.Start(request, &sink));
    EXPECT_TRUE(transfer.RunToEnd()) << transfer.error_text();
    EXPECT_EQ(transfer.curl_code(), 0);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before].method, "POST");
    // The part for field k carries its value v between the blank line ending its headers and a
    // CRLF.
    EXPECT_NE(requests[before].body.find("name=\"k\"\r\n\r\nv\r\n"), std::string::npos);
    EXPECT_EQ(requests[before].body.find("not sent"), std::string::npos);
    // 307 repeats the form; 302 turns it into a GET without a body.
    EXPECT_EQ(requests[before + 1].method, status == 307 ? "POST" : "GET");
    // After 307 the second body equals the first byte for byte, multipart boundary included.
    EXPECT_EQ(requests[before + 1].body, status == 307 ? requests[before].body : "");
  }
}

TEST(HttpTransferTest, EndsAreReportedAsLibcurlCodes) {
  HttpTestServer server;
  ASSERT_TRUE(server.started());
  server.SetRoute("/loop", HttpResponse::Redirect(302, "/loop"));
  server.SetRoute("/ftp", HttpResponse::Redirect(302, "ftp://127.0.0.1/"));
  server.SetRoute("/body", HttpResponse::Text(200, "body"));
  struct Stop : Collect {
    bool OnResponseBody(const char*, size_t) override { return false; }
  };
  // One transfer object serves every start below, so each check reads the code of the latest run.
  HttpTransfer transfer;
  Collect sink;
  HttpTransferRequest request;
  request.url = "ftp://127.0.0.1/";
  EXPECT_FALSE(transfer.Start(request, &sink));
  // A URL refused at Start still reports a libcurl code: 1, unsupported protocol.
  EXPECT_EQ(transfer.curl_code(), 1);
  // /loop redirects to itself until the redirect limit gives 47, libcurl's too-many-redirects; a
  // redirect to ftp gives 1, as a refused start does.
  for (const auto& [path, code] : {std::pair<std::string, int>{"/loop", 47}, {"/ftp", 1}}) {
    request.url = server.Url(path);
    ASSERT_TRUE(transfer.Start(request, &sink));
    transfer.RunToEnd();
    EXPECT_EQ(transfer.curl_code(), code) << path;
  }
  Stop stop;
  request.url = server.Url("/body");
  ASSERT_TRUE(transfer.Start(request, &stop));
  transfer.RunToEnd();
  // The sink refusing the first body chunk ends the transfer with 23, libcurl's write error.
  EXPECT_EQ(transfer.curl_code(), 23);
}

}  // namespace
