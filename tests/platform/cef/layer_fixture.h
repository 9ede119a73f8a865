// A test application and client for the browser layer on the scripted
// engine and the window layer's null back end: they record every callback
// into one event log, serve pages of the "qztest" scheme, and run the
// message router with a small query handler.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/settings.h"
#include "platform/cef/cef_app.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_message_router.h"
#include "platform/cef/scripted_engine.h"
#include "platform/win/testing.h"
#include "tests/support/wait.h"

namespace cef_test {

// The scheme of the test pages, registered as the app's custom scheme.
inline constexpr char kScheme[] = "qztest";
// Two pages on the kScheme scheme, so navigating from one to the other goes through the client's
// page serving both times.
inline constexpr char kPage[] = "qztest://pages/a.html";
inline constexpr char kPageB[] = "qztest://pages/b.html";

// Keeps event strings in the order they were added, behind a mutex so callbacks on more than one
// thread can append while a test reads.
class EventLog {
 public:
  void Add(const std::string& event);
  // Returns the vector by value, so the caller gets its own list, not a view of the live one.
  std::vector<std::string> Events();
  bool Has(const std::string& event);
  // Index of the first event equal to `event` at or after `from`; -1 none.
  int IndexOf(const std::string& event, int from = 0);
  // With the log a, b, a, IndexOf("a", 1) is 2 by the rule above, and IndexOf("c") is -1.
  int Count(const std::string& event);
  void Clear();

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};
// The one log that the app, the client and the tests share; clearing it affects every reader.
EventLog& Log();

// Converts a page array into a list as the application's bridge does.
void CopyV8ArrayToList(CefRefPtr<CefV8Value> array, CefRefPtr<CefListValue> list);

// One object acts as the app and as both process handlers: each getter returns this, so every
// callback of the browser and render processes arrives on the same instance and can share its
// fields.
class TestApp : public CefApp, public CefBrowserProcessHandler, public CefRenderProcessHandler {
 public:
  // CefApp
  void OnBeforeCommandLineProcessing(const CefString& process_type,
                                     CefRefPtr<CefCommandLine> command_line) override;
  void OnRegisterCustomSchemes(CefRefPtr<CefSchemeRegistrar> registrar) override;
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
  // CefBrowserProcessHandler
  void OnContextInitialized() override;
  void OnRenderProcessThreadCreated(CefRefPtr<CefListValue> extra_info) override;
  // CefRenderProcessHandler
  void OnRenderThreadCreated(CefRefPtr<CefListValue> extra_info) override;
  void OnWebKitInitialized() override;
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) override;
  bool OnBeforeNavigation(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefRequest> request, NavigationType navigation_type,
                          bool is_redirect) override;
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override;
  void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override;
  void OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception,
                           CefRefPtr<CefV8StackTrace> stackTrace) override;
  void OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefDOMNode> node) override;
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;

  // What the "v8/test" extension's natives saw: the current context's URL
  // and browser id of the last call.
  std::string last_native_url();
  int last_native_browser();
  // The last message the render side received, as delivered.
  CefRefPtr<CefProcessMessage> last_render_message();

 private:
  // The friend gets the private fields, so the extension's natives can write last_native_url_ and
  // last_native_browser_ directly.
  friend class TestExtensionHandler;
  // Guards the recorded last_ values between the callbacks that set them and the accessors a test
  // calls.
  std::mutex mutex_;
  CefRefPtr<CefMessageRouterRendererSide> router_;
  // Pairs a function value with the context it was made in, keyed by a string, so the two are
  // looked up together.
  std::map<std::string, std::pair<CefRefPtr<CefV8Context>, CefRefPtr<CefV8Value>>> callbacks_;
  std::string last_native_url_;
  // Stays 0 until a native of the extension has run.
  int last_native_browser_ = 0;
  CefRefPtr<CefProcessMessage> last_render_message_;
  IMPLEMENT_REFCOUNTING(TestApp);
};

// Answers "echo:X" with X, "fail" with (7, "no"), keeps "hold" pending, and
// declines the rest. Records OnQueryCanceled.
class TestQueryHandler : public CefMessageRouterBrowserSide::Handler {
 public:
  // The name tells the two instances on the client apart ("h" and "front").
  explicit TestQueryHandler(std::string name) : name_(std::move(name)) {}
  // Returning false declines the query, which lets the browser-side router offer it to its next
  // handler.
  bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id,
               const CefString& request, bool persistent, CefRefPtr<Callback> callback) override;
  void OnQueryCanceled(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                       int64 query_id) override;
  // The callback of a "hold" query that was kept pending, so a test can answer it later or watch
  // it be canceled.
  CefRefPtr<Callback> held();

 private:
  std::string name_;
  std::mutex mutex_;
  CefRefPtr<Callback> held_;
};

