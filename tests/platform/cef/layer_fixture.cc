/*
 * Implements the test doubles that the layer tests run CEF against: a process-wide event log, an
 * application object for the browser and render process hooks, a message-router query handler and
 * a client that answers browser events. Nearly every hook appends a tagged string such as
 * "ui:OnLoadEnd:url:status" to the shared log, so tests can assert the order and count of events
 * across threads. The app and client give their router sides the same query names, qzQuery and
 * qzQueryCancel. Each keeps its last message, pixels or callback behind its own mutex for tests to
 * read. The fixture clears the log and scripted pages before each test and shuts CEF down only if
 * it initialized it.
 */
#include "tests/platform/cef/layer_fixture.h"

#include <algorithm>

#include "platform/cef/cef_task.h"

namespace cef_test {

// Every member takes the same mutex, because events arrive from hooks running on different
// threads.
void EventLog::Add(const std::string& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(event);
}
// Returns a copy, so callers can scan it while hooks keep adding.
std::vector<std::string> EventLog::Events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}
bool EventLog::Has(const std::string& event) { return IndexOf(event) >= 0; }
// Searches from index from, with a negative start counting as 0, and returns the first match or
// -1; IndexOf(b, IndexOf(a)) checks that b comes at or after a.
int EventLog::IndexOf(const std::string& event, int from) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = from < 0 ? 0 : from; i < events_.size(); ++i)
    if (events_[i] == event) return static_cast<int>(i);
  return -1;
}
int EventLog::Count(const std::string& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count(events_.begin(), events_.end(), event));
}
void EventLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}
// Allocated once and never deleted, so it stays usable even while statics are destroyed at exit.
EventLog& Log() {
  static auto* log = new EventLog();
  return *log;
}

// The list is sized first so every index exists. Nested arrays are copied recursively into new
// lists, and strings, booleans, ints and doubles keep their type, tested in that order. Any other
// value, such as an object, function or undefined, becomes null.
void CopyV8ArrayToList(CefRefPtr<CefV8Value> array, CefRefPtr<CefListValue> list) {
  list->SetSize(array->GetArrayLength());
  for (int i = 0; i < array->GetArrayLength(); ++i) {
    CefRefPtr<CefV8Value> v = array->GetValue(i);
    if (v->IsArray()) {
      CefRefPtr<CefListValue> nested = CefListValue::Create();
      CopyV8ArrayToList(v, nested);
      list->SetList(i, nested);
    } else if (v->IsString()) {
      list->SetString(i, v->GetStringValue());
    } else if (v->IsBool()) {
      list->SetBool(i, v->GetBoolValue());
    } else if (v->IsInt()) {
      list->SetInt(i, v->GetIntValue());
    } else if (v->IsDouble()) {
      list->SetDouble(i, v->GetDoubleValue());
    } else {
      list->SetNull(i);
    }
  }
}

namespace {
// The reverse of CopyV8ArrayToList, for lists coming from the browser; unsupported types such as
// dictionaries or binary become null.
CefRefPtr<CefV8Value> ListToV8(CefRefPtr<CefListValue> list) {
  CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(static_cast<int>(list->GetSize()));
  for (int i = 0; i < static_cast<int>(list->GetSize()); ++i) {
    switch (list->GetType(i)) {
      case VTYPE_BOOL: array->SetValue(i, CefV8Value::CreateBool(list->GetBool(i))); break;
      case VTYPE_INT: array->SetValue(i, CefV8Value::CreateInt(list->GetInt(i))); break;
      case VTYPE_DOUBLE: array->SetValue(i, CefV8Value::CreateDouble(list->GetDouble(i))); break;
      case VTYPE_STRING: array->SetValue(i, CefV8Value::CreateString(list->GetString(i))); break;
      case VTYPE_LIST: array->SetValue(i, ListToV8(list->GetList(i))); break;
      default: array->SetValue(i, CefV8Value::CreateNull()); break;
    }
  }
  return array;
}
}  // namespace

