// Usage statistics: plain GET requests to the statistics server whose
// answers are ignored, for the first installation, each start and close of
// the client (with the machine's hardware address) and each use of a page
// feature. Every report blocks while it runs; the main window posts them to
// the file thread, each task holding a reference to the manager.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/ref_counted.h"

class CStatisticsManager : public base::RefCountedThreadSafe<CStatisticsManager> {
 public:
  CStatisticsManager() = default;
  CStatisticsManager(const CStatisticsManager&) = delete;
  CStatisticsManager& operator=(const CStatisticsManager&) = delete;

  // One GET of `url` (http or https, redirects followed within those two,
  // TLS verified, no user agent); the body and the status are dropped, and
  // so is every failure. Bounded by a limit on the whole transfer.
  void SendRequest(const std::string& url);

  // "/api/download?game=wowk3&type=install".
  void ReportInstall();
  // "/api/boot?game=wowk3&open=1&mac=" + the hardware address; nothing is
  // sent when the machine has none.
  void ReportBootOpen();
  // "/api/boot?game=wowk3&open=0&mac=" + the hardware address; likewise.
  void ReportBootClose();
  // "/api/game_func?type=open&tag=" + `tag` in signed decimal.
  void ReportFunctionUse(int tag);

  // The limit on one whole request (30 s unless a test shortened it).
  static void SetRequestTimeoutForTesting(std::chrono::milliseconds timeout);

 private:
  friend class base::RefCountedThreadSafe<CStatisticsManager>;
  virtual ~CStatisticsManager() = default;

  void ReportBoot(bool open);
};

// The hardware address of the first network adapter, in the order the system
// lists them, whose address is not empty: at most its first 8 bytes, each as
// two upper-case hexadecimal digits without separators. Returns the number
// of digits written, or -1 (with `text` emptied) when no adapter has an
// address or the list cannot be read. Loopback interfaces are not adapters.
int GetMacAddress(std::string* text);

// The adapters' hardware addresses (raw bytes, possibly empty) in the
// system's order; false when the list cannot be read.
using AdapterAddressReader = std::function<bool(std::vector<std::string>* addresses)>;
// Tests supply the list; an empty function restores the system's.
void SetAdapterAddressReaderForTesting(AdapterAddressReader reader);
