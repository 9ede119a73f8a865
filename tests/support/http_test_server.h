// A loopback HTTP/1.1 server for tests (and the local server tool): it binds
// 127.0.0.1, keeps connections open between requests as a real server does
// (a response that misbehaves closes its connection), serves folders and
// scripted routes, records every request as it
// arrived, can misbehave on purpose (short bodies, early closes, delays,
// trickled bodies, redirects) and can speak TLS with the test certificates.
// It stops when the object goes. Safe for concurrent use by multiple threads.
//
//   test_support::HttpTestServer server;               // started, any free port
//   server.SetRoute("/v/f.json", test_support::HttpResponse::Text(200, "{}"));
//   server.ServeFolder("/files/", folder);
//   ... fetch server.Url("/v/f.json") ...
//   EXPECT_EQ(server.Requests()[0].target, "/v/f.json");
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/manual_reset_event.h"

namespace test_support {

// Header lines in the order they travel; names keep their spelling.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it.
struct RecordedRequest {
  std::string raw;      // every byte received: request line, headers, body framing
  std::string method;   // "GET"
  std::string target;   // the request target exactly as sent ("/a%20b?x=1")
  std::string version;  // "HTTP/1.0"
  std::string path;     // the target before "?", percent-decoded ("%2F" gives "/")
  std::string query;    // the target after "?", as sent
  HeaderList headers;   // in arrival order
  std::string body;     // without chunked framing

  // The first value of header `name` (ASCII case ignored).
  std::optional<std::string> Header(std::string_view name) const;
};

// How a route answers. Plain fields give a well-formed response; the rest
// make it misbehave on purpose.
struct HttpResponse {
  int status = 200;
  std::string reason;  // empty: the usual phrase for the status
  HeaderList headers;  // after the status line, in order
  std::string body;

  // The Content-Length sent: the body's size unless set. A larger value gives
  // a body shorter than announced (the connection closes after the body).
  std::optional<uint64_t> content_length;
  // False: no Content-Length; the body ends when the connection closes.
  bool send_content_length = true;
  // Wait before anything of the response is sent.
  std::chrono::milliseconds delay{0};
  // Close the connection once this many bytes of the whole response (status
  // line and headers included) went out; 0 closes without answering.
  std::optional<size_t> close_after_bytes;
  // Send the body in pieces of this many bytes, waiting trickle_interval
  // before each piece but the first. A long interval is a stalled body.
  size_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_interval{0};
  // Called on the server's connection thread after each body piece went out,
  // with the number of body bytes sent so far.
  std::function<void(size_t)> on_body_sent;

  // A response with `body` and the given status.
  static HttpResponse Text(int status, std::string body);
  // A redirect (301, 302, 303, 307, 308) to `location`.
  static HttpResponse Redirect(int status, std::string location);
  // Reads the request, then closes the connection without a byte of answer.
  static HttpResponse CloseWithoutAnswer();
};

// Decodes every %XX escape (any byte, "%2F" included); a "%" without two hex
// digits after it stays as it is.
std::string PercentDecode(std::string_view text);

class HttpTestServer {
 public:
  enum class Tls {
    kNone,     // plain HTTP
    kTrusted,  // TLS with the test authority's valid server certificate
    kExpired,  // TLS with the test authority's expired certificate
  };
  struct Options {
    Tls tls = Tls::kNone;
    uint16_t port = 0;  // 0: any free port
  };
  using Handler = std::function<HttpResponse(const RecordedRequest&)>;

  // Binds 127.0.0.1 and starts serving; check started().
  HttpTestServer();
  explicit HttpTestServer(Options options);
  // Stops (see Stop()).
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // False when binding or the TLS set-up failed; the server then serves nothing.
  bool started() const { return listen_fd_ >= 0; }
  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string BaseUrl() const;
  // BaseUrl() followed by `target` ("/a/b?c=d"), unchanged.
  std::string Url(std::string_view target) const;

  // Routes match the percent-decoded path of a request exactly, whatever
  // its method, and win over folders. Setting a route again replaces it.
  void SetRoute(const std::string& path, HttpResponse response);
  void SetHandler(const std::string& path, Handler handler);
  // Answers paths below `url_prefix` (ending in "/") with the files below
  // `folder`: 200 with the file, 404 for anything missing, a folder, or a
  // path that would leave `folder`. The longest matching prefix wins.
  void ServeFolder(const std::string& url_prefix, const std::filesystem::path& folder);
  // Requests no route or folder answers get 404 "not found".

  // Every request so far, in arrival order.
  std::vector<RecordedRequest> Requests() const;
  size_t RequestCount() const;
  // Blocks at most `timeout` (scaled, tests/support/wait.h) until `count`
  // requests arrived.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;
  // Blocks until a request from the `from`-th on (counting from 0) satisfies
  // `match`, `stop()` says true (asked about once a millisecond, outside the
  // server's lock: a child that ended, say) or `timeout` (scaled) passed;
  // true when such a request came. Wakes as the request is recorded.
  bool WaitForRequest(size_t from, const std::function<bool(const RecordedRequest&)>& match,
                      const std::function<bool()>& stop, std::chrono::milliseconds timeout) const;
  // Connections accepted so far, also those that never sent a request
  // (for example a TLS handshake the client gave up).
  size_t ConnectionCount() const;

  // Stops accepting, cuts every open connection, ends every delay and joins
  // all threads. Idempotent; the destructor calls it.
  void Stop();

 private:
  struct Connection;
  void AcceptLoop();
  void Serve(Connection* connection);
  // Reads and answers one request; `pending` holds bytes received beyond the
  // previous request. False when the connection is to close.
  bool ServeOneRequest(Connection* connection, std::string* pending);
  Handler FindHandler(const std::string& path) const;
  // Waits up to `duration`; false when the server stops meanwhile.
  bool Pause(std::chrono::milliseconds duration);

  const Options options_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  void* tls_context_ = nullptr;  // SSL_CTX*, owned

  mutable std::mutex mutex_;
  mutable std::condition_variable request_arrived_;
  std::map<std::string, Handler> routes_;
  std::map<std::string, std::filesystem::path> folders_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::unique_ptr<Connection>> connections_;
  size_t connection_count_ = 0;
  bool stopping_ = false;

  base::ManualResetEvent stop_event_;
  std::thread accept_thread_;
};

}  // namespace test_support
