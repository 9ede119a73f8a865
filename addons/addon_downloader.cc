#include "addons/addon_downloader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "foundation/http_download.h"
#include "lumet/wininet_helper.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"

namespace addons {
namespace {

// More redirects than this fail the transfer.
constexpr long kMaxRedirects = 30;

struct Transfer {
  int fd = -1;
  const AddonDownloader::CancelCheck* cancel = nullptr;
  const AddonDownloader::ProgressCallback* progress = nullptr;
  bool cancelled = false;
  bool write_failed = false;
};

size_t OnCurlWrite(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (*transfer->cancel && (*transfer->cancel)()) {
    transfer->cancelled = true;
    return 0;  // libcurl aborts the transfer
  }
  const size_t length = size * count;
  size_t written = 0;
  while (written < length) {
    const ssize_t n = ::write(transfer->fd, data + written, length - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      transfer->write_failed = true;
      return 0;
    }
    written += static_cast<size_t>(n);
  }
  return length;
}

int OnCurlProgress(void* user, curl_off_t download_total, curl_off_t downloaded, curl_off_t,
                   curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (*transfer->progress) (*transfer->progress)(downloaded, download_total);
  return 0;
}

}  // namespace

AddonDownloader::AddonDownloader() : curl_(curl_easy_init()) {}

AddonDownloader::~AddonDownloader() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

long AddonDownloader::last_status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_status_;
}

bool AddonDownloader::DownloadFile(const std::string& url,
                                   const std::filesystem::path& local_path,
                                   const CancelCheck& cancel,
                                   const ProgressCallback& progress) {
  std::lock_guard<std::mutex> lock(mutex_);
  last_status_ = 0;
  CURL* curl = static_cast<CURL*>(curl_);
  if (!curl) {
    LOG(ERROR) << "no download handle";
    return false;
  }
  Transfer transfer;
  transfer.cancel = &cancel;
  transfer.progress = &progress;
  transfer.fd = ::open(local_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (transfer.fd < 0) {
    LOG(ERROR) << "cannot open download target " << local_path.string() << ": errno "
               << errno;
    return false;
  }

  // The same root URL as the request class's downloads send.
  const std::string site_root = base::WideToUTF8(GetAddonSiteRoot());
  const std::string referer = "Referer: " + site_root;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      site_root.empty() ? nullptr : curl_slist_append(nullptr, referer.c_str()),
      curl_slist_free_all);
  const std::string address = lumet::WininetHelper::PercentEncode(url);
  const std::string ca_bundle = base::GetSetting(base::kCaBundle);

  // A reset keeps the live connections, so a run of downloads reuses them.
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_bundle.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_bundle.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnCurlWrite);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnCurlProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The handle must not keep pointers to this call's locals.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  last_status_ = status;
  bool ok = result == CURLE_OK && (status == 200 || status == 206);
  if (::close(transfer.fd) != 0) ok = false;

  if (transfer.cancelled) {
    LOG(INFO) << "download cancelled: " << local_path.filename().string();
  } else if (result != CURLE_OK) {
    LOG(WARNING) << "download of " << local_path.filename().string()
                 << " failed: " << curl_easy_strerror(result);
  } else if (!ok) {
    LOG(WARNING) << "download of " << local_path.filename().string() << " got status "
                 << status;
  }
  return ok;
}

}  // namespace addons
