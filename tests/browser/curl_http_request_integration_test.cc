/*
 * Runs the page's getUrl, postUrl and postFile queries end to end against a local HTTP test
 * server. Each test sets routes, sends the query through Ask on the browser made in SetUp, and
 * checks both the answer and what the server recorded. The failed requests checked here come back
 * with the text NetworkErrorText gives for a numeric code, so most checks compare against that
 * function rather than fixed strings. TearDown resets the size and time limits that a test may
 * set.
 */
#include "browser/curl_http_request.h"

#include <gtest/gtest.h>

#include "browser/client_render_delegate.h"
#include "platform/base/settings.h"
#include "tests/browser/client_handler_fixture.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"

namespace browser_test {
namespace {

using qz_query_binding::curl_http_request;
using test_support::HttpResponse;
using test_support::HttpTestServer;

std::string NetworkText(int code) { return curl_http_request::NetworkErrorText(code); }

class PageRequestTest : public ClientHandlerTest {
 protected:
  void SetUp() override {
    ClientHandlerTest::SetUp();
    // The server starts when it is constructed; this stops the test early if it could not.
    ASSERT_TRUE(server_.started());
    ASSERT_TRUE(Initialize());
    browser_ = CreateHandled(kBridgePage);
    ASSERT_TRUE(browser_);
  }
  void TearDown() override {
    ClientHandlerTest::TearDown();
    // Limits of zero are restored after each test, so a low limit set by one test does not affect
    // the next.
    curl_http_request::SetLimitsForTesting(std::chrono::milliseconds(0), 0);
  }

  Answer Query(const std::string& request) {
    std::optional<Answer> answer = Ask(browser_, request);
    EXPECT_TRUE(answer) << request;
    // A missing answer fails the check, but the -999 answer lets later checks run without reading
    // an empty optional.
    return answer.value_or(Answer{false, -999, "no answer"});
  }

  HttpTestServer server_;
  CefRefPtr<CefBrowser> browser_;
};

TEST_F(PageRequestTest, GetAnswersAnyStatusPostsOnly200) {
  server_.SetRoute("/ok", HttpResponse::Text(200, "正文 ok"));
  server_.SetRoute("/gone", HttpResponse::Text(404, "<h1>没有</h1>"));

  // GET answers with the body as a success for any status, including 404.
  Answer ok = Query("getUrl:" + server_.Url("/ok"));
  EXPECT_TRUE(ok.success);
  EXPECT_EQ(ok.text, "正文 ok");
  Answer gone = Query("getUrl:" + server_.Url("/gone"));
  EXPECT_TRUE(gone.success);
  EXPECT_EQ(gone.text, "<h1>没有</h1>");

  // The POST body is the text after the first "|".
  Answer post = Query("postUrl:" + server_.Url("/ok") + "|a=1&b=二");
  EXPECT_TRUE(post.success);
  EXPECT_EQ(post.text, "正文 ok");
  // A POST that gets a non-200 status fails with code -1 and the text for code 0.
  Answer refused = Query("postUrl:" + server_.Url("/gone") + "|a=1");
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.code, -1);
  EXPECT_EQ(refused.text, NetworkText(0));
  EXPECT_EQ(refused.text, "网络错误，访问失败：[0].\n");

  auto requests = server_.Requests();
  // All four requests reached the server, including the refused POST.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "GET");
  // Index 2 is the first POST.
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_EQ(requests[2].body, "a=1&b=二");
  // No user agent, no cookies.
  EXPECT_FALSE(requests[2].Header("User-Agent"));
  EXPECT_FALSE(requests[2].Header("Cookie"));
}

TEST_F(PageRequestTest, PostPayloadSplits) {
  server_.SetRoute("/p", HttpResponse::Text(200, "ok"));
  const std::string url = server_.Url("/p");
  EXPECT_TRUE(Query("postUrl:" + url).success);
  // A trailing "|" sends an empty body with Content-Length 0.
  EXPECT_TRUE(Query("postUrl:" + url + "|").success);
  // Only the first "|" separates the URL, so "x|y" stays whole as the body.
  EXPECT_TRUE(Query("postUrl:" + url + "|x|y").success);
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // Without "|" the whole payload is also the body.
  EXPECT_EQ(requests[0].body, url);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[1].Header("Content-Length").value_or("none"), "0");
  EXPECT_EQ(requests[2].body, "x|y");
}