// Every handler getter returns this, so one object receives all callbacks of the browsers it is
// given to.
class TestClient : public CefClient,
                   public CefContextMenuHandler,
                   public CefDisplayHandler,
                   public CefDownloadHandler,
                   public CefJSDialogHandler,
                   public CefLifeSpanHandler,
                   public CefLoadHandler,
                   public CefRenderHandler,
                   public CefRequestHandler {
 public:
  TestClient();
  ~TestClient() override;

  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefContextMenuParams> params,
                           CefRefPtr<CefMenuModel> model) override;
  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
  CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;

  void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;
  bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, const CefString& message,
                        const CefString& source, int line) override;
  void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                        const CefString& suggested_name,
                        CefRefPtr<CefBeforeDownloadCallback> callback) override;
  void OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                         CefRefPtr<CefDownloadItemCallback> callback) override;
  bool OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString& origin_url,
                  const CefString& accept_lang, JSDialogType dialog_type,
                  const CefString& message_text, const CefString& default_prompt_text,
                  CefRefPtr<CefJSDialogCallback> callback, bool& suppress_message) override;
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                     const CefString& target_url, const CefString& target_frame_name,
                     const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                     CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                     bool* no_javascript_access) override;
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
  void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                 int httpStatusCode) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                   const CefString& errorText, const CefString& failedUrl) override;
  bool GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
  // The buffer holds width*height*4 bytes of BGRA pixels; for the default 200 by 100 view that is
  // 80000 bytes.
  void OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type, const RectList& dirtyRects,
               const void* buffer, int width, int height) override;
  void OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor) override;
  void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) override;
  void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) override;
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                      CefRefPtr<CefRequest> request, bool is_redirect) override;
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                   CefRefPtr<CefFrame> frame,
                                                   CefRefPtr<CefRequest> request) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) override;

  // The browser side of the message router; the two query handlers below are what it can offer
  // queries to.
  CefRefPtr<CefMessageRouterBrowserSide> router() { return router_; }
  TestQueryHandler& handler() { return handler_; }
  TestQueryHandler& front_handler() { return front_handler_; }
  // Dialogs: the client answers them (with `dialog_answer`) or declines.
  void set_answer_dialogs(bool answer) { answer_dialogs_ = answer; }
  void set_serve_pages(bool serve) { serve_pages_ = serve; }
  // Public so a test can change the view size; 200 by 100 at the origin unless a test sets it.
  CefRect view_rect = CefRect(0, 0, 200, 100);
  std::vector<uint8_t> last_pixels();
  CefCursorHandle last_cursor();
  CefRefPtr<CefProcessMessage> last_message();

 private:
  // Guards the last_ fields, which callbacks write and tests read through the accessors.
  std::mutex mutex_;
  CefRefPtr<CefMessageRouterBrowserSide> router_;
  TestQueryHandler handler_{"h"};
  TestQueryHandler front_handler_{"front"};
  // False by default, so dialogs are declined unless a test turns answering on.
  bool answer_dialogs_ = false;
  // True by default; a test turns it off through set_serve_pages.
  bool serve_pages_ = true;
  std::vector<uint8_t> last_pixels_;
  // Null until a cursor change has been seen.
  CefCursorHandle last_cursor_ = nullptr;
  CefRefPtr<CefProcessMessage> last_message_;
  IMPLEMENT_REFCOUNTING(TestClient);
};

// Members are built in declaration order and destroyed in reverse: the window layer comes first
// and goes last, the settings are overridden before the app and client exist, and the app and
// client references are dropped first.
class LayerTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // initialized_ starts false and is a field of the fixture, so TearDown can tell whether
  // Initialize ran for this test.
  bool Initialize();
  CefRefPtr<CefBrowser> Create(const std::string& url);
  // Runs the UI loop until `done` holds (bounded).
  bool WaitFor(const std::function<bool()>& done);
  // The lambda captures event by reference, which holds because WaitFor returns before this call
  // does; the result is false when the event is not logged within the wait's bound.
  bool WaitForEvent(const std::string& event) {
    return WaitFor([&] { return Log().Has(event); });
  }
  // The engine is taken from ScriptedEngine::Current on each call rather than held by the fixture.
  cef_layer::ScriptedEngine* engine() { return cef_layer::ScriptedEngine::Current(); }
  std::shared_ptr<cef_layer::ScriptedDocument> Document(CefRefPtr<CefBrowser> browser);

  win::testing::ScopedWindowLayer window_layer_;
  // Selects the scripted engine for every test of this fixture, for as long as the override lives.
  base::ScopedSettingOverride engine_setting_{base::kBrowserEngine, "scripted"};
  // The engine's timeout is derived from the same kWaitBound the test support uses, scaled by
  // ScaledSettingMs.
  base::ScopedSettingOverride timeout_setting_{
      base::kEngineTimeoutMs, test_support::ScaledSettingMs(test_support::kWaitBound)};
  // Google Test builds a new fixture for each test, so each test gets a fresh app and client.
  CefRefPtr<TestApp> app_ = new TestApp();
  CefRefPtr<TestClient> client_ = new TestClient();
  // Set apart from app_ and client_, which exist from construction whether or not initialization
  // happens.
  bool initialized_ = false;
};

}  // namespace cef_test
