// The one internal interface between the browser layer and an engine that
// shows pages. Everything CEF-shaped is written once above it. Views are the
// layer's browsers (by browser id); frames and contexts carry the engine's
// ids; URLs are in the layer's (CEF's) form on both sides. Events come from
// engine threads; the layer posts them on to its own threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_command_line.h"
#include "platform/cef/page_value.h"

namespace cef_layer {

struct Extension {
  std::string name;
  std::string code;
  std::vector<std::string> natives;  // the `native function X();` names
};

struct EngineConfig {
  std::string user_agent;
  // A command's bound; and the bound of a start (of the browser, or of a
  // page: a process each), past which the browser's start goes on while the
  // browser is alive and busy.
  int timeout_ms = 5000;
  int start_timeout_ms = 60000;
  // Page code for every document: the registered extensions and the
  // router's page functions.
  std::vector<Extension> extensions;
  std::vector<std::string> custom_schemes;
  // How an engine running in a program of its own is started: the program
  // (empty: this one), the switches the application added to the command
  // line ("--name" or "--name=value"), the locale, the remote debugging port
  // (used only when the setting "remote_debugging" is on) and the
  // application's look at the child's command line before it starts.
  std::string subprocess_path;
  std::vector<std::string> switches;
  std::string locale;
  int remote_debugging_port = 0;
  std::function<void(CefRefPtr<CefCommandLine>)> before_child_launch;
};

struct MouseInput {
  enum class Kind { kMove, kLeave, kClick, kWheel } kind = Kind::kMove;
  int x = 0, y = 0;
  uint32_t modifiers = 0;
  int button = 0;  // MBT_ values
  bool up = false;
  int click_count = 0;
  int delta_x = 0, delta_y = 0;
  bool operator==(const MouseInput&) const = default;
};

struct KeyInput {
  int type = 0;  // KEYEVENT_ values
  uint32_t modifiers = 0;
  int windows_key_code = 0;
  int native_key_code = 0;
  bool is_system_key = false;
  char16_t character = 0;
  bool operator==(const KeyInput&) const = default;
};

// A resource as the layer answers it: a body, or an error code (net error)
// when `error` is not 0; `network` asks the engine to fetch it itself.
struct ResourceAnswer {
  int error = 0;
  bool network = false;
  int status = 200;
  std::string mime_type;
  std::string body;
  // The handler's further response headers (name, value).
  std::vector<std::pair<std::string, std::string>> headers;
};

class EngineObserver {
 public:
  virtual ~EngineObserver() = default;
  virtual void OnViewClosed(int view) = 0;
  // `popup` for the popup element; pixels top-down premultiplied BGRA.
  virtual void OnFrame(int view, bool popup, std::vector<CefRect> dirty,
                       std::shared_ptr<const std::vector<uint8_t>> pixels, int width,
                       int height) = 0;
  virtual void OnPopupShow(int view, bool show) = 0;
  virtual void OnPopupSize(int view, CefRect rect) = 0;
  // A CSS cursor name ("pointer", "text", "default", ...).
  virtual void OnCursor(int view, std::string cursor) = 0;
  virtual void OnContextCreated(int view, int64_t context, int64_t frame, bool main,
                                std::string url) = 0;
  virtual void OnContextReleased(int view, int64_t context) = 0;
  virtual void OnNativeCall(int view, int64_t context, std::string extension,
                            std::string function, std::vector<PageValue> args) = 0;
  virtual void OnUncaughtException(int view, int64_t context, std::string message,
                                   std::string source, int line) = 0;
  virtual void OnFocusedNode(int view, int64_t context, bool has_node, bool editable,
                             std::string tag) = 0;
  virtual void OnConsole(int view, std::string message, std::string source, int line) = 0;
  virtual void OnTitle(int view, std::string title) = 0;
  virtual void OnDialog(int view, int64_t dialog, int type, std::string message,
                        std::string default_prompt, std::string origin_url) = 0;
  virtual void OnPopupRequested(int view, int64_t frame, std::string url) = 0;
  virtual void OnNavigationRequested(int view, int64_t navigation, int64_t frame, bool main,
                                     std::string url, int navigation_type,
                                     bool is_redirect) = 0;
  virtual void OnResourceRequested(int view, int64_t request, int64_t frame, bool main,
                                   std::string url, int resource_type) = 0;
  virtual void OnLoadStart(int view, int64_t frame, bool main, std::string url,
                           int64_t parent_frame, std::string name) = 0;
  virtual void OnLoadEnd(int view, int64_t frame, bool main, int status) = 0;
  virtual void OnLoadError(int view, int64_t frame, bool main, int code, std::string text,
                           std::string url) = 0;
  virtual void OnDownloadRequested(int view, int64_t download, std::string url,
                                   std::string suggested_name) = 0;
  virtual void OnRendererTerminated(int view, int status) = 0;
  virtual void OnEngineLost(std::string reason) = 0;
  // The engine was lost again and again and is not started any more.
  virtual void OnEngineGaveUp() {}
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual bool Start(const EngineConfig& config, EngineObserver* observer) = 0;
  // Closes every view without further events; bounded.
  virtual void Stop() = 0;
  // Synchronous: the view exists (its first navigation under way) on true.
  virtual bool CreateView(int view, const std::string& url, int width, int height,
                          bool transparent) = 0;
  virtual bool LoadUrl(int view, int64_t frame, const std::string& url) = 0;
  virtual bool LoadString(int view, int64_t frame, const std::string& html,
                          const std::string& url) = 0;
  virtual bool Reload(int view) = 0;
  // OnViewClosed follows.
  virtual bool CloseView(int view) = 0;
  virtual bool Resize(int view, int width, int height) = 0;
  virtual bool Invalidate(int view, CefRect rect, bool popup) = 0;
  virtual bool SendMouse(int view, const MouseInput& input) = 0;
  virtual bool SendKey(int view, const KeyInput& input) = 0;
  virtual bool SetFocus(int view, bool focus) = 0;
  virtual bool CaptureLost(int view) = 0;
  // Calls a page function of `context`; none when it threw, the document is
  // gone or `timeout_ms` passed.
  virtual std::optional<PageValue> CallFunction(int64_t context, int64_t function,
                                                std::vector<PageValue> args, int timeout_ms) = 0;
  virtual std::optional<PageValue> Evaluate(int64_t context, const std::string& code,
                                            int timeout_ms) = 0;
  // Runs `code` in `context` without waiting for its end or its result, so
  // that a page busy with it holds up nobody; false when it was not sent.
  virtual bool Execute(int64_t context, const std::string& code) = 0;
  virtual void ResolveDialog(int view, int64_t dialog, bool success, std::u16string input) = 0;
  virtual void ResolveNavigation(int view, int64_t navigation, bool allow) = 0;
  virtual void ResolveResource(int view, int64_t request, ResourceAnswer answer) = 0;
  virtual void ResolveDownload(int view, int64_t download, bool proceed, std::string path) = 0;
  // Page code registered after Start (extensions, router functions): every
  // later document gets it.
  virtual void AddExtension(const Extension& extension) = 0;
};

// Engines by the setting "browser_engine". The scripted engine is built in;
// others register a factory.
using EngineFactory = std::function<std::unique_ptr<Engine>()>;
void RegisterEngineFactory(const std::string& name, EngineFactory factory);
std::unique_ptr<Engine> CreateEngine(const std::string& name);
// The engine the layer runs now (null when none); tests reach the scripted
// engine through it.
Engine* CurrentEngine();

}  // namespace cef_layer
