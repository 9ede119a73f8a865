// The message router's two sides.
#include "platform/cef/cef_message_router.h"

#include <algorithm>
#include <atomic>

#include "platform/base/log.h"
#include "platform/cef/runtime.h"
#include "platform/cef/threads.h"

namespace cef_layer {
namespace {

// Wire form. Query (render -> browser): context, request id, request,
// persistent. Reply (browser -> render, same name): context, request id,
// success, response or error code, error text. Cancel (render -> browser):
// context, request id (-1: all of the context).
std::string QueryMessage(const CefMessageRouterConfig& c) { return c.js_query_function.ToString() + "Msg"; }
// The names come from the config, e.g. a cancel function "cefQueryCancel" gives
// "cefQueryCancelMsg". A reply reuses the query's name, so each side tells messages apart by name
// alone.
std::string CancelMessage(const CefMessageRouterConfig& c) { return c.js_cancel_function.ToString() + "Msg"; }

// Shared by every browser-side router, so query ids never repeat within the process. Pre-increment
// makes the first id 1.
std::atomic<int64> g_next_query{0};

// Maps page function names to renderer routers by raw pointer, without a reference. Create adds
// entries and the router's destructor removes them.
struct RendererRouters {
  std::mutex mutex;
  std::vector<std::tuple<std::string, std::string, CefMessageRouterRendererSide*>> routers;
};
RendererRouters& Routers() {
  static auto* routers = new RendererRouters();
  return *routers;
}

class RendererSideImpl;

}  // namespace

// Names are not checked for duplicates; DispatchRouterNative then uses the last matching entry.
void RegisterRendererRouter(const std::string& query_function, const std::string& cancel_function,
                            CefMessageRouterRendererSide* router) {
  std::lock_guard<std::mutex> lock(Routers().mutex);
  Routers().routers.emplace_back(query_function, cancel_function, router);
}

void UnregisterRendererRouter(CefMessageRouterRendererSide* router) {
  std::lock_guard<std::mutex> lock(Routers().mutex);
  std::erase_if(Routers().routers, [router](const auto& r) { return std::get<2>(r) == router; });
}

namespace {

class BrowserSideImpl;

// Holds a reference to the router, so a handler may answer after OnQuery returns. Answers for
// queries that are finished or cancelled are dropped in Answer.
class CallbackImpl : public CefMessageRouterBrowserSide::Callback {
 public:
  CallbackImpl(CefRefPtr<BrowserSideImpl> router, int64 query_id)
      : router_(router), query_id_(query_id) {}
  void Success(const CefString& response) override;
  void Failure(int error_code, const CefString& error_message) override;

 private:
  CefRefPtr<BrowserSideImpl> router_;
  int64 query_id_;
  IMPLEMENT_REFCOUNTING(CallbackImpl);
};

class BrowserSideImpl : public CefMessageRouterBrowserSide {
 public:
  explicit BrowserSideImpl(const CefMessageRouterConfig& config) : config_(config) {}

