// The loopback server itself: every later network test trusts what it
// records and how it misbehaves, so both are pinned here with libcurl and
// raw sockets as clients.
#include "tests/support/http_test_server.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/base/manual_reset_event.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using test_support::HttpResponse;
using test_support::HttpTestServer;

// Holds libcurl's transfer code, the HTTP status read once the transfer ends (0 when no response
// line arrived, as the /gone case expects) and every body byte the write callback collected.
struct FetchResult {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

// The defaults give a plain GET that does not follow redirects; a nonempty post_body turns the
// request into a POST, and chunked adds its own Transfer-Encoding header and leaves the body size
// unset.
struct FetchOptions {
  std::string ca_file = {};
  bool follow = false;
  std::string post_body = {};
  bool chunked = false;
};

// libcurl's write callback appends each block to the std::string passed as CURLOPT_WRITEDATA;
// returning the full size*count tells libcurl to carry on, while any smaller count would abort the
// transfer with a write error.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Every call builds and frees its own easy handle, so each fetch opens its own connection and
// nothing carries over between calls.
FetchResult Fetch(const std::string& url, const FetchOptions& options = {}) {
  FetchResult result;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  // Stops libcurl from squashing "/../" or "%2F" sequences before sending, so the server receives
  // the target exactly as written in the test.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  // A 20 second ceiling on the whole transfer, so a server that stalls or delays (as in the stop
  // test) cannot hang a fetch indefinitely.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.follow ? 1L : 0L);
  if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_slist* headers = nullptr;
  // The two added headers go out on every request; the recording test uses them to check header
  // order and a value that contains a space.
  headers = curl_slist_append(headers, "X-First: 1");
  headers = curl_slist_append(headers, "X-Second: two words");
  // With this header and no size set below, libcurl frames the POST body in chunks instead of
  // sending a Content-Length.
  if (options.chunked) headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // An empty post_body leaves the request a GET, so a test cannot send an empty POST through this
  // helper.
  if (!options.post_body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.post_body.c_str());
    if (!options.chunked)
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(options.post_body.size()));
  }
  result.code = curl_easy_perform(curl);
  // Read after perform even when it failed; the status stays 0 if no response line was parsed.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  // The header list must outlive curl_easy_perform, so it is freed only after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

// One fetch succeeds and four must 404: a missing file, a decoded "../" escape out of the served
// folder, a folder instead of a file, and a path under no served prefix; none of the answers may
// leak the file outside the root.
TEST(HttpTestServerTest, ServesFolderDecodesPathAndRecordsRequests) {
  test_support::ScopedTempDir dir;
  test_support::WriteFile(dir.path() / "root" / "v" / "f one.json", "{\"a\":1}");
  test_support::WriteFile(dir.path() / "secret.txt", "secret");
  HttpTestServer server;
  ASSERT_TRUE(server.started());
  server.ServeFolder("/files/", dir.path() / "root");

  // "%2F" is decoded like any other escape before the path is looked up.
  FetchResult ok = Fetch(server.Url("/files/v%2Ff%20one.json?x=1&y=%2F"));
  EXPECT_EQ(ok.code, CURLE_OK);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "{\"a\":1}");

  // The second target decodes to "/files/../secret.txt", which would reach secret.txt one level
  // above root if the server followed it.
  for (const char* target : {"/files/v/missing", "/files/..%2Fsecret.txt", "/files/v",
                             "/elsewhere/secret.txt"}) {
    FetchResult missing = Fetch(server.Url(target));
    EXPECT_EQ(missing.status, 404) << target;
    EXPECT_EQ(missing.body.find("secret"), std::string::npos) << target;
  }

  // Requests are recorded in arrival order: the successful fetch first, then the four 404 targets,
  // for five in all.
  const std::vector<test_support::RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 5u);
  const auto& first = requests[0];
  EXPECT_EQ(first.method, "GET");
  // The target keeps its escapes, the path is decoded, and the query stays encoded, so "%2F" after
  // "?" is not turned into "/".
  EXPECT_EQ(first.target, "/files/v%2Ff%20one.json?x=1&y=%2F");
  EXPECT_EQ(first.version, "HTTP/1.1");
  EXPECT_EQ(first.path, "/files/v/f one.json");
  EXPECT_EQ(first.query, "x=1&y=%2F");
  // raw holds the request line and headers byte for byte, ending at the blank line because a GET
  // has no body.
  EXPECT_TRUE(first.raw.starts_with("GET /files/v%2Ff%20one.json?x=1&y=%2F HTTP/1.1\r\n"));
  EXPECT_TRUE(first.raw.ends_with("\r\n\r\n"));
  // Headers keep their order; curl's own come before the added ones.
  std::vector<std::string> names;
  for (const auto& header : first.headers) names.push_back(header.first);
  const auto x_first = std::find(names.begin(), names.end(), "X-First");
  ASSERT_NE(x_first, names.end());
  ASSERT_NE(x_first + 1, names.end());
  EXPECT_EQ(*(x_first + 1), "X-Second");
  // Header lookup ignores case, so "x-second" finds "X-Second".
  EXPECT_EQ(first.Header("x-second"), "two words");
  EXPECT_EQ(first.Header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_FALSE(first.Header("X-Missing").has_value());
  // Five fetches on five separate handles make five connections, one request each.
  EXPECT_EQ(server.ConnectionCount(), 5u);
}

