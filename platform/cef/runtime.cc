// The browser layer's core: process life, browsers of both sides, and the
// engine's events carried to the threads and handlers CEF would use.
#include "platform/cef/runtime.h"

#include <atomic>
#include <set>

#include "platform/base/log.h"
#include "platform/base/manual_reset_event.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "platform/cef/cef_message_router.h"
#include "platform/cef/chromium_engine.h"
#include "platform/cef/scripted_engine.h"
#include "platform/cef/threads.h"
#include "platform/win/win_api.h"

namespace cef_layer {

// Defined in the layer's other files.
void AddContext(CefRefPtr<CefV8Context> context);
CefRefPtr<CefV8Context> TakeContext(int64 id);
std::vector<CefRefPtr<CefV8Context>> TakeContextsOf(int browser_id);
void ClearExtensions();
void ClearSchemeHandlerFactories();
void RunNativeCall(int64 context_id, const std::string& extension, const std::string& function,
                   const std::vector<PageValue>& args,
                   const std::function<void(CefRefPtr<CefV8Context>, const std::string&)>& report);
ResourceAnswer ReadResource(CefRefPtr<CefResourceHandler> handler, CefRefPtr<CefRequest> request,
                            int bound_ms);
void RunFileDialogOffUiThread(CefRefPtr<CefBrowserHost> host, int mode, std::string title,
                              std::string default_file_name, std::vector<std::string> accept,
                              CefRefPtr<CefRunFileDialogCallback> callback);

namespace {

class BrowserImpl;
class RenderBrowserImpl;

// Layer state. The mutex guards the maps; callbacks run after it is released.
struct Layer {
  // LiveBrowser takes a browser's state mutex while holding this one, so code holding a state
  // mutex must not take this one.
  std::mutex mutex;
  // Set only after the engine has started and cleared first in CefShutdown. CreateBrowserSync
  // makes no browsers while it is false.
  bool initialized = false;
  CefRefPtr<CefApp> app;
  std::unique_ptr<Engine> engine;
  std::map<int, CefRefPtr<BrowserImpl>> browsers;
  // Outlives the browsers entry: FinishClose removes the browser first and leaves the state to the
  // render-thread task that also drops the render browser.
  std::map<int, std::shared_ptr<BrowserState>> states;
  // Filled on the render thread from a task CreateBrowserSync posts, so it can briefly lack a
  // browser that `browsers` already has.
  std::map<int, CefRefPtr<RenderBrowserImpl>> render_browsers;
  // Pre-incremented, so the first browser gets id 1.
  int next_browser_id = 0;
  std::map<std::string, EngineFactory> factories;
};

// Allocated once and never freed, so no static destructor runs for it.
Layer& L() {
  static auto* layer = new Layer();
  return *layer;
}

// Read by every thread without the layer mutex. It is published once the engine has started and
// cleared in CefShutdown after the worker threads stop, before the engine is destroyed.
std::atomic<Engine*> g_engine{nullptr};

// Null before CefInitialize stores the app and after CefShutdown moves it out. The handler is
// fetched under the lock but called by the caller without it.
CefRefPtr<CefRenderProcessHandler> RenderHandler() {
  std::lock_guard<std::mutex> lock(L().mutex);
  return L().app ? L().app->GetRenderProcessHandler() : nullptr;
}

CefRefPtr<CefBrowserProcessHandler> BrowserHandler() {
  std::lock_guard<std::mutex> lock(L().mutex);
  return L().app ? L().app->GetBrowserProcessHandler() : nullptr;
}

// ---- frames ----

class FrameImpl : public CefFrame {
 public:
  FrameImpl(std::shared_ptr<BrowserState> state, int64 id, bool render_side)
      : state_(std::move(state)), id_(id), render_side_(render_side) {}

  // The id 0 frame stands for the main frame and stays valid while the browser is open, even
  // before any frame is recorded. Other ids are valid only while their frame is known.
  bool IsValid() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return !state_->closed && (id_ == 0 || state_->frames.count(id_));
  }
  void LoadRequest(CefRefPtr<CefRequest> request) override {
    if (request) LoadURL(request->GetURL());
  }
  // Resolved is read at call time, so an id 0 frame loads into whichever frame is main now.
  void LoadURL(const CefString& url) override {
    if (Engine* engine = g_engine.load()) engine->LoadUrl(state_->id, Resolved(), url.ToString());
  }
  void LoadString(const CefString& string_val, const CefString& url) override {
    if (Engine* engine = g_engine.load())
      engine->LoadString(state_->id, Resolved(), string_val.ToString(), url.ToString());
  }
  void ExecuteJavaScript(const CefString& code, const CefString&, int) override {
    Engine* engine = g_engine.load();
    if (!engine) return;
    // Runs in the frame's current document, without waiting for a result.
    std::string source = code.ToString();
    int64 frame = Resolved();
    int id = state_->id;
    // Only plain values are captured. The contexts are looked up on the render thread when the
    // task runs, and a frame with none drops the code.
    PostTask(TID_RENDERER, [engine, source, frame, id] {
      for (const auto& context : ContextsOfFrame(id, frame))
        engine->Execute(context, source);
    });
  }
  bool IsMain() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return id_ == 0 || id_ == state_->main_frame;
  }
  // Focus is not tracked, so the main frame counts as the focused one.
  bool IsFocused() override { return IsMain(); }
  // An unknown frame gives a default FrameState, so its name or URL comes back empty rather than
  // failing.
  CefString GetName() override { return state_->Frame(Resolved()).name; }
  int64 GetIdentifier() override { return Resolved(); }
  CefRefPtr<CefFrame> GetParent() override {
    FrameState frame = state_->Frame(Resolved());
    // A parent of 0 marks a top frame.
    if (frame.parent == 0) return nullptr;
    return new FrameImpl(state_, frame.parent, render_side_);
  }
  CefString GetURL() override { return state_->FrameUrl(Resolved()); }
  CefRefPtr<CefBrowser> GetBrowser() override {
    // Each side returns its own browser object, or null once that side has let the browser go.
    return render_side_ ? RenderSide(state_->id) : BrowserSide(state_->id);
  }
  CefRefPtr<CefV8Context> GetV8Context() override {
    if (!render_side_) return nullptr;
    // Returns the first of the frame's contexts that ContextById still knows. The browser side has
    // no contexts and gets null.
    for (int64 context : ContextsOfFrame(state_->id, Resolved()))
      if (auto c = ContextById(context)) return c;
    return nullptr;
  }

  static std::vector<int64> ContextsOfFrame(int browser, int64 frame);

 private:
  // Locks only for the id 0 case, since a fixed id never changes.
  int64 Resolved() {
    if (id_ != 0) return id_;
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->main_frame;
  }
  std::shared_ptr<BrowserState> state_;
  int64 id_;  // 0: the main frame, whichever it is
  bool render_side_;
  IMPLEMENT_REFCOUNTING(FrameImpl);
};

std::mutex g_frame_contexts_mutex;
// Written by OnContextCreated on the engine's calling thread, before the render task that builds
// the context object, and erased on the render thread. All access goes through
// g_frame_contexts_mutex.
std::map<int64, std::pair<int, int64>>& ContextFrames() {  // context -> (browser, frame)
  static auto* map = new std::map<int64, std::pair<int, int64>>();
  return *map;
}

