#include "client/statistics_manager.h"

#include <curl/curl.h>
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

namespace {

constexpr long kMaxRedirects = 30;
constexpr std::chrono::milliseconds kRequestTimeout{30000};
std::atomic<long> g_request_timeout_ms{kRequestTimeout.count()};

// At most this many bytes of a hardware address are written.
constexpr size_t kMaxAddressBytes = 8;

std::mutex g_reader_mutex;
AdapterAddressReader g_reader;  // guarded by g_reader_mutex

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The link-level entries of getifaddrs in interface-index order, loopback
// left out.
bool ReadSystemAdapterAddresses(std::vector<std::string>* addresses) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  std::vector<std::pair<int, std::string>> found;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    if (entry->ifa_flags & IFF_LOOPBACK) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    const size_t length = std::min<size_t>(link->sll_halen, sizeof(link->sll_addr));
    found.emplace_back(link->sll_ifindex,
                       std::string(reinterpret_cast<const char*>(link->sll_addr), length));
  }
  ::freeifaddrs(list);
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
  CURL* curl = curl_easy_init();
  if (!curl) return;
  std::string body;
  const std::string ca_bundle = base::GetSetting(base::kCaBundle);
  const bool https = url.size() >= 8 && curl_strnequal(url.c_str(), "https://", 8);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, g_request_timeout_ms.load());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // An https request never goes on to plain http.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_bundle.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_bundle.c_str());
  const CURLcode result = curl_easy_perform(curl);
  if (result == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  } else {
    LOG(INFO) << "statistics request failed: " << curl_easy_strerror(result);
  }
  curl_easy_cleanup(curl);
}

void CStatisticsManager::ReportInstall() {
  SendRequest(base::GetSetting(base::kStatisticsServer) + "/api/download?game=wowk3&type=install");
}

void CStatisticsManager::ReportBootOpen() { ReportBoot(true); }

void CStatisticsManager::ReportBootClose() { ReportBoot(false); }

void CStatisticsManager::ReportBoot(bool open) {
  std::string mac;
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
  const bool listed = reader ? reader(&addresses) : ReadSystemAdapterAddresses(&addresses);
  if (!listed) return -1;
  for (const std::string& address : addresses) {
    if (address.empty()) continue;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < address.size() && i < kMaxAddressBytes; ++i) {
      const auto byte = static_cast<unsigned char>(address[i]);
      text->push_back(kHex[byte >> 4]);
      text->push_back(kHex[byte & 0x0F]);
    }
    return static_cast<int>(text->size());
  }
  return -1;
}

void SetAdapterAddressReaderForTesting(AdapterAddressReader reader) {
  std::lock_guard<std::mutex> lock(g_reader_mutex);
  g_reader = std::move(reader);
}
