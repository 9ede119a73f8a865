// The libcurl download that the base pack's file repair and the single
// add-on installs use for their packages and files: a 600 s limit on the
// whole transfer, redirects followed by the shared transport's rules, the
// "Referer" header of the add-on web site, no user agent, TLS verification
// on, and status 200 or 206 as success. One downloader keeps one transfer
// for a run of downloads, so connections to the same server are reused.
// Safe for concurrent use by multiple threads: transfers run one at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {
class HttpTransferSink;
}

namespace addons {

class AddonDownloader {
 public:
  // Asked before each piece of the body is written and at least four times
  // a second while the server is silent; true aborts the transfer, which
  // then fails.
  using CancelCheck = std::function<bool()>;
  // libcurl's raw figures: bytes received so far and the total (0 while the
  // size is unknown). Called often, on the downloading thread.
  using ProgressCallback = std::function<void(int64_t downloaded, int64_t total)>;

  // The limit on one whole transfer.
  static constexpr long kTimeoutSeconds = 600;
  // The most one download may bring: a generous bound for packages.
  static constexpr uint64_t kMaxBytes = 2ull << 30;

  AddonDownloader();
  ~AddonDownloader();
  AddonDownloader(const AddonDownloader&) = delete;
  AddonDownloader& operator=(const AddonDownloader&) = delete;

  // Fetches `url` (UTF-8; blanks, bytes 0x80 and above and stray "%" are
  // escaped as %XX, existing escapes kept) into `local_path`, which is
  // created or emptied before the transfer. True when the transfer ended
  // without error with status 200 or 206 and brought at most `max_bytes`.
  // On failure the partly written file is removed. The callbacks run on the
  // calling thread and must not call back into this downloader.
  bool DownloadFile(const std::string& url, const std::filesystem::path& local_path,
                    const CancelCheck& cancel = {}, const ProgressCallback& progress = {},
                    uint64_t max_bytes = kMaxBytes);

  // A body kept in memory up to `memory_cap` bytes; a larger one goes, the
  // bytes so far included, to `file` (created or emptied once needed).
  struct Body {
    size_t memory_cap = 0;
    std::filesystem::path file;
    std::string memory;    // the body, unless in_file
    bool in_file = false;  // the body is in `file`
  };
  // Fetches `url` as DownloadFile does into `body`. On failure nothing is
  // kept: the memory is emptied and a file written is removed.
  bool Download(const std::string& url, Body* body, const CancelCheck& cancel = {},
                const ProgressCallback& progress = {}, uint64_t max_bytes = kMaxBytes);

  // The status of the last transfer's final response; 0 when none arrived.
  long last_status() const;

 private:
  struct Connection;
  // One transfer into `sink` (mutex_ held); true with status 200 or 206.
  bool RunLocked(const std::string& url, platform::HttpTransferSink* sink,
                 const CancelCheck& cancel);
  // Logs why a transfer failed; the final result.
  bool Report(bool ok, bool too_large, bool write_failed, uint64_t max_bytes,
              const std::string& name) const;

  mutable std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
  long last_status_ = 0;
};

}  // namespace addons
