// The three HTTP callers (the base library's GET in both builds, the request
// class's file download and the add-on downloader) over one transport: the
// same redirect chains against plain and TLS loopback servers end the same
// way through each, none of them sends an Accept header, and a cancel ends a
// transfer from a silent server at once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "addons/addon_downloader.h"
#include "foundation/http_download.h"
#include "lumet/wininet_helper.h"
#include "platform/base/manual_reset_event.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::HttpResponse;
using test_support::HttpTestServer;

// One caller: fetches `url` and gives the body it stored.
struct Caller {
  const char* name;
  std::function<bool(const std::string& url, const fs::path& scratch, std::string* body)> get;
};

const Caller kCallers[] = {
    {"HttpGet",
     [](const std::string& url, const fs::path&, std::string* body) {
       return lumet::WininetHelper::HttpGet(nullptr, url, nullptr, body, nullptr, nullptr,
                                            5000);
     }},
    {"HttpGet of the updater",
     [](const std::string& url, const fs::path&, std::string* body) {
       return lumet::WininetHelper::HttpGet(url, nullptr, body);
     }},
    {"HttpDownloadFile",
     [](const std::string& url, const fs::path& scratch, std::string* body) {
       const fs::path file = scratch / "download";
       const bool ok = HttpDownloadFile(CefString(url), CefString(file.string()));
       *body = ok ? test_support::ReadFile(file) : std::string();
       return ok;
     }},
    {"AddonDownloader",
     [](const std::string& url, const fs::path& scratch, std::string* body) {
       const fs::path file = scratch / "addon";
       addons::AddonDownloader downloader;
       const bool ok = downloader.DownloadFile(url, file);
       *body = ok ? test_support::ReadFile(file) : std::string();
       return ok;
     }},
};

class HttpCallersTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plain_.started());
    ASSERT_TRUE(secure_.started());
    plain_.SetRoute("/end", HttpResponse::Text(200, "plain end"));
    secure_.SetRoute("/end", HttpResponse::Text(200, "secure end"));
    // http -> https -> http, and https -> http.
    plain_.SetRoute("/up-down", HttpResponse::Redirect(302, secure_.Url("/down")));
    secure_.SetRoute("/down", HttpResponse::Redirect(302, plain_.Url("/end")));
    plain_.SetRoute("/up", HttpResponse::Redirect(301, secure_.Url("/end")));
    // A Location with a query, relative to the server.
    plain_.SetRoute("/query", HttpResponse::Redirect(302, "/cdn/f.json?sig=abc"));
    plain_.SetRoute("/cdn/f.json", HttpResponse::Text(200, "signed"));
    // A Location with credentials.
    plain_.SetRoute("/cred", HttpResponse::Redirect(
                                 307, "http://user:secret@127.0.0.1:" +
                                          std::to_string(plain_.port()) + "/end"));
    // /hop/N redirects to /hop/N+1 up to /hop/31, which answers.
    for (int i = 0; i < 31; ++i) {
      plain_.SetRoute("/hop/" + std::to_string(i),
                      HttpResponse::Redirect(302, "/hop/" + std::to_string(i + 1)));
    }
    plain_.SetRoute("/hop/31", HttpResponse::Text(200, "last hop"));
  }

  base::ScopedSettingOverride ca_{base::kCaBundle,
                                  test_support::GetTestCertificates().ca_file.string()};
  base::ScopedSettingOverride site_{base::kAddonSite, "http://addons.tamwick.invalid"};
  test_support::ScopedTempDir scratch_;
  HttpTestServer plain_;
  HttpTestServer secure_{{.tls = HttpTestServer::Tls::kTrusted}};
};

