/*
 * Runs one page-query HTTP request through platform::HttpTransfer and answers the query's callback
 * with the body or an error. GetUrl, PostUrl and PostFile each build a request and hand it to
 * Perform. Perform applies the time-out and the body limit, collects the body through
 * CurlWriteToString, and calls Success or Failure. Tests can override the limits for the whole
 * process through two atomics.
 */
#include "browser/curl_http_request.h"

#include <atomic>

#include "foundation/encoding_util.h"
#include "platform/base/log.h"

namespace qz_query_binding {
namespace {

// Zero in either atomic makes Perform use kTimeout or kMaxBodySize.
std::atomic<int64_t> g_timeout_ms{0};
std::atomic<size_t> g_max_body{0};

}  // namespace

curl_http_request::curl_http_request(CefRefPtr<Callback> callback)
    : callback_(std::move(callback)) {}

void curl_http_request::SetLimitsForTesting(std::chrono::milliseconds timeout, size_t max_body) {
  g_timeout_ms.store(timeout.count());
  g_max_body.store(max_body);
}

std::string curl_http_request::NetworkErrorText(int code) {
  return "网络错误，访问失败：[" + std::to_string(code) + "].\n";
}

bool curl_http_request::CurlWriteToString(const char* data, size_t size) {
  // The check is written so it cannot overflow. Size is compared first, so max_body_ - size never
  // wraps; with a limit of 100, a body of 90 and a piece of 20, 90 > 80 rejects.
  if (size > max_body_ || body_.size() > max_body_ - size) {
    LOG(WARNING) << "page request: the response is larger than " << max_body_
                 << " bytes; dropped";
    return false;
  }
  body_.append(data, size);
  return true;
}

void curl_http_request::GetUrl(const std::string& url) {
  platform::HttpTransferRequest request;
  request.url = url;
  Perform(std::move(request), false);
}

void curl_http_request::PostUrl(const std::string& url, const std::string& body) {
  platform::HttpTransferRequest request;
  request.url = url;
  request.method = "POST";
  request.body = body;
  Perform(std::move(request), true);
}

void curl_http_request::PostFile(const std::string& url, const std::string& /*body*/,
                                 const std::string& path) {
  platform::HttpTransferRequest request;
  request.url = url;
  request.method = "POST";
  request.form.push_back({"uid", "plain", ""});
  request.form.push_back({"file", "", path});
  Perform(std::move(request), true);
}

void curl_http_request::Perform(platform::HttpTransferRequest request, bool need_200) {
  const int64_t timeout_ms = g_timeout_ms.load();
  // A zero or negative test value falls back to the 30-second default.
  request.total_timeout = timeout_ms > 0 ? std::chrono::milliseconds(timeout_ms)
                                         : std::chrono::milliseconds(kTimeout);
  const size_t max_body = g_max_body.load();
  max_body_ = max_body > 0 ? max_body : kMaxBodySize;
  body_.clear();

  platform::HttpTransfer transfer;
  int code = 0;
  // RunToEnd runs only after a successful Start; in both cases the result is read from the
  // transfer below.
  if (transfer.Start(std::move(request), this)) transfer.RunToEnd();
  code = transfer.curl_code();
  // GetUrl passes any body once the transport succeeds, so a 404 page reaches Success; the posts
  // also need status 200.
  const bool ok = code == 0 && (!need_200 || transfer.status() == 200);
  if (code != 0) LOG(WARNING) << "page request failed: " << transfer.error_text();
  else if (!ok) LOG(WARNING) << "page request answered status " << transfer.status();

  // The callback is moved out, so a second Perform on the same object answers nobody.
  CefRefPtr<Callback> callback = std::move(callback_);
  if (callback) {
    if (ok)
      callback->Success(CefString(Utf8ToWideString(body_)));
    else
      callback->Failure(-1, CefString(Utf8ToWideString(NetworkErrorText(code))));
  }
  // The body is dropped once the query is answered.
  body_.clear();
}

}  // namespace qz_query_binding
