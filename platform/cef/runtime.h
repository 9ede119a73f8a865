// Internal state of the browser layer shared by its parts: the running
// engine, the browsers of both sides, the render side's contexts and
// extensions, and the safety checks above the engines.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/cef/cef_app.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/engine.h"

class CefMessageRouterRendererSide;

namespace cef_layer {

inline constexpr char kRouterExtension[] = "cef_layer/router";

struct FrameState {
  int64 id = 0;
  int64 parent = 0;
  bool main = false;
  std::string name;
  std::string url;
};

// One browser as both sides see it. Guarded by its own mutex.
struct BrowserState {
  int id = 0;
  std::mutex mutex;
  std::map<int64, FrameState> frames;
  int64 main_frame = 0;
  std::string main_url;
  bool closing = false;
  bool closed = false;
  CefRefPtr<CefClient> client;
  CefWindowHandle parent = nullptr;

  FrameState Frame(int64 id);
  std::string FrameUrl(int64 id);
};

// True when `url` belongs to a scheme registered in OnRegisterCustomSchemes:
// only such documents get the native bridge and may be a main frame.
bool IsBridgeUrl(const std::string& url);

// Browser-side objects of a browser id (null when closed or unknown).
CefRefPtr<CefBrowser> BrowserSide(int id);
// Render-side objects (render thread).
CefRefPtr<CefBrowser> RenderSide(int id);
CefRefPtr<CefFrame> MakeFrame(std::shared_ptr<BrowserState> state, int64 frame, bool render_side);
std::shared_ptr<BrowserState> StateOf(int id);

// The engine's call timeout (setting "engine_timeout_ms").
int EngineTimeoutMs();
// The bound of a start of the engine's browser or of one of its pages
// (setting "engine_start_timeout_ms").
int EngineStartTimeoutMs();

// Render thread: contexts by id, and the stack of entered contexts.
CefRefPtr<CefV8Context> ContextById(int64 id);
void PushContext(CefRefPtr<CefV8Context> context);
void PopContext();

// Render thread: the router renderer sides that answer the router page code.
void RegisterRendererRouter(const std::string& query_function, const std::string& cancel_function,
                            CefMessageRouterRendererSide* router);
void UnregisterRendererRouter(CefMessageRouterRendererSide* router);
// Called for native calls to kRouterExtension.
bool DispatchRouterNative(CefRefPtr<CefV8Context> context, const std::string& function,
                          const CefV8ValueList& args);

// The message a render-side browser sends carries the frame of the entered
// context (0 when sent outside a page call); the browser side checks it.
bool SendToBrowser(int browser_id, CefRefPtr<CefProcessMessage> message, int64 origin_frame);
bool SendToRenderer(int browser_id, CefRefPtr<CefProcessMessage> message);

// Adds page code for later documents (extensions, router functions).
void AddDocumentCode(const Extension& extension);

}  // namespace cef_layer
