#include "foundation/http_download.h"

#include <filesystem>
#include <fstream>

#include "foundation/http_request.h"
#include "foundation/url.h"
#include "platform/base/file_replace.h"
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

  // A folder in the way must make the download fail, not be deleted.
  std::error_code error;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(temp, error)))
    std::filesystem::remove(temp, error);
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
  return base::CommitReplacement(temp, target);
}
