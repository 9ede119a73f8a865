// The application object and the process life of the layer, shaped like
// CEF's: CefApp with its browser- and render-process handlers,
// CefExecuteProcess, CefInitialize, CefRunMessageLoop, CefQuitMessageLoop
// and CefShutdown.
#pragma once

#include <functional>

#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_command_line.h"
#include "platform/cef/cef_url.h"
#include "platform/cef/cef_v8.h"
#include "platform/cef/cef_values.h"



enum cef_navigation_type_t {
  NAVIGATION_LINK_CLICKED = 0,
  NAVIGATION_FORM_SUBMITTED,
  NAVIGATION_BACK_FORWARD,
  NAVIGATION_RELOAD,
  NAVIGATION_FORM_RESUBMITTED,
  NAVIGATION_OTHER,
};
typedef cef_navigation_type_t NavigationType;

// The focused node of a document, as far as the layer knows it.
class CefDOMNode : public CefBase {
 public:
  bool IsEditable() { return editable_; }
  bool IsElement() { return true; }
  CefString GetName() { return name_; }
  CefString GetElementTagName() { return name_; }

  CefDOMNode(bool editable, const CefString& name) : editable_(editable), name_(name) {}

 private:
  bool editable_;
  CefString name_;
  IMPLEMENT_REFCOUNTING(CefDOMNode);
};

class CefBrowserProcessHandler : public virtual CefBase {
 public:
  virtual void OnContextInitialized() {}
  virtual void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) {}
  // `extra_info` reaches OnRenderThreadCreated as a read-only copy.
  virtual void OnRenderProcessThreadCreated(CefRefPtr<CefListValue> extra_info) {}
};

class CefRenderProcessHandler : public virtual CefBase {
 public:
  virtual void OnRenderThreadCreated(CefRefPtr<CefListValue> extra_info) {}
  virtual void OnWebKitInitialized() {}
  virtual void OnBrowserCreated(CefRefPtr<CefBrowser> browser) {}
  virtual void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) {}
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
  // True cancels the navigation.
  virtual bool OnBeforeNavigation(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefRequest> request, NavigationType navigation_type,
                                  bool is_redirect) { return false; }
  virtual void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefV8Context> context) {}
  virtual void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 CefRefPtr<CefV8Context> context) {}
  virtual void OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefV8Context> context,
                                   CefRefPtr<CefV8Exception> exception,
                                   CefRefPtr<CefV8StackTrace> stackTrace) {}
  virtual void OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefDOMNode> node) {}
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                        CefProcessId source_process,
                                        CefRefPtr<CefProcessMessage> message) {
    return false;
  }
};

class CefResourceBundleHandler : public virtual CefBase {};

class CefApp : public virtual CefBase {
 public:
  // `process_type` is "" in the browser process.
  virtual void OnBeforeCommandLineProcessing(const CefString& process_type,
                                             CefRefPtr<CefCommandLine> command_line) {}
  virtual void OnRegisterCustomSchemes(CefRefPtr<CefSchemeRegistrar> registrar) {}
  virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() { return nullptr; }
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
  virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

class CefMainArgs {
 public:
  CefMainArgs() = default;
  CefMainArgs(int argc_arg, char** argv_arg) : argc(argc_arg), argv(argv_arg) {}
  int argc = 0;
  char** argv = nullptr;
};

typedef int cef_log_severity_t;
enum { LOGSEVERITY_DEFAULT = 0, LOGSEVERITY_VERBOSE = 1, LOGSEVERITY_INFO = 2,
       LOGSEVERITY_WARNING = 3, LOGSEVERITY_ERROR = 4, LOGSEVERITY_DISABLE = 99 };

struct CefSettings {
  bool single_process = false;
  bool no_sandbox = false;
  CefString browser_subprocess_path;
  bool multi_threaded_message_loop = false;
  bool command_line_args_disabled = false;
  CefString cache_path;
  bool persist_session_cookies = false;
  CefString user_agent;
  CefString product_version;
  CefString locale;
  CefString log_file;
  cef_log_severity_t log_severity = LOGSEVERITY_DEFAULT;
  CefString javascript_flags;
  CefString resources_dir_path;
  CefString locales_dir_path;
  bool pack_loading_disabled = false;
  int remote_debugging_port = 0;
  int uncaught_exception_stack_size = 0;
  int context_safety_implementation = 0;
  bool ignore_certificate_errors = false;
  uint32 background_color = 0;
};

// The hash of the layer's interface; a process started for another one
// refuses to run a role.
const char* cef_api_hash(int entry);

// Runs the process role that the command line names: -1 without
// "--type=" (the caller is the browser process); 0 at once when
// "--api-hash=" is missing or not ours; "qz-engine" becomes the engine
// program of "--engine-path=" (exec; 1 when that fails); other roles end
// with 1.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application,
                      void* windows_sandbox_info = nullptr);

// UI thread (the window layer's). False when already initialised or the
// engine (setting "browser_engine") does not start.
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings,
                   CefRefPtr<CefApp> application, void* windows_sandbox_info = nullptr);
// Closes the browsers, stops the engine and the threads (bounded waits).
void CefShutdown();
// Runs the UI loop until CefQuitMessageLoop; nestable.
void CefRunMessageLoop();
// Ends the innermost CefRunMessageLoop.
void CefQuitMessageLoop();

namespace cef_layer {
// Not in CEF, whose browser lives in the program itself: here the engine is
// a process of its own, started again when lost, but not after too many
// losses in a row. Then `handler` runs once on the UI thread, so that the
// program can tell the user and end. Null removes it.
void SetEngineGaveUpHandler(std::function<void()> handler);
}  // namespace cef_layer
void CefDoMessageLoopWork();
