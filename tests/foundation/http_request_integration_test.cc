#include "foundation/http_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "tests/support/child_helper.h"
#include "tests/support/http_test_server.h"
#include "tests/support/test_certificates.h"

namespace {

using test_support::HttpResponse;
using test_support::HttpTestServer;

std::shared_ptr<net::HttpRequest> MakeRequest(const std::string& url) {
  return CreateHttpRequest(CUrl(base::UTF8ToWide(url)), CUrl());
}

// What the progress callback was told, in order: the event and the bytes
// received by then (-1 without a response).
struct Told {
  int event;
  long long received;
};
std::vector<Told>& ToldEvents() {
  static std::vector<Told> events;
  return events;
}
void RecordEvent(int event, net::HttpRequest*, net::HttpResponse* response) {
  ToldEvents().push_back({event, response ? static_cast<long long>(response->received()) : -1});
}

class HttpRequestTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.started());
    ToldEvents().clear();
  }
  HttpTestServer server_;
};

TEST_F(HttpRequestTest, FillsTheResponseFromTheFinalHeaders) {
  HttpResponse answer = HttpResponse::Text(200, "hello");
  answer.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                    {"Set-Cookie", "sid=1; Path=/"},
                    {"Set-Cookie", "lang=en"},
                    {"Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT"}};
  server_.SetRoute("/info", answer);
  server_.SetRoute("/moved", HttpResponse::Redirect(301, "/info"));

  auto request = MakeRequest(server_.Url("/moved"));
  ASSERT_TRUE(request);
  request->SetHeader(L"X-B", L"2");
  request->SetHeader(L"X-A", L"1");
  request->SetHeader(L"X-A", L"one");
  request->SetHeader(L"X-Empty", L"");
  request->SetHeader(nullptr, L"ignored");
  request->SetHeader(L"X-Ignored", nullptr);
  std::ostringstream body;
  std::ostringstream cookies;
  const auto response = request->Execute(&body, &cookies, 5000);
  ASSERT_TRUE(response);

  EXPECT_EQ(response->status(), 200u);
  EXPECT_EQ(response->content_type(), L"text/plain; charset=utf-8");
  EXPECT_EQ(response->cookie(), L"sid=1; Path=/");
  EXPECT_EQ(response->content_length(), 5u);
  EXPECT_EQ(response->received(), 5u);
  EXPECT_TRUE(response->complete());
  const SYSTEMTIME expected_time{2015, 10, 3, 21, 7, 28, 0, 0};
  EXPECT_EQ(response->last_modified(), expected_time);
  EXPECT_EQ(response->request(), request.get());
  EXPECT_EQ(response->body_stream(), &body);
  EXPECT_EQ(body.str(), "hello");
  EXPECT_EQ(cookies.str(), " sid=1; Path=/; lang=en;");

  // Both hops carry the extra headers in name order, replaced values only.
  ASSERT_EQ(server_.RequestCount(), 2u);
  for (const auto& sent : server_.Requests()) {
    EXPECT_EQ(sent.version, "HTTP/1.1");
    std::vector<std::string> extra;
    for (const auto& [name, value] : sent.headers) {
      if (name.starts_with("X-")) extra.push_back(name + "=" + value);
    }
    EXPECT_EQ(extra, (std::vector<std::string>{"X-A=one", "X-B=2", "X-Empty="}));
    EXPECT_EQ(sent.Header("User-Agent"), base::WideToUTF8(GetDefaultUserAgent()));
    EXPECT_FALSE(sent.Header("Cookie").has_value());
  }
}

TEST_F(HttpRequestTest, AbsentHeadersLeaveTheirDefaults) {
  HttpResponse answer = HttpResponse::Text(200, "body");
  answer.send_content_length = false;
  answer.headers = {{"Last-Modified", "not a date"}};
  server_.SetRoute("/plain", answer);
  std::ostringstream body;
  const auto response = MakeRequest(server_.Url("/plain"))->Execute(&body, nullptr, 5000);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->content_type(), L"");
  EXPECT_EQ(response->cookie(), L"");
  EXPECT_EQ(response->last_modified(), SYSTEMTIME{});
  // Without Content-Length the whole body is its length.
  EXPECT_TRUE(response->complete());
  EXPECT_EQ(response->content_length(), 4u);
}

TEST_F(HttpRequestTest, PathGoesOutEncodedOnce) {
  struct Case {
    std::wstring path;
    std::string target;
  };
  const Case cases[] = {
      {L"/dl/a b/\u4E2D\u6587.zip", "/dl/a%20b/%E4%B8%AD%E6%96%87.zip"},
      {L"/q?a=b&c=d", "/q?a=b&c=d"},
      // Escapes already present stay as they are; a lone "%" is escaped.
      {L"/e%41%2F?x=%zz&y=%", "/e%41%2F?x=%25zz&y=%25"},
      {L"/t\tab\x7F", "/t%09ab%7F"},
      {L"/f?x=1#part", "/f?x=1"},
      {L"/a/../b", "/a/../b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto request = CreateHttpRequest(
        CUrl(L"http://127.0.0.1:" + std::to_wstring(server_.port()) + c.path), CUrl());
    ASSERT_TRUE(request);
    std::ostringstream body;
    ASSERT_TRUE(request->Execute(&body, nullptr, 5000));
    EXPECT_EQ(server_.Requests().back().target, c.target);
  }
}