// Echoes method and body back with status 201, checking that a Content-Length body and a chunked
// body are both decoded into RecordedRequest::body.
TEST(HttpTestServerTest, RecordsRequestBodiesWithEitherFraming) {
  HttpTestServer server;
  server.SetHandler("/echo", [](const test_support::RecordedRequest& request) {
    return HttpResponse::Text(201, request.method + ":" + request.body);
  });
  const std::string big(5000, 'b');  // large enough for curl to ask "Expect: 100-continue"
  // The sized POST carries a Content-Length of 7; the chunked one carries 5000 bytes split into
  // chunks by libcurl.
  FetchResult sized = Fetch(server.Url("/echo"), {.post_body = "a=1&b=2"});
  FetchResult chunked = Fetch(server.Url("/echo"), {.post_body = big, .chunked = true});
  EXPECT_EQ(sized.status, 201);
  EXPECT_EQ(sized.body, "POST:a=1&b=2");
  EXPECT_EQ(chunked.status, 201);
  EXPECT_EQ(chunked.body, "POST:" + big);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // For a sized body raw ends with the body bytes right after the blank line.
  EXPECT_TRUE(requests[0].raw.ends_with("\r\n\r\na=1&b=2"));
  EXPECT_EQ(requests[1].body, big);
  // For a chunked body, body is the decoded 5000 bytes while raw keeps the chunk framing up to the
  // terminating zero-length chunk.
  EXPECT_TRUE(requests[1].raw.ends_with("0\r\n\r\n"));
}

TEST(HttpTestServerTest, MisbehavesAsScripted) {
  HttpTestServer server;
  HttpResponse short_body = HttpResponse::Text(200, "12345");
  // The header claims 100 bytes but only the 5 bytes of "12345" are sent before the connection
  // closes, so libcurl reports a partial file.
  short_body.content_length = 100;
  server.SetRoute("/short", short_body);
  server.SetRoute("/gone", HttpResponse::CloseWithoutAnswer());
  server.SetRoute("/redirect", HttpResponse::Redirect(302, "/target"));
  server.SetRoute("/target", HttpResponse::Text(200, "arrived"));
  HttpResponse unsized = HttpResponse::Text(200, "until close");
  // With no Content-Length the body is delimited by the server closing the connection.
  unsized.send_content_length = false;
  server.SetRoute("/unsized", unsized);
  // Reported from the server's thread, possibly after the client has the body.
  std::mutex progress_mutex;
  std::vector<size_t> progress;
  base::ManualResetEvent all_sent;
  // After a 5 ms delay the 10 bytes go out 4 at a time every 5 ms: 4, then 4, then the remaining
  // 2, so on_body_sent reports the running totals 4, 8 and 10.
  HttpResponse trickled = HttpResponse::Text(200, "abcdefghij");
  trickled.trickle_bytes = 4;
  trickled.trickle_interval = 5ms;
  trickled.delay = 5ms;
  trickled.on_body_sent = [&](size_t sent) {
    std::lock_guard<std::mutex> lock(progress_mutex);
    progress.push_back(sent);
    // The last report can arrive after libcurl already holds the whole body, so the test waits for
    // the total of 10 before reading progress.
    if (sent == 10) all_sent.Set();
  };
  server.SetRoute("/trickle", trickled);

  FetchResult result = Fetch(server.Url("/short"));
  EXPECT_EQ(result.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, "12345");

  result = Fetch(server.Url("/gone"));
  // The connection closes with no response at all, so libcurl reports that it got nothing and no
  // status is available.
  EXPECT_EQ(result.code, CURLE_GOT_NOTHING);
  EXPECT_EQ(result.status, 0);

  // The redirect's relative Location "/target" is resolved against the server, and libcurl follows
  // it only because follow is set.
  result = Fetch(server.Url("/redirect"), {.follow = true});
  EXPECT_EQ(result.code, CURLE_OK);
  EXPECT_EQ(result.body, "arrived");

  result = Fetch(server.Url("/unsized"));
  EXPECT_EQ(result.code, CURLE_OK);
  EXPECT_EQ(result.body, "until close");

  result = Fetch(server.Url("/trickle"));
  EXPECT_EQ(result.code, CURLE_OK);
  EXPECT_EQ(result.body, "abcdefghij");
  ASSERT_TRUE(all_sent.WaitFor(test_support::Scaled(10s)));
  {
    std::lock_guard<std::mutex> lock(progress_mutex);
    EXPECT_EQ(progress, (std::vector<size_t>{4, 8, 10}));
  }

  // A path with no route and no served folder answers 404.
  result = Fetch(server.Url("/nothing-here"));
  EXPECT_EQ(result.status, 404);
}