TEST_F(PageRequestTest, PostFileSendsUidAndTheFileOnly) {
  server_.SetRoute("/up", HttpResponse::Text(200, "stored"));
  test_support::ScopedTempDir dir;
  const auto file = dir.path() / "日志.log";
  // The length is given so that the embedded NUL and the 0xff byte stay in the 19 bytes.
  const std::string bytes = std::string("line one\r\n\0binary\xff", 19);
  test_support::WriteFile(file, bytes);

  // The payload is URL, body text and path, separated by "|".
  Answer answer = Query("postFile:" + server_.Url("/up") + "|the body text|" + file.string());
  EXPECT_TRUE(answer.success);
  EXPECT_EQ(answer.text, "stored");
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  const std::string type = request.Header("Content-Type").value_or("");
  ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
  // The delimiter is "--" followed by the boundary taken after the '=' in the content type.
  const std::string boundary = "--" + type.substr(type.find('=') + 1);
  // The uid part comes first and carries the value plain.
  const std::string expected_uid =
      boundary + "\r\nContent-Disposition: form-data; name=\"uid\"\r\n\r\nplain\r\n";
  EXPECT_EQ(request.body.rfind(expected_uid, 0), 0u) << request.body;
  const std::string file_head =
      boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"日志.log\"\r\n";
  const size_t at = request.body.find(file_head);
  ASSERT_NE(at, std::string::npos) << request.body;
  // The file's exact bytes are followed by the closing delimiter.
  EXPECT_NE(request.body.find("\r\n\r\n" + bytes + "\r\n" + boundary + "--\r\n", at),
            std::string::npos);
  // The body text itself is never sent.
  EXPECT_EQ(request.body.find("the body text"), std::string::npos);

  // With one "|" the rest is the path (and the unsent body).
  EXPECT_TRUE(Query("postFile:" + server_.Url("/up") + "|" + file.string()).success);
  ASSERT_EQ(server_.RequestCount(), 2u);
  EXPECT_NE(server_.Requests()[1].body.find(bytes), std::string::npos);

  // A file that cannot be read fails the request.
  Answer missing = Query("postFile:" + server_.Url("/up") + "|b|" + (dir.path() / "none").string());
  EXPECT_FALSE(missing.success);
  EXPECT_EQ(missing.text, NetworkText(26));
}

TEST_F(PageRequestTest, OnlyWebAddressesAreFetched) {
  server_.SetRoute("/to-ftp", HttpResponse::Redirect(302, "ftp://127.0.0.1/x"));
  server_.SetRoute("/to-ok", HttpResponse::Redirect(302, "/ok"));
  server_.SetRoute("/ok", HttpResponse::Text(200, "ok"));
  const std::string port = std::to_string(server_.port());
  // Other schemes and an empty URL each fail with the text for code 1, before any connection is
  // made.
  for (const std::string& request :
       std::vector<std::string>{"getUrl:file:///etc/passwd", "getUrl:ftp://127.0.0.1:" + port + "/x",
        "postUrl:gopher://127.0.0.1:" + port + "/|x", "getUrl:"}) {
    Answer answer = Query(request);
    EXPECT_FALSE(answer.success) << request;
    EXPECT_EQ(answer.code, -1);
    EXPECT_EQ(answer.text, NetworkText(1)) << request;
  }
  EXPECT_EQ(server_.ConnectionCount(), 0u);

  // A redirect to an http path is followed; a redirect to ftp fails with the same text as a direct
  // ftp request.
  EXPECT_EQ(Query("getUrl:" + server_.Url("/to-ok")).text, "ok");
  Answer ftp = Query("getUrl:" + server_.Url("/to-ftp"));
  EXPECT_FALSE(ftp.success);
  EXPECT_EQ(ftp.text, NetworkText(1));
}