// Returns copied ids so callers use them without the lock. The scan is linear over every known
// context.
std::vector<int64> FrameImpl::ContextsOfFrame(int browser, int64 frame) {
  std::lock_guard<std::mutex> lock(g_frame_contexts_mutex);
  std::vector<int64> out;
  for (const auto& [context, where] : ContextFrames())
    if (where.first == browser && where.second == frame) out.push_back(context);
  return out;
}

// ---- browsers ----

// What both sides' browser objects share.
class BrowserCommon : public virtual CefBrowser {
 public:
  explicit BrowserCommon(std::shared_ptr<BrowserState> state, bool render_side)
      : state_(std::move(state)), render_side_(render_side) {}
  // History and loading state are not tracked, so these report false or do nothing.
  bool CanGoBack() override { return false; }
  void GoBack() override {}
  bool CanGoForward() override { return false; }
  void GoForward() override {}
  bool IsLoading() override { return false; }
  void Reload() override {
    if (Engine* engine = g_engine.load()) engine->Reload(state_->id);
  }
  void ReloadIgnoreCache() override { Reload(); }
  void StopLoad() override {}
  int GetIdentifier() override { return state_->id; }
  // Only ids are compared, so a browser's render-side and browser-side objects count as the same
  // browser.
  bool IsSame(CefRefPtr<CefBrowser> that) override {
    return that && that->GetIdentifier() == state_->id;
  }
  bool IsPopup() override { return false; }
  bool HasDocument() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // main_url is set when a main frame starts loading, so a browser reports a document from its
    // first main-frame load start on.
    return !state_->main_url.empty();
  }
  // A frame of id 0 follows the main frame, so the object stays usable across later main-frame
  // loads.
  CefRefPtr<CefFrame> GetMainFrame() override { return new FrameImpl(state_, 0, render_side_); }
  CefRefPtr<CefFrame> GetFocusedFrame() override { return GetMainFrame(); }
  CefRefPtr<CefFrame> GetFrame(int64 identifier) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Only recorded frames are returned, and unlike the main-frame object each keeps its fixed id.
    if (!state_->frames.count(identifier)) return nullptr;
    return new FrameImpl(state_, identifier, render_side_);
  }
  CefRefPtr<CefFrame> GetFrame(const CefString& name) override {
    std::string wanted = name.ToString();
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (const auto& [id, frame] : state_->frames)
      if (frame.name == wanted) return new FrameImpl(state_, id, render_side_);
    return nullptr;
  }
  size_t GetFrameCount() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->frames.size();
  }
  void GetFrameIdentifiers(std::vector<int64>& identifiers) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Appends to whatever the caller's vector already holds.
    for (const auto& [id, frame] : state_->frames) identifiers.push_back(id);
  }
  void GetFrameNames(std::vector<CefString>& names) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (const auto& [id, frame] : state_->frames) names.push_back(frame.name);
  }

  const std::shared_ptr<BrowserState>& state() const { return state_; }

 protected:
  std::shared_ptr<BrowserState> state_;
  bool render_side_;
};

class RenderBrowserImpl : public BrowserCommon {
 public:
  explicit RenderBrowserImpl(std::shared_ptr<BrowserState> state)
      : BrowserCommon(std::move(state), true) {}
  // The render side has no host.
  CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
  bool SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override {
    if (target != PID_BROWSER || !message) return false;
    // The current context's frame travels with the message so SendToBrowser can check the sender's
    // URL. With no current context, 0 is passed and that check is skipped.
    CefRefPtr<CefV8Context> current = CefV8Context::GetCurrentContext();
    return SendToBrowser(state_->id, message, current ? current->frame_id() : 0);
  }
  IMPLEMENT_REFCOUNTING(RenderBrowserImpl);
};

CefRefPtr<CefClient> ClientOf(const std::shared_ptr<BrowserState>& state) {
  // Taken under the state lock because FinishClose clears the client.
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->client;
}

void FinishClose(int id);

class BrowserImpl : public BrowserCommon, public CefBrowserHost {
 public:
  explicit BrowserImpl(std::shared_ptr<BrowserState> state)
      : BrowserCommon(std::move(state), false) {}

  // CefBrowser
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  bool SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override {
    if (target != PID_RENDERER || !message) return false;
    return SendToRenderer(state_->id, message);
  }

