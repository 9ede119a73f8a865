// Usage reports against the loopback server, with the adapter list supplied
// by the test: the four request targets, the hardware address, and requests
// that are redirected, refused or stalled.
#include "client/statistics_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/base/settings.h"
#include "tests/support/http_test_server.h"
#include "tests/support/test_certificates.h"

namespace client_test {
namespace {

using test_support::HttpResponse;

// Built with an explicit length of 6 because the first byte is zero; constructing it from the
// literal alone would give an empty string. Its hex form `001A2B3C4D5E` is what the boot reports
// carry.
const std::string kAdapterAddress("\x00\x1A\x2B\x3C\x4D\x5E", 6);

class StatisticsTest : public testing::Test {
 protected:
  // The adapter list starts with an empty address, so the boot reports must skip it and use
  // `kAdapterAddress`. AddRef here is paired with the Release in the destructor.
  StatisticsTest() {
    base::SetSettingForTesting(base::kStatisticsServer, server_.BaseUrl());
    SetAdapters({std::string(), kAdapterAddress});
    manager_->AddRef();
  }
  // Undoes the constructor and any per-test changes: it releases the manager, stops the server,
  // restores the default adapter reader, puts the 30-second timeout back and clears the setting
  // overrides.
  ~StatisticsTest() override {
    manager_->Release();
    server_.Stop();
    SetAdapterAddressReaderForTesting({});
    CStatisticsManager::SetRequestTimeoutForTesting(std::chrono::seconds(30));
    base::ClearSettingOverridesForTesting();
  }

  static void SetAdapters(std::vector<std::string> addresses) {
    // The list is captured by value, because the reader outlives this call.
    SetAdapterAddressReaderForTesting([addresses](std::vector<std::string>* out) {
      *out = addresses;
      return true;
    });
  }

  // Request targets in the order the server received them.
  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    for (const auto& request : server_.Requests()) targets.push_back(request.target);
    return targets;
  }

  test_support::HttpTestServer server_;
  CStatisticsManager* manager_ = new CStatisticsManager;
};

TEST_F(StatisticsTest, SendsTheFourReportsWithoutUserAgent) {
  ASSERT_TRUE(server_.started());
  manager_->ReportInstall();
  manager_->ReportBootOpen();
  manager_->ReportBootClose();
  manager_->ReportFunctionUse(-3);
  // The function-use tag is sent as signed decimal text; -3 and INT_MAX exercise both ends of the
  // range.
  manager_->ReportFunctionUse(2147483647);
  EXPECT_EQ(Targets(), (std::vector<std::string>{
                           "/api/download?game=wowk3&type=install",
                           "/api/boot?game=wowk3&open=1&mac=001A2B3C4D5E",
                           "/api/boot?game=wowk3&open=0&mac=001A2B3C4D5E",
                           "/api/game_func?type=open&tag=-3",
                           "/api/game_func?type=open&tag=2147483647",
                       }));
  for (const auto& request : server_.Requests()) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_FALSE(request.Header("User-Agent").has_value()) << request.target;
  }
}

TEST_F(StatisticsTest, WithoutAnAddressNoBootReportGoesOut) {
  const struct {
    const char* name;
    bool listed;
    std::vector<std::string> addresses;
  } machines[] = {
      {"no adapters", true, {}},
      {"only empty addresses", true, {std::string(), std::string()}},
      {"list unreadable", false, {kAdapterAddress}},
  };
  for (const auto& machine : machines) {
    SCOPED_TRACE(machine.name);
    // For each machine the reader returns that machine's list; `listed` is the value the reader
    // itself returns.
    SetAdapterAddressReaderForTesting([&machine](std::vector<std::string>* out) {
      *out = machine.addresses;
      return machine.listed;
    });
    std::string mac = "stale";
    // The result is -1 and the output is cleared, even though it started as "stale".
    EXPECT_EQ(GetMacAddress(&mac), -1);
    EXPECT_EQ(mac, "");
    const size_t before = server_.RequestCount();
    manager_->ReportBootOpen();
    manager_->ReportBootClose();
    manager_->ReportInstall();
    manager_->ReportFunctionUse(7);
    const std::vector<std::string> targets = Targets();
    // Only the install and function-use reports go out; both boot reports are dropped for lack of
    // an address.
    ASSERT_EQ(targets.size(), before + 2);
    EXPECT_EQ(targets[before], "/api/download?game=wowk3&type=install");
    EXPECT_EQ(targets[before + 1], "/api/game_func?type=open&tag=7");
  }
}