TEST_F(HttpRequestTest, TellsEachStepAndReadsInChunks) {
  HttpResponse unsized = HttpResponse::Text(200, std::string(10000, 'u'));
  unsized.send_content_length = false;
  server_.SetRoute("/unsized", unsized);
  server_.SetRoute("/sized", HttpResponse::Text(200, std::string(100, 's')));

  struct Case {
    const char* path;
    long long size;
    long long chunk;
  };
  for (const Case& c : {Case{"/unsized", 10000, 4096}, Case{"/sized", 100, 100}}) {
    SCOPED_TRACE(c.path);
    ToldEvents().clear();
    {
      auto request = MakeRequest(server_.Url(c.path));
      request->SetCallback(&RecordEvent);
      std::ostringstream body;
      const auto response = request->Execute(&body, nullptr, 5000);
      ASSERT_TRUE(response);
      EXPECT_EQ(response->content_length(), static_cast<uint64_t>(c.size));
    }
    // Closed before opening, opened, sent, chunks, complete; the
    // destructor tells nothing.
    const auto& told = ToldEvents();
    ASSERT_GE(told.size(), 5u);
    EXPECT_EQ(told[0].event, net::kHttpEventClosed);
    EXPECT_EQ(told[1].event, net::kHttpEventOpened);
    EXPECT_EQ(told[2].event, net::kHttpEventSent);
    EXPECT_EQ(told.back().event, net::kHttpEventComplete);
    EXPECT_EQ(told.back().received, c.size);
    long long previous = 0;
    for (size_t i = 3; i + 1 < told.size(); ++i) {
      EXPECT_EQ(told[i].event, net::kHttpEventReceived);
      EXPECT_GT(told[i].received, previous);
      EXPECT_LE(told[i].received - previous, c.chunk);
      previous = told[i].received;
    }
    EXPECT_EQ(previous, c.size);
  }
}

TEST_F(HttpRequestTest, ErrorBodiesAreReadOnlyOutsideTheSkippedStatuses) {
  struct Case {
    int status;
    uint64_t received;
  };
  for (const Case& c : {Case{404, 0}, Case{449, 0}, Case{505, 0}, Case{416, 7}, Case{506, 7}}) {
    SCOPED_TRACE(c.status);
    server_.SetRoute("/e", HttpResponse::Text(c.status, "details"));
    std::ostringstream body;
    const auto response = MakeRequest(server_.Url("/e"))->Execute(&body, nullptr, 5000);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status(), static_cast<uint32_t>(c.status));
    EXPECT_EQ(response->received(), c.received);
    EXPECT_EQ(body.str().size(), c.received);
    EXPECT_EQ(response->complete(), c.received == 7);
  }

  // A redirect with nowhere to go is the final answer.
  server_.SetRoute("/e", HttpResponse::Redirect(302, ""));
  std::ostringstream body;
  const auto response = MakeRequest(server_.Url("/e"))->Execute(&body, nullptr, 5000);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status(), 302u);
}

