/*
 * Downloads one URL through a reused transfer into a sink that enforces a byte bound. FileSink
 * writes to an opened file, and MemoryOrFileSink keeps a small body in memory and moves it to a
 * file past a cap. Both public calls take the lock, reset the status and run RunLocked. They then
 * close their output and let Report log the first cause of failure and give the result. On failure
 * they remove what was written.
 */
#include "addons/addon_downloader.h"

#include <memory>

#include "foundation/http_download.h"
#include "lumet/wininet_helper.h"
#include "platform/base/file_stream.h"
#include "platform/base/log.h"
#include "platform/base/utf.h"
#include "platform/net/http_transfer.h"

namespace addons {
namespace {

// Takes the final response's body up to a bound and hands libcurl's
// progress figures on; where the bytes go is the subclass's.
class BoundedSink : public platform::HttpTransferSink {
 public:
  // The callback is borrowed from the caller's argument, which lives for the whole download call.
  BoundedSink(const AddonDownloader::ProgressCallback* progress, uint64_t max_bytes)
      : progress_(progress), left_(max_bytes) {}

  bool OnResponseBody(const char* data, size_t size) override {
    // An endless body must not fill the disk.
    if (size > left_) {
      too_large_ = true;
      return false;
    }
    left_ -= size;
    // Kept apart from the size flag so Report can log which of the two happened.
    if (!Put(data, size)) {
      write_failed_ = true;
      return false;
    }
    return true;
  }

  void OnProgress(int64_t downloaded, int64_t total) override {
    // An empty callback is skipped on each call.
    if (*progress_) (*progress_)(downloaded, total);
  }

  bool write_failed() const { return write_failed_; }
  bool too_large() const { return too_large_; }

 protected:
  // Stores one piece; false when it could not be kept.
  virtual bool Put(const char* data, size_t size) = 0;

 private:
  const AddonDownloader::ProgressCallback* progress_;
  uint64_t left_;
  bool write_failed_ = false;
  bool too_large_ = false;
};

// Writes the body to an open file.
class FileSink : public BoundedSink {
 public:
  FileSink(base::OutputFileStream* out, const AddonDownloader::ProgressCallback* progress,
           uint64_t max_bytes)
      : BoundedSink(progress, max_bytes), out_(out) {}

 protected:
  bool Put(const char* data, size_t size) override {
    out_->write(data, static_cast<std::streamsize>(size));
    // The stream state after the write is the result, so a full disk fails on the piece that hit
    // it.
    return static_cast<bool>(*out_);
  }

 private:
  base::OutputFileStream* out_;
};

// Keeps the body in memory up to a cap; past it the bytes so far and the
// rest go to a file.
class MemoryOrFileSink : public BoundedSink {
 public:
  MemoryOrFileSink(AddonDownloader::Body* body, const AddonDownloader::ProgressCallback* progress,
                   uint64_t max_bytes)
      : BoundedSink(progress, max_bytes), body_(body) {}

  // True when the body never left memory; otherwise whether the file closed cleanly.
  bool Close() { return !out_ || out_->Close(); }

 protected:
  bool Put(const char* data, size_t size) override {
    // With memory_cap 8, pieces of 5 and 3 stay in memory (8 <= 8); a next piece of 1 would make
    // 9, so the file is opened and the 8 held bytes go in before it.
    if (!body_->in_file && body_->memory.size() + size <= body_->memory_cap) {
      body_->memory.append(data, size);
      return true;
    }
    if (!body_->in_file) {
      std::error_code ec;
      // A folder at the spill path is refused before a stream is opened on it.
      if (std::filesystem::is_directory(body_->file, ec)) return false;
      out_ = std::make_unique<base::OutputFileStream>(body_->file);
      if (!*out_) return false;
      body_->in_file = true;
      out_->write(body_->memory.data(), static_cast<std::streamsize>(body_->memory.size()));
      // Swapping with an empty string frees the buffer; clear alone would keep its capacity.
      std::string().swap(body_->memory);
    }
    out_->write(data, static_cast<std::streamsize>(size));
    return static_cast<bool>(*out_);
  }