// The natives of the "v8/test" extension.
class TestExtensionHandler : public CefV8Handler {
 public:
  // Holds the app so native calls can record their calling page and store callbacks under its
  // mutex, for TestApp::OnProcessMessageReceived to use.
  explicit TestExtensionHandler(CefRefPtr<TestApp> app) : app_(app) {}
  bool Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override {
    // There may be no current context; then the URL is empty, the browser id is 0 and send is
    // refused.
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    {
      std::lock_guard<std::mutex> lock(app_->mutex_);
      app_->last_native_url_ = context ? context->GetFrame()->GetURL().ToString() : "";
      app_->last_native_browser_ = context ? context->GetBrowser()->GetIdentifier() : 0;
    }
    // Every native call is logged by name, including fail, which matches no branch below.
    Log().Add("render:native:" + name.ToString());
    // send(name, args) sends a process message named name to the browser process, copying args
    // when they are an array.
    if (name == CefString("send") && !arguments.empty() && arguments[0]->IsString() && context) {
      CefRefPtr<CefProcessMessage> message =
          CefProcessMessage::Create(arguments[0]->GetStringValue());
      if (arguments.size() > 1 && arguments[1]->IsArray())
        CopyV8ArrayToList(arguments[1], message->GetArgumentList());
      context->GetBrowser()->SendProcessMessage(PID_BROWSER, message);
      return true;
    }
    // setCallback(name, fn) stores fn with its context under name, replacing any earlier one;
    // incoming messages of that name are then passed to it.
    if (name == CefString("setCallback") && arguments.size() == 2 && arguments[1]->IsFunction()) {
      std::lock_guard<std::mutex> lock(app_->mutex_);
      app_->callbacks_[arguments[0]->GetStringValue().ToString()] = {context, arguments[1]};
      return true;
    }
    // Returning true with an exception set makes the JS call throw; fail and malformed calls end
    // here.
    exception = "Invalid method arguments";
    return true;
  }

 private:
  CefRefPtr<TestApp> app_;
  IMPLEMENT_REFCOUNTING(TestExtensionHandler);
};