  // Null and already-added handlers are refused. With `first` the handler goes to the front and is
  // asked before the others.
  bool AddHandler(Handler* handler, bool first) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!handler || std::find(handlers_.begin(), handlers_.end(), handler) != handlers_.end())
      return false;
    if (first)
      handlers_.insert(handlers_.begin(), handler);
    else
      handlers_.push_back(handler);
    return true;
  }
  // The lock is released before CancelWhere, which takes mutex_ itself (std::mutex is not
  // recursive) and calls handlers.
  bool RemoveHandler(Handler* handler) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = std::find(handlers_.begin(), handlers_.end(), handler);
      if (it == handlers_.end()) return false;
      handlers_.erase(it);
    }
    CancelWhere([handler](const Pending& p) { return p.handler == handler; }, true);
    return true;
  }
  void CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) override {
    // A null browser gives -1, which matches every browser. A null handler matches every handler.
    int id = browser ? browser->GetIdentifier() : -1;
    CancelWhere([id, handler](const Pending& p) {
      return (id < 0 || p.browser == id) && (!handler || p.handler == handler);
    }, true);
  }
  int GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) override {
    int id = browser ? browser->GetIdentifier() : -1;
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count_if(pending_.begin(), pending_.end(), [&](const auto& e) {
      return (id < 0 || e.second.browser == id) && (!handler || e.second.handler == handler);
    }));
  }
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override {
    if (!browser) return;
    int id = browser->GetIdentifier();
    // The page side is gone: nothing is told to it.
    CancelWhere([id](const Pending& p) { return p.browser == id; }, false);
  }
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) override { OnBeforeClose(browser); }
  // Navigating the main frame cancels all of the browser's queries; a subframe cancels only the
  // queries from that frame.
  void OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override {
    if (!browser || !frame) return;
    int id = browser->GetIdentifier();
    bool main = frame->IsMain();
    int64 frame_id = frame->GetIdentifier();
    CancelWhere([=](const Pending& p) { return p.browser == id && (main || p.frame == frame_id); },
                false);
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    if (!browser || !message) return false;
    std::string name = message->GetName().ToString();
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    if (name == QueryMessage(config_)) {
      // A query with fewer than five arguments is consumed (true) but gets no entry and no answer.
      if (args->GetSize() < 5) return true;
      Pending pending;
      pending.browser = browser->GetIdentifier();
      pending.context = args->GetInt(0);
      pending.request_id = args->GetInt(1);
      pending.persistent = args->GetBool(3);
      // The renderer sends the frame id as a double (SetDouble below), so it is read back the same
      // way.
      pending.frame = static_cast<int64>(args->GetDouble(4));
      CefString request = args->GetString(2);
      // The entry is stored before any handler is asked, so a handler that answers inside OnQuery
      // finds it in Answer.
      int64 query_id = ++g_next_query;
      std::vector<Handler*> handlers;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Handlers are copied so OnQuery runs without the lock, and a handler may add or remove
        // handlers meanwhile.
        handlers = handlers_;
        pending_[query_id] = pending;
      }
      CefRefPtr<CallbackImpl> callback = new CallbackImpl(this, query_id);
      // An unknown frame id falls back to the main frame.
      CefRefPtr<CefFrame> frame = browser->GetFrame(pending.frame);
      if (!frame) frame = browser->GetMainFrame();
      // Handlers are asked in order. Each is recorded as the query's handler before its call, so a
      // cancel during the call reaches it. The first one to return true keeps the query.
      for (Handler* handler : handlers) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          auto it = pending_.find(query_id);
          if (it != pending_.end()) it->second.handler = handler;
        }
        if (handler->OnQuery(browser, frame, query_id, request, pending.persistent,
                             callback.get()))
          return true;
      }
      // No handler took the query: the page hears failure -1, and Answer removes the entry.
      callback->Failure(-1, "unhandled request");
      return true;
    }
    if (name == CancelMessage(config_)) {
      int id = browser->GetIdentifier();
      int context = args->GetInt(0);
      int request = args->GetInt(1);
      // A request id below 0 (the renderer sends -1 when a context goes) cancels every query of
      // that context.
      CancelWhere([=](const Pending& p) {
        return p.browser == id && p.context == context && (request < 0 || p.request_id == request);
      }, true);
      return true;
    }
    return false;
  }

  // Any thread.
  void Answer(int64 query_id, bool success, const CefString& response, int code,
              const CefString& error) {
    // After a success a persistent query stays pending so it can answer again; a failure always
    // ends it. Example: persistent query 7 answered Success twice, then Failure, sends three
    // replies and is gone after the third.
    Pending pending;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = pending_.find(query_id);
      if (it == pending_.end()) return;  // answered, cancelled or gone
      pending = it->second;
      if (!pending.persistent || !success) pending_.erase(it);
    }
    CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create(QueryMessage(config_));
    CefRefPtr<CefListValue> args = reply->GetArgumentList();
    args->SetInt(0, pending.context);
    args->SetInt(1, pending.request_id);
    args->SetBool(2, success);
    // Success fills slot 3 with the response. Failure puts the code in slot 3 and the text in slot
    // 4, which is the layout the renderer side reads.
    if (success) {
      args->SetString(3, response);
    } else {
      args->SetInt(3, code);
      args->SetString(4, error);
    }
    if (!SendToRenderer(pending.browser, reply))
      LOG(INFO) << "query answer for a closed browser dropped";
  }

 private:
  // Browser, context and request id lead the reply back to the page's callbacks. Frame is used for
  // cancels by navigation. Handler is the one that took, or is being asked, the query.
  struct Pending {
    int browser = 0;
    int64 frame = 0;
    int context = 0;
    int request_id = 0;
    bool persistent = false;
    Handler* handler = nullptr;
  };

  // Removes matching queries; their handlers hear OnQueryCanceled (UI
  // thread).
  void CancelWhere(std::function<bool(const Pending&)> match, bool) {
    // Matches are collected under the lock and handlers are called after it is released. This lets
    // a handler call back into the router (RemoveHandler, Answer) without deadlock.
    std::vector<std::pair<int64, Pending>> cancelled;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (match(it->second)) {
          cancelled.emplace_back(it->first, it->second);
          it = pending_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const auto& [query_id, pending] : cancelled) {
      // A query that never got a handler (none was registered when it came) is removed silently.
      if (!pending.handler) continue;
      // Only ids are stored, so the browser and frame are looked up again. The frame is null when
      // the browser's state is gone.
      CefRefPtr<CefBrowser> browser = BrowserSide(pending.browser);
      std::shared_ptr<BrowserState> state = StateOf(pending.browser);
      CefRefPtr<CefFrame> frame = state ? MakeFrame(state, pending.frame, false) : nullptr;
      pending.handler->OnQueryCanceled(browser, frame, query_id);
    }
  }

  CefMessageRouterConfig config_;
  std::mutex mutex_;
  std::vector<Handler*> handlers_;
  std::map<int64, Pending> pending_;
  IMPLEMENT_REFCOUNTING(BrowserSideImpl);
};