// The return value is the number of hex digits. Four bytes give 8 digits ("ABCDEF01"); twenty
// bytes are cut to their first 8, giving 16 digits.
TEST_F(StatisticsTest, WritesAtMostEightBytesOfTheFirstAddress) {
  std::string mac;
  SetAdapters({std::string("\xAB\xCD\xEF\x01", 4), kAdapterAddress});
  EXPECT_EQ(GetMacAddress(&mac), 8);
  EXPECT_EQ(mac, "ABCDEF01");
  SetAdapters({std::string(20, '\xFE')});
  EXPECT_EQ(GetMacAddress(&mac), 16);
  EXPECT_EQ(mac, "FEFEFEFEFEFEFEFE");

  // The machine's own list: no address, or pairs of upper-case hex digits.
  SetAdapterAddressReaderForTesting({});
  // With the real reader, only the shape of the result can be checked.
  const int digits = GetMacAddress(&mac);
  if (digits == -1) {
    EXPECT_EQ(mac, "");
  } else {
    EXPECT_GT(digits, 0);
    EXPECT_LE(digits, 16);
    EXPECT_EQ(digits % 2, 0);
    EXPECT_EQ(mac.size(), static_cast<size_t>(digits));
    EXPECT_EQ(mac.find_first_not_of("0123456789ABCDEF"), std::string::npos) << mac;
  }
}

TEST_F(StatisticsTest, FollowsRedirectsOnlyWithinHttp) {
  server_.SetRoute("/api/download", HttpResponse::Redirect(302, "/landed"));
  manager_->ReportInstall();
  // A 302 on the same server is followed to `/landed`.
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/api/download?game=wowk3&type=install", "/landed"}));

  server_.SetRoute("/api/game_func",
                   HttpResponse::Redirect(302, "ftp://127.0.0.1:" + std::to_string(server_.port()) + "/x"));
  const size_t connections = server_.ConnectionCount();
  manager_->ReportFunctionUse(1);
  EXPECT_EQ(server_.RequestCount(), 3u);
  // Only one more connection and three requests in all (install, `/landed`, game_func), so the ftp
  // target was never contacted.
  EXPECT_EQ(server_.ConnectionCount(), connections + 1) << "the ftp hop was not taken";
}

TEST_F(StatisticsTest, RefusedAndStalledServersReturn) {
  uint16_t closed_port;
  {
    // Destroying this server in the inner scope leaves a port that nothing listens on, so the
    // request below must come back refused.
    test_support::HttpTestServer gone;
    closed_port = gone.port();
  }
  manager_->SendRequest("http://127.0.0.1:" + std::to_string(closed_port) + "/api/x");

  // With a 500 ms limit against a five-minute delay, the report must return well within 20 s. The
  // stalled request is the only one `server_` ever receives.
  CStatisticsManager::SetRequestTimeoutForTesting(std::chrono::milliseconds(500));
  HttpResponse stalled = HttpResponse::Text(200, "late");
  stalled.delay = std::chrono::minutes(5);
  server_.SetRoute("/api/download", stalled);
  const auto start = std::chrono::steady_clock::now();
  manager_->ReportInstall();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(server_.RequestCount(), 1u);

  // A malformed URL and a non-HTTP scheme must simply return.
  manager_->SendRequest("not a url");
  manager_->SendRequest("file:///etc/passwd");
}

TEST_F(StatisticsTest, HttpsIsVerifiedAndNeverRedirectedToHttp) {
  const auto& certificates = test_support::GetTestCertificates();
  ASSERT_FALSE(certificates.ca_file.empty());
  // The test CA bundle makes `trusted` verifiable; `expired` fails the handshake, so it records no
  // request.
  base::ScopedSettingOverride bundle(base::kCaBundle, certificates.ca_file.string());
  test_support::HttpTestServer trusted({test_support::HttpTestServer::Tls::kTrusted});
  test_support::HttpTestServer expired({test_support::HttpTestServer::Tls::kExpired});

  manager_->SendRequest(trusted.Url("/api/ok"));
  ASSERT_EQ(trusted.RequestCount(), 1u);

  manager_->SendRequest(expired.Url("/api/ok"));
  EXPECT_EQ(expired.RequestCount(), 0u);

  trusted.SetRoute("/api/down", HttpResponse::Redirect(302, server_.Url("/plain")));
  manager_->SendRequest(trusted.Url("/api/down"));
  // Two requests on `trusted` (`/api/ok` and `/api/down`) and none on the plain `server_`, so the
  // HTTPS-to-HTTP redirect was not followed.
  EXPECT_EQ(trusted.RequestCount(), 2u);
  EXPECT_EQ(server_.RequestCount(), 0u);
}

}  // namespace
}  // namespace client_test
