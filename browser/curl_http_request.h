// One HTTP request of a page query ("getUrl", "postUrl", "postFile"): it runs
// on the browser layer's file-user-blocking thread, one request after
// another, through the one HTTP transport, and answers its query once.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/cef/cef_message_router.h"
#include "platform/net/http_transfer.h"

namespace qz_query_binding {

class curl_http_request : public CefBase, private platform::HttpTransferSink {
 public:
  using Callback = CefMessageRouterBrowserSide::Callback;

  // The whole request may take this long.
  static constexpr std::chrono::seconds kTimeout{30};
  // A response body larger than this is cut off and the query fails.
  static constexpr size_t kMaxBodySize = 64u * 1024 * 1024;

  explicit curl_http_request(CefRefPtr<Callback> callback);

  // Each runs the request and answers the query: GetUrl with the body
  // whatever the status, the posts only on status 200; a failure answers
  // (-1, NetworkErrorText(code)).
  void GetUrl(const std::string& url);
  void PostUrl(const std::string& url, const std::string& body);
  // A multipart form of "uid" = "plain" and "file" = the bytes of the file
  // at `path`; `body` is not sent.
  void PostFile(const std::string& url, const std::string& body, const std::string& path);

  // Appends a piece of the response body; false (the transfer stops) when
  // the body would grow over the limit.
  bool CurlWriteToString(const char* data, size_t size);

  // "网络错误，访问失败：[<code>]." and a line feed.
  static std::string NetworkErrorText(int code);

  // Tests shorten the time-out and the body limit; zero restores the
  // defaults.
  static void SetLimitsForTesting(std::chrono::milliseconds timeout, size_t max_body);

 private:
  bool OnResponseBody(const char* data, size_t size) override {
    return CurlWriteToString(data, size);
  }
  // Runs `request` and answers; `need_200` for the posts.
  void Perform(platform::HttpTransferRequest request, bool need_200);

  std::string body_;
  size_t max_body_ = kMaxBodySize;
  CefRefPtr<Callback> callback_;
  IMPLEMENT_REFCOUNTING(curl_http_request);
};

}  // namespace qz_query_binding
