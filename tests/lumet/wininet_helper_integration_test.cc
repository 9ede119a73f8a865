// The HTTP GET against the loopback server: what goes on the wire, which
// answers count as success, where the body lands, and how cancel, stalls,
// TLS and redirects end a call.
#include "lumet/wininet_helper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "platform/base/manual_reset_event.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "tests/support/http_test_server.h"
#include "tests/support/refusing_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using lumet::WininetHelper;
using test_support::HttpResponse;
using test_support::HttpTestServer;

constexpr int32_t kUnset = -7;

// The time-out of the calls that are meant to succeed: a loaded machine may
// stall a transfer for seconds.
uint32_t Bound() { return test_support::ScaledMs(30s); }

// A plain GET into memory: the call's result, the status out and the body.
struct Outcome {
  bool ok = false;
  int32_t status = kUnset;
  std::string body;
};

Outcome Get(const std::string& url, uint32_t timeout_ms = Bound(),
            const WininetHelper::HeaderMap* headers = nullptr,
            base::ManualResetEvent* cancel = nullptr) {
  Outcome outcome;
  outcome.ok = WininetHelper::HttpGet(cancel, url, nullptr, &outcome.body, headers,
                                      &outcome.status, timeout_ms);
  return outcome;
}

bool GetToFile(const std::string& url, const std::filesystem::path& file,
               std::string* body = nullptr, int32_t* status = nullptr,
               base::ManualResetEvent* cancel = nullptr, uint32_t timeout_ms = Bound()) {
  const std::wstring path = base::UTF8ToWide(file.string());
  return WininetHelper::HttpGet(cancel, url, &path, body, nullptr, status, timeout_ms);
}

std::string RawLines(const std::string& raw) { return "\r\n" + raw; }

std::wstring Wide(const std::filesystem::path& path) { return base::UTF8ToWide(path.string()); }

// The names in `folder`, hidden ones included.
std::set<std::string> Entries(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(WininetHelperIntegrationTest, RequestShapeOnTheWire) {
  HttpTestServer server;
  server.SetRoute("/dir name/\xE4.txt", HttpResponse::Text(200, "hello"));
  const WininetHelper::HeaderMap headers = {
      {"X-Zeta", "last"}, {"Alpha", "first value"}, {"X-Empty", ""}};

  // User name, password and fragment never leave the client.
  const std::string url = "http://user:secret@127.0.0.1:" + std::to_string(server.port()) +
                          "/dir name/\xE4.txt?a=b&c=d#fragment";
  const Outcome outcome = Get(url, Bound(), &headers);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.status, 200);
  EXPECT_EQ(outcome.body, "hello");

  ASSERT_EQ(server.RequestCount(), 1u);
  const test_support::RecordedRequest request = server.Requests()[0];
  EXPECT_EQ(request.target, "/dir%20name/%E4.txt?a=b&c=d");
  EXPECT_TRUE(request.raw.starts_with("GET /dir%20name/%E4.txt?a=b&c=d HTTP/1.0\r\n"))
      << request.raw;
  EXPECT_EQ(request.Header("User-Agent"),
            "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/30.0.1599.14 Safari/537.360");
  const std::string raw = RawLines(request.raw);
  const size_t alpha = raw.find("\r\nAlpha:first value\r\n");
  const size_t empty = raw.find("\r\nX-Empty:\r\n");
  const size_t zeta = raw.find("\r\nX-Zeta:last\r\n");
  ASSERT_NE(alpha, std::string::npos) << raw;
  ASSERT_NE(empty, std::string::npos) << raw;
  ASSERT_NE(zeta, std::string::npos) << raw;
  EXPECT_LT(alpha, empty);
  EXPECT_LT(empty, zeta);
  EXPECT_FALSE(request.Header("Authorization").has_value());
  EXPECT_EQ(raw.find("secret"), std::string::npos);
  EXPECT_EQ(raw.find("fragment"), std::string::npos);
}