void TestApp::OnBeforeCommandLineProcessing(const CefString& process_type,
                                            CefRefPtr<CefCommandLine> command_line) {
  // An empty type means the browser process, so only it gets the GPU switch; the log notes whether
  // the command line then reports that switch.
  if (process_type.empty()) command_line->AppendSwitch("--disable-gpu");
  Log().Add("app:OnBeforeCommandLineProcessing:" + process_type.ToString() +
            (command_line->HasSwitch("disable-gpu") ? ":disable-gpu" : ""));
}
void TestApp::OnRegisterCustomSchemes(CefRefPtr<CefSchemeRegistrar> registrar) {
  registrar->AddCustomScheme(kScheme, true, false, false);
  Log().Add("app:OnRegisterCustomSchemes");
}
void TestApp::OnContextInitialized() { Log().Add("browser:OnContextInitialized"); }
// Puts a value into the extra info that the renderer receives at OnRenderThreadCreated, which logs
// it along with whether the list arrived read-only.
void TestApp::OnRenderProcessThreadCreated(CefRefPtr<CefListValue> extra_info) {
  extra_info->SetString(0, "extra");
  Log().Add("browser:OnRenderProcessThreadCreated");
}
void TestApp::OnRenderThreadCreated(CefRefPtr<CefListValue> extra_info) {
  Log().Add("render:OnRenderThreadCreated:" + extra_info->GetString(0).ToString() +
            (extra_info->IsReadOnly() ? ":read-only" : ""));
}
void TestApp::OnWebKitInitialized() {
  // These query names must match the browser side set up in TestClient::OnAfterCreated for queries
  // to reach its handlers.
  CefMessageRouterConfig config;
  config.js_query_function = "qzQuery";
  config.js_cancel_function = "qzQueryCancel";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex; the other hooks take a locked copy and use it only when present.
    router_ = CefMessageRouterRendererSide::Create(config);
  }
  // The script defines test.send, test.setCallback and test.fail, each calling the handler's
  // native of the same name.
  CefRegisterExtension("v8/test",
                       "var test; if (!test) test = {};\n"
                       "(function() {\n"
                       "  test.send = function(name, args) { native function send(); return send(name, args); };\n"
                       "  test.setCallback = function(name, fn) { native function setCallback(); return setCallback(name, fn); };\n"
                       "  test.fail = function() { native function fail(); return fail(); };\n"
                       "})();",
                       new TestExtensionHandler(this));
  Log().Add("render:OnWebKitInitialized");
}
void TestApp::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
  Log().Add("render:OnBrowserCreated:" + std::to_string(browser->GetIdentifier()) +
            (browser->GetHost() ? ":host" : ""));
}
void TestApp::OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) {
  Log().Add("render:OnBrowserDestroyed:" + std::to_string(browser->GetIdentifier()));
}
// Returning false lets every navigation go ahead; it is only logged.
bool TestApp::OnBeforeNavigation(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                 CefRefPtr<CefRequest> request, NavigationType, bool) {
  Log().Add("render:OnBeforeNavigation:" + request->GetURL().ToString());
  return false;
}
void TestApp::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                               CefRefPtr<CefV8Context> context) {
  Log().Add("render:OnContextCreated:" + frame->GetURL().ToString());
  CefRefPtr<CefMessageRouterRendererSide> router;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The router is copied under the lock and used after the lock is released, so its work runs
    // without mutex_ held.
    router = router_;
  }
  if (router) router->OnContextCreated(browser, frame, context);
}
void TestApp::OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefV8Context> context) {
  Log().Add("render:OnContextReleased:" + frame->GetURL().ToString());
  CefRefPtr<CefMessageRouterRendererSide> router;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    router = router_;
  }
  if (router) router->OnContextReleased(browser, frame, context);
}
void TestApp::OnUncaughtException(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                  CefRefPtr<CefV8Context>, CefRefPtr<CefV8Exception> exception,
                                  CefRefPtr<CefV8StackTrace>) {
  Log().Add("render:OnUncaughtException:" + exception->GetMessage().ToString());
}
void TestApp::OnFocusedNodeChanged(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                   CefRefPtr<CefDOMNode> node) {
  // Logs none, editable or fixed, so tests can tell a focused text field from other nodes.
  Log().Add(std::string("render:OnFocusedNodeChanged:") +
            (!node ? "none" : node->IsEditable() ? "editable" : "fixed"));
}
bool TestApp::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                       CefRefPtr<CefProcessMessage> message) {
  CefRefPtr<CefMessageRouterRendererSide> router;
  std::pair<CefRefPtr<CefV8Context>, CefRefPtr<CefV8Value>> callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    router = router_;
    // Every message is kept for last_render_message(), even one the router then takes.
    last_render_message_ = message;
  }
  // Messages the router takes end here and are not logged.
  if (router && router->OnProcessMessageReceived(browser, source, message)) return true;
  Log().Add("render:OnProcessMessageReceived:" + message->GetName().ToString());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = callbacks_.find(message->GetName().ToString());
    // With no callback registered for this name, the message counts as unhandled.
    if (it == callbacks_.end()) return false;
    callback = it->second;
  }
  CefV8ValueList args = {CefV8Value::CreateString(message->GetName()),
                         ListToV8(message->GetArgumentList())};
  // The stored context is entered around the call, so the function runs in the page that
  // registered it; it receives the message name and an argument array.
  callback.first->Enter();
  CefRefPtr<CefV8Value> result = callback.second->ExecuteFunction(nullptr, args);
  callback.first->Exit();
  // The message counts as handled only if the callback returns exactly true; any other value gives
  // false.
  return result && result->IsBool() && result->GetBoolValue();
}
std::string TestApp::last_native_url() {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_native_url_;
}
int TestApp::last_native_browser() {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_native_browser_;
}
CefRefPtr<CefProcessMessage> TestApp::last_render_message() {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_render_message_;
}

// ---- query handler ----