  // CefBrowserHost
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  void ParentWindowWillClose() override {}
  // Always completes on the UI thread. Calls from elsewhere are posted there with a reference that
  // keeps the browser alive.
  void CloseBrowser(bool force_close) override {
    if (!CefCurrentlyOn(TID_UI)) {
      CefRefPtr<BrowserImpl> self = this;
      PostTask(TID_UI, [self, force_close] { self->CloseBrowser(force_close); });
      return;
    }
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (state_->closed || state_->closing) return;
    }
    CefRefPtr<CefClient> client = ClientOf(state_);
    CefRefPtr<CefLifeSpanHandler> life = client ? client->GetLifeSpanHandler() : nullptr;
    if (!force_close && life && life->DoClose(this)) return;  // the client closes later
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (state_->closed || state_->closing) return;
      state_->closing = true;
    }
    Engine* engine = g_engine.load();
    // When the engine accepts the close, it later reports OnViewClosed, which leads to
    // FinishClose. With no engine or a refused close, the browser finishes here at once.
    if (!engine || !engine->CloseView(state_->id)) FinishClose(state_->id);
  }
  void SetFocus(bool enable) override { SendFocusEvent(enable); }
  CefWindowHandle GetWindowHandle() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->parent;
  }
  CefWindowHandle GetOpenerWindowHandle() override { return nullptr; }
  CefRefPtr<CefClient> GetClient() override { return ClientOf(state_); }
  void RunFileDialog(FileDialogMode mode, const CefString& title,
                     const CefString& default_file_name,
                     const std::vector<CefString>& accept_types,
                     CefRefPtr<CefRunFileDialogCallback> callback) override {
    std::vector<std::string> accept;
    for (const auto& a : accept_types) accept.push_back(a.ToString());
    RunFileDialogOffUiThread(this, mode, title.ToString(), default_file_name.ToString(), accept,
                             callback);
  }
  // Always windowless, since CreateBrowserSync refuses windowed browsers.
  bool IsWindowRenderingDisabled() override { return true; }
  void WasResized() override {
    CefRefPtr<CefClient> client = ClientOf(state_);
    CefRefPtr<CefRenderHandler> render = client ? client->GetRenderHandler() : nullptr;
    CefRect rect;
    // Without a render handler, or when it gives no rect, the engine keeps its old size.
    if (!render || !render->GetViewRect(this, rect)) return;
    if (Engine* engine = g_engine.load()) engine->Resize(state_->id, rect.width, rect.height);
  }
  void WasHidden(bool) override {}
  void Invalidate(const CefRect& rect, PaintElementType type) override {
    if (Engine* engine = g_engine.load()) engine->Invalidate(state_->id, rect, type == PET_POPUP);
  }
  void SendKeyEvent(const CefKeyEvent& event) override {
    KeyInput input;
    input.type = event.type;
    input.modifiers = event.modifiers;
    input.windows_key_code = event.windows_key_code;
    input.native_key_code = event.native_key_code;
    input.is_system_key = event.is_system_key != 0;
    // As on Windows, a char event may carry its character only as the key
    // code (a WM_CHAR's wParam).
    input.character = event.character;
    // For example, a char event with character 0 and key code 65 is sent with the character 'A'.
    if (event.type == KEYEVENT_CHAR && input.character == 0)
      input.character = static_cast<char16_t>(event.windows_key_code);
    if (Engine* engine = g_engine.load()) engine->SendKey(state_->id, input);
  }
  void SendMouseClickEvent(const CefMouseEvent& event, MouseButtonType type, bool mouseUp,
                           int clickCount) override {
    MouseInput input;
    input.kind = MouseInput::Kind::kClick;
    input.x = event.x;
    input.y = event.y;
    input.modifiers = event.modifiers;
    input.button = type;
    input.up = mouseUp;
    input.click_count = clickCount;
    if (Engine* engine = g_engine.load()) engine->SendMouse(state_->id, input);
    // The menu is offered after the engine has the event, and only for the right button going up.
    if (type == MBT_RIGHT && mouseUp) OfferContextMenu(event.x, event.y);
  }
  // A right click's menu: the client's handler sees it with the page's
  // items. The layer shows no native menus; what the handler leaves is
  // logged only.
  void OfferContextMenu(int x, int y) {
    // A reference keeps the browser alive until the posted task runs. The task does nothing if the
    // client or its menu handler is gone.
    CefRefPtr<BrowserImpl> self = this;
    PostTask(TID_UI, [self, x, y] {
      CefRefPtr<CefClient> client = ClientOf(self->state_);
      CefRefPtr<CefContextMenuHandler> handler = client ? client->GetContextMenuHandler() : nullptr;
      if (!handler) return;
      CefRefPtr<CefFrame> frame = self->GetMainFrame();
      CefRefPtr<CefContextMenuParams> params =
          new CefContextMenuParams(x, y, CM_TYPEFLAG_PAGE | CM_TYPEFLAG_FRAME, frame->GetURL());
      CefRefPtr<CefMenuModel> model = new CefMenuModel();
      model->AddItem(MENU_ID_BACK, "Back");
      model->AddItem(MENU_ID_FORWARD, "Forward");
      model->AddSeparator();
      model->AddItem(MENU_ID_PRINT, "Print");
      model->AddItem(MENU_ID_VIEW_SOURCE, "View Source");
      handler->OnBeforeContextMenu(self.get(), frame, params, model);
      if (model->GetCount() > 0)
        LOG(INFO) << "context menu of " << model->GetCount() << " items not shown";
      // Dismissal follows at once in every case, since no menu stays open.
      handler->OnContextMenuDismissed(self.get(), frame);
    });
  }
  void SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) override {
    MouseInput input;
    input.kind = mouseLeave ? MouseInput::Kind::kLeave : MouseInput::Kind::kMove;
    input.x = event.x;
    input.y = event.y;
    input.modifiers = event.modifiers;
    if (Engine* engine = g_engine.load()) engine->SendMouse(state_->id, input);
  }
  void SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) override {
    MouseInput input;
    input.kind = MouseInput::Kind::kWheel;
    input.x = event.x;
    input.y = event.y;
    input.modifiers = event.modifiers;
    input.delta_x = deltaX;
    input.delta_y = deltaY;
    if (Engine* engine = g_engine.load()) engine->SendMouse(state_->id, input);
  }
  void SendFocusEvent(bool setFocus) override {
    if (Engine* engine = g_engine.load()) engine->SetFocus(state_->id, setFocus);
  }
  void SendCaptureLostEvent() override {
    if (Engine* engine = g_engine.load()) engine->CaptureLost(state_->id);
  }

  IMPLEMENT_REFCOUNTING(BrowserImpl);
};

// UI thread: the browser is gone; the client hears OnBeforeClose, the render
// side OnBrowserDestroyed.
void FinishClose(int id) {
  CefRefPtr<BrowserImpl> browser;
  std::shared_ptr<BrowserState> state;
  {
    std::lock_guard<std::mutex> lock(L().mutex);
    auto it = L().browsers.find(id);
    // Unknown ids return at once, and the closed flag below makes a second call for the same
    // browser a no-op, as when CefShutdown and OnViewClosed both finish it.
    if (it == L().browsers.end()) return;
    browser = it->second;
    state = L().states[id];
  }
  CefRefPtr<CefClient> client;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->closed) return;
    state->closed = true;
    client = state->client;
  }
  CefRefPtr<CefLifeSpanHandler> life = client ? client->GetLifeSpanHandler() : nullptr;
  // The client hears OnBeforeClose while the browser is still in the map, though LiveBrowser
  // already returns null for it because closed is set.
  if (life) life->OnBeforeClose(browser.get());
  {
    std::lock_guard<std::mutex> lock(L().mutex);
    L().browsers.erase(id);
  }
  // The render side is torn down on its own thread. The render browser and shared state leave the
  // maps and the browser's contexts are invalidated before the render handler hears
  // OnBrowserDestroyed.
  PostTask(TID_RENDERER, [id] {
    CefRefPtr<RenderBrowserImpl> render;
    {
      std::lock_guard<std::mutex> lock(L().mutex);
      auto it = L().render_browsers.find(id);
      if (it != L().render_browsers.end()) render = it->second;
      L().render_browsers.erase(id);
      L().states.erase(id);
    }
    for (auto& context : TakeContextsOf(id)) context->Invalidate();
    if (render)
      if (auto handler = RenderHandler()) handler->OnBrowserDestroyed(render.get());
  });
  // The client's reference goes with the browser.
  std::lock_guard<std::mutex> lock(state->mutex);
  state->client = nullptr;
}

CefRefPtr<BrowserImpl> LiveBrowser(int id) {
  std::lock_guard<std::mutex> lock(L().mutex);
  auto it = L().browsers.find(id);
  if (it == L().browsers.end()) return nullptr;
  // The state mutex is taken while the layer mutex is held. A browser marked closed counts as gone
  // even before it leaves the map.
  std::lock_guard<std::mutex> state_lock(it->second->state()->mutex);
  return it->second->state()->closed ? nullptr : it->second;
}

CefRefPtr<RenderBrowserImpl> LiveRenderBrowser(int id) {
  std::lock_guard<std::mutex> lock(L().mutex);
  auto it = L().render_browsers.find(id);
  // No closed check: the render browser lives until FinishClose's render task removes it.
  return it == L().render_browsers.end() ? nullptr : it->second;
}

// Runs `fn(browser, client)` on the UI thread while the browser lives.
void OnUi(int view, std::function<void(CefRefPtr<BrowserImpl>, CefRefPtr<CefClient>)> fn) {
  // The browser and client are looked up when the task runs, so events for a browser closed
  // meanwhile, or one whose client was cleared, are dropped.
  PostTask(TID_UI, [view, fn = std::move(fn)] {
    CefRefPtr<BrowserImpl> browser = LiveBrowser(view);
    if (!browser) return;
    CefRefPtr<CefClient> client = ClientOf(browser->state());
    if (client) fn(browser, client);
  });
}

// Runs `fn(render browser)` on the render thread while the browser lives.
void OnRender(int view, std::function<void(CefRefPtr<RenderBrowserImpl>)> fn) {
  PostTask(TID_RENDERER, [view, fn = std::move(fn)] {
    if (CefRefPtr<RenderBrowserImpl> browser = LiveRenderBrowser(view)) fn(browser);
  });
}

