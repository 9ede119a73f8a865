/*
 * Streams one HTTP GET into a ".temp" sibling of the target and moves that file over the target
 * only when the response checks out. HttpDownloadFile gets its request from CreateHttpRequest and
 * takes its Referer from GetAddonSiteRoot. It then hands Execute an ostream over a BoundedFileBuf,
 * which stops taking bytes once the size bound would be passed. RemovePartial clears the temp path
 * before writing and again after any failure.
 */
#include "foundation/http_download.h"

#include <fcntl.h>

#include <filesystem>
#include <memory>

#include "foundation/http_request.h"
#include "foundation/url.h"
#include "platform/base/file_replace.h"
#include "platform/base/file_stream.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"

// The scheme is always written as http, even when the setting is https, and the port is added only
// when it differs from the default for the setting's own scheme: an http site on 8080 gets
// ":8080".
std::wstring GetAddonSiteRoot() {
  const CUrl site(base::UTF8ToWide(base::GetSetting(base::kAddonSite)));
  if (!site.IsValid()) return {};
  std::wstring root = L"http://" + site.host();
  if (site.port() != CUrl::DefaultPort(site.scheme()))
    root += L":" + std::to_wstring(site.port());
  return root + L"/";
}

namespace {

// Handed to Execute as the receive time-out, so it bounds connecting and each wait for the next
// byte; limits.total_time bounds the whole transfer.
constexpr uint32_t kDownloadTimeoutMs = 15000;

// A file buffer that refuses to write past its bound: the stream then fails,
// which ends the transfer. It owns `fd`, which is closed on exec.
class BoundedFileBuf : public __gnu_cxx::stdio_filebuf<char> {
 public:
  BoundedFileBuf(int fd, uint64_t limit)
      : __gnu_cxx::stdio_filebuf<char>(fd, std::ios::out | std::ios::binary, BUFSIZ),
        left_(limit) {}
  bool exceeded() const { return exceeded_; }

 protected:
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    // A write that would pass the bound is refused whole, and the 0 it returns makes the ostream
    // fail, which stops Execute's read loop.
    if (static_cast<uint64_t>(count) > left_) {
      exceeded_ = true;
      return 0;
    }
    left_ -= static_cast<uint64_t>(count);
    return std::filebuf::xsputn(data, count);
  }

 private:
  uint64_t left_;
  bool exceeded_ = false;
};

// symlink_status keeps a link from being followed, so a link with the temp name is itself removed.
// Errors are ignored.
void RemovePartial(const std::filesystem::path& temp) {
  std::error_code error;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(temp, error)))
    std::filesystem::remove(temp, error);
}

}  // namespace

bool HttpDownloadFile(const CefString& url, const CefString& path, const DownloadLimits& limits,
                      const std::function<bool()>& cancel) {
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
  request->SetTotalTimeout(limits.total_time);
  if (cancel) request->SetCancelCheck(cancel);

  // A folder in the way must make the download fail, not be deleted.
  RemovePartial(temp);
  const int fd = base::OpenForStream(temp, O_WRONLY | O_CREAT | O_TRUNC);
  std::unique_ptr<BoundedFileBuf> buffer;
  if (fd >= 0) buffer = std::make_unique<BoundedFileBuf>(fd, limits.max_bytes);
  std::ostream out(buffer.get());
  // When the file could not be opened, the failed stream makes Execute return empty before
  // anything is sent.
  if (!buffer) out.setstate(std::ios::failbit);
  request->SetVerb(L"GET");
  const std::shared_ptr<net::HttpResponse> response =
      request->Execute(&out, nullptr, kDownloadTimeoutMs);
  // close() flushes the last buffered bytes, so a failed flush also counts as a failed write.
  const bool written = buffer && buffer->close() != nullptr && !out.fail();
  bool ok = false;
  // This is checked first because an over-limit body also leaves the stream failed, which would
  // otherwise be logged as a plain failure.
  if (buffer && buffer->exceeded()) {
    LOG(WARNING) << "download to " << target.filename().string() << " refused: over "
                 << limits.max_bytes << " bytes";
  } else if (!response || !written) {
    LOG(WARNING) << "download to " << target.filename().string() << " failed";
  } else if (response->status() < 200 || response->status() > 299 || !response->complete()) {
    LOG(WARNING) << "download to " << target.filename().string() << " failed: status "
                 << response->status() << ", " << response->received() << " of "
                 << response->content_length() << " bytes";
  } else {
    ok = base::CommitReplacement(temp, target);
  }
  // A partial body of any size must not stay behind.
  if (!ok) RemovePartial(temp);
  return ok;
}
