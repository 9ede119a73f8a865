/*
 * Runs a loopback HTTP/1.1 server for tests, optionally over TLS with a test certificate. The
 * constructor binds the given port, or one the system picks when it is 0, and starts an accept
 * thread; each accepted connection gets its own thread that reads requests, records them, picks a
 * response from an exact route or the longest folder prefix, and writes it, possibly delayed,
 * trickled or cut short. Routes, folders, recorded requests, connections and the stopping flag
 * share one mutex, and a condition variable wakes waiters whenever a request is recorded. Handlers
 * run on connection threads; Stop() joins them all and may be called more than once.
 */
#include "tests/support/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>

#include "platform/base/path_util.h"
#include "tests/support/test_certificates.h"
#include "tests/support/wait.h"

namespace test_support {
namespace {

// Longest request head the server reads before giving up on a request.
constexpr size_t kMaxHeadBytes = 1 << 20;

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return base::EqualsIgnoringAsciiCase(a, b);
}

// The -1 for a non-hex character lets callers test validity before combining digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Codes not listed get the generic "Status"; a response's own reason text replaces this phrase in
// ServeOneRequest.
std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// The first case-insensitive match in list order wins; later duplicates are ignored.
std::optional<std::string> FindHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (EqualsNoCase(key, name)) return value;
  return std::nullopt;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Splits the request head (request line and header lines, without the blank
// line) into `request`. False when the request line is malformed.
bool ParseHead(std::string_view head, RecordedRequest* request) {
  // Lines are split on "\n" with one trailing "\r" dropped, so bare-LF heads parse too.
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    const size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    head.remove_prefix(end + 1);
  }
  if (lines.empty()) return false;
  const std::string_view request_line = lines[0];
  // The request line is split at its first and last space, so "GET /a b HTTP/1.1" gives target "/a
  // b", while a line with a single space is rejected.
  const size_t first = request_line.find(' ');
  const size_t last = request_line.rfind(' ');
  if (first == std::string_view::npos || first == last) return false;
  request->method = request_line.substr(0, first);
  request->target = request_line.substr(first + 1, last - first - 1);
  request->version = request_line.substr(last + 1);
  const size_t question = request->target.find('?');
  // The path is the percent-decoded target before "?"; the query after it stays undecoded.
  request->path = PercentDecode(std::string_view(request->target).substr(0, question));
  if (question != std::string::npos) request->query = request->target.substr(question + 1);
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t colon = lines[i].find(':');
    // A header line without a colon is kept as a name with an empty value instead of failing the
    // request.
    if (colon == std::string_view::npos) {
      request->headers.emplace_back(std::string(lines[i]), std::string());
      continue;
    }
    request->headers.emplace_back(std::string(lines[i].substr(0, colon)),
                                  std::string(TrimBlanks(lines[i].substr(colon + 1))));
  }
  return true;
}

enum class ChunkedState { kIncomplete, kDone, kBad };

// Decodes a chunked body from the start of `data`; on kDone `*consumed` is
// the size of the framing and data taken, trailers included.
ChunkedState DecodeChunked(std::string_view data, std::string* body, size_t* consumed) {
  body->clear();
  size_t pos = 0;
  while (true) {
    // Example: "3\r\nabc\r\n0\r\n\r\n" appends "abc" with pos reaching 8, reads the zero size,
    // finds the empty trailer line at 11 and reports 13 consumed. Text after ";" in a size line is
    // dropped before the hex parse.
    const size_t line_end = data.find("\r\n", pos);
    if (line_end == std::string_view::npos) return ChunkedState::kIncomplete;
    std::string_view size_text = data.substr(pos, line_end - pos);
    size_text = size_text.substr(0, size_text.find(';'));
    size_t size = 0;
    const auto [ptr, ec] =
        std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
    if (ec != std::errc() || size_text.empty()) return ChunkedState::kBad;
    pos = line_end + 2;
    if (size == 0) {
      // Trailer lines up to the empty line.
      while (true) {
        const size_t end = data.find("\r\n", pos);
        if (end == std::string_view::npos) return ChunkedState::kIncomplete;
        const bool empty = end == pos;
        pos = end + 2;
        if (empty) {
          *consumed = pos;
          return ChunkedState::kDone;
        }
      }
    }
    // The chunk is taken only once its data and the two bytes after it have arrived; those two
    // bytes are skipped.
    if (data.size() < pos + size + 2) return ChunkedState::kIncomplete;
    body->append(data.substr(pos, size));
    pos += size + 2;
  }
}

