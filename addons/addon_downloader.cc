#include "addons/addon_downloader.h"

#include <fstream>
#include <memory>

#include "foundation/http_download.h"
#include "lumet/wininet_helper.h"
#include "platform/base/log.h"
#include "platform/base/utf.h"
#include "platform/net/http_transfer.h"

namespace addons {
namespace {

// Writes the final response's body to the open file and hands libcurl's
// progress figures on.
class FileSink : public platform::HttpTransferSink {
 public:
  FileSink(std::ofstream* out, const AddonDownloader::ProgressCallback* progress,
           uint64_t max_bytes)
      : out_(out), progress_(progress), left_(max_bytes) {}

  bool OnResponseBody(const char* data, size_t size) override {
    // An endless body must not fill the disk.
    if (size > left_) {
      too_large_ = true;
      return false;
    }
    left_ -= size;
    out_->write(data, static_cast<std::streamsize>(size));
    if (!*out_) {
      write_failed_ = true;
      return false;
    }
    return true;
  }

  void OnProgress(int64_t downloaded, int64_t total) override {
    if (*progress_) (*progress_)(downloaded, total);
  }

  bool write_failed() const { return write_failed_; }
  bool too_large() const { return too_large_; }

 private:
  std::ofstream* out_;
  const AddonDownloader::ProgressCallback* progress_;
  uint64_t left_;
  bool write_failed_ = false;
  bool too_large_ = false;
};

}  // namespace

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
  std::lock_guard<std::mutex> lock(mutex_);
  last_status_ = 0;
  std::error_code ec;
  if (std::filesystem::is_directory(local_path, ec)) {
    LOG(ERROR) << "cannot open download target " << local_path.string() << ": a folder";
    return false;
  }
  std::ofstream out(local_path, std::ios::binary | std::ios::trunc);
  if (!out) {
    LOG(ERROR) << "cannot open download target " << local_path.string();
    return false;
  }

  platform::HttpTransferRequest request;
  request.url = lumet::WininetHelper::PercentEncode(url);
  // The same root URL as the request class's downloads send.
  if (const std::string site_root = base::WideToUTF8(GetAddonSiteRoot()); !site_root.empty())
    request.header_lines.push_back("Referer: " + site_root);
  request.total_timeout = std::chrono::seconds(kTimeoutSeconds);
  request.cancel = cancel;

  FileSink sink(&out, &progress, max_bytes);
  platform::HttpTransfer& transfer = connection_->transfer;
  bool ok = transfer.Start(std::move(request), &sink) && transfer.RunToEnd();
  const long status = transfer.status();
  last_status_ = status;
  ok = ok && (status == 200 || status == 206);
  out.close();
  if (out.fail()) ok = false;

  using Error = platform::HttpTransfer::Error;
  if (sink.too_large()) {
    LOG(WARNING) << "download of " << local_path.filename().string() << " refused: over "
                 << max_bytes << " bytes";
  } else if (transfer.error() == Error::kCancelled) {
    LOG(INFO) << "download cancelled: " << local_path.filename().string();
  } else if (sink.write_failed()) {
    LOG(WARNING) << "cannot write " << local_path.filename().string();
  } else if (transfer.error() != Error::kNone) {
    LOG(WARNING) << "download of " << local_path.filename().string()
                 << " failed: " << transfer.error_text();
  } else if (!ok) {
    LOG(WARNING) << "download of " << local_path.filename().string() << " got status "
                 << status;
  }
  if (!ok) {
    // A partial body of any size must not stay behind.
    std::filesystem::remove(local_path, ec);
  }
  return ok;
}

}  // namespace addons