TEST(WininetHelperIntegrationTest, UpdaterBuildEscapesEveryByteButSlashes) {
  test_support::ScopedTempDir dir;
  HttpTestServer server;
  server.SetRoute("/v/f.json", HttpResponse::Text(200, "{\"v\":1}"));
  std::string body = "stale";
  EXPECT_TRUE(WininetHelper::HttpGet(server.Url("/v/f.json"), nullptr, &body));
  EXPECT_EQ(body, "{\"v\":1}");
  const std::wstring file = base::UTF8ToWide((dir.path() / "f.json").string());
  EXPECT_TRUE(WininetHelper::HttpGet(server.Url("/v/f.json"), &file, &body));
  EXPECT_EQ(body, "");
  EXPECT_EQ(test_support::ReadFile(dir.path() / "f.json"), "{\"v\":1}");
  EXPECT_FALSE(WininetHelper::HttpGet(server.Url("/missing"), nullptr, &body));

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/%76/%66%2E%6A%73%6F%6E");
  EXPECT_TRUE(requests[0].raw.starts_with("GET /%76/%66%2E%6A%73%6F%6E HTTP/1.0\r\n"));
  EXPECT_EQ(requests[0].Header("User-Agent"), WininetHelper::kUserAgent);
}

TEST(WininetHelperIntegrationTest, BadHeadersFailBeforeAnyConnection) {
  HttpTestServer server;
  server.SetRoute("/", HttpResponse::Text(200, "x"));
  const WininetHelper::HeaderMap bad[] = {
      {{"", "v"}},
      {{"Good", "v"}, {"Quo\"te", "v"}},
      {{"High\x80", "v"}},
      {{"Ctl\x1F", "v"}},
      {{"Split", "a\r\nInjected: 1"}},
      {{"Split", "a\nb"}},
      {{"Nul", std::string("a\0b", 3)}},
  };
  for (const auto& headers : bad) {
    const Outcome outcome = Get(server.Url("/"), Bound(), &headers);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.status, kUnset);
    EXPECT_EQ(outcome.body, "");
  }
  EXPECT_EQ(server.ConnectionCount(), 0u);
  const WininetHelper::HeaderMap fine = {{"Tilde~ and DEL\x7F", "v\t\"quoted\"\x80"}};
  EXPECT_TRUE(Get(server.Url("/"), Bound(), &fine).ok);
}

TEST(WininetHelperIntegrationTest, StatusAndContentLengthRules) {
  test_support::ScopedTempDir dir;
  HttpTestServer server;
  HttpResponse unsized = HttpResponse::Text(200, "until the end");
  unsized.send_content_length = false;
  server.SetRoute("/unsized", unsized);
  HttpResponse short_body = HttpResponse::Text(200, "12345");
  short_body.content_length = 10;
  server.SetRoute("/short", short_body);
  server.SetRoute("/missing", HttpResponse::Text(404, "not here"));
  server.SetRoute("/created", HttpResponse::Text(201, "made"));
  server.SetRoute("/empty", HttpResponse::Text(200, ""));

  Outcome outcome = Get(server.Url("/unsized"));
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.body, "until the end");
  EXPECT_TRUE(GetToFile(server.Url("/unsized"), dir.path() / "unsized"));
  EXPECT_EQ(test_support::ReadFile(dir.path() / "unsized"), "until the end");

  // An empty 200 body still gives an (empty) file.
  EXPECT_TRUE(GetToFile(server.Url("/empty"), dir.path() / "sub" / "empty"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "sub" / "empty"));

  // A short body fails and leaves nothing of itself: no file where there was
  // none, the old file where there was one.
  int32_t status = kUnset;
  EXPECT_FALSE(GetToFile(server.Url("/short"), dir.path() / "short", nullptr, &status));
  EXPECT_EQ(status, 200);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "short"));
  test_support::WriteFile(dir.path() / "old", "old content");
  EXPECT_FALSE(GetToFile(server.Url("/short"), dir.path() / "old"));
  EXPECT_EQ(test_support::ReadFile(dir.path() / "old"), "old content");
  EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"old", "sub", "unsized"}));
  EXPECT_FALSE(Get(server.Url("/short")).ok);

  // Any other status fails, is reported, and leaves files alone.
  for (const char* target : {"/missing", "/created"}) {
    const std::filesystem::path fresh = dir.path() / "new" / "file";
    status = kUnset;
    EXPECT_FALSE(GetToFile(server.Url(target), fresh, nullptr, &status));
    EXPECT_EQ(status, target == std::string("/missing") ? 404 : 201);
    EXPECT_FALSE(std::filesystem::exists(fresh));
    EXPECT_FALSE(std::filesystem::exists(fresh.parent_path()));
  }
  test_support::WriteFile(dir.path() / "kept", "old content");
  EXPECT_FALSE(GetToFile(server.Url("/missing"), dir.path() / "kept"));
  EXPECT_EQ(test_support::ReadFile(dir.path() / "kept"), "old content");
  outcome = Get(server.Url("/missing"));
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.status, 404);
}