// libcurl and the server share the test process; a peer that closes early
// must give an error on write, not kill the process.
void IgnoreSigpipe() {
  static std::once_flag once;
  // Runs once per process and only replaces the default disposition, so a SIGPIPE handler the test
  // installed stays.
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
      ::signal(SIGPIPE, SIG_IGN);
  });
}

SSL_CTX* MakeTlsContext(HttpTestServer::Tls tls) {
  const TestCertificates& certificates = GetTestCertificates();
  // Without a test CA the context is null, and the constructor then returns before opening any
  // socket.
  if (certificates.ca_file.empty()) return nullptr;
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (!context) return nullptr;
  const bool expired = tls == HttpTestServer::Tls::kExpired;
  const auto& cert = expired ? certificates.expired_cert_file : certificates.server_cert_file;
  const auto& key = expired ? certificates.expired_key_file : certificates.server_key_file;
  if (SSL_CTX_use_certificate_file(context, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(context);
    return nullptr;
  }
  return context;
}

}  // namespace

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  return FindHeader(headers, name);
}

HttpResponse HttpResponse::Text(int status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

HttpResponse HttpResponse::Redirect(int status, std::string location) {
  HttpResponse response;
  response.status = status;
  response.headers.emplace_back("Location", std::move(location));
  return response;
}

// A zero byte budget is used up before the head, so nothing is written and the connection closes.
HttpResponse HttpResponse::CloseWithoutAnswer() {
  HttpResponse response;
  response.close_after_bytes = 0;
  return response;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A "%" is decoded only with two hex digits after it: "%41" gives "A", while "%4" and "%zz" are
  // copied literally.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// One accepted connection. The socket stays open until the connection is
// joined, so Stop() can always cut it safely.
struct HttpTestServer::Connection {
  int fd = -1;
  SSL* ssl = nullptr;
  // Set by the connection thread after Serve returns; AcceptLoop reads it to join and drop
  // finished connections.
  std::atomic<bool> done{false};
  // False once a response was cut short: the stream then ends without TLS
  // close_notify, so the client sees it truncated, as from a server that
  // went away.
  bool clean_close = true;
  std::thread thread;

  ~Connection() {
    if (fd >= 0) ::close(fd);
  }

  // Bytes read (0 at the end of the stream or on any error).
  size_t ReadSome(char* buffer, size_t size) {
    if (ssl) {
      // SSL_read results at or below zero, a close or an error, both become 0, which callers treat
      // as the end.
      const int n = SSL_read(ssl, buffer, static_cast<int>(size));
      return n > 0 ? static_cast<size_t>(n) : 0;
    }
    while (true) {
      const ssize_t n = ::recv(fd, buffer, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n > 0 ? static_cast<size_t>(n) : 0;
    }
  }

  bool WriteAll(std::string_view data) {
    while (!data.empty()) {
      if (ssl) {
        const int n = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE on plain sockets; TLS writes rely
      // on the process-wide ignore from IgnoreSigpipe.
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
};

HttpTestServer::HttpTestServer() : HttpTestServer(Options()) {}

// On a failed TLS context, socket, bind or listen the constructor returns early: listen_fd_ stays
// -1 and no accept thread runs.
HttpTestServer::HttpTestServer(Options options) : options_(options) {
  IgnoreSigpipe();
  if (options_.tls != Tls::kNone) {
    tls_context_ = MakeTlsContext(options_.tls);
    if (!tls_context_) return;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(options_.port);
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return;
  }
  // getsockname reads back the bound port, which is the one the system chose when options_.port is
  // 0.
  port_ = ntohs(address.sin_port);
  listen_fd_ = fd;
  // The thread starts last, after listen_fd_ is set, because AcceptLoop uses it at once.
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

HttpTestServer::~HttpTestServer() {
  // Stop joins every thread before the listening socket closes and the TLS context is freed, as
  // connection threads still use both.
  Stop();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (tls_context_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_context_));
}

std::string HttpTestServer::BaseUrl() const {
  return std::string(options_.tls == Tls::kNone ? "http" : "https") + "://127.0.0.1:" +
         std::to_string(port_);
}

std::string HttpTestServer::Url(std::string_view target) const {
  return BaseUrl() + std::string(target);
}

void HttpTestServer::SetRoute(const std::string& path, HttpResponse response) {
  // Each request gets a copy of the stored response, so one route answers every request
  // identically.
  SetHandler(path, [response = std::move(response)](const RecordedRequest&) { return response; });
}

void HttpTestServer::SetHandler(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[path] = std::move(handler);
}

void HttpTestServer::ServeFolder(const std::string& url_prefix,
                                 const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  folders_[url_prefix] = folder;
}

std::vector<RecordedRequest> HttpTestServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t HttpTestServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

// Counts every request recorded since start, not only new ones; the timeout is scaled.
bool HttpTestServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return request_arrived_.wait_for(lock, Scaled(timeout),
                                   [&] { return requests_.size() >= count; });
}

bool HttpTestServer::WaitForRequest(size_t from,
                                    const std::function<bool(const RecordedRequest&)>& match,
                                    const std::function<bool()>& stop,
                                    std::chrono::milliseconds timeout) const {
  // Requests before `from` are skipped and every later one is matched once; waking every
  // millisecond lets `stop` and the deadline be checked even when nothing arrives.
  const auto give_up = std::chrono::steady_clock::now() + Scaled(timeout);
  size_t looked_at = from;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      request_arrived_.wait_for(lock, std::chrono::milliseconds(1),
                                [&] { return requests_.size() > looked_at; });
      for (; looked_at < requests_.size(); ++looked_at) {
        if (match(requests_[looked_at])) return true;
      }
    }
    if (stop() || std::chrono::steady_clock::now() >= give_up) return false;
  }
}

size_t HttpTestServer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connection_count_;
}

void HttpTestServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Setting stopping_ under the lock first makes AcceptLoop close any socket accepted from now
    // on instead of serving it.
    if (stopping_) return;
    stopping_ = true;
  }
  // The event cuts short every Pause in progress, so delayed or trickled responses end early.
  stop_event_.Set();
  // Wakes the blocked accept(); the socket itself is closed by the destructor.
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (accept_thread_.joinable()) accept_thread_.join();
  std::vector<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Shutting the sockets unblocks reads in connection threads; the descriptors are closed only
    // when the Connection objects die after the joins, so none is reused while a thread still
    // holds it.
    for (const auto& connection : connections_) ::shutdown(connection->fd, SHUT_RDWR);
    connections.swap(connections_);
  }
  // Joining happens outside the lock because connection threads take mutex_ to record requests.
  for (const auto& connection : connections) connection->thread.join();
}