CefCursorHandle CursorFor(const std::string& cursor) {
  const wchar_t* id = win::IDC_ARROW;
  // Unknown cursor names, including the default one, give the arrow, and the null instance handle
  // loads a system cursor.
  if (cursor == "pointer") id = win::IDC_HAND;
  else if (cursor == "text") id = win::IDC_IBEAM;
  else if (cursor == "wait" || cursor == "progress") id = win::IDC_WAIT;
  else if (cursor == "move" || cursor == "all-scroll") id = win::IDC_SIZEALL;
  return win::LoadCursorW(nullptr, id);
}

// Answers a page dialog once.
class JSDialogCallbackImpl : public CefJSDialogCallback {
 public:
  JSDialogCallbackImpl(int view, int64 dialog) : view_(view), dialog_(dialog) {}
  void Continue(bool success, const CefString& user_input) override {
    // Only the first answer reaches the engine. Later calls, such as OnDialog's fallback after a
    // handler already answered, are ignored.
    if (answered_.exchange(true)) return;
    if (Engine* engine = g_engine.load())
      engine->ResolveDialog(view_, dialog_, success, user_input.ToString16());
  }

 private:
  int view_;
  int64 dialog_;
  std::atomic<bool> answered_{false};
  IMPLEMENT_REFCOUNTING(JSDialogCallbackImpl);
};

class DownloadCallbacks : public CefBeforeDownloadCallback, public CefDownloadItemCallback {
 public:
  DownloadCallbacks(int view, int64 id) : view_(view), id_(id) {}
  // A continue after Cancel is ignored, and a Cancel after Continue still wins because Resolve
  // checks both flags.
  void Continue(const CefString& path, bool) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!cancelled_) {
      proceed_ = true;
      path_ = path.ToString();
    }
  }
  void Cancel() override {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    proceed_ = false;
  }
  // Tells the engine once: a download nobody continued does not start.
  void Resolve() {
    bool proceed;
    std::string path;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Proceeds only when continued and not cancelled. The path stays empty when nobody
      // continued.
      proceed = proceed_ && !cancelled_;
      path = path_;
    }
    if (Engine* engine = g_engine.load()) engine->ResolveDownload(view_, id_, proceed, path);
  }
  bool cancelled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
  }

 private:
  int view_;
  int64 id_;
  std::mutex mutex_;
  bool proceed_ = false;
  bool cancelled_ = false;
  std::string path_;
  IMPLEMENT_REFCOUNTING(DownloadCallbacks);
};

void OfferPopup(CefRefPtr<BrowserImpl> browser, CefRefPtr<CefClient> client, int64 frame,
                const std::string& url) {
  CefRefPtr<CefLifeSpanHandler> life = client->GetLifeSpanHandler();
  if (!life) return;
  CefPopupFeatures features;
  CefWindowInfo info;
  CefRefPtr<CefClient> popup_client = client;
  CefBrowserSettings settings;
  bool no_js = false;
  // The handler may change the features, window info, client and settings it is given, but they
  // are local and are dropped afterwards.
  life->OnBeforePopup(browser.get(), MakeFrame(browser->state(), frame, false), url, "", features,
                      info, popup_client, settings, &no_js);
  // Popup browsers are never created, whatever the handler answered.
}

