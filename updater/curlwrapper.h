// The updater's own transfer of a document into memory: one GET with a
// ten-minute bound, redirects followed by the shared transport's rules, no
// user agent, and the HTTP status not looked at. A delegate receives the
// progress and the body. libcurl must have been initialised.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <string>

namespace platform {
class HttpTransfer;
}

class Curlwrapper {
 public:
  class CurlwrapperDelegate {
   public:
    // Counts as libcurl gives them: to download, downloaded, to upload,
    // uploaded.
    virtual void OnProgress(Curlwrapper* wrapper, double dltotal, double dlnow,
                            double ultotal, double ulnow) = 0;
    // `size` x `count` bytes of the body; false stops the transfer.
    virtual bool OnData(Curlwrapper* wrapper, const char* data, size_t size, size_t count) = 0;

   protected:
    virtual ~CurlwrapperDelegate() = default;
  };

  // The whole transfer, redirects included, ends after this long.
  static constexpr long kTimeoutSeconds = 600;

  explicit Curlwrapper(CurlwrapperDelegate* delegate) : delegate_(delegate) {}
  virtual ~Curlwrapper() = default;
  Curlwrapper(const Curlwrapper&) = delete;
  Curlwrapper& operator=(const Curlwrapper&) = delete;

  // One transfer of `url` (sent as given); true when it ended without a
  // transport error, cancel or refusal of the delegate, whatever the status.
  bool Download(const std::string& url);
  // Stops the running transfer, and every later one. Any thread.
  void Cancel() { cancel_ = true; }
  bool cancelled() const { return cancel_; }

 private:
  friend int CurlProgressCallback(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  friend size_t CurlWriteCallback(char*, size_t, size_t, void*);

  CurlwrapperDelegate* const delegate_;
  // Exists only during a transfer.
  platform::HttpTransfer* transfer_ = nullptr;
  std::atomic<bool> cancel_{false};
};

// libcurl's transfer-information callback shape (CURLOPT_XFERINFOFUNCTION);
// `clientp` is the wrapper. Non-zero stops the transfer: when cancelled or
// without a delegate.
int CurlProgressCallback(void* clientp, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                         curl_off_t ulnow);
// libcurl's write callback shape; `userdata` is the wrapper. Returns
// size x count when the delegate took the bytes, anything else stops.
size_t CurlWriteCallback(char* data, size_t size, size_t count, void* userdata);

// The body of one transfer, in memory, at most `limit` bytes: a longer body
// ends the transfer as a failure.
class CurlDownload2Buffer : public Curlwrapper, public Curlwrapper::CurlwrapperDelegate {
 public:
  // What the update log may take.
  static constexpr size_t kDefaultLimit = 16 * 1024 * 1024;

  explicit CurlDownload2Buffer(size_t limit = kDefaultLimit)
      : Curlwrapper(this), limit_(limit) {}

  const std::string& body() const { return body_; }

  void OnProgress(Curlwrapper* wrapper, double dltotal, double dlnow, double ultotal,
                  double ulnow) override {}
  bool OnData(Curlwrapper* wrapper, const char* data, size_t size, size_t count) override;

 private:
  const size_t limit_;
  std::string body_;
};
