// The one libcurl transfer under every HTTP caller (the base library's GET,
// the request class, the add-on downloader, the pages' queries). Each caller keeps its own
// request shape (HTTP version, user agent, headers, time-outs, status rules,
// where the body goes); what they share lives here: redirects are followed
// by this code, hop by hop (http and https only, never from https back to
// http, at most kMaxRedirects, credentials in a Location never sent), TLS
// verification stays on, libcurl's own "Accept" header is never sent, and a
// cancel is seen within kPollInterval even while the server sends nothing.
//
// A transfer is driven by the thread that owns it (Pump, WaitForHead,
// RunToEnd); the sink is called on that thread. Separate transfers may run
// on any threads at once. libcurl must have been initialised
// (curl_global_init) before the first transfer. A transfer object can run
// one request after another; connections to the same server are reused.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct HttpTransferRequest {
  enum class Version { kLibraryDefault, kHttp10, kHttp11 };

  // The first URL, sent as given: the caller applies its own encoding.
  // User name and password in it are never sent.
  std::string url;
  // "GET", "POST", "HEAD" (no body read) or any other token.
  std::string method = "GET";
  // Sent with the request when not empty; a "POST" with an empty body sends
  // an empty body (Content-Length: 0).
  std::string body;
  // A multipart form (multipart/form-data): when not empty the request is a
  // "POST" that sends it in place of `body`; each part a name and either its text or, when `file_path` is
  // set, that file's bytes with the file's base name as filename (read when
  // the request goes out; an unreadable file fails the transfer).
  struct FormPart {
    std::string name;
    std::string contents;
    std::string file_path;
  };
  std::vector<FormPart> form;
  Version version = Version::kLibraryDefault;
  // "" sends no User-Agent or Referer header.
  std::string user_agent;
  std::string referer;
  // Extra header lines in the order they go out: "Name: value", "Name;"
  // (an empty value) or "Name:" (leaves out a header libcurl would add).
  std::vector<std::string> header_lines;
  // False: a redirect is the final response, handed to the sink like any
  // other.
  bool follow_redirects = true;
  // "scheme://host:port" of a proxy; "" for none given here.
  std::string proxy;
  // True: no proxy from the environment (http_proxy and the like) either.
  bool ignore_environment_proxy = false;
  // Zero leaves each limit off (connecting then has libcurl's own limit).
  std::chrono::milliseconds connect_timeout{0};
  // Fails the transfer when no byte went in or out for this long.
  std::chrono::milliseconds stall_timeout{0};
  // Bounds the whole transfer, redirects included.
  std::chrono::milliseconds total_timeout{0};
  // Asked before each piece of the body is handed on and at least every
  // kPollInterval; true ends the transfer as cancelled.
  std::function<bool()> cancel;
};

// Where the final response goes. Responses that are redirects or interim
// answers never reach the sink.
class HttpTransferSink {
 public:
  virtual ~HttpTransferSink() = default;
  // The final response's head ended; false aborts the transfer.
  virtual bool OnResponseHead(int status) { return true; }
  // A piece of the final response's body; false aborts the transfer.
  virtual bool OnResponseBody(const char* data, size_t size) = 0;
  // libcurl's raw figures for the current hop: body bytes so far and the
  // announced total (0 while unknown).
  virtual void OnProgress(int64_t downloaded, int64_t total) {}
};

// Keeps the final response's status and body in memory.
class StringBodySink : public HttpTransferSink {
 public:
  bool OnResponseHead(int status) override {
    status_ = status;
    return true;
  }
  bool OnResponseBody(const char* data, size_t size) override {
    body_.append(data, size);
    return true;
  }
  int status() const { return status_; }
  const std::string& body() const { return body_; }

 private:
  int status_ = 0;
  std::string body_;
};

class HttpTransfer {
 public:
  enum class Error {
    kNone,
    kRefusedUrl,        // the first URL is not http or https
    kRefusedRedirect,   // a Location that is not http or https, or a downgrade
    kTooManyRedirects,
    kCancelled,
    kTimedOut,          // stall or total limit
    kAborted,           // the sink said stop
    kTransport,         // connection, TLS or protocol failure
  };

  static constexpr int kMaxRedirects = 30;
  static constexpr std::chrono::milliseconds kPollInterval{250};

  HttpTransfer();
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Prepares `request`; nothing goes out before the first Pump. False (with
  // a log line, nothing sent) for a URL that is not http or https, or when
  // libcurl cannot make the transfer. A transfer still running is dropped.
  bool Start(HttpTransferRequest request, HttpTransferSink* sink);
  // Lets the transfer work for at most kPollInterval.
  void Pump();
  // Pumps until the final response's head arrived or the transfer ended;
  // true when the head arrived.
  bool WaitForHead();
  // Pumps until the transfer ended; true when it ended without error.
  bool RunToEnd();
  // Stops the transfer; it then counts as ended.
  void Stop();

  bool done() const;
  bool head_received() const;
  Error error() const;
  // Why libcurl failed, for the log; "" when it did not.
  std::string error_text() const;
  // The transfer's end as a libcurl result code (CURLcode): 0 without error,
  // libcurl's own code for a transport failure, and for this code's own
  // stops the code libcurl gives for the same case: 1 (unsupported
  // protocol) for a refused URL or redirect, 47 too many redirects, 28 timed
  // out, 23 (write error) when the sink stopped, 42 cancelled.
  int curl_code() const;
  // The status of the last response that arrived (redirects included); 0
  // before any status line.
  int status() const;
  // The final response's announced Content-Length; -1 when none.
  int64_t content_length() const;
  // The final response's status line and header lines, without line ends.
  const std::vector<std::string>& head_lines() const;
  // Redirects followed so far.
  int redirects() const;

  // An http or https URL ("HTTP://", any letter case) with its user name and
  // password taken out; "" for any other URL.
  static std::string SendableUrl(const std::string& url);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