TEST_F(HttpRequestTest, StalledTransferEndsAfterTheTimeout) {
  HttpResponse stalled_body = HttpResponse::Text(200, "abcdef");
  stalled_body.trickle_bytes = 3;
  stalled_body.trickle_interval = std::chrono::seconds(60);
  server_.SetRoute("/body", stalled_body);
  HttpResponse stalled_head = HttpResponse::Text(200, "late");
  stalled_head.delay = std::chrono::seconds(60);
  server_.SetRoute("/head", stalled_head);

  const auto start = std::chrono::steady_clock::now();
  std::ostringstream body;
  const auto response = MakeRequest(server_.Url("/body"))->Execute(&body, nullptr, 300);
  ASSERT_TRUE(response);
  EXPECT_EQ(body.str(), "abc");
  EXPECT_FALSE(response->complete());
  EXPECT_EQ(response->content_length(), 6u);

  std::ostringstream nothing;
  EXPECT_FALSE(MakeRequest(server_.Url("/head"))->Execute(&nothing, nullptr, 300));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(HttpRequestTest, UnsafeRequestsAreRefusedBeforeConnecting) {
  server_.SetRoute("/f", HttpResponse::Text(200, "body"));
  struct Case {
    const char* name;
    std::wstring header_name;
    std::wstring header_value;
    std::wstring verb;
  };
  const Case cases[] = {
      {"CR LF in a value", L"X-Id", L"1\r\nInjected: yes", L"GET"},
      {"LF in a value", L"X-Id", L"1\nInjected: yes", L"GET"},
      {"colon in a name", L"X-Id: 2\r\nX", L"1", L"GET"},
      {"blank in a name", L"X Id", L"1", L"GET"},
      {"empty name", L"", L"1", L"GET"},
      {"verb with a blank", L"X-Id", L"1", L"GET /other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = MakeRequest(server_.Url("/f"));
    request->SetHeader(c.header_name.c_str(), c.header_value.c_str());
    request->SetVerb(c.verb);
    std::ostringstream body;
    EXPECT_FALSE(request->Execute(&body, nullptr, 5000));
  }

  // Only http and https are fetched; an FTP URL is a valid CUrl.
  auto ftp = CreateHttpRequest(CUrl(L"ftp://127.0.0.1:" + std::to_wstring(server_.port())),
                               CUrl());
  ASSERT_TRUE(ftp);
  std::ostringstream body;
  EXPECT_FALSE(ftp->Execute(&body, nullptr, 5000));
  EXPECT_FALSE(CreateHttpRequest(CUrl(L"http://u@127.0.0.1/"), CUrl()));

  // A failed stream is refused before anything goes out.
  std::ostringstream failed;
  failed.setstate(std::ios::failbit);
  EXPECT_FALSE(MakeRequest(server_.Url("/f"))->Execute(&failed, nullptr, 5000));
  EXPECT_FALSE(MakeRequest(server_.Url("/f"))->Execute(nullptr, nullptr, 5000));
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

TEST_F(HttpRequestTest, RedirectsNeitherDowngradeNorCarryCredentials) {
  const auto& certificates = test_support::GetTestCertificates();
  base::ScopedSettingOverride bundle(base::kCaBundle, certificates.ca_file.string());
  HttpTestServer secure({.tls = HttpTestServer::Tls::kTrusted});
  ASSERT_TRUE(secure.started());
  server_.SetRoute("/plain", HttpResponse::Text(200, "plain"));
  secure.SetRoute("/down", HttpResponse::Redirect(302, server_.Url("/plain")));
  secure.SetRoute("/same", HttpResponse::Text(200, "secure"));
  server_.SetRoute("/up", HttpResponse::Redirect(302, secure.Url("/same")));

  std::ostringstream body;
  EXPECT_FALSE(MakeRequest(secure.Url("/down"))->Execute(&body, nullptr, 5000));
  EXPECT_EQ(server_.RequestCount(), 0u);

  const auto response = MakeRequest(server_.Url("/up"))->Execute(&body, nullptr, 5000);
  ASSERT_TRUE(response);
  EXPECT_EQ(body.str(), "secure");

  // Credentials a redirect carries are not sent on.
  server_.SetRoute("/cred", HttpResponse::Redirect(
                                302, "http://user:secret@127.0.0.1:" +
                                         std::to_string(server_.port()) + "/plain"));
  ASSERT_TRUE(MakeRequest(server_.Url("/cred"))->Execute(&body, nullptr, 5000));
  EXPECT_EQ(server_.Requests().back().path, "/plain");
  EXPECT_FALSE(server_.Requests().back().Header("Authorization").has_value());
}

TEST_F(HttpRequestTest, SendsTheBodyWithTheVerb) {
  server_.SetRoute("/post", HttpResponse::Text(200, "ok"));
  auto request = MakeRequest(server_.Url("/post"));
  request->SetVerb(L"POST");
  request->SetBody("a=1&b=2");
  std::ostringstream body;
  ASSERT_TRUE(request->Execute(&body, nullptr, 5000));
  const auto sent = server_.Requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, "a=1&b=2");
  EXPECT_EQ(sent.Header("Content-Length"), "7");
  EXPECT_FALSE(sent.Header("Content-Type").has_value());
  EXPECT_FALSE(sent.Header("Expect").has_value());
}

TEST_F(HttpRequestTest, DirectConnectionIgnoresTheProxyVariables) {
  HttpTestServer proxy;
  ASSERT_TRUE(proxy.started());
  server_.SetRoute("/direct", HttpResponse::Text(200, "target"));
  test_support::ScopedEnvironmentVariable http_proxy("http_proxy", proxy.BaseUrl());
  test_support::ScopedEnvironmentVariable no_proxy("no_proxy", "");
  test_support::ScopedEnvironmentVariable upper_no_proxy("NO_PROXY", "");

  // Without it the variable is obeyed: the request goes to the proxy.
  std::ostringstream through_proxy;
  ASSERT_TRUE(MakeRequest(server_.Url("/direct"))->Execute(&through_proxy, nullptr, 5000));
  EXPECT_EQ(proxy.RequestCount(), 1u);
  EXPECT_EQ(server_.RequestCount(), 0u);

  auto request = MakeRequest(server_.Url("/direct"));
  request->SetDirectConnection(true);
  std::ostringstream body;
  auto response = request->Execute(&body, nullptr, 5000);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status(), 200u);
  EXPECT_EQ(body.str(), "target");
  EXPECT_EQ(proxy.RequestCount(), 1u);
  EXPECT_EQ(server_.RequestCount(), 1u);
}

}  // namespace
