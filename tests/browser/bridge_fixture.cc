/*
 * Implements a browser test fixture and the client it drives. The client records process messages
 * and load events under one mutex. Its message router is made when the first browser is created,
 * and later callbacks take a copy of the router under the lock. The fixture starts CEF, creates
 * windowless browsers and runs tasks on the renderer thread, waiting a bounded time for each.
 * Deliver uses that renderer path to hand a browser-side message to the app as if it came from the
 * browser process.
 */
#include "tests/browser/bridge_fixture.h"

#include <algorithm>
#include <atomic>

#include "browser/client_render_delegate.h"
#include "browser/resource_scheme.h"
#include "platform/cef/cef_task.h"
#include "platform/cef/runtime.h"

namespace browser_test {

bool BridgeClient::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                            CefRefPtr<CefProcessMessage> message) {
  // The router is copied under the lock and used after it is released, so the mutex is not held
  // while the router runs its handlers.
  CefRefPtr<CefMessageRouterBrowserSide> router;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    router = router_;
  }
  // Only messages the router does not claim are recorded, with their argument list; every message
  // is reported as handled.
  if (router && router->OnProcessMessageReceived(browser, source, message)) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.push_back({message->GetName().ToString(), message->GetArgumentList()});
  return true;
}

void BridgeClient::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The first browser creates the router and later browsers share it, so only one handler
  // registration ever happens.
  if (router_) return;
  CefMessageRouterConfig config;
  config.js_query_function = client_renderer::kQueryFunction;
  config.js_cancel_function = client_renderer::kQueryCancelFunction;
  router_ = CefMessageRouterBrowserSide::Create(config);
  router_->AddHandler(this, false);
}

void BridgeClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  CefRefPtr<CefMessageRouterBrowserSide> router;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    router = router_;
  }
  if (router) router->OnBeforeClose(browser);
}

void BridgeClient::OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Entries look like "end:<url>:200", so HasLoad needs the exact URL and status.
  loads_.push_back("end:" + frame->GetURL().ToString() + ":" + std::to_string(status));
}

void BridgeClient::OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, ErrorCode,
                               const CefString&, const CefString& failed_url) {
  std::lock_guard<std::mutex> lock(mutex_);
  loads_.push_back("error:" + failed_url.ToString());
}

bool BridgeClient::GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) {
  // Windowless browsers need a view size; a fixed 200 by 100 rectangle is enough for these tests.
  rect = CefRect(0, 0, 200, 100);
  return true;
}

bool BridgeClient::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefRequest>, bool) {
  CefRefPtr<CefMessageRouterBrowserSide> router;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    router = router_;
  }
  if (router) router->OnBeforeBrowse(browser, frame);
  // Returning false lets every navigation go ahead; the router call only lets it cancel pending
  // queries for the frame.
  return false;
}

CefRefPtr<CefResourceHandler> BridgeClient::GetResourceHandler(CefRefPtr<CefBrowser>,
                                                               CefRefPtr<CefFrame>,
                                                               CefRefPtr<CefRequest> request) {
  return tamwick_schemes::CreatePackResourceHandler(request->GetURL().ToString());
}

bool BridgeClient::OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64,
                           const CefString& request, bool, CefRefPtr<Callback> callback) {
  std::string text = request.ToString();
  // The prefix test is rfind at position 0: "echo:hi" succeeds with "hi", and anything else fails
  // with code 5 and "no".
  if (text.rfind("echo:", 0) == 0)
    callback->Success(text.substr(5));
  else
    callback->Failure(5, "no");
  return true;
}

std::vector<Received> BridgeClient::messages() {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

int BridgeClient::CountMessages(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(messages_.begin(), messages_.end(),
                                        [&](const Received& r) { return r.name == name; }));
}

std::vector<std::string> BridgeClient::loads() {
  std::lock_guard<std::mutex> lock(mutex_);
  return loads_;
}

bool BridgeClient::HasLoad(const std::string& load) {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::find(loads_.begin(), loads_.end(), load) != loads_.end();
}

void BridgeTest::SetUp() {
  ASSERT_TRUE(pack_.ok()) << pack_.error();
  ASSERT_TRUE(window_layer_.ok());
  cef_layer::ScriptedEngine::ClearPages();
}

void BridgeTest::TearDown() {
  // CefShutdown runs only after a successful Initialize, so a test that never started CEF does not
  // shut it down.
  if (initialized_) CefShutdown();
  cef_layer::ScriptedEngine::ClearPages();
}

bool BridgeTest::Initialize() {
  const char* argv[] = {"/opt/tamwick/Tamwick-WOW-Classic"};
  CefMainArgs args(1, const_cast<char**>(argv));
  CefSettings settings;
  settings.no_sandbox = true;
  initialized_ = CefInitialize(args, settings, app_.get());
  return initialized_;
}

CefRefPtr<CefBrowser> BridgeTest::Create(const std::string& url) {
  CefWindowInfo info;
  info.SetAsWindowless(nullptr, true);
  return CefBrowserHost::CreateBrowserSync(info, client_.get(), url, CefBrowserSettings());
}

bool BridgeTest::WaitFor(const std::function<bool()>& done) {
  return win::testing::RunUntil(done, test_support::kWaitBound);
}

bool BridgeTest::OnRender(std::function<void()> task) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto shared = std::make_shared<std::function<void()>>(std::move(task));
  // The task and the flag are held by shared pointers captured by value, so they outlive this call
  // if WaitFor times out first.
  if (!cef_layer::PostTask(TID_RENDERER, [done, shared] {
        (*shared)();
        done->store(true);
      }))
    return false;
  // False when posting fails or the task does not finish within the bound.
  return WaitFor([&] { return done->load(); });
}

bool BridgeTest::Deliver(CefRefPtr<CefBrowser> browser, CefRefPtr<CefProcessMessage> message) {
  auto handled = std::make_shared<std::atomic<bool>>(false);
  int id = browser->GetIdentifier();
  CefRefPtr<client_app> app = app_;
  // The copy, the app and the browser id are captured by value for the renderer task, which finds
  // the render-side browser by id; handled stays false when none exists or the wait times out.
  CefRefPtr<CefProcessMessage> copy = message->CopyForDelivery(true);
  EXPECT_TRUE(OnRender([=] {
    CefRefPtr<CefBrowser> render = cef_layer::RenderSide(id);
    if (render) handled->store(app->OnProcessMessageReceived(render, PID_BROWSER, copy));
  }));
  return handled->load();
}

std::shared_ptr<cef_layer::ScriptedDocument> BridgeTest::Document(CefRefPtr<CefBrowser> browser,
                                                                  int64_t frame) {
  // Null when no scripted engine is present.
  return engine() ? engine()->Document(browser->GetIdentifier(), frame) : nullptr;
}

}  // namespace browser_test