bool TestQueryHandler::OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64,
                               const CefString& request, bool, CefRefPtr<Callback> callback) {
  // Two instances differ by name_: the front handler claims only the request "front" and holds its
  // callback, and the other one answers the rest.
  std::string text = request.ToString();
  Log().Add("query:" + name_ + ":" + text);
  if (name_ == "front") {
    if (text != "front") return false;
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = callback;
    return true;
  }
  // A request like echo:abc succeeds with abc, the text after the five-character prefix.
  if (text.rfind("echo:", 0) == 0) {
    callback->Success(text.substr(5));
    return true;
  }
  if (text == "fail") {
    // fail answers with error code 7 and the message no.
    callback->Failure(7, "no");
    return true;
  }
  if (text == "hold") {
    std::lock_guard<std::mutex> lock(mutex_);
    // A held callback stays unanswered until a test fetches it through held(); a new hold replaces
    // the previous one.
    held_ = callback;
    return true;
  }
  // Unclaimed requests return false, so the router can try its next handler.
  return false;
}
void TestQueryHandler::OnQueryCanceled(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64) {
  Log().Add("query:" + name_ + ":canceled");
}
CefRefPtr<CefMessageRouterBrowserSide::Callback> TestQueryHandler::held() {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

// ---- client ----

namespace {
// Serves every qztest page with a small body.
class PageHandler : public CefResourceHandler {
 public:
  explicit PageHandler(std::string body) : body_(std::move(body)) {}
  // Returns true at once and resumes on the file thread; the response is read only after that
  // Continue.
  bool ProcessRequest(CefRefPtr<CefRequest>, CefRefPtr<CefCallback> callback) override {
    // Answered from another thread, as an asynchronous handler would.
    CefPostTask(TID_FILE, CefCreateClosureTask([callback] { callback->Continue(); }));
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& length, CefString&) override {
    response->SetMimeType("text/html");
    response->SetStatus(200);
    length = static_cast<int64>(body_.size());
  }
  bool ReadResponse(void* out, int bytes, int& read, CefRefPtr<CefCallback>) override {
    // Copies what is left after offset_, at most bytes: a 40-byte body read with bytes 32 gives
    // 32, then 8, then 0, and returning false at 0 ends the response.
    read = std::min<int>(bytes, static_cast<int>(body_.size() - offset_));
    std::copy_n(body_.data() + offset_, read, static_cast<char*>(out));
    offset_ += read;
    return read > 0;
  }
  void Cancel() override {}

 private:
  std::string body_;
  size_t offset_ = 0;
  IMPLEMENT_REFCOUNTING(PageHandler);
};
}  // namespace

TestClient::TestClient() = default;
TestClient::~TestClient() = default;

bool TestClient::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                          CefRefPtr<CefProcessMessage> message) {
  // Messages the router takes come first and are neither logged nor kept.
  if (router_ && router_->OnProcessMessageReceived(browser, source, message)) return true;
  Log().Add("ui:OnProcessMessageReceived:" + message->GetName().ToString());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last_message_ = message;
  }
  // A ping gets a pong back to the renderer carrying "reply" and the ping's first integer
  // argument.
  if (message->GetName() == CefString("ping")) {
    CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("pong");
    reply->GetArgumentList()->SetString(0, "reply");
    reply->GetArgumentList()->SetInt(1, message->GetArgumentList()->GetInt(0));
    browser->SendProcessMessage(PID_RENDERER, reply);
  }
  // Every other message also counts as handled.
  return true;
}
void TestClient::OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefContextMenuParams> params,
                                     CefRefPtr<CefMenuModel> model) {
  Log().Add("ui:OnBeforeContextMenu:" + std::to_string(params->GetTypeFlags()) + ":" +
            std::to_string(params->GetXCoord()) + ":" + std::to_string(model->GetCount() > 0) +
            ":" + frame->GetURL().ToString());
  // Emptying the model leaves nothing to show; the log has already recorded whether it had
  // entries.
  model->Clear();
}
void TestClient::OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) {
  Log().Add("ui:OnTitleChange:" + title.ToString());
}
bool TestClient::OnConsoleMessage(CefRefPtr<CefBrowser>, const CefString& message,
                                  const CefString& source, int line) {
  Log().Add("ui:OnConsoleMessage:" + message.ToString() + ":" + source.ToString() + ":" +
            std::to_string(line));
  return false;
}
void TestClient::OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>,
                                  const CefString& suggested_name,
                                  CefRefPtr<CefBeforeDownloadCallback> callback) {
  Log().Add("ui:OnBeforeDownload:" + suggested_name.ToString());
  // Only keep.bin is continued, to a fixed path with no dialog; other downloads get no answer
  // here.
  if (suggested_name == CefString("keep.bin")) callback->Continue("/downloads/keep.bin", false);
}
void TestClient::OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item,
                                   CefRefPtr<CefDownloadItemCallback> callback) {
  Log().Add(std::string("ui:OnDownloadUpdated:") + (item->IsCanceled() ? "canceled" : "progress"));
  // cancel.bin is canceled on the first update that is not already canceled.
  if (item->GetSuggestedFileName() == CefString("cancel.bin") && !item->IsCanceled())
    callback->Cancel();
}
bool TestClient::OnJSDialog(CefRefPtr<CefBrowser>, const CefString& origin_url, const CefString&,
                            JSDialogType type, const CefString& message, const CefString&,
                            CefRefPtr<CefJSDialogCallback> callback, bool&) {
  Log().Add("ui:OnJSDialog:" + std::to_string(type) + ":" + message.ToString() + ":" +
            origin_url.ToString());
  // Returning false leaves the dialog to default handling unless the test asked for answers.
  if (!answer_dialogs_) return false;
  // Answered later, from another thread; a second answer is ignored.
  CefPostTask(TID_FILE, CefCreateClosureTask([callback] {
                callback->Continue(true, "typed");
                callback->Continue(false, "again");
              }));
  // Returning true means the callback will be answered, here by the posted task.
  return true;
}
bool TestClient::OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                               const CefString& target_url, const CefString&,
                               const CefPopupFeatures&, CefWindowInfo&, CefRefPtr<CefClient>&,
                               CefBrowserSettings&, bool*) {
  Log().Add("ui:OnBeforePopup:" + target_url.ToString());
  // Returning true cancels every popup; tests see only the logged target URL.
  return true;
}
void TestClient::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  Log().Add("ui:OnAfterCreated:" + std::to_string(browser->GetIdentifier()));
  // The router is made once, with the first browser; front_handler_ is added as first, so it sees
  // each query before handler_ does.
  if (!router_) {
    CefMessageRouterConfig config;
    config.js_query_function = "qzQuery";
    config.js_cancel_function = "qzQueryCancel";
    router_ = CefMessageRouterBrowserSide::Create(config);
    router_->AddHandler(&handler_, false);
    router_->AddHandler(&front_handler_, true);
  }
}
bool TestClient::DoClose(CefRefPtr<CefBrowser> browser) {
  Log().Add("ui:DoClose:" + std::to_string(browser->GetIdentifier()));
  // Returning false lets the close proceed by default.
  return false;
}
void TestClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  // Telling the router first puts any query cancellation it logs ahead of this entry.
  if (router_) router_->OnBeforeClose(browser);
  Log().Add("ui:OnBeforeClose:" + std::to_string(browser->GetIdentifier()));
}
void TestClient::OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame) {
  Log().Add("ui:OnLoadStart:" + frame->GetURL().ToString());
}
void TestClient::OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int status) {
  Log().Add("ui:OnLoadEnd:" + frame->GetURL().ToString() + ":" + std::to_string(status));
}
void TestClient::OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, ErrorCode code,
                             const CefString&, const CefString& url) {
  Log().Add("ui:OnLoadError:" + std::to_string(code) + ":" + url.ToString());
}
bool TestClient::GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) {
  // Reports the view_rect the test set; returning true marks it as valid.
  rect = view_rect;
  Log().Add("ui:GetViewRect");
  return true;
}
void TestClient::OnPaint(CefRefPtr<CefBrowser>, PaintElementType type, const RectList&,
                         const void* buffer, int width, int height) {
  Log().Add("ui:OnPaint:" + std::to_string(type) + ":" + std::to_string(width) + "x" +
            std::to_string(height));
  std::lock_guard<std::mutex> lock(mutex_);
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  // Width is widened to size_t before multiplying, at 4 bytes per pixel, so an 800x600 paint keeps
  // 1,920,000 bytes.
  last_pixels_.assign(bytes, bytes + static_cast<size_t>(width) * height * 4);
}
void TestClient::OnCursorChange(CefRefPtr<CefBrowser>, CefCursorHandle cursor) {
  Log().Add("ui:OnCursorChange");
  std::lock_guard<std::mutex> lock(mutex_);
  last_cursor_ = cursor;
}
void TestClient::OnPopupShow(CefRefPtr<CefBrowser>, bool show) {
  Log().Add(std::string("ui:OnPopupShow:") + (show ? "1" : "0"));
}
void TestClient::OnPopupSize(CefRefPtr<CefBrowser>, const CefRect& rect) {
  Log().Add("ui:OnPopupSize:" + std::to_string(rect.width) + "x" + std::to_string(rect.height));
}
bool TestClient::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefRequest> request, bool) {
  // Lets the router drop the frame's pending queries before the navigation; returning false lets
  // the navigation go ahead.
  if (router_) router_->OnBeforeBrowse(browser, frame);
  Log().Add("ui:OnBeforeBrowse:" + request->GetURL().ToString());
  return false;
}
CefRefPtr<CefResourceHandler> TestClient::GetResourceHandler(CefRefPtr<CefBrowser>,
                                                             CefRefPtr<CefFrame>,
                                                             CefRefPtr<CefRequest> request) {
  std::string url = request->GetURL().ToString();
  // :io is appended only when this runs on the IO thread, which tests check.
  Log().Add(std::string("io:GetResourceHandler:") + url + (CefCurrentlyOn(TID_IO) ? ":io" : ""));
  if (!serve_pages_ || url.rfind("qztest://pages/", 0) != 0) return nullptr;
  // The body echoes the URL, so a page's content shows which URL was served.
  return new PageHandler("<html>" + url + "</html>");
}
void TestClient::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus) {
  if (router_) router_->OnRenderProcessTerminated(browser);
  Log().Add("ui:OnRenderProcessTerminated");
}
std::vector<uint8_t> TestClient::last_pixels() {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_pixels_;
}
CefCursorHandle TestClient::last_cursor() {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_cursor_;
}
CefRefPtr<CefProcessMessage> TestClient::last_message() {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_message_;
}