// Both outcomes go through Answer; a null router makes the call do nothing.
void CallbackImpl::Success(const CefString& response) {
  if (router_) router_->Answer(query_id_, true, response, 0, CefString());
}
void CallbackImpl::Failure(int error_code, const CefString& error_message) {
  if (router_) router_->Answer(query_id_, false, CefString(), error_code, error_message);
}

// Pending queries are keyed by (context id, request id), because the page code numbers requests
// per context.
class RendererSideImpl : public CefMessageRouterRendererSide {
 public:
  explicit RendererSideImpl(const CefMessageRouterConfig& config) : config_(config) {}
  // Removing the registry entry stops DispatchRouterNative from reaching this router after it is
  // destroyed.
  ~RendererSideImpl() override { UnregisterRendererRouter(this); }

  // A null browser or context widens the count to all browsers or contexts.
  int GetPendingCount(CefRefPtr<CefBrowser> browser, CefRefPtr<CefV8Context> context) override {
    std::lock_guard<std::mutex> lock(mutex_);
    int count = 0;
    for (const auto& [key, p] : pending_)
      if ((!browser || p.browser == browser->GetIdentifier()) &&
          (!context || key.first == context->id()))
        ++count;
    return count;
  }
  void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                        CefRefPtr<CefV8Context>) override {}
  void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>,
                         CefRefPtr<CefV8Context> context) override {
    // The released context's queries are dropped. If it had any, a single cancel with request -1
    // tells the browser side to drop all of that context's queries.
    if (!context) return;
    bool had = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      had = std::erase_if(pending_, [&](const auto& e) { return e.first.first == context->id(); }) > 0;
    }
    if (had && browser) {
      CefRefPtr<CefProcessMessage> cancel = CefProcessMessage::Create(CancelMessage(config_));
      cancel->GetArgumentList()->SetInt(0, static_cast<int>(context->id()));
      cancel->GetArgumentList()->SetInt(1, -1);
      SendToBrowser(browser->GetIdentifier(), cancel, 0);
    }
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    // Only replies named like this router's query message are taken. A reply for an unknown query
    // is still consumed (true), with nothing run.
    if (!message || message->GetName().ToString() != QueryMessage(config_)) return false;
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    int64 context_id = args->GetInt(0);
    int request_id = args->GetInt(1);
    bool success = args->GetBool(2);
    PendingQuery query;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = pending_.find({context_id, request_id});
      if (it == pending_.end()) return true;
      query = it->second;
      // Same rule as the browser side: success keeps a persistent query, failure or a
      // non-persistent one removes it.
      if (!query.persistent || !success) pending_.erase(it);
    }
    CefRefPtr<CefV8Context> context = ContextById(context_id);
    // A context that is gone or invalid gets no callback, though its entry has already been
    // updated.
    if (!context || !context->IsValid()) return true;
    CefV8ValueList call_args;
    CefRefPtr<CefV8Value> fn;
    // Success calls onSuccess(response); failure calls onFailure(code, text).
    if (success) {
      fn = query.on_success;
      call_args.push_back(CefV8Value::CreateString(args->GetString(3)));
    } else {
      fn = query.on_failure;
      call_args.push_back(CefV8Value::CreateInt(args->GetInt(3)));
      call_args.push_back(CefV8Value::CreateString(args->GetString(4)));
    }
    if (fn && fn->IsFunction()) fn->ExecuteFunctionWithContext(context, nullptr, call_args);
    return true;
  }

  // The page code's calls, render thread, with the page's context current.
  void HandleNative(CefRefPtr<CefV8Context> context, const std::string& function,
                    const CefV8ValueList& args) {
    CefRefPtr<CefBrowser> browser = context->GetBrowser();
    if (!browser) return;
    if (function == config_.js_query_function.ToString()) {
      // The arguments match RouterPageCode's call: id, request, persistent, onSuccess, onFailure.
      // A call of any other shape is ignored without an answer.
      if (args.size() < 5 || !args[0]->IsInt() || !args[1]->IsString()) return;
      PendingQuery query;
      query.browser = browser->GetIdentifier();
      query.persistent = args[2]->GetBoolValue();
      query.on_success = args[3];
      query.on_failure = args[4];
      int request_id = args[0]->GetIntValue();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored before the message is sent so that the reply finds it. A repeated (context, id)
        // replaces the earlier callbacks.
        pending_[{context->id(), request_id}] = query;
      }
      CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(QueryMessage(config_));
      CefRefPtr<CefListValue> list = message->GetArgumentList();
      list->SetInt(0, static_cast<int>(context->id()));
      list->SetInt(1, request_id);
      list->SetString(2, args[1]->GetStringValue());
      list->SetBool(3, query.persistent);
      list->SetDouble(4, static_cast<double>(context->frame_id()));
      browser->SendProcessMessage(PID_BROWSER, message);
    } else if (function == config_.js_cancel_function.ToString()) {
      if (args.empty() || !args[0]->IsInt()) return;
      int request_id = args[0]->GetIntValue();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // A cancel reaches the browser only when the request was still pending here; unknown or
        // answered ids send nothing.
        if (pending_.erase({context->id(), request_id}) == 0) return;
      }
      CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(CancelMessage(config_));
      message->GetArgumentList()->SetInt(0, static_cast<int>(context->id()));
      message->GetArgumentList()->SetInt(1, request_id);
      browser->SendProcessMessage(PID_BROWSER, message);
    }
  }

  const CefMessageRouterConfig& config() const { return config_; }

 private:
  // The page's callback functions, kept until the final reply or a cancel.
  struct PendingQuery {
    int browser = 0;
    bool persistent = false;
    CefRefPtr<CefV8Value> on_success;
    CefRefPtr<CefV8Value> on_failure;
  };
  CefMessageRouterConfig config_;
  std::mutex mutex_;
  std::map<std::pair<int64, int>, PendingQuery> pending_;
  IMPLEMENT_REFCOUNTING(RendererSideImpl);
};