// Cuts at any byte of the response, headers included, as a raw socket sees it.
TEST(HttpTestServerTest, CloseAfterBytesCutsTheResponseExactly) {
  HttpTestServer server;
  HttpResponse cut = HttpResponse::Text(200, "0123456789");
  // The first 20 bytes of the response are sent and then the socket closes: "HTTP/1.1 200 OK\r\n"
  // is 17 bytes, so only "Con" of the next header line gets through.
  cut.close_after_bytes = 20;
  server.SetRoute("/cut", cut);

  // A raw socket is used so that nothing between the server and the test parses or rejects the
  // truncated response.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(server.port());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // An HTTP/1.0 request with a Host header; the server still answers with an HTTP/1.1 status line.
  const std::string request = "GET /cut HTTP/1.0\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string received;
  char buffer[256];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) received.append(buffer, n);
  ::close(fd);
  EXPECT_EQ(received, "HTTP/1.1 200 OK\r\nCon");
}

TEST(HttpTestServerTest, TlsTrustsOnlyTheTestAuthorityAndValidCertificates) {
  const test_support::TestCertificates& certificates = test_support::GetTestCertificates();
  ASSERT_FALSE(certificates.ca_file.empty());
  // Each server is built with its own certificate kind; both must start before any routes are
  // added.
  HttpTestServer trusted({.tls = HttpTestServer::Tls::kTrusted});
  HttpTestServer expired({.tls = HttpTestServer::Tls::kExpired});
  ASSERT_TRUE(trusted.started());
  ASSERT_TRUE(expired.started());
  trusted.SetRoute("/x", HttpResponse::Text(200, "secure"));
  expired.SetRoute("/x", HttpResponse::Text(200, "secure"));
  EXPECT_TRUE(trusted.BaseUrl().starts_with("https://127.0.0.1:"));

  FetchResult ok = Fetch(trusted.Url("/x"), {.ca_file = certificates.ca_file.string()});
  EXPECT_EQ(ok.code, CURLE_OK);
  EXPECT_EQ(ok.body, "secure");
  // The same trusted certificate must verify for the name localhost as well as for the address
  // 127.0.0.1.
  ok = Fetch("https://localhost:" + std::to_string(trusted.port()) + "/x",
             {.ca_file = certificates.ca_file.string()});
  EXPECT_EQ(ok.code, CURLE_OK);

  // Without the test authority the certificate is unknown to the client.
  EXPECT_EQ(Fetch(trusted.Url("/x")).code, CURLE_PEER_FAILED_VERIFICATION);
  // Even with the test authority supplied, the expired certificate fails verification.
  EXPECT_EQ(Fetch(expired.Url("/x"), {.ca_file = certificates.ca_file.string()}).code,
            CURLE_PEER_FAILED_VERIFICATION);
  // Only the two verified fetches reach the trusted server; the expired server sees one connection
  // whose handshake fails, so no request is ever recorded.
  EXPECT_EQ(trusted.RequestCount(), 2u);
  EXPECT_EQ(expired.RequestCount(), 0u);
  EXPECT_EQ(expired.ConnectionCount(), 1u);
}

// One route sends its 2 bytes one per hour and the other waits an hour before answering, so only
// the server's destruction can end either client promptly.
TEST(HttpTestServerTest, StopEndsStalledResponsesAtOnce) {
  auto server = std::make_unique<HttpTestServer>();
  HttpResponse stalled = HttpResponse::Text(200, "ab");
  stalled.trickle_bytes = 1;
  stalled.trickle_interval = 1h;
  server->SetRoute("/stall", stalled);
  HttpResponse delayed = HttpResponse::Text(200, "late");
  delayed.delay = 1h;
  server->SetRoute("/delay", delayed);

  base::ManualResetEvent finished;
  std::atomic<int> done{0};
  // Each client thread counts itself done after Fetch returns; the second to finish sets the
  // event.
  auto client = [&](std::string url) {
    Fetch(url);
    if (++done == 2) finished.Set();
  };
  std::thread first(client, server->Url("/stall"));
  std::thread second(client, server->Url("/delay"));
  // Both requests must be in progress inside the server before it is stopped; otherwise the test
  // would not be stopping stalled responses.
  ASSERT_TRUE(server->WaitForRequests(2, 10s));
  const auto started = std::chrono::steady_clock::now();
  // Destroying the server stops it; the timing check requires this to return in under 5 s instead
  // of waiting out the hour-long trickle or delay.
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // Both clients must return because the server closed their connections, well before libcurl's
  // own 20 s timeout would.
  EXPECT_TRUE(finished.WaitFor(test_support::Scaled(10s)));
  first.join();
  second.join();
}

}  // namespace
