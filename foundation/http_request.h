// The client's synchronous HTTP request over wide strings: it sends one
// request for a CUrl and streams the response body into an output stream,
// answering with an HttpResponse. The shared transfer of platform/net
// carries it: HTTP/1.1, http and https only, redirects followed by its rules
// (never from https back to http) with only the final response's headers
// kept, TLS verification on, no cookie engine, no authentication, and no
// Accept header unless accept types are given. libcurl must have been
// initialised (curl_global_init) before the first request.
//
//   auto request = CreateHttpRequest(CUrl(L"http://host/file.zip"), CUrl());
//   std::ofstream out(path, std::ios::binary);
//   auto response = request->Execute(&out, nullptr, 15000);
//
// A request is used by one thread at a time (REQUIRES: external
// synchronization); separate requests may run on any threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/url.h"
#include "platform/base/system_time.h"

namespace net {
class HttpRequest;
}

// A new request for `target` (verb "GET", no body or headers) through
// `proxy` when that is valid; empty when `target` is not valid.
std::shared_ptr<net::HttpRequest> CreateHttpRequest(const CUrl& target, const CUrl& proxy);

// "Mozilla/5.0 (<system name>[; WOW64]) VelkoHttpRequest/1.0", built on first
// use from the "system_name" setting and kept for the process.
const std::wstring& GetDefaultUserAgent();
// True when the machine's processor is 64-bit (x86-64 or IA-64), whatever
// this program was built for.
bool IsWow64System();

namespace net {

class HttpResponse;

// Events told to a request's progress callback.
enum HttpEvent : int {
  kHttpEventIncomplete = 0,  // the body ended before all of it arrived (no response)
  kHttpEventOpened = 1,
  kHttpEventSent = 2,
  kHttpEventReceived = 3,  // after each body chunk
  kHttpEventComplete = 4,  // the whole body arrived (with the response)
  kHttpEventClosed = 5,
};
using HttpProgressCallback = void (*)(int event, HttpRequest* request, HttpResponse* response);

// The answer to one HttpRequest::Execute.
class HttpResponse {
 public:
  static constexpr uint32_t kStatusUnknown = 0xFFFFFFFF;

  uint32_t status() const { return status_; }
  // The Content-Type and Set-Cookie headers; "" when absent or 4096 bytes and
  // longer.
  const std::wstring& content_type() const { return content_type_; }
  const std::wstring& cookie() const { return cookie_; }
  std::ostream* body_stream() const { return body_stream_; }
  // The Content-Length header (0 when absent); once the whole body arrived,
  // the number of bytes received.
  uint64_t content_length() const { return content_length_; }
  // Body bytes written to the body stream.
  uint64_t received() const { return received_; }
  // The Last-Modified header; all zero when absent.
  const SYSTEMTIME& last_modified() const { return last_modified_; }
  // The request that made the response; valid while the caller holds it.
  HttpRequest* request() const { return request_; }
  // True when the body was read to its end without a transfer error and
  // matched the Content-Length header when there was one.
  bool complete() const { return complete_; }

 private:
  friend class HttpRequest;

  uint32_t status_ = kStatusUnknown;
  std::wstring content_type_;
  std::wstring cookie_;
  std::ostream* body_stream_ = nullptr;
  uint64_t content_length_ = 0;
  uint64_t received_ = 0;
  SYSTEMTIME last_modified_;
  HttpRequest* request_ = nullptr;
  bool complete_ = false;
};

class HttpRequest {
 public:
  // Extra headers by name, sent in key order.
  using HeaderMap = std::map<std::wstring, std::wstring>;

