/*
 * Render-process application object. It fans each CEF render callback out to its render delegates,
 * and it delivers process messages that no delegate claims to JavaScript callbacks registered
 * through SetMessageCallback. Callbacks are keyed by message name and browser id and hold the V8
 * context together with the function. mutex_ guards that map, the delegate set and the cookieable
 * scheme list. Delegates are copied out under the lock and called without it, and references
 * dropped from the map are released after the lock is let go.
 */
#include "browser/client_app.h"

#include "browser/client_app_extension_handler.h"
#include "browser/client_render_delegate.h"
#include "browser/resource_scheme.h"
#include "browser/v8_list_conversion.h"
#include "platform/cef/cef_request.h"

namespace {

// The page code of "v8/app". `app` is made only when the page has none. The
// layer may run a native after the page's call returned, so each function
// also refuses bad arguments itself, by the same rules as the native, and
// answers removeMessageCallback from its own record of what this document
// registered.
const char kAppExtensionCode[] = R"JS(
var app;
if (!app) app = {};
(function() {
  var registered = {};
  function refuse() { throw new Error("Invalid method arguments"); }
  app.sendMessage = function(name, args) {
    native function sendMessage();
    if (typeof name !== "string" || name === "") refuse();
    return sendMessage(name, args);
  };
  app.setMessageCallback = function(name, callback) {
    native function setMessageCallback();
    if (typeof name !== "string" || typeof callback !== "function") refuse();
    registered["$" + name] = true;
    return setMessageCallback(name, callback);
  };
  app.removeMessageCallback = function(name) {
    native function removeMessageCallback();
    if (typeof name !== "string") refuse();
    var answer = removeMessageCallback(name);
    if (typeof answer === "boolean") {
      delete registered["$" + name];
      return answer;
    }
    var known = registered.hasOwnProperty("$" + name);
    delete registered["$" + name];
    return known;
  };
})();
)JS";

}  // namespace

client_app::client_app() = default;

// Replaces any earlier callback for the same name in the same browser; the same name in another
// browser keeps its own entry.
void client_app::SetMessageCallback(const std::string& message_name, int browser_id,
                                    CefRefPtr<CefV8Context> context,
                                    CefRefPtr<CefV8Value> function) {
  Callback old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Callback& entry = callback_map_[{message_name, browser_id}];
    old = std::move(entry);
    entry = {context, function};
  }
  // `old` lets go of its references outside the lock.
}

// old is declared before the lock guard, so the guard unlocks first and the removed references are
// released afterwards. A false result means no entry existed.
bool client_app::RemoveMessageCallback(const std::string& message_name, int browser_id) {
  Callback old;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = callback_map_.find({message_name, browser_id});
  if (it == callback_map_.end()) return false;
  old = std::move(it->second);
  callback_map_.erase(it);
  return true;
}

// Returns a copy, so the caller holds no lock while using it.
std::vector<CefString> client_app::cookieable_schemes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cookieable_schemes_;
}

void client_app::OnBeforeCommandLineProcessing(const CefString& process_type,
                                               CefRefPtr<CefCommandLine> command_line) {
  // Only the browser process, whose process type is empty, gets --disable-gpu.
  if (process_type.empty() && command_line) command_line->AppendSwitch("--disable-gpu");
}

// The list, after RegisterCustomSchemes has used it, becomes the cookieable schemes that
// OnContextInitialized installs.
void client_app::OnRegisterCustomSchemes(CefRefPtr<CefSchemeRegistrar> registrar) {
  std::vector<CefString> schemes = {"http", "https"};
  tamwick_schemes::RegisterCustomSchemes(registrar, schemes);
  std::lock_guard<std::mutex> lock(mutex_);
  cookieable_schemes_ = std::move(schemes);
}

void client_app::OnContextInitialized() {
  CefRefPtr<CefCookieManager> manager = CefCookieManager::GetGlobalManager();
  if (manager) manager->SetSupportedSchemes(cookieable_schemes());
}

void client_app::CreateRenderDelegates(RenderDelegateSet& delegates) {
  client_renderer::CreateRenderDelegates(delegates);
}

// Returns a copy of the set. Callers loop without mutex_, so a delegate that calls back into this
// object cannot deadlock on the non-recursive mutex.
std::vector<CefRefPtr<client_app::RenderDelegate>> client_app::Delegates() {
  std::lock_guard<std::mutex> lock(mutex_);
  return {render_delegates_.begin(), render_delegates_.end()};
}

