#include "foundation/http_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "foundation/http_request.h"
#include "foundation/url.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"

std::wstring GetAddonSiteRoot() {
  const CUrl site(base::UTF8ToWide(base::GetSetting(base::kAddonSite)));
  if (!site.IsValid()) return {};
  std::wstring root = L"http://" + site.host();
  if (site.port() != CUrl::DefaultPort(site.scheme()))
    root += L":" + std::to_wstring(site.port());
  return root + L"/";
}

namespace {

constexpr uint32_t kDownloadTimeoutMs = 15000;

// Pushes the written file to the disk, so that the rename never publishes a
// file whose content is still only in memory.
bool SyncFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  return ::close(fd) == 0 && synced;
}

}  // namespace

bool HttpDownloadFile(const CefString& url, const CefString& path) {
  const std::string target_utf8 = path.ToString();
  if (target_utf8.empty()) return false;
  const std::filesystem::path target(target_utf8);
  const std::filesystem::path temp(target_utf8 + ".temp");

  std::shared_ptr<net::HttpRequest> request = CreateHttpRequest(CUrl(url.ToWString()), CUrl());
  if (!request) {
    LOG(WARNING) << "download refused: not a valid URL";
    return false;
  }
  if (const std::wstring referer = GetAddonSiteRoot(); !referer.empty())
    request->SetHeader(L"Referer", referer.c_str());

  // unlink, not remove: a folder in the way must make the download fail,
  // not be deleted.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
    LOG(WARNING) << "cannot delete " << temp.filename().string() << ": errno " << errno;
  }
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  request->SetVerb(L"GET");
  const std::shared_ptr<net::HttpResponse> response =
      request->Execute(&out, nullptr, kDownloadTimeoutMs);
  out.close();
  if (!response || out.fail()) {
    LOG(WARNING) << "download to " << target.filename().string() << " failed";
    return false;
  }
  if (response->status() < 200 || response->status() > 299 || !response->complete()) {
    LOG(WARNING) << "download to " << target.filename().string() << " failed: status "
                 << response->status() << ", " << response->received() << " of "
                 << response->content_length() << " bytes";
    return false;
  }
  std::error_code error;
  if (!SyncFile(temp) || (std::filesystem::rename(temp, target, error), error)) {
    LOG(WARNING) << "cannot replace " << target.filename().string() << ": "
                 << (error ? error.message() : "sync failed");
    return false;
  }
  return true;
}