TEST(WininetHelperIntegrationTest, FileAndBodyOut) {
  test_support::ScopedTempDir dir;
  HttpTestServer server;
  const std::string payload(200000, 'z');
  server.SetRoute("/big", HttpResponse::Text(200, payload));
  test_support::WriteFile(dir.path() / "a" / "b" / "out.bin", "previous, longer content");

  std::string body = "junk";
  int32_t status = kUnset;
  EXPECT_TRUE(GetToFile(server.Url("/big"), dir.path() / "a" / "b" / "out.bin", &body, &status));
  EXPECT_EQ(body, "");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(test_support::ReadFile(dir.path() / "a" / "b" / "out.bin"), payload);

  // A folder where the file should go cannot be opened.
  std::filesystem::create_directories(dir.path() / "taken");
  EXPECT_FALSE(GetToFile(server.Url("/big"), dir.path() / "taken"));
  // Nor can a file below a file.
  EXPECT_FALSE(GetToFile(server.Url("/big"), dir.path() / "a" / "b" / "out.bin" / "x"));
}

// A body kept in memory is bounded, and so is one that goes to a file (by
// its setting): a body without end fails and leaves no file.
TEST(WininetHelperIntegrationTest, BodiesOverTheirBoundsFail) {
  test_support::ScopedTempDir dir;
  HttpTestServer server;
  HttpResponse endless = HttpResponse::Text(200, std::string(WininetHelper::kMaxMemoryBody + 1, 'x'));
  endless.send_content_length = false;
  server.SetRoute("/endless", endless);
  std::string body;
  EXPECT_FALSE(WininetHelper::HttpGet(server.Url("/endless"), nullptr, &body));
  // Within the file bound (1024 MiB by default) it is stored whole.
  EXPECT_TRUE(GetToFile(server.Url("/endless"), dir.path() / "out.bin"));
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "out.bin"), WininetHelper::kMaxMemoryBody + 1);

  base::ScopedSettingOverride limit(base::kPackageLimitMb, "1");
  server.SetRoute("/one-mib", HttpResponse::Text(200, std::string(1 << 20, 'y')));
  const std::wstring one = Wide(dir.path() / "one");
  EXPECT_TRUE(WininetHelper::HttpGet(server.Url("/one-mib"), &one, nullptr));
  const std::wstring out = Wide(dir.path() / "out.bin");
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "announced" : "not announced");
    std::filesystem::remove(dir.path() / "out.bin");
    endless.send_content_length = announced;
    server.SetRoute("/endless", endless);
    EXPECT_FALSE(GetToFile(server.Url("/endless"), dir.path() / "out.bin"));
    EXPECT_FALSE(WininetHelper::HttpGet(server.Url("/endless"), &out, nullptr));
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"one"});
  }
}