TEST_F(PageRequestTest, TlsIsVerifiedAgainstTheConfiguredAuthority) {
  const auto& certificates = test_support::GetTestCertificates();
  ASSERT_FALSE(certificates.ca_file.empty());
  // The server presents a certificate from the test authority.
  HttpTestServer secure({.tls = HttpTestServer::Tls::kTrusted});
  ASSERT_TRUE(secure.started());
  secure.SetRoute("/s", HttpResponse::Text(200, "secret"));
  {
    // The test authority is not one the system trusts.
    Answer untrusted = Query("getUrl:" + secure.Url("/s"));
    EXPECT_FALSE(untrusted.success);
    EXPECT_EQ(untrusted.code, -1);
  }
  // The override covers the rest of the test, so the expired server below is also checked against
  // the configured authority.
  base::ScopedSettingOverride ca(base::kCaBundle, certificates.ca_file.string());
  Answer trusted = Query("getUrl:" + secure.Url("/s"));
  EXPECT_TRUE(trusted.success);
  EXPECT_EQ(trusted.text, "secret");

  HttpTestServer expired({.tls = HttpTestServer::Tls::kExpired});
  ASSERT_TRUE(expired.started());
  // An expired certificate fails even when its authority is configured.
  EXPECT_FALSE(Query("getUrl:" + expired.Url("/s")).success);
}

TEST_F(PageRequestTest, LargeBodiesAndSlowServersFail) {
  // A timeout of 400 ms and a body limit of 1024 bytes.
  curl_http_request::SetLimitsForTesting(std::chrono::milliseconds(400), 1024);
  // Exactly 1024 bytes passes and 1025 fails, so the limit counts as allowed.
  server_.SetRoute("/fits", HttpResponse::Text(200, std::string(1024, 'a')));
  server_.SetRoute("/big", HttpResponse::Text(200, std::string(1025, 'a')));
  HttpResponse slow = HttpResponse::Text(200, "late");
  // A 20 s delay is far past the 400 ms timeout.
  slow.delay = std::chrono::seconds(20);
  server_.SetRoute("/slow", slow);

  EXPECT_EQ(Query("getUrl:" + server_.Url("/fits")).text, std::string(1024, 'a'));
  Answer big = Query("getUrl:" + server_.Url("/big"));
  EXPECT_FALSE(big.success);
  EXPECT_EQ(big.text, NetworkText(23));
  Answer slow_answer = Query("getUrl:" + server_.Url("/slow"));
  EXPECT_FALSE(slow_answer.success);
  EXPECT_EQ(slow_answer.text, NetworkText(28));
}

TEST_F(PageRequestTest, RequestsRunOneAfterAnother) {
  // The first answers only after checking whether the second came meanwhile.
  server_.SetHandler("/first", [this](const test_support::RecordedRequest&) {
    // Waits up to 300 ms for a second request; when requests run one at a time, the second cannot
    // arrive before the first is answered, so the answer is "alone".
    const bool overlap = server_.WaitForRequests(2, std::chrono::milliseconds(300));
    return HttpResponse::Text(200, overlap ? "overlap" : "alone");
  });
  server_.SetRoute("/second", HttpResponse::Text(200, "second"));
  auto page = Document(browser_);
  ASSERT_TRUE(page);
  std::mutex mutex;
  std::vector<std::string> answers;
  for (const char* path : {"/first", "/second"})
    page->Query(
        client_renderer::kQueryFunction, "getUrl:" + server_.Url(path), false,
        [&](const std::u16string& text) {
          std::lock_guard<std::mutex> lock(mutex);
          answers.push_back(CefString(text).ToString());
        },
        nullptr);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return answers.size() == 2;
  }));
  // The order of the answers shows the first request finished before the second.
  EXPECT_EQ(answers, (std::vector<std::string>{"alone", "second"}));
}

}  // namespace
}  // namespace browser_test