bool HttpTestServer::Pause(std::chrono::milliseconds duration) {
  // Zero or negative durations pass at once; otherwise true only when the whole duration elapsed
  // without Stop.
  return duration.count() <= 0 || !stop_event_.WaitFor(duration);
}

void HttpTestServer::AcceptLoop() {
  while (true) {
    // accept waits outside the lock; the lock is then held for the rest of the iteration, so
    // stopping_ and connections_ are read consistently.
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    // A failed accept is retried as long as the server is not stopping.
    if (fd < 0) continue;
    // Small responses go out at once instead of waiting for an
    // acknowledgement of the previous segment.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // Finished connections are joined here, so a long-running server does
    // not collect threads.
    std::erase_if(connections_, [](const std::unique_ptr<Connection>& c) {
      if (!c->done) return false;
      c->thread.join();
      return true;
    });
    // The count covers every connection accepted during the server's life, not only open ones.
    ++connection_count_;
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    // The raw pointer stays valid for the thread's life because the Connection stays in
    // connections_ until that thread is joined.
    Connection* raw = connection.get();
    connection->thread = std::thread([this, raw] {
      Serve(raw);
      raw->done = true;
    });
    connections_.push_back(std::move(connection));
  }
}

HttpTestServer::Handler HttpTestServer::FindHandler(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Exact routes win; otherwise the longest matching folder prefix does: with "/a" and "/a/b"
  // served, "/a/b/c" maps to the "/a/b" folder with relative path "/c".
  if (auto it = routes_.find(path); it != routes_.end()) return it->second;
  const std::pair<const std::string, std::filesystem::path>* best = nullptr;
  for (const auto& entry : folders_) {
    if (path.starts_with(entry.first) && (!best || entry.first.size() > best->first.size()))
      best = &entry;
  }
  if (!best) return nullptr;
  // The prefix and folder are copied into the handler, so later ServeFolder calls do not change a
  // handler already found.
  return [prefix = best->first, folder = best->second](const RecordedRequest& request) {
    const std::string relative = request.path.substr(prefix.size());
    const std::optional<std::filesystem::path> file = base::SafeJoin(folder, relative);
    std::error_code ec;
    // A path SafeJoin refuses, one that is not a regular file, or one that cannot be read all
    // answer 404.
    if (!file || !std::filesystem::is_regular_file(*file, ec))
      return HttpResponse::Text(404, "not found");
    std::optional<std::string> content = base::ReadFileToString(*file);
    if (!content) return HttpResponse::Text(404, "not found");
    HttpResponse response = HttpResponse::Text(200, std::move(*content));
    response.headers.emplace_back("Content-Type", "application/octet-stream");
    return response;
  };
}