TEST(WininetHelperIntegrationTest, RefusedConnectionLeavesStatusUnchanged) {
  test_support::RefusingPort refusing;
  ASSERT_GT(refusing.port(), 0);
  const Outcome outcome = Get(refusing.Url() + "x");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.status, kUnset);

  // A server that closes without answering gives no status either.
  HttpTestServer server;
  server.SetRoute("/gone", HttpResponse::CloseWithoutAnswer());
  const Outcome gone = Get(server.Url("/gone"));
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.status, kUnset);
}

TEST(WininetHelperIntegrationTest, UnsupportedOrOversizedUrlsFailAtOnce) {
  const std::string urls[] = {
      "ftp://127.0.0.1/file",
      "http://" + std::string(256, 'h') + "/",
      "HTTP://127.0.0.1/",
      "not a url",
  };
  for (const std::string& url : urls) {
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = Get(url);
    EXPECT_FALSE(outcome.ok) << url.substr(0, 30);
    EXPECT_EQ(outcome.status, kUnset);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // far less than the time-out
  }
}

TEST(WininetHelperIntegrationTest, CancelDuringTrickledBody) {
  test_support::ScopedTempDir dir;
  // Outlives the server, whose connection threads set it.
  base::ManualResetEvent cancel;
  HttpTestServer server;
  HttpResponse trickled = HttpResponse::Text(200, std::string(1000, 'c'));
  trickled.trickle_bytes = 10;
  trickled.trickle_interval = 5ms;
  trickled.on_body_sent = [&cancel](size_t sent) {
    if (sent >= 30) cancel.Set();
  };
  server.SetRoute("/slow", trickled);

  std::string body = "untouched";
  int32_t status = kUnset;
  EXPECT_FALSE(GetToFile(server.Url("/slow"), dir.path() / "partial", &body, &status, &cancel));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "untouched");
  // Nothing of what arrived before the cancel stays.
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{});

  // A cancel set before the body is read fails the call too.
  EXPECT_FALSE(Get(server.Url("/slow"), Bound(), nullptr, &cancel).ok);
}

TEST(WininetHelperIntegrationTest, TimeOutLimitsStallsButNotLongTransfers) {
  HttpTestServer server;
  HttpResponse late_head = HttpResponse::Text(200, "late");
  late_head.delay = 1h;
  server.SetRoute("/late", late_head);
  HttpResponse stalled = HttpResponse::Text(200, "abcdefgh");
  stalled.trickle_bytes = 4;
  stalled.trickle_interval = 1h;
  server.SetRoute("/stall", stalled);
  // Steady bytes for about 1.2 s, far longer than the time-out in total.
  HttpResponse steady = HttpResponse::Text(200, "0123456789ab");
  steady.trickle_bytes = 1;
  steady.trickle_interval = 100ms;
  server.SetRoute("/steady", steady);

  constexpr uint32_t kTimeoutMs = 400;
  for (const char* target : {"/late", "/stall"}) {
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = Get(server.Url(target), kTimeoutMs);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(outcome.ok) << target;
    EXPECT_GE(elapsed, 350ms) << target;
    EXPECT_LT(elapsed, 3s) << target;
  }
  const Outcome steady_outcome = Get(server.Url("/steady"), kTimeoutMs);
  EXPECT_TRUE(steady_outcome.ok);
  EXPECT_EQ(steady_outcome.body, "0123456789ab");
}

// Each transfer has a deadline (a setting): a server that keeps sending a
// byte now and then cannot hold a call for longer, and a file it was sending
// is not left behind.
TEST(WininetHelperIntegrationTest, ADeadlineEndsATrickleThatNeverStalls) {
  test_support::ScopedTempDir dir;
  HttpTestServer server;
  HttpResponse trickle = HttpResponse::Text(200, std::string(600, 't'));
  trickle.trickle_bytes = 1;
  trickle.trickle_interval = 100ms;
  server.SetRoute("/trickle", trickle);
  base::ScopedSettingOverride deadline(base::kTransferDeadlineS, "1");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(GetToFile(server.Url("/trickle"), dir.path() / "package", nullptr, nullptr,
                         nullptr, 5000));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_GE(elapsed, 900ms);
  EXPECT_LT(elapsed, 30s);
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{});
  EXPECT_FALSE(WininetHelper::HttpGet(server.Url("/trickle"), nullptr, nullptr));
}