// ---- fixture ----

void LayerTest::SetUp() {
  // A failed window layer fails the test here; the log and scripted pages are emptied so no
  // earlier test's state carries over.
  ASSERT_TRUE(window_layer_.ok());
  Log().Clear();
  cef_layer::ScriptedEngine::ClearPages();
}

void LayerTest::TearDown() {
  // CefShutdown runs only after a successful Initialize in this test.
  if (initialized_) CefShutdown();
  cef_layer::ScriptedEngine::ClearPages();
  // The file dialog runner is reset to none so a test's runner does not outlive it.
  cef_layer::SetFileDialogRunnerForTesting(nullptr);
}

bool LayerTest::Initialize() {
  const char* argv[] = {"/opt/tamwick/client", "--some-switch"};
  CefMainArgs args(2, const_cast<char**>(argv));
  CefSettings settings;
  settings.no_sandbox = true;
  // The result is kept so TearDown knows whether to shut down.
  initialized_ = CefInitialize(args, settings, app_.get());
  return initialized_;
}

CefRefPtr<CefBrowser> LayerTest::Create(const std::string& url) {
  CefWindowInfo info;
  // Windowless, so frames arrive through TestClient::OnPaint and the view size comes from
  // GetViewRect.
  info.SetAsWindowless(reinterpret_cast<CefWindowHandle>(0x1234), true);
  CefBrowserSettings settings;
  settings.local_storage = STATE_ENABLED;
  return CefBrowserHost::CreateBrowserSync(info, client_.get(), url, settings);
}

bool LayerTest::WaitFor(const std::function<bool()>& done) {
  // Waits through win::testing::RunUntil, bounded by test_support::kWaitBound, for done to hold,
  // and returns its result.
  return win::testing::RunUntil(done, test_support::kWaitBound);
}

std::shared_ptr<cef_layer::ScriptedDocument> LayerTest::Document(CefRefPtr<CefBrowser> browser) {
  // Null when no scripted engine is in use; otherwise the engine's document for this browser's id.
  return engine() ? engine()->Document(browser->GetIdentifier()) : nullptr;
}

}  // namespace cef_test