void HttpTestServer::Serve(Connection* connection) {
  // Frees the SSL object on every return path, including a failed handshake.
  struct SslHolder {
    Connection* c;
    ~SslHolder() {
      if (c->ssl) SSL_free(c->ssl);
      c->ssl = nullptr;
    }
  } ssl_holder{connection};
  if (tls_context_) {
    connection->ssl = SSL_new(static_cast<SSL_CTX*>(tls_context_));
    if (!connection->ssl || SSL_set_fd(connection->ssl, connection->fd) != 1 ||
        SSL_accept(connection->ssl) != 1) {
      // A failed handshake leaves entries in this thread's OpenSSL error queue; they are cleared
      // before the connection ends.
      ERR_clear_error();
      return;
    }
  }

  // Requests follow one another on the connection as long as both sides
  // keep it; bytes of the next request that came with this one stay in
  // `received`.
  std::string received;
  while (ServeOneRequest(connection, &received)) {
  }
  // close_notify is sent only after whole responses; SHUT_WR then sends the end of stream while
  // the descriptor stays open until the join.
  if (connection->ssl && connection->clean_close) SSL_shutdown(connection->ssl);
  ::shutdown(connection->fd, SHUT_WR);
}

bool HttpTestServer::ServeOneRequest(Connection* connection, std::string* pending) {
  std::string& received = *pending;
  // The head: everything up to the blank line.
  char buffer[16384];
  size_t head_end = std::string::npos;
  // A head that grows past kMaxHeadBytes without its blank line ends the connection unrecorded.
  while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
    if (received.size() > kMaxHeadBytes) return false;
    const size_t n = connection->ReadSome(buffer, sizeof(buffer));
    if (n == 0) return false;
    received.append(buffer, n);
  }
  RecordedRequest request;
  // A malformed head is still recorded and answered with 400, without reading any body.
  const bool well_formed = ParseHead(std::string_view(received).substr(0, head_end), &request);
  size_t consumed = head_end + 4;
  bool framed = true;

  // The body, framed by Content-Length or chunked.
  if (well_formed) {
    // The interim answer goes out before the body is read, so a client waiting for it sends the
    // body.
    if (auto expect = request.Header("Expect"); expect && EqualsNoCase(*expect, "100-continue"))
      connection->WriteAll("HTTP/1.1 100 Continue\r\n\r\n");
    const auto encoding = request.Header("Transfer-Encoding");
    const auto length_text = request.Header("Content-Length");
    // Chunked framing takes precedence over Content-Length when both are present.
    if (encoding && EqualsNoCase(*encoding, "chunked")) {
      size_t body_bytes = 0;
      ChunkedState state;
      // Each round decodes again from the body's start with all bytes received so far.
      while ((state = DecodeChunked(std::string_view(received).substr(consumed), &request.body,
                                    &body_bytes)) == ChunkedState::kIncomplete) {
        const size_t n = connection->ReadSome(buffer, sizeof(buffer));
        if (n == 0) return false;
        received.append(buffer, n);
      }
      if (state == ChunkedState::kDone) {
        consumed += body_bytes;
      } else {
        // Bad chunk framing still gets the request recorded and answered, but framed turns false
        // so the connection closes, as the next request's start is unknown.
        framed = false;
      }
    } else if (length_text) {
      size_t length = 0;
      // An unparsable Content-Length leaves length at 0, so the body is empty.
      std::from_chars(length_text->data(), length_text->data() + length_text->size(), length);
      // Example: a head ending at 100 gives consumed 104; with Content-Length 10, reading goes on
      // until 114 bytes have arrived.
      while (received.size() < consumed + length) {
        const size_t n = connection->ReadSome(buffer, sizeof(buffer));
        if (n == 0) return false;
        received.append(buffer, n);
      }
      request.body = received.substr(consumed, length);
      consumed += length;
    }
  }
  // raw keeps the head and body framing; extra bytes stay in `received` for the next request.
  request.raw = received.substr(0, consumed);
  received.erase(0, consumed);

  Handler handler = well_formed ? FindHandler(request.path) : nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The request is recorded before its handler runs, so WaitForRequests can return before the
    // response is sent.
    requests_.push_back(request);
  }
  request_arrived_.notify_all();

  HttpResponse response = !well_formed ? HttpResponse::Text(400, "bad request")
                          : handler    ? handler(request)
                                       : HttpResponse::Text(404, "not found");
  // A delay cut short by Stop ends the connection without any answer.
  if (!Pause(response.delay)) return false;

  // The connection stays open for the next request only when both sides
  // want that and the response's end is known from its framing.
  const std::optional<std::string> client_connection = request.Header("Connection");
  // HTTP/1.1 keeps the connection unless the client sent "Connection: close"; other versions keep
  // it only with "keep-alive".
  const bool client_keeps =
      well_formed && framed &&
      (request.version == "HTTP/1.1"
           ? !(client_connection && EqualsNoCase(*client_connection, "close"))
           : client_connection && EqualsNoCase(*client_connection, "keep-alive"));
  const std::optional<std::string> own_connection = FindHeader(response.headers, "Connection");
  // The connection is kept only when the response's end is certain: the server writes a
  // Content-Length matching the body, no byte budget applies, and the response does not ask to
  // close.
  const bool keep = client_keeps && response.send_content_length &&
                    !response.close_after_bytes &&
                    (!response.content_length || *response.content_length == response.body.size()) &&
                    !FindHeader(response.headers, "Content-Length") &&
                    !(own_connection && EqualsNoCase(*own_connection, "close"));

  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                     (response.reason.empty() ? std::string(ReasonPhrase(response.status))
                                              : response.reason) +
                     "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  if (response.send_content_length && !FindHeader(response.headers, "Content-Length")) {
    head += "Content-Length: " +
            std::to_string(response.content_length.value_or(response.body.size())) + "\r\n";
  }
  // A response that sets its own Connection header gets no extra one.
  if (!own_connection && !keep) head += "Connection: close\r\n";
  head += "\r\n";

  // Sends `data` within what close_after_bytes still allows; false once the
  // budget is used up (the connection is then cut) or the peer is gone.
  size_t budget = response.close_after_bytes.value_or(SIZE_MAX);
  auto send_within_budget = [&](std::string_view data) {
    const size_t allowed = std::min(budget, data.size());
    if (allowed > 0 && !connection->WriteAll(data.substr(0, allowed))) return false;
    budget -= allowed;
    // Using the budget exactly also counts as cut: with budget 40 and a 40-byte head the head goes
    // out whole, but false is returned and the body is skipped.
    return allowed == data.size() && budget > 0;
  };
  // A HEAD request gets the head only, while its Content-Length still counts the body.
  const bool has_body = request.method != "HEAD" && !response.body.empty();
  const std::string_view body = response.body;
  const size_t piece = response.trickle_bytes > 0 ? response.trickle_bytes : body.size();
  bool whole;
  if (has_body && piece == body.size() && !response.on_body_sent) {
    // One write for head and body: a small response is one segment.
    whole = send_within_budget(head + response.body);
  } else {
    whole = send_within_budget(head);
    // Trickled bodies go out in trickle_bytes pieces with trickle_interval pauses between them;
    // on_body_sent gets the running total after each piece.
    for (size_t sent = 0; whole && has_body && sent < body.size(); sent += piece) {
      if (sent > 0 && !Pause(response.trickle_interval)) return false;
      const std::string_view chunk = body.substr(sent, piece);
      whole = send_within_budget(chunk);
      if (whole && response.on_body_sent) response.on_body_sent(sent + chunk.size());
    }
  }
  connection->clean_close = whole;
  // The connection continues only after a whole response on a kept connection.
  return whole && keep;
}

}  // namespace test_support