std::mutex& EngineGaveUpMutex() {
  // Allocated once and never freed, like the layer's other singletons.
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::function<void()>& EngineGaveUpHandler() {
  static auto* handler = new std::function<void()>;
  return *handler;
}

class Observer : public EngineObserver {
 public:
  void OnViewClosed(int view) override {
    // Through the render thread, so that the render side has released the
    // view's documents before the client hears OnBeforeClose.
    auto finish = [view] { PostTask(TID_UI, [view] { FinishClose(view); }); };
    // If the render thread no longer takes tasks, the UI post happens directly so the browser
    // still finishes.
    if (!PostTask(TID_RENDERER, finish)) finish();
  }
  void OnFrame(int view, bool popup, std::vector<CefRect> dirty,
               std::shared_ptr<const std::vector<uint8_t>> pixels, int width,
               int height) override {
    // The pixels are shared, so every copy of the lambda points to one buffer. Null pixels reach
    // OnPaint as a null pointer.
    OnUi(view, [=](CefRefPtr<BrowserImpl> browser, CefRefPtr<CefClient> client) {
      if (auto render = client->GetRenderHandler())
        render->OnPaint(browser.get(), popup ? PET_POPUP : PET_VIEW, dirty,
                        pixels ? pixels->data() : nullptr, width, height);
    });
  }
  void OnPopupShow(int view, bool show) override {
    OnUi(view, [=](CefRefPtr<BrowserImpl> browser, CefRefPtr<CefClient> client) {
      if (auto render = client->GetRenderHandler()) render->OnPopupShow(browser.get(), show);
    });
  }
  void OnPopupSize(int view, CefRect rect) override {
    OnUi(view, [=](CefRefPtr<BrowserImpl> browser, CefRefPtr<CefClient> client) {
      if (auto render = client->GetRenderHandler()) render->OnPopupSize(browser.get(), rect);
    });
  }
  void OnCursor(int view, std::string cursor) override {
    OnUi(view, [=](CefRefPtr<BrowserImpl> browser, CefRefPtr<CefClient> client) {
      if (auto render = client->GetRenderHandler())
        render->OnCursorChange(browser.get(), CursorFor(cursor));
    });
  }
  void OnContextCreated(int view, int64_t context, int64_t frame, bool main,
                        std::string url) override {
    {
      // The map is updated before posting, so ContextsOfFrame finds the context even before its
      // render-side object exists.
      std::lock_guard<std::mutex> lock(g_frame_contexts_mutex);
      ContextFrames()[context] = {view, frame};
    }
    OnRender(view, [=](CefRefPtr<RenderBrowserImpl> browser) {
      // The context object and the render handler's OnContextCreated follow only while the render
      // browser still lives.
      CefRefPtr<CefV8Context> ctx = new CefV8Context(context, view, frame, url);
      AddContext(ctx);
      if (auto handler = RenderHandler())
        handler->OnContextCreated(browser.get(), MakeFrame(browser->state(), frame, true), ctx);
    });
  }
  void OnContextReleased(int view, int64_t context) override {
    // The map entry and the context object go even when the browser is gone. Only the render
    // handler's notice needs a live browser, and the context is invalidated after the handler has
    // seen it.
    PostTask(TID_RENDERER, [=] {
      {
        std::lock_guard<std::mutex> lock(g_frame_contexts_mutex);
        ContextFrames().erase(context);
      }
      CefRefPtr<CefV8Context> ctx = TakeContext(context);
      CefRefPtr<RenderBrowserImpl> browser = LiveRenderBrowser(view);
      if (!ctx) return;
      if (browser)
        if (auto handler = RenderHandler())
          handler->OnContextReleased(browser.get(),
                                     MakeFrame(browser->state(), ctx->frame_id(), true), ctx);
      ctx->Invalidate();
    });
  }
  void OnNativeCall(int view, int64_t context, std::string extension, std::string function,
                    std::vector<PageValue> args) override {
    OnRender(view, [=](CefRefPtr<RenderBrowserImpl> browser) {
      RunNativeCall(context, extension, function, args,
                    [browser](CefRefPtr<CefV8Context> ctx, const std::string& message) {
                      ReportException(browser, ctx, message, ctx->url(), 0);
                    });
    });
  }
  void OnUncaughtException(int view, int64_t context, std::string message, std::string source,
                           int line) override {
    OnRender(view, [=](CefRefPtr<RenderBrowserImpl> browser) {
      CefRefPtr<CefV8Context> ctx = ContextById(context);
      if (ctx) ReportException(browser, ctx, message, source, line);
    });
  }
  // Reports to the render handler with a one-frame stack trace built from the same source and
  // line.
  static void ReportException(CefRefPtr<RenderBrowserImpl> browser, CefRefPtr<CefV8Context> ctx,
                              const std::string& message, const std::string& source, int line) {
    auto handler = RenderHandler();
    if (!handler) return;
    CefRefPtr<CefV8Exception> exception = new CefV8Exception(message, source, line);
    CefRefPtr<CefV8StackTrace> trace =
        new CefV8StackTrace({new CefV8StackFrame(source, "", line)});
    handler->OnUncaughtException(browser.get(), MakeFrame(browser->state(), ctx->frame_id(), true),
                                 ctx, exception, trace);
  }
  void OnFocusedNode(int view, int64_t context, bool has_node, bool editable,
                     std::string tag) override {
    OnRender(view, [=](CefRefPtr<RenderBrowserImpl> browser) {
      CefRefPtr<CefV8Context> ctx = ContextById(context);
      if (!ctx) return;
      // Without a node the handler gets null.
      CefRefPtr<CefDOMNode> node = has_node ? new CefDOMNode(editable, tag) : nullptr;
      if (auto handler = RenderHandler())
        handler->OnFocusedNodeChanged(browser.get(),
                                      MakeFrame(browser->state(), ctx->frame_id(), true), node);
    });
  }
  void OnConsole(int view, std::string message, std::string source, int line) override {
    OnUi(view, [=](CefRefPtr<BrowserImpl> browser, CefRefPtr<CefClient> client) {
      if (auto display = client->GetDisplayHandler())
        display->OnConsoleMessage(browser.get(), message, source, line);
    });
  }
  void OnTitle(int view, std::string title) override {
    OnUi(view, [=](CefRefPtr<BrowserImpl> browser, CefRefPtr<CefClient> client) {
      if (auto display = client->GetDisplayHandler()) display->OnTitleChange(browser.get(), title);
    });
  }
  void OnDialog(int view, int64_t dialog, int type, std::string message,
                std::string default_prompt, std::string origin_url) override {
    // On the UI thread the dialog gets a fresh one-shot callback. When no handler takes it, an
    // alert is accepted unless suppressed and any other type is declined; for example, an
    // unhandled confirm resolves as false with empty input.
    bool posted = PostTask(TID_UI, [=] {
      CefRefPtr<JSDialogCallbackImpl> callback = new JSDialogCallbackImpl(view, dialog);
      CefRefPtr<BrowserImpl> browser = LiveBrowser(view);
      CefRefPtr<CefClient> client = browser ? ClientOf(browser->state()) : nullptr;
      CefRefPtr<CefJSDialogHandler> handler = client ? client->GetJSDialogHandler() : nullptr;
      bool suppress = false;
      bool handled = handler && handler->OnJSDialog(browser.get(), origin_url, "",
                                                    static_cast<JSDialogType>(type), message,
                                                    default_prompt, callback.get(), suppress);
      if (!handled) callback->Continue(type == JSDIALOGTYPE_ALERT && !suppress, "");
    });
    // If the task could not be posted, the dialog is declined so it still gets an answer.
    if (!posted)
      if (Engine* engine = g_engine.load()) engine->ResolveDialog(view, dialog, false, u"");
  }
  void OnPopupRequested(int view, int64_t frame, std::string url) override {
    OnUi(view, [=](CefRefPtr<BrowserImpl> browser, CefRefPtr<CefClient> client) {
      OfferPopup(browser, client, frame, url);
    });
  }
  void OnNavigationRequested(int view, int64_t navigation, int64_t frame, bool main,
                             std::string url, int navigation_type, bool is_redirect) override {
    // Each path below ends by calling deny or ResolveNavigation once.
    auto deny = [view, navigation] {
      if (Engine* engine = g_engine.load()) engine->ResolveNavigation(view, navigation, false);
    };
    bool posted = PostTask(TID_RENDERER, [=] {
      CefRefPtr<RenderBrowserImpl> render = LiveRenderBrowser(view);
      if (!render) return deny();
      CefRefPtr<CefRequest> request = CefRequest::Create();
      request->Init(url, main ? RT_MAIN_FRAME : RT_SUB_FRAME, TT_LINK);
      request->SetReadOnly();
      auto handler = RenderHandler();
      // The render handler is asked first, and true cancels the navigation before the UI thread is
      // involved.
      if (handler && handler->OnBeforeNavigation(render.get(),
                                                 MakeFrame(render->state(), frame, true), request,
                                                 static_cast<NavigationType>(navigation_type),
                                                 is_redirect))
        return deny();
      bool ui = PostTask(TID_UI, [=] {
        CefRefPtr<BrowserImpl> browser = LiveBrowser(view);
        CefRefPtr<CefClient> client = browser ? ClientOf(browser->state()) : nullptr;
        if (!browser || !client) return deny();
        if (main && !IsBridgeUrl(url)) {
          // A page window's main frame shows only the app's own pages.
          LOG(WARNING) << "main-frame navigation outside the registered schemes cancelled: "
                       << url;
          deny();
          // The refused URL is then offered to the client's OnBeforePopup.
          OfferPopup(browser, client, frame, url);
          return;
        }
        CefRefPtr<CefRequestHandler> requests = client->GetRequestHandler();
        // OnBeforeBrowse returning true cancels. Without a request handler the navigation
        // proceeds.
        bool cancel = requests && requests->OnBeforeBrowse(
                                      browser.get(), MakeFrame(browser->state(), frame, false),
                                      request, is_redirect);
        if (Engine* engine = g_engine.load()) engine->ResolveNavigation(view, navigation, !cancel);
      });
      if (!ui) deny();
    });
    if (!posted) deny();
  }
  void OnResourceRequested(int view, int64_t request_id, int64_t frame, bool main,
                           std::string url, int resource_type) override {
    // Runs on the IO thread, where ReadResource may block for up to the engine timeout at each
    // step.
    bool posted = PostTask(TID_IO, [=] {
      Engine* engine = g_engine.load();
      if (!engine) return;
      ResourceAnswer answer;
      CefRefPtr<BrowserImpl> browser = LiveBrowser(view);
      CefRefPtr<CefClient> client = browser ? ClientOf(browser->state()) : nullptr;
      if (!browser || !client) {
        answer.error = -3;  // ERR_ABORTED
        engine->ResolveResource(view, request_id, answer);
        return;
      }
      CefRefPtr<CefRequest> request = CefRequest::Create();
      request->Init(url, static_cast<cef_resource_type_t>(resource_type), TT_EXPLICIT);
      CefRefPtr<CefFrame> frame_object = MakeFrame(browser->state(), frame, false);
      // A handler from the client's request handler comes first. Only without one is a scheme
      // factory asked, by scheme and host.
      CefRefPtr<CefResourceHandler> handler;
      if (auto requests = client->GetRequestHandler())
        handler = requests->GetResourceHandler(browser.get(), frame_object, request);
      CefURLParts parts;
      bool parsed = CefParseURL(url, parts);
      // If the URL does not parse, the scheme comes from SchemeOf and the host is empty, so only a
      // factory registered for the whole scheme can match.
      std::string scheme = parsed ? parts.scheme.ToString() : SchemeOf(url);
      if (!handler) {
        if (auto factory = FindSchemeHandlerFactory(scheme, parsed ? parts.host.ToString() : ""))
          handler = factory->Create(browser.get(), frame_object, scheme, request);
      }
      // Without a handler, a registered custom scheme fails as unknown, and anything else, such as
      // a plain https image, is left to the engine's own network loading.
      if (handler) {
        answer = ReadResource(handler, request, EngineTimeoutMs());
      } else if (IsCustomScheme(scheme)) {
        answer.error = -302;  // ERR_UNKNOWN_URL_SCHEME
      } else {
        answer.network = true;
      }
      engine->ResolveResource(view, request_id, std::move(answer));
    });
    if (!posted)
      if (Engine* engine = g_engine.load()) {
        ResourceAnswer answer;
        // The request is aborted when the IO thread takes no tasks, so it is still answered.
        answer.error = -3;
        engine->ResolveResource(view, request_id, answer);
      }
  }
  void OnLoadStart(int view, int64_t frame, bool main, std::string url, int64_t parent,
                   std::string name) override {
    // The frame record is written before the client hears of the load, so frame queries from
    // OnLoadStart already see the new URL. For example, with frames 1, 5 and 7 known, a main-frame
    // load of frame 9 leaves only frame 9.
    if (auto state = StateOf(view)) {
      std::lock_guard<std::mutex> lock(state->mutex);
      FrameState& f = state->frames[frame];
      f.id = frame;
      f.main = main;
      f.url = url;
      f.parent = parent;
      f.name = name;
      if (main) {
        state->main_frame = frame;
        state->main_url = url;
        // The frames of the previous main document are gone.
        std::erase_if(state->frames, [&](const auto& e) { return e.first != frame; });
      }
    }
    OnUi(view, [=](CefRefPtr<BrowserImpl> browser, CefRefPtr<CefClient> client) {
      if (auto load = client->GetLoadHandler())
        load->OnLoadStart(browser.get(), MakeFrame(browser->state(), frame, false));
    });
  }
  void OnLoadEnd(int view, int64_t frame, bool main, int status) override {
    OnUi(view, [=](CefRefPtr<BrowserImpl> browser, CefRefPtr<CefClient> client) {
      if (auto load = client->GetLoadHandler())
        load->OnLoadEnd(browser.get(), MakeFrame(browser->state(), frame, false), status);
    });
  }
  void OnLoadError(int view, int64_t frame, bool main, int code, std::string text,
                   std::string url) override {
    OnUi(view, [=](CefRefPtr<BrowserImpl> browser, CefRefPtr<CefClient> client) {
      if (auto load = client->GetLoadHandler())
        load->OnLoadError(browser.get(), MakeFrame(browser->state(), frame, false),
                          static_cast<ErrorCode>(code), text, url);
    });
  }
  void OnDownloadRequested(int view, int64_t download, std::string url,
                           std::string suggested_name) override {
    // Each download is resolved once. Without a handler, or when the handler neither continues nor
    // cancels, Resolve refuses it.
    bool posted = PostTask(TID_UI, [=] {
      CefRefPtr<DownloadCallbacks> callbacks = new DownloadCallbacks(view, download);
      CefRefPtr<BrowserImpl> browser = LiveBrowser(view);
      CefRefPtr<CefClient> client = browser ? ClientOf(browser->state()) : nullptr;
      CefRefPtr<CefDownloadHandler> handler = client ? client->GetDownloadHandler() : nullptr;
      if (handler) {
        CefRefPtr<CefDownloadItem> item = new CefDownloadItem(
            static_cast<uint32>(download), url, suggested_name, true, false, false, "");
        handler->OnBeforeDownload(browser.get(), item, suggested_name, callbacks.get());
        handler->OnDownloadUpdated(browser.get(), item, callbacks.get());
        // A download cancelled from either callback gets one more update with a new item before it
        // is resolved.
        if (callbacks->cancelled()) {
          CefRefPtr<CefDownloadItem> done = new CefDownloadItem(
              static_cast<uint32>(download), url, suggested_name, false, false, true, "");
          handler->OnDownloadUpdated(browser.get(), done, callbacks.get());
        }
      }
      callbacks->Resolve();
    });
    if (!posted)
      if (Engine* engine = g_engine.load()) engine->ResolveDownload(view, download, false, "");
  }
  void OnRendererTerminated(int view, int status) override {
    // On the render thread the view's contexts leave the map and are invalidated before the
    // request handler, on the UI thread, hears of the termination.
    PostTask(TID_RENDERER, [=] {
      {
        std::lock_guard<std::mutex> lock(g_frame_contexts_mutex);
        std::erase_if(ContextFrames(), [view](const auto& e) { return e.second.first == view; });
      }
      for (auto& context : TakeContextsOf(view)) context->Invalidate();
      OnUi(view, [=](CefRefPtr<BrowserImpl> browser, CefRefPtr<CefClient> client) {
        if (auto requests = client->GetRequestHandler())
          requests->OnRenderProcessTerminated(browser.get(),
                                              static_cast<TerminationStatus>(status));
      });
    });
  }
  void OnEngineLost(std::string reason) override {
    LOG(ERROR) << "the browser engine was lost: " << reason;
    // Every browser open at this moment is handled as a crashed renderer. The ids are copied first
    // so the layer lock is not held while posting.
    std::vector<int> views;
    {
      std::lock_guard<std::mutex> lock(L().mutex);
      for (const auto& [id, browser] : L().browsers) views.push_back(id);
    }
    for (int view : views) OnRendererTerminated(view, TS_PROCESS_CRASHED);
  }
  void OnEngineGaveUp() override {
    PostTask(TID_UI, [] {
      // The handler is copied under its lock and called without it, so it may replace itself
      // through SetEngineGaveUpHandler.
      std::function<void()> handler;
      {
        std::lock_guard<std::mutex> lock(EngineGaveUpMutex());
        handler = EngineGaveUpHandler();
      }
      if (handler) handler();
    });
  }
};

Observer& TheObserver() {
  // Allocated once and never freed, so the pointer CefInitialize hands to Engine::Start never
  // dangles.
  static auto* observer = new Observer();
  return *observer;
}

}  // namespace

