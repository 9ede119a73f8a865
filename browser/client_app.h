// The application object handed to the browser layer in every process. In
// the browser process it adds "--disable-gpu" and gives the cookie manager
// the schemes whose cookies are kept; everywhere it declares the "qzres"
// scheme; on the render side it runs the render delegates, registers the
// page extension "v8/app" and delivers messages from native code to the page
// callbacks registered through it.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/cef/cef_app.h"

class client_app : public CefApp, public CefBrowserProcessHandler, public CefRenderProcessHandler {
 public:
  // Render-side work that the application object passes its render-process
  // callbacks to. Every default does nothing.
  class RenderDelegate : public virtual CefBase {
   public:
    virtual void OnRenderThreadCreated(CefRefPtr<client_app> app,
                                       CefRefPtr<CefListValue> extra_info) {}
    virtual void OnWebKitInitialized(CefRefPtr<client_app> app) {}
    virtual void OnBrowserCreated(CefRefPtr<client_app> app, CefRefPtr<CefBrowser> browser) {}
    virtual void OnBrowserDestroyed(CefRefPtr<client_app> app, CefRefPtr<CefBrowser> browser) {}
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler(CefRefPtr<client_app> app) { return nullptr; }
    virtual bool OnBeforeNavigation(CefRefPtr<client_app> app, CefRefPtr<CefBrowser> browser,
                                    CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                                    NavigationType navigation_type, bool is_redirect) {
      return false;
    }
    virtual void OnContextCreated(CefRefPtr<client_app> app, CefRefPtr<CefBrowser> browser,
                                  CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) {}
    virtual void OnContextReleased(CefRefPtr<client_app> app, CefRefPtr<CefBrowser> browser,
                                   CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) {}
    virtual void OnUncaughtException(CefRefPtr<client_app> app, CefRefPtr<CefBrowser> browser,
                                     CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context,
                                     CefRefPtr<CefV8Exception> exception,
                                     CefRefPtr<CefV8StackTrace> stack_trace) {}
    virtual void OnFocusedNodeChanged(CefRefPtr<client_app> app, CefRefPtr<CefBrowser> browser,
                                      CefRefPtr<CefFrame> frame, CefRefPtr<CefDOMNode> node) {}
    // True when the delegate took the message.
    virtual bool OnProcessMessageReceived(CefRefPtr<client_app> app, CefRefPtr<CefBrowser> browser,
                                          CefProcessId source_process,
                                          CefRefPtr<CefProcessMessage> message) {
      return false;
    }
  };
  typedef std::set<CefRefPtr<RenderDelegate>> RenderDelegateSet;

  // The page extension's name.
  static constexpr char kExtensionName[] = "v8/app";

  client_app();

  // Stores the page callback for (message name, browser), replacing an
  // earlier one of that key. Render thread.
  void SetMessageCallback(const std::string& message_name, int browser_id,
                          CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> function);
  // True when a callback of (message name, browser) was removed.
  bool RemoveMessageCallback(const std::string& message_name, int browser_id);

  // The schemes whose cookies are kept: "http", "https", "qzres" once the
  // layer asked for the custom schemes.
  std::vector<CefString> cookieable_schemes();

  // CefApp
  void OnBeforeCommandLineProcessing(const CefString& process_type,
                                     CefRefPtr<CefCommandLine> command_line) override;
  void OnRegisterCustomSchemes(CefRefPtr<CefSchemeRegistrar> registrar) override;
  CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() override { return nullptr; }
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  // CefBrowserProcessHandler
  void OnContextInitialized() override;
  void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) override {}
  void OnRenderProcessThreadCreated(CefRefPtr<CefListValue> extra_info) override {}

  // CefRenderProcessHandler
  void OnRenderThreadCreated(CefRefPtr<CefListValue> extra_info) override;
  void OnWebKitInitialized() override;
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) override;
  CefRefPtr<CefLoadHandler> GetLoadHandler() override;
  bool OnBeforeNavigation(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefRequest> request, NavigationType navigation_type,
                          bool is_redirect) override;
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override;
  void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override;
  void OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception,
                           CefRefPtr<CefV8StackTrace> stack_trace) override;
  void OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefDOMNode> node) override;
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;

 private:
  // Adds the render delegates of this client (one ClientRenderDelegate).
  static void CreateRenderDelegates(RenderDelegateSet& delegates);
  // A copy of the delegates, so that they are called without the lock.
  std::vector<CefRefPtr<RenderDelegate>> Delegates();

  typedef std::pair<std::string, int> CallbackKey;  // (UTF-8 name, browser id)
  typedef std::pair<CefRefPtr<CefV8Context>, CefRefPtr<CefV8Value>> Callback;

  std::mutex mutex_;
  std::map<CallbackKey, Callback> callback_map_;
  RenderDelegateSet render_delegates_;
  std::vector<CefString> cookieable_schemes_;
  IMPLEMENT_REFCOUNTING(client_app);
};
