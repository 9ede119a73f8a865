// The application object on the browser layer's scripted engine and the
// window layer's null back end, with a browser client that serves the test
// pack through the resource scheme and answers router queries. Pages are
// C++ scripts registered for qzres URLs.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/client_app.h"
#include "platform/base/settings.h"
#include "platform/cef/cef_message_router.h"
#include "platform/cef/scripted_engine.h"
#include "platform/win/testing.h"
#include "tests/browser/test_pack.h"
#include "tests/support/wait.h"

namespace browser_test {

inline constexpr char kBridgePage[] = "qzres://zip/bridge_test.html";
inline constexpr char kFramePage[] = "qzres://zip/bridge_frame.html";

// A message as the browser side received it.
struct Received {
  std::string name;
  CefRefPtr<CefListValue> args;
};

class BridgeClient : public CefClient,
                     public CefLifeSpanHandler,
                     public CefLoadHandler,
                     public CefRenderHandler,
                     public CefRequestHandler,
                     public CefMessageRouterBrowserSide::Handler {
 public:
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;

  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                 int httpStatusCode) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                   const CefString& errorText, const CefString& failedUrl) override;
  bool GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
  void OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type, const RectList& dirtyRects,
               const void* buffer, int width, int height) override {}
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                      CefRefPtr<CefRequest> request, bool is_redirect) override;
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                   CefRefPtr<CefFrame> frame,
                                                   CefRefPtr<CefRequest> request) override;
  // Router queries: "echo:X" succeeds with X, anything else fails (5, "no").
  bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id,
               const CefString& request, bool persistent, CefRefPtr<Callback> callback) override;

  std::vector<Received> messages();
  int CountMessages(const std::string& name);
  // "end:<url>:<status>" and "error:<url>", in order.
  std::vector<std::string> loads();
  bool HasLoad(const std::string& load);

 private:
  std::mutex mutex_;
  CefRefPtr<CefMessageRouterBrowserSide> router_;
  std::vector<Received> messages_;
  std::vector<std::string> loads_;
  IMPLEMENT_REFCOUNTING(BridgeClient);
};

class BridgeTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  bool Initialize();
  CefRefPtr<CefBrowser> Create(const std::string& url);
  // Runs the UI loop until `done` holds (at most 5 s).
  bool WaitFor(const std::function<bool()>& done);
  bool WaitForLoad(const std::string& url) {
    return WaitFor([&] { return client_->HasLoad("end:" + url + ":200"); });
  }
  bool WaitForMessage(const std::string& name, int count = 1) {
    return WaitFor([&] { return client_->CountMessages(name) >= count; });
  }
  // Runs `task` on the layer's render thread and waits for it.
  bool OnRender(std::function<void()> task);
  // Delivers `message` to the application object as the render side gets
  // it for `browser`; its answer.
  bool Deliver(CefRefPtr<CefBrowser> browser, CefRefPtr<CefProcessMessage> message);
  cef_layer::ScriptedEngine* engine() { return cef_layer::ScriptedEngine::Current(); }
  std::shared_ptr<cef_layer::ScriptedDocument> Document(CefRefPtr<CefBrowser> browser,
                                                        int64_t frame = 0);

  TestPack pack_;
  win::testing::ScopedWindowLayer window_layer_;
  base::ScopedSettingOverride engine_setting_{base::kBrowserEngine, "scripted"};
  base::ScopedSettingOverride timeout_setting_{
      base::kEngineTimeoutMs, test_support::ScaledSettingMs(test_support::kWaitBound)};
  CefRefPtr<client_app> app_ = new client_app();
  CefRefPtr<BridgeClient> client_ = new BridgeClient();
  bool initialized_ = false;
};

}  // namespace browser_test