  // Stops any transfer without telling the callback.
  virtual ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // Ends the transfer and frees its handles, then tells kHttpEventClosed.
  virtual void Close();
  // Prepares the request: the user agent is `user_agent` or, when null,
  // GetDefaultUserAgent(); `referrer` and `accept_types` are sent when given.
  // `receive_timeout_ms` bounds connecting and every wait for the next byte
  // (0 means 60000); the whole transfer has no limit. False, with nothing
  // sent, for a scheme other than http or https, or when the verb, a header
  // name or any header text would not make one clean header line (CR, LF,
  // NUL; a name that is empty or holds a blank or ":").
  virtual bool Open(const wchar_t* referrer, const std::vector<std::wstring>* accept_types,
                    const wchar_t* user_agent, uint32_t receive_timeout_ms);
  // The same as Open for a connection meant to be kept; there is no cache or
  // cookie engine, so both behave alike.
  virtual bool OpenKeepAlive(const wchar_t* referrer,
                             const std::vector<std::wstring>* accept_types,
                             const wchar_t* user_agent, uint32_t receive_timeout_ms);
  // Sends the request with its body and waits for the final response's
  // headers; tells kHttpEventSent. False when not open, or when no response
  // came (connection, TLS, redirect or time-out failure).
  virtual bool Send();

  // Sets (or replaces) an extra header; does nothing when either is null.
  void SetHeader(const wchar_t* name, const wchar_t* value);
  void SetVerb(const std::wstring& verb) { verb_ = verb; }
  void SetBody(std::string body) { body_ = std::move(body); }
  void SetCallback(HttpProgressCallback callback) { callback_ = callback; }
  // Connects straight to the target: no proxy at all, and the proxy
  // variables of the environment (http_proxy, ...) are ignored.
  void SetDirectConnection(bool direct) { direct_ = direct; }
  // Bounds the whole transfer, whatever its pace; zero (the default) leaves
  // only the receive time-out.
  void SetTotalTimeout(std::chrono::milliseconds limit) { total_timeout_ = limit; }
  // Asked now and then while the transfer runs (on the calling thread or
  // the transfer's); true ends it as a cancel.
  void SetCancelCheck(std::function<bool()> check) { cancel_check_ = std::move(check); }

  // Opens, sends and streams the body into `body_stream` in chunks of the
  // Content-Length when it is 1 to 4096, else 4096 bytes. Bodies of statuses
  // 400-415, 449 and 500-505 are not read. With `cookie_stream`, every
  // Set-Cookie header's text is written to it, each followed by ";".
  // Empty when `body_stream` is null or failed, or Open or Send failed;
  // otherwise the response, whatever its status and completeness.
  std::shared_ptr<HttpResponse> Execute(std::ostream* body_stream, std::ostream* cookie_stream,
                                        uint32_t receive_timeout_ms);

  const CUrl& target() const { return target_; }
  const CUrl& proxy() const { return proxy_; }
  const std::wstring& verb() const { return verb_; }
  const HeaderMap& headers() const { return headers_; }

 private:
  friend std::shared_ptr<HttpRequest>(::CreateHttpRequest)(const CUrl&, const CUrl&);
  struct Transfer;

  HttpRequest(const CUrl& target, const CUrl& proxy);

  bool OpenTransfer(const wchar_t* referrer, const std::vector<std::wstring>* accept_types,
                    const wchar_t* user_agent, uint32_t receive_timeout_ms);
  // Copies up to `size` body bytes into `buffer`; 0 at the end of the body,
  // on a transfer error and on cancel.
  size_t ReadBody(char* buffer, size_t size);
  void Notify(int event, HttpResponse* response);
  bool Cancelled() const { return cancel_ || (cancel_check_ && cancel_check_()); }

  std::wstring verb_ = L"GET";
  std::string body_;
  CUrl target_;
  CUrl proxy_;
  HeaderMap headers_;
  HttpProgressCallback callback_ = nullptr;
  std::chrono::milliseconds total_timeout_{0};
  bool direct_ = false;
  std::unique_ptr<Transfer> transfer_;  // null when closed
  // Reading stops when set; the destructor sets it.
  std::atomic<bool> cancel_{false};
  std::function<bool()> cancel_check_;
};

}  // namespace net