TEST(WininetHelperIntegrationTest, HttpsVerifiesAgainstTheConfiguredAuthority) {
  const test_support::TestCertificates& certificates = test_support::GetTestCertificates();
  ASSERT_FALSE(certificates.ca_file.empty());
  HttpTestServer trusted({.tls = HttpTestServer::Tls::kTrusted});
  HttpTestServer expired({.tls = HttpTestServer::Tls::kExpired});
  trusted.SetRoute("/s", HttpResponse::Text(200, "secure"));
  expired.SetRoute("/s", HttpResponse::Text(200, "secure"));

  // libcurl's default bundle does not know the test authority.
  EXPECT_FALSE(Get(trusted.Url("/s")).ok);

  base::ScopedSettingOverride ca(base::kCaBundle, certificates.ca_file.string());
  const Outcome ok = Get(trusted.Url("/s"));
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.body, "secure");
  const Outcome old = Get(expired.Url("/s"));
  EXPECT_FALSE(old.ok);
  EXPECT_EQ(old.status, kUnset);
  EXPECT_EQ(expired.RequestCount(), 0u);
  EXPECT_EQ(trusted.RequestCount(), 1u);
}

TEST(WininetHelperIntegrationTest, RedirectsStayOnHttpAndHttps) {
  base::ScopedSettingOverride ca(base::kCaBundle,
                                 test_support::GetTestCertificates().ca_file.string());
  HttpTestServer plain;
  HttpTestServer secure({.tls = HttpTestServer::Tls::kTrusted});
  plain.SetRoute("/target", HttpResponse::Text(200, "plain target"));
  plain.SetRoute("/relative", HttpResponse::Redirect(302, "/target"));
  plain.SetRoute("/to-secure", HttpResponse::Redirect(301, secure.Url("/target")));
  plain.SetRoute("/to-ftp", HttpResponse::Redirect(302, "ftp://127.0.0.1/target"));
  plain.SetRoute("/loop", HttpResponse::Redirect(307, "/loop"));
  secure.SetRoute("/target", HttpResponse::Text(200, "secure target"));
  secure.SetRoute("/down", HttpResponse::Redirect(302, plain.Url("/target")));

  Outcome outcome = Get(plain.Url("/relative"));
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.body, "plain target");
  outcome = Get(plain.Url("/to-secure"));
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.body, "secure target");
  EXPECT_EQ(outcome.status, 200);

  const size_t plain_requests = plain.RequestCount();
  outcome = Get(secure.Url("/down"));
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.status, 302);
  EXPECT_EQ(plain.RequestCount(), plain_requests);  // the http address was never asked

  EXPECT_FALSE(Get(plain.Url("/to-ftp")).ok);
  outcome = Get(plain.Url("/loop"));
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.status, 307);
  EXPECT_EQ(plain.RequestCount(), plain_requests + 2 + WininetHelper::kMaxRedirects);
}

TEST(WininetHelperIntegrationTest, ConcurrentCallsAreIndependent) {
  test_support::ScopedTempDir dir;
  HttpTestServer server;
  constexpr int kThreads = 8;
  for (int i = 0; i < kThreads; ++i)
    server.SetRoute("/f" + std::to_string(i),
                    HttpResponse::Text(200, std::string(5000 + i, 'a' + i)));
  std::vector<std::thread> threads;
  std::vector<int> results(kThreads, 0);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const auto file = dir.path() / ("f" + std::to_string(i));
      results[i] = GetToFile(server.Url("/f" + std::to_string(i)), file) &&
                   test_support::ReadFile(file) == std::string(5000 + i, 'a' + i);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(results, std::vector<int>(kThreads, 1));
}

}  // namespace
