/*
 * Sends fire-and-forget GET reports to the statistics server and formats the machine's first
 * hardware address for the boot reports. Every report goes through SendRequest, which runs one
 * bounded transfer and discards the body. ReportBoot sends nothing when GetMacAddress finds no
 * address. The request limit and the address source are process-wide: an atomic timeout, and a
 * mutex-guarded reader that tests may replace, with getifaddrs read when none is set.
 */
#include "client/statistics_manager.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/string_util.h"
#include "platform/net/http_transfer.h"

namespace {

constexpr std::chrono::milliseconds kRequestTimeout{30000};
// Atomic so that a test can change the limit while reports run on other threads.
std::atomic<long> g_request_timeout_ms{kRequestTimeout.count()};

// At most this many bytes of a hardware address are written.
constexpr size_t kMaxAddressBytes = 8;

std::mutex g_reader_mutex;
// Copied under the mutex and called outside it, so a slow reader does not hold the lock.
AdapterAddressReader g_reader;  // guarded by g_reader_mutex

// The link-level entries of getifaddrs in interface-index order, loopback
// left out.
bool ReadSystemAdapterAddresses(std::vector<std::string>* addresses) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  std::vector<std::pair<int, std::string>> found;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // Only AF_PACKET entries carry a link-layer address; other families are skipped.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    if (entry->ifa_flags & IFF_LOOPBACK) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    // Clamped to the sll_addr array, so a larger sll_halen cannot read past it.
    const size_t length = std::min<size_t>(link->sll_halen, sizeof(link->sll_addr));
    found.emplace_back(link->sll_ifindex,
                       std::string(reinterpret_cast<const char*>(link->sll_addr), length));
  }
  ::freeifaddrs(list);
  // The stable sort keeps getifaddrs' own order among entries with the same index.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  addresses->clear();
  for (auto& [index, address] : found) addresses->push_back(std::move(address));
  return true;
}

}  // namespace

void CStatisticsManager::SetRequestTimeoutForTesting(std::chrono::milliseconds timeout) {
  g_request_timeout_ms.store(static_cast<long>(timeout.count()));
}

void CStatisticsManager::SendRequest(const std::string& url) {
  // The answer is not used; its body is read and dropped.
  struct DropBody : platform::HttpTransferSink {
    bool OnResponseBody(const char*, size_t) override { return true; }
  } sink;
  platform::HttpTransferRequest request;
  request.url = url;
  // The limit is read anew for each request.
  request.total_timeout = std::chrono::milliseconds(g_request_timeout_ms.load());
  platform::HttpTransfer transfer;
  // A transfer that cannot start is dropped without a log line.
  if (!transfer.Start(std::move(request), &sink)) return;
  if (!transfer.RunToEnd())
    LOG(INFO) << "statistics request failed: " << transfer.error_text();
}

void CStatisticsManager::ReportInstall() {
  SendRequest(base::GetSetting(base::kStatisticsServer) + "/api/download?game=wowk3&type=install");
}

void CStatisticsManager::ReportBootOpen() { ReportBoot(true); }

void CStatisticsManager::ReportBootClose() { ReportBoot(false); }

void CStatisticsManager::ReportBoot(bool open) {
  std::string mac;
  // Covers the -1 result, so no address means no request.
  if (GetMacAddress(&mac) <= 0) return;
  SendRequest(base::GetSetting(base::kStatisticsServer) + "/api/boot?game=wowk3&open=" +
              (open ? "1" : "0") + "&mac=" + mac);
}

void CStatisticsManager::ReportFunctionUse(int tag) {
  SendRequest(base::GetSetting(base::kStatisticsServer) +
              "/api/game_func?type=open&tag=" + std::to_string(tag));
}

int GetMacAddress(std::string* text) {
  text->clear();
  AdapterAddressReader reader;
  {
    std::lock_guard<std::mutex> lock(g_reader_mutex);
    reader = g_reader;
  }
  std::vector<std::string> addresses;
  // A test's reader when one is set, otherwise the system's list.
  const bool listed = reader ? reader(&addresses) : ReadSystemAdapterAddresses(&addresses);
  if (!listed) return -1;
  for (const std::string& address : addresses) {
    // Entries with an empty address are passed over, not counted as found.
    if (address.empty()) continue;
    // Bytes 00 1A 2B 3C 4D 5E become "001A2B3C4D5E" and the result is 12; a longer address is cut
    // to 8 bytes, or 16 digits.
    text->append(base::HexEncode(std::string_view(address).substr(0, kMaxAddressBytes),
                                 /*upper_case=*/true));
    return static_cast<int>(text->size());
  }
  // No usable address: -1, with `text` left empty by the clear above.
  return -1;
}

void SetAdapterAddressReaderForTesting(AdapterAddressReader reader) {
  std::lock_guard<std::mutex> lock(g_reader_mutex);
  g_reader = std::move(reader);
}