// ---- shared helpers ----

FrameState BrowserState::Frame(int64 id) {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = frames.find(id);
  // A copy, so the caller keeps it after the lock is released. Unknown ids give a default
  // FrameState.
  return it == frames.end() ? FrameState{} : it->second;
}

std::string BrowserState::FrameUrl(int64 id) { return Frame(id).url; }

// True only when the URL's scheme is a registered custom one; main-frame navigations and page
// messages are checked against this.
bool IsBridgeUrl(const std::string& url) { return IsCustomScheme(SchemeOf(url)); }

// Null once the browser is closed or removed.
CefRefPtr<CefBrowser> BrowserSide(int id) { return LiveBrowser(id).get(); }
CefRefPtr<CefBrowser> RenderSide(int id) { return LiveRenderBrowser(id).get(); }

CefRefPtr<CefFrame> MakeFrame(std::shared_ptr<BrowserState> state, int64 frame, bool render_side) {
  return new FrameImpl(std::move(state), frame, render_side);
}

std::shared_ptr<BrowserState> StateOf(int id) {
  std::lock_guard<std::mutex> lock(L().mutex);
  auto it = L().states.find(id);
  return it == L().states.end() ? nullptr : it->second;
}

int EngineTimeoutMs() {
  long long value = base::GetSettingInt(base::kEngineTimeoutMs, 5000);
  // Values outside 1 to 599999 fall back to 5000, so 0, negatives and 600000 all give 5000.
  return value > 0 && value < 600000 ? static_cast<int>(value) : 5000;
}