void client_app::OnRenderThreadCreated(CefRefPtr<CefListValue> extra_info) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    CreateRenderDelegates(render_delegates_);
  }
  // All delegates are created before any of them is told about the render thread.
  for (auto& delegate : Delegates()) delegate->OnRenderThreadCreated(this, extra_info);
}

void client_app::OnWebKitInitialized() {
  // The delegates first: the router's render side exists before any page.
  for (auto& delegate : Delegates()) delegate->OnWebKitInitialized(this);
  CefRegisterExtension(kExtensionName, kAppExtensionCode, new ClientAppExtensionHandler(this));
}

void client_app::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
  for (auto& delegate : Delegates()) delegate->OnBrowserCreated(this, browser);
}

void client_app::OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) {
  for (auto& delegate : Delegates()) delegate->OnBrowserDestroyed(this, browser);
}

CefRefPtr<CefLoadHandler> client_app::GetLoadHandler() {
  // The first delegate with a non-null load handler wins; with none, the result is null.
  for (auto& delegate : Delegates()) {
    CefRefPtr<CefLoadHandler> handler = delegate->GetLoadHandler(this);
    if (handler) return handler;
  }
  return nullptr;
}

bool client_app::OnBeforeNavigation(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefRequest> request, NavigationType navigation_type,
                                    bool is_redirect) {
  for (auto& delegate : Delegates()) {
    // Returns true at once, and later delegates are not asked.
    if (delegate->OnBeforeNavigation(this, browser, frame, request, navigation_type, is_redirect))
      return true;
  }
  return false;
}

void client_app::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefV8Context> context) {
  for (auto& delegate : Delegates()) delegate->OnContextCreated(this, browser, frame, context);
}

void client_app::OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefV8Context> context) {
  for (auto& delegate : Delegates()) delegate->OnContextReleased(this, browser, frame, context);
  // The released document's callbacks go with it: nothing is delivered into
  // a dead document, and a reloaded page registers again.
  std::vector<Callback> released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = callback_map_.begin(); it != callback_map_.end();) {
      // Entries match by IsSame against the released context; a null context removes nothing.
      if (context && it->second.first && it->second.first->IsSame(context)) {
        released.push_back(std::move(it->second));
        it = callback_map_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void client_app::OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefV8Context> context,
                                     CefRefPtr<CefV8Exception> exception,
                                     CefRefPtr<CefV8StackTrace> stack_trace) {
  for (auto& delegate : Delegates())
    delegate->OnUncaughtException(this, browser, frame, context, exception, stack_trace);
}

void client_app::OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                      CefRefPtr<CefDOMNode> node) {
  for (auto& delegate : Delegates()) delegate->OnFocusedNodeChanged(this, browser, frame, node);
}

bool client_app::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                          CefProcessId source_process,
                                          CefRefPtr<CefProcessMessage> message) {
  for (auto& delegate : Delegates()) {
    // Delegates see each message first, and one that returns true keeps the message from any page
    // callback.
    if (delegate->OnProcessMessageReceived(this, browser, source_process, message)) return true;
  }
  if (!browser || !message) return false;
  Callback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (callback_map_.empty()) return false;
    // Looked up by the message's name and the browser's id, so a callback set in one browser never
    // receives another browser's messages.
    auto it = callback_map_.find({message->GetName().ToString(), browser->GetIdentifier()});
    if (it == callback_map_.end()) return false;
    // Local references: the callback may remove its own entry.
    callback = it->second;
  }
  CefRefPtr<CefV8Context> context = callback.first;
  CefRefPtr<CefV8Value> function = callback.second;
  // A missing or invalid context leaves the message unhandled.
  if (!context || !function || !context->IsValid()) return false;
  if (!context->Enter()) return false;
  CefRefPtr<CefListValue> list = message->GetArgumentList();
  // The array is sized to the argument list, or 0 when there is none, before CopyListToV8Array
  // fills it.
  CefRefPtr<CefV8Value> array =
      CefV8Value::CreateArray(list ? static_cast<int>(list->GetSize()) : 0);
  CopyListToV8Array(list, array);
  // The function is called with the name and the array. For example, a message "foo" with two
  // arguments calls it with "foo" and an array built from those two.
  CefV8ValueList arguments = {CefV8Value::CreateString(message->GetName()), array};
  CefRefPtr<CefV8Value> result = function->ExecuteFunction(nullptr, arguments);
  // Only a boolean true counts as handled; a truthy value such as 1 gives false.
  bool handled = result && result->IsBool() && result->GetBoolValue();
  // Exit balances the successful Enter above, whatever the function returned.
  context->Exit();
  return handled;
}