TEST_F(HttpCallersTest, EveryCallerChecksEachRedirectHop) {
  struct Chain {
    const char* name;
    std::string url;
    bool ok;
    std::string body;
  };
  const Chain chains[] = {
      {"http to https", plain_.Url("/up"), true, "secure end"},
      {"http to https to http", plain_.Url("/up-down"), false, ""},
      {"https to http", secure_.Url("/down"), false, ""},
      {"Location with a query", plain_.Url("/query"), true, "signed"},
      {"Location with credentials", plain_.Url("/cred"), true, "plain end"},
      {"30 redirects", plain_.Url("/hop/1"), true, "last hop"},
      {"31 redirects", plain_.Url("/hop/0"), false, ""},
  };
  for (const Caller& caller : kCallers) {
    for (const Chain& chain : chains) {
      SCOPED_TRACE(std::string(caller.name) + ": " + chain.name);
      const size_t before = plain_.RequestCount();
      std::string body = "untouched";
      EXPECT_EQ(caller.get(chain.url, scratch_.path(), &body), chain.ok);
      if (chain.ok) {
        EXPECT_EQ(body, chain.body);
      }
      // A refused hop is never asked: neither the plain end after a
      // downgrade nor the answer behind the 31st redirect.
      const auto requests = plain_.Requests();
      for (size_t i = before; i < requests.size() && !chain.ok; ++i) {
        EXPECT_NE(requests[i].path, "/end");
        EXPECT_NE(requests[i].path, "/hop/31");
      }
    }
    // The query went out as the server wrote it, whatever the caller's own
    // encoding of its URL.
    bool signed_seen = false;
    for (const auto& request : plain_.Requests()) {
      if (request.path == "/cdn/f.json") {
        EXPECT_EQ(request.target, "/cdn/f.json?sig=abc") << caller.name;
        signed_seen = true;
      }
    }
    EXPECT_TRUE(signed_seen) << caller.name;
  }

  // Neither server ever saw the credentials, an Authorization or an Accept
  // header: none of the callers asks for any.
  for (const HttpTestServer* server : {&plain_, &secure_}) {
    for (const auto& request : server->Requests()) {
      SCOPED_TRACE(request.raw);
      EXPECT_FALSE(request.Header("Accept").has_value());
      EXPECT_FALSE(request.Header("Authorization").has_value());
      EXPECT_EQ(request.raw.find("secret"), std::string::npos);
    }
  }
}

// A server that took the request and then sends nothing (no head, or half a
// body) does not hold a cancelled transfer for its time-out.
TEST_F(HttpCallersTest, CancelEndsATransferFromASilentServer) {
  HttpResponse silent = HttpResponse::Text(200, "never");
  silent.delay = 1h;
  plain_.SetRoute("/silent", silent);
  HttpResponse stalled = HttpResponse::Text(200, "abcdefgh");
  stalled.trickle_bytes = 4;
  stalled.trickle_interval = 1h;
  plain_.SetRoute("/stalled", stalled);

  struct Cancellable {
    const char* name;
    std::function<bool(const std::string& url, base::ManualResetEvent* cancel)> get;
  };
  const fs::path file = scratch_.path() / "file";
  const Cancellable callers[] = {
      {"HttpGet",
       [](const std::string& url, base::ManualResetEvent* cancel) {
         std::string body;
         // A time-out far beyond the test's patience.
         return lumet::WininetHelper::HttpGet(cancel, url, nullptr, &body, nullptr, nullptr,
                                              600000);
       }},
      {"AddonDownloader",
       [&file](const std::string& url, base::ManualResetEvent* cancel) {
         addons::AddonDownloader downloader;
         return downloader.DownloadFile(url, file, [cancel] { return cancel->IsSet(); });
       }},
  };
  for (const Cancellable& caller : callers) {
    for (const char* path : {"/silent", "/stalled"}) {
      SCOPED_TRACE(std::string(caller.name) + " " + path);
      const size_t before = plain_.RequestCount();
      base::ManualResetEvent cancel;
      std::chrono::steady_clock::time_point cancelled_at;
      std::thread canceller([&] {
        // Once the server holds the request, nothing more arrives.
        plain_.WaitForRequests(before + 1, 10s);
        cancelled_at = std::chrono::steady_clock::now();
        cancel.Set();
      });
      const bool ok = caller.get(plain_.Url(path), &cancel);
      const auto returned_at = std::chrono::steady_clock::now();
      canceller.join();
      EXPECT_FALSE(ok);
      EXPECT_LT(returned_at - cancelled_at, 3s);
    }
  }
}

}  // namespace