int EngineStartTimeoutMs() {
  long long value = base::GetSettingInt(base::kEngineStartTimeoutMs, 60000);
  // Unlike EngineTimeoutMs, 600000 itself is allowed here. Anything else outside the range gives
  // 60000.
  return value > 0 && value <= 600000 ? static_cast<int>(value) : 60000;
}

Engine* CurrentEngine() { return g_engine.load(); }

void RegisterEngineFactory(const std::string& name, EngineFactory factory) {
  std::lock_guard<std::mutex> lock(L().mutex);
  // Registering a name again replaces its factory.
  L().factories[name] = std::move(factory);
}

std::unique_ptr<Engine> CreateEngine(const std::string& name) {
  // The built-in names are checked first, so a factory registered as "scripted" or "chromium" is
  // never used. An unknown name gives null, and CefInitialize then fails.
  if (name == "scripted") return std::make_unique<ScriptedEngine>();
  if (name == "chromium") return std::make_unique<ChromiumEngine>();
  // The factory is copied out so it runs without the layer mutex.
  EngineFactory factory;
  {
    std::lock_guard<std::mutex> lock(L().mutex);
    auto it = L().factories.find(name);
    if (it != L().factories.end()) factory = it->second;
  }
  return factory ? factory() : nullptr;
}

void AddDocumentCode(const Extension& extension) {
  // Without a running engine the extension is not passed on.
  if (Engine* engine = g_engine.load()) engine->AddExtension(extension);
}

bool SendToBrowser(int browser_id, CefRefPtr<CefProcessMessage> message, int64 origin_frame) {
  // Refused at once when the render side has no such browser. The message is copied on the
  // caller's thread, then delivered on the UI thread only if the browser and its client still
  // exist.
  if (!LiveRenderBrowser(browser_id)) return false;
  CefRefPtr<CefProcessMessage> copy = message->CopyForDelivery(true);
  return PostTask(TID_UI, [browser_id, copy, origin_frame] {
    CefRefPtr<BrowserImpl> browser = LiveBrowser(browser_id);
    CefRefPtr<CefClient> client = browser ? ClientOf(browser->state()) : nullptr;
    if (!client) return;
    // A message from a known frame is delivered only when that frame's URL uses a registered
    // custom scheme. Frame 0 skips this check.
    if (origin_frame != 0) {
      std::string url = browser->state()->FrameUrl(origin_frame);
      if (!IsBridgeUrl(url)) {
        LOG(WARNING) << "message " << copy->GetName().ToString()
                     << " from a page outside the registered schemes dropped: " << url;
        return;
      }
    }
    client->OnProcessMessageReceived(browser.get(), PID_RENDERER, copy);
  });
}

bool SendToRenderer(int browser_id, CefRefPtr<CefProcessMessage> message) {
  // Same shape in the other direction, without a URL check. Returns false when the browser is
  // closed or the task cannot be posted.
  if (!LiveBrowser(browser_id)) return false;
  CefRefPtr<CefProcessMessage> copy = message->CopyForDelivery(true);
  return PostTask(TID_RENDERER, [browser_id, copy] {
    CefRefPtr<RenderBrowserImpl> browser = LiveRenderBrowser(browser_id);
    if (!browser) return;
    if (auto handler = RenderHandler())
      handler->OnProcessMessageReceived(browser.get(), PID_BROWSER, copy);
  });
}

void SetEngineGaveUpHandler(std::function<void()> handler) {
  // Replaces any earlier handler. An empty function leaves give-ups unreported.
  std::lock_guard<std::mutex> lock(EngineGaveUpMutex());
  EngineGaveUpHandler() = std::move(handler);
}

}  // namespace cef_layer

using cef_layer::L;

// Creates a windowless browser on the UI thread. The id and map entries are set under the layer
// lock, the render side is told through a task posted before the engine creates the view, and
// OnAfterCreated follows only a successful CreateView.
CefRefPtr<CefBrowser> CefBrowserHost::CreateBrowserSync(const CefWindowInfo& windowInfo,
                                                        CefRefPtr<CefClient> client,
                                                        const CefString& url,
                                                        const CefBrowserSettings&,
                                                        std::nullptr_t) {
  if (!CefCurrentlyOn(TID_UI)) {
    LOG(ERROR) << "CreateBrowserSync off the UI thread refused";
    return nullptr;
  }
  if (!windowInfo.window_rendering_disabled) {
    LOG(ERROR) << "windowed browsers are not supported; use a windowless one";
    return nullptr;
  }
  cef_layer::Engine* engine = cef_layer::g_engine.load();
  // Fails without a running engine or a client; whether the layer is initialized is checked next,
  // under the lock.
  if (!engine || !client) return nullptr;
  auto state = std::make_shared<cef_layer::BrowserState>();
  CefRefPtr<cef_layer::BrowserImpl> browser;
  {
    std::lock_guard<std::mutex> lock(L().mutex);
    if (!L().initialized) return nullptr;
    state->id = ++L().next_browser_id;
    state->client = client;
    state->parent = windowInfo.parent_window;
    browser = new cef_layer::BrowserImpl(state);
    L().states[state->id] = state;
    L().browsers[state->id] = browser;
  }
  int id = state->id;
  // The render side learns of the browser before any of its documents.
  cef_layer::PostTask(TID_RENDERER, [state] {
    CefRefPtr<cef_layer::RenderBrowserImpl> render = new cef_layer::RenderBrowserImpl(state);
    {
      std::lock_guard<std::mutex> lock(L().mutex);
      L().render_browsers[state->id] = render;
    }
    if (auto handler = cef_layer::RenderHandler()) handler->OnBrowserCreated(render.get());
  });
  CefRect rect;
  // Without a render handler the view starts with the default rect's size.
  if (auto render = client->GetRenderHandler()) render->GetViewRect(browser.get(), rect);
  if (!engine->CreateView(id, url.ToString(), rect.width, rect.height,
                          windowInfo.transparent_painting)) {
    LOG(ERROR) << "the engine did not create a view for " << url.ToString();
    {
      // A failed view leaves the browser closed and without its client before it is removed from
      // the browser map.
      std::lock_guard<std::mutex> lock(state->mutex);
      state->closed = true;
      state->client = nullptr;
    }
    std::lock_guard<std::mutex> lock(L().mutex);
    L().browsers.erase(id);
    return nullptr;
  }
  if (auto life = client->GetLifeSpanHandler()) life->OnAfterCreated(browser.get());
  return browser.get();
}

// ---- process life ----