// The page code of a router: the two page functions over its natives.
std::string RouterPageCode(const std::string& query, const std::string& cancel) {
  // The script declares the two page globals and binds them to the natives of the same names.
  // nextId lives in this script's run, so each context numbers its requests from 1. The query
  // function returns the id the page later passes to cancel. Example: `cefQuery({request: 'x'})`
  // first returns 1. A missing or non-string `request` throws before anything is sent.
  return "var " + query + ", " + cancel + ";\n"
         "(function() {\n"
         "  var nextId = 0;\n"
         "  " + query + " = function(o) {\n"
         "    native function " + query + "();\n"
         "    if (!o || typeof o.request !== 'string') throw new Error('Invalid query');\n"
         "    var id = ++nextId;\n"
         "    " + query + "(id, o.request, !!o.persistent, o.onSuccess, o.onFailure);\n"
         "    return id;\n"
         "  };\n"
         "  " + cancel + " = function(id) {\n"
         "    native function " + cancel + "();\n"
         "    " + cancel + "(id);\n"
         "  };\n"
         "})();\n";
}

}  // namespace

// Returns false when no registered router owns `function`, so other natives can be tried. `hold`
// keeps the router referenced for the length of the call.
bool DispatchRouterNative(CefRefPtr<CefV8Context> context, const std::string& function,
                          const CefV8ValueList& args) {
  CefMessageRouterRendererSide* router = nullptr;
  {
    std::lock_guard<std::mutex> lock(Routers().mutex);
    for (const auto& [query, cancel, r] : Routers().routers)
      if (query == function || cancel == function) router = r;
  }
  if (!router) return false;
  CefRefPtr<CefMessageRouterRendererSide> hold = router;
  static_cast<RendererSideImpl*>(router)->HandleNative(context, function, args);
  return true;
}

}  // namespace cef_layer

CefRefPtr<CefMessageRouterBrowserSide> CefMessageRouterBrowserSide::Create(
    const CefMessageRouterConfig& config) {
  // A config lacking either function name yields no router.
  if (config.js_query_function.empty() || config.js_cancel_function.empty()) return nullptr;
  return new cef_layer::BrowserSideImpl(config);
}

CefRefPtr<CefMessageRouterRendererSide> CefMessageRouterRendererSide::Create(
    const CefMessageRouterConfig& config) {
  if (config.js_query_function.empty() || config.js_cancel_function.empty()) return nullptr;
  CefRefPtr<cef_layer::RendererSideImpl> router = new cef_layer::RendererSideImpl(config);
  std::string query = config.js_query_function.ToString();
  std::string cancel = config.js_cancel_function.ToString();
  cef_layer::RegisterRendererRouter(query, cancel, router.get());
  // Each later document gets the router's page code, with the two function names as its natives.
  // Their calls come back through DispatchRouterNative.
  cef_layer::AddDocumentCode(
      {cef_layer::kRouterExtension, cef_layer::RouterPageCode(query, cancel), {query, cancel}});
  return router.get();
}
