/*
 * Runs one download through the platform HTTP transport and feeds its events into libcurl-shaped
 * callbacks, which pass them on to the wrapper's delegate. Download polls a cancel predicate that
 * joins Cancel() with any stop the progress callback asked for. CurlDownload2Buffer is its own
 * delegate and keeps the body up to its limit.
 */
#include "updater/curlwrapper.h"

#include <chrono>

#include "platform/base/log.h"
#include "platform/net/http_transfer.h"

namespace {

// Hands the transport's events to the wrapper's libcurl-shaped callbacks.
class WrapperSink : public platform::HttpTransferSink {
 public:
  explicit WrapperSink(Curlwrapper* wrapper) : wrapper_(wrapper) {}

  bool OnResponseBody(const char* data, size_t size) override {
    // With an element size of 1, the byte count is also the item count. The sink reports failure
    // unless every byte was taken.
    return CurlWriteCallback(const_cast<char*>(data), 1, size, wrapper_) == size;
  }
  void OnProgress(int64_t downloaded, int64_t total) override {
    // The two counts are swapped into libcurl's order, total before downloaded. A non-zero answer
    // is remembered in stopped_, and the cancel predicate reads it there.
    if (CurlProgressCallback(wrapper_, total, downloaded, 0, 0) != 0) stopped_ = true;
  }
  bool stopped() const { return stopped_; }

 private:
  Curlwrapper* const wrapper_;
  std::atomic<bool> stopped_{false};
};

}  // namespace

bool Curlwrapper::Download(const std::string& url) {
  platform::HttpTransfer transfer;
  WrapperSink sink(this);
  platform::HttpTransferRequest request;
  request.url = url;
  request.follow_redirects = true;
  request.total_timeout = std::chrono::seconds(kTimeoutSeconds);
  request.cancel = [this, &sink] { return cancel_.load() || sink.stopped(); };
  transfer_ = &transfer;
  // A wrapper that is already cancelled never starts. If Start fails, RunToEnd is skipped.
  bool ok = !cancel_ && transfer.Start(std::move(request), &sink) && transfer.RunToEnd();
  transfer_ = nullptr;
  if (!ok) LOG(WARNING) << "transfer failed: " << transfer.error_text();
  return ok;
}

int CurlProgressCallback(void* clientp, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                         curl_off_t ulnow) {
  auto* wrapper = static_cast<Curlwrapper*>(clientp);
  if (!wrapper || wrapper->cancel_ || !wrapper->delegate_) return 1;
  wrapper->delegate_->OnProgress(wrapper, static_cast<double>(dltotal),
                                 static_cast<double>(dlnow), static_cast<double>(ultotal),
                                 static_cast<double>(ulnow));
  return 0;
}

size_t CurlWriteCallback(char* data, size_t size, size_t count, void* userdata) {
  auto* wrapper = static_cast<Curlwrapper*>(userdata);
  const size_t bytes = size * count;
  // Anything but the byte count stops the transfer.
  const size_t stop = bytes == 0 ? 1 : 0;
  if (!wrapper || wrapper->cancel_ || !wrapper->delegate_) return stop;
  if (!wrapper->delegate_->OnData(wrapper, data, size, count)) return stop;
  return bytes;
}

bool CurlDownload2Buffer::OnData(Curlwrapper*, const char* data, size_t size, size_t count) {
  const size_t bytes = size * count;
  // Comparing with the room left cannot overflow, and body_ never grows past limit_. With a limit
  // of 100 and 95 bytes stored, a 6-byte chunk is refused and none of it is kept.
  if (bytes > limit_ - body_.size()) {
    LOG(ERROR) << "a response over " << limit_ << " bytes was refused";
    return false;
  }
  body_.append(data, bytes);
  return true;
}