const char* cef_api_hash(int) { return "7c1f0a6e52d94b3b8e2f61a9d04c5b17e3a8f2c6"; }

// Must run on the UI thread and only once. Threads start before the engine, and every failure
// after StartThreads stops them again.
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings,
                   CefRefPtr<CefApp> application, void*) {
  if (!CefCurrentlyOn(TID_UI)) {
    LOG(ERROR) << "CefInitialize must run on the window layer's UI thread";
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(L().mutex);
    if (L().initialized || L().engine) {
      LOG(ERROR) << "CefInitialize called again";
      return false;
    }
  }
  cef_layer::SetGlobalCommandLine(args.argc, args.argv);
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  if (settings.command_line_args_disabled) {
    if (args.argc > 0 && args.argv && args.argv[0]) command_line->SetProgram(args.argv[0]);
  } else {
    command_line->InitFromArgv(args.argc, args.argv);
  }
  // A snapshot of the given switches, taken before the app can change them.
  CefCommandLine::SwitchMap given_switches;
  command_line->GetSwitches(given_switches);
  if (application) {
    application->OnBeforeCommandLineProcessing("", command_line);
    application->OnRegisterCustomSchemes(cef_layer::CreateSchemeRegistrar());
  }
  if (!cef_layer::StartThreads()) {
    cef_layer::StopThreads(std::chrono::milliseconds(2000));
    return false;
  }
  std::string engine_name = base::GetSetting(base::kBrowserEngine);
  std::unique_ptr<cef_layer::Engine> engine = cef_layer::CreateEngine(engine_name);
  cef_layer::EngineConfig config;
  config.user_agent = settings.user_agent.ToString();
  config.timeout_ms = cef_layer::EngineTimeoutMs();
  config.start_timeout_ms = cef_layer::EngineStartTimeoutMs();
  for (const auto& scheme : cef_layer::CustomSchemes()) config.custom_schemes.push_back(scheme.name);
  config.subprocess_path = settings.browser_subprocess_path.ToString();
  config.locale = settings.locale.ToString();
  config.remote_debugging_port = settings.remote_debugging_port;
  {
    CefCommandLine::SwitchMap switches;
    command_line->GetSwitches(switches);
    // Only switches the app added or changed reach the engine. For example, given --a=1, an app
    // that sets --a=2 and adds --b yields "--a=2" and "--b".
    for (const auto& [name, value] : switches) {
      auto given = given_switches.find(name);
      if (given != given_switches.end() && given->second == value) continue;
      std::string text = "--" + name.ToString();
      if (!value.empty()) text += "=" + value.ToString();
      config.switches.push_back(text);
    }
  }
  if (application) {
    if (CefRefPtr<CefBrowserProcessHandler> handler = application->GetBrowserProcessHandler())
      config.before_child_launch = [handler](CefRefPtr<CefCommandLine> line) {
        handler->OnBeforeChildProcessLaunch(line);
      };
  }
  if (!engine || !engine->Start(config, &cef_layer::TheObserver())) {
    LOG(ERROR) << "the browser engine \"" << engine_name << "\" did not start";
    cef_layer::StopThreads(std::chrono::milliseconds(2000));
    // Custom schemes the app registered are dropped again, so a later CefInitialize starts without
    // them.
    cef_layer::ClearCustomSchemes();
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(L().mutex);
    L().app = application;
    L().engine = std::move(engine);
    // g_engine is published under the lock together with initialized.
    cef_layer::g_engine = L().engine.get();
    L().initialized = true;
  }
  CefRefPtr<CefListValue> extra_info = CefListValue::Create();
  if (auto handler = cef_layer::BrowserHandler()) handler->OnRenderProcessThreadCreated(extra_info);
  // The render side gets its own copy of the list the browser handler filled.
  CefRefPtr<CefListValue> copy = cef_layer::CopyList(extra_info, true);
  auto render_ready = std::make_shared<base::ManualResetEvent>();
  cef_layer::PostTask(TID_RENDERER, [copy, render_ready] {
    if (auto handler = cef_layer::RenderHandler()) {
      handler->OnRenderThreadCreated(copy);
      handler->OnWebKitInitialized();
    }
    render_ready->Set();
  });
  // Waits at most the engine timeout. A slow render handler only causes a warning, and start-up
  // goes on.
  if (!render_ready->WaitFor(std::chrono::milliseconds(cef_layer::EngineTimeoutMs())))
    LOG(WARNING) << "the render thread's start-up callbacks did not finish in time";
  cef_layer::PostTask(TID_UI, [] {
    if (auto handler = cef_layer::BrowserHandler()) handler->OnContextInitialized();
  });
  return true;
}

// Steps are ordered so each part stops before what it depends on: open browsers finish, the engine
// stops, queued render tasks drain, threads stop, and only then is the engine destroyed and the
// maps, contexts, extensions and scheme registrations cleared.
void CefShutdown() {
  std::vector<int> open;
  {
    std::lock_guard<std::mutex> lock(L().mutex);
    if (!L().initialized) return;
    for (const auto& [id, browser] : L().browsers) open.push_back(id);
  }
  // Browsers still open close now, without asking their clients.
  for (int id : open) cef_layer::FinishClose(id);
  std::unique_ptr<cef_layer::Engine> engine;
  {
    std::lock_guard<std::mutex> lock(L().mutex);
    L().initialized = false;
    engine = std::move(L().engine);
  }
  if (engine) engine->Stop();
  // Let the render thread run what closing queued, then stop every thread.
  auto drained = std::make_shared<base::ManualResetEvent>();
  // The wait is bounded at two seconds and skipped when the render thread no longer takes tasks.
  if (cef_layer::PostTask(TID_RENDERER, [drained] { drained->Set(); }))
    drained->WaitFor(std::chrono::milliseconds(2000));
  cef_layer::StopThreads(std::chrono::milliseconds(2000));
  // Cleared after the threads stop and before the engine is destroyed, so no layer thread reads it
  // pointing at a destroyed engine.
  cef_layer::g_engine = nullptr;
  engine.reset();
  CefRefPtr<CefApp> app;
  // The maps are swapped out under the lock, and their references are released after it when these
  // locals go out of scope.
  std::map<int, CefRefPtr<cef_layer::RenderBrowserImpl>> render_browsers;
  std::map<int, CefRefPtr<cef_layer::BrowserImpl>> browsers;
  {
    std::lock_guard<std::mutex> lock(L().mutex);
    app = std::move(L().app);
    render_browsers.swap(L().render_browsers);
    browsers.swap(L().browsers);
    L().states.clear();
  }
  for (auto& context : cef_layer::TakeContextsOf(-1)) context->Invalidate();
  {
    std::lock_guard<std::mutex> lock(cef_layer::g_frame_contexts_mutex);
    cef_layer::ContextFrames().clear();
  }
  cef_layer::ClearExtensions();
  cef_layer::ClearSchemeHandlerFactories();
  cef_layer::ClearCustomSchemes();
}

void CefRunMessageLoop() {
  // Does nothing when the layer has no UI loop.
  if (auto loop = cef_layer::GetUiLoop()) loop->Run();
}

void CefQuitMessageLoop() {
  if (auto loop = cef_layer::GetUiLoop()) loop->Quit();
}

void CefDoMessageLoopWork() {
  // The window layer's loop runs the layer's work; nothing to pump here.
}
