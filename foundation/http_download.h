// Downloads one URL into a file through the request class, by way of the
// file's ".temp" sibling, so that the file is only ever replaced by a whole
// body. Safe to call from several threads at once (each call makes its own
// request).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/cef/cef_string.h"

// The add-on web site's root URL that downloads send as Referer: "http://" +
// the host of the add-on site setting (and its port, when not the default) +
// "/"; "" when the setting is not a usable URL.
std::wstring GetAddonSiteRoot();

// What one download may take: a body over `max_bytes` or a transfer longer
// than `total_time` (whatever its pace) fails.
struct DownloadLimits {
  uint64_t max_bytes;
  std::chrono::seconds total_time;
};
// Lists and information documents.
inline constexpr DownloadLimits kListDownloadLimits{8ull << 20, std::chrono::seconds(120)};
// Archives, packages and modules: a generous bound.
inline constexpr DownloadLimits kArchiveDownloadLimits{2ull << 30, std::chrono::seconds(1800)};

// Fetches `url` (http or https) with the add-on site's root as Referer and a
// receive time-out of 15000 ms into `path` + ".temp" (deleted and rewritten
// first), then renames that file over `path` in one step. True only for a 2xx
// status whose whole body arrived without a transfer error within `limits`.
// On failure `path` is untouched and the ".temp" file is removed. `cancel`,
// when given, is asked now and then; true ends the download as a failure.
bool HttpDownloadFile(const CefString& url, const CefString& path,
                      const DownloadLimits& limits = kArchiveDownloadLimits,
                      const std::function<bool()>& cancel = {});