 private:
  AddonDownloader::Body* body_;
  std::unique_ptr<base::OutputFileStream> out_;
};

}  // namespace

// Keeps the transport out of the header; one transfer serves every download of this object.
struct AddonDownloader::Connection {
  platform::HttpTransfer transfer;
};

AddonDownloader::AddonDownloader() : connection_(std::make_unique<Connection>()) {}

AddonDownloader::~AddonDownloader() = default;

long AddonDownloader::last_status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_status_;
}

bool AddonDownloader::DownloadFile(const std::string& url,
                                   const std::filesystem::path& local_path,
                                   const CancelCheck& cancel,
                                   const ProgressCallback& progress, uint64_t max_bytes) {
  // Held for the whole transfer, so downloads run one at a time and last_status_ matches the call.
  std::lock_guard<std::mutex> lock(mutex_);
  last_status_ = 0;
  std::error_code ec;
  if (std::filesystem::is_directory(local_path, ec)) {
    LOG(ERROR) << "cannot open download target " << local_path.string() << ": a folder";
    return false;
  }
  base::OutputFileStream out(local_path);
  if (!out) {
    LOG(ERROR) << "cannot open download target " << local_path.string();
    return false;
  }
  FileSink sink(&out, &progress, max_bytes);
  bool ok = RunLocked(url, &sink, cancel);
  // A close error fails the download, since buffered bytes may not have reached the disk.
  if (!out.Close()) ok = false;
  ok = Report(ok, sink.too_large(), sink.write_failed(), max_bytes,
              local_path.filename().string());
  if (!ok) {
    // A partial body of any size must not stay behind.
    std::filesystem::remove(local_path, ec);
  }
  return ok;
}

bool AddonDownloader::Download(const std::string& url, Body* body, const CancelCheck& cancel,
                               const ProgressCallback& progress, uint64_t max_bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  last_status_ = 0;
  // Clears what an earlier use of the same Body held, so a failure leaves it empty.
  body->memory.clear();
  body->in_file = false;
  MemoryOrFileSink sink(body, &progress, max_bytes);
  bool ok = RunLocked(url, &sink, cancel);
  if (!sink.Close()) ok = false;
  ok = Report(ok, sink.too_large(), sink.write_failed(), max_bytes,
              body->file.filename().string());
  if (!ok) {
    std::string().swap(body->memory);
    if (body->in_file) {
      std::error_code ec;
      std::filesystem::remove(body->file, ec);
      body->in_file = false;
    }
  }
  return ok;
}

bool AddonDownloader::RunLocked(const std::string& url, platform::HttpTransferSink* sink,
                                const CancelCheck& cancel) {
  platform::HttpTransferRequest request;
  // The URL is escaped as the header describes before the transport sees it.
  request.url = lumet::WininetHelper::PercentEncode(url);
  // The same root URL as the request class's downloads send.
  if (const std::string site_root = base::WideToUTF8(GetAddonSiteRoot()); !site_root.empty())
    request.header_lines.push_back("Referer: " + site_root);
  request.total_timeout = std::chrono::seconds(kTimeoutSeconds);
  request.cancel = cancel;

  platform::HttpTransfer& transfer = connection_->transfer;
  // RunToEnd runs only after a successful Start; the status is read either way.
  const bool ok = transfer.Start(std::move(request), sink) && transfer.RunToEnd();
  last_status_ = transfer.status();
  // A transfer without error but with, say, status 404 fails here, and Report logs that status.
  return ok && (last_status_ == 200 || last_status_ == 206);
}

bool AddonDownloader::Report(bool ok, bool too_large, bool write_failed, uint64_t max_bytes,
                             const std::string& name) const {
  const platform::HttpTransfer& transfer = connection_->transfer;
  using Error = platform::HttpTransfer::Error;
  // Only the first cause in this order is logged, so a cancel after a failed write is logged as a
  // cancel.
  if (too_large) {
    LOG(WARNING) << "download of " << name << " refused: over " << max_bytes << " bytes";
  } else if (transfer.error() == Error::kCancelled) {
    LOG(INFO) << "download cancelled: " << name;
  } else if (write_failed) {
    LOG(WARNING) << "cannot write " << name;
  } else if (transfer.error() != Error::kNone) {
    LOG(WARNING) << "download of " << name << " failed: " << transfer.error_text();
  } else if (!ok) {
    LOG(WARNING) << "download of " << name << " got status " << last_status_;
  }
  // The two sink flags fail the result even when the transfer itself reported success.
  return ok && !too_large && !write_failed;
}

}  // namespace addons
