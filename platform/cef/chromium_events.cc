// Messages from the browser: the reader thread hands them on at once (frames
// to the decoder, the rest to the events thread), and the events thread
// turns them into the layer's notifications.
#include "platform/base/log.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/chromium_engine.h"
#include "platform/cef/chromium_protocol.h"
#include "platform/cef/devtools_relay.h"

namespace cef_layer {

void ChromiumEngine::OnMessage(const std::string& method, const Json::Value& params,
                               const std::string& session) {
  // Reader thread: hand everything on without waiting.
  if (relay_) relay_->Forward(method, params, session);
  if (method == "Page.screencastFrame") {
    Json::Value ack;
    ack["sessionId"] = params["sessionId"];
    std::string data = params["data"].asString();
    const size_t hash = std::hash<std::string>{}(data);
    int view = 0;
    bool changed = true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!session.empty() && session == probe_session_) {
        probe_frame_ = Base64Decode(data);
        probe_cv_.notify_all();
      } else {
        view = PaintedViewOfSession(session);
        changed = FrameCame(session, hash);
      }
    }
    events_->Post([this, ack, session, changed] {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!pipe_) return;
      // Until the browser has this acknowledgement it may drop frames: the
      // picture after a change waits from its answer on (which comes after
      // the frame, so the frame itself need not wait).
      pipe_->Send("Page.screencastFrameAck", ack, session,
                  [this, session, changed](DevToolsPipe::Answer answer) {
                    // A failure is answered at once, under the lock held
                    // here, and wants no picture (the session is gone).
                    if (!answer.ok) return;
                    std::lock_guard<std::mutex> lock(mutex_);
                    FrameAnswered(session, changed);
                  });
    });
    if (view) OnFrameData(view, data, false);
    return;
  }
  if (method == "Page.frameNavigated" && !params["frame"].isMember("parentId")) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, v] : views_)
      if (v.session == session && !v.painted) v.loader = params["frame"]["loaderId"].asString();
  }
  if (method == "Page.lifecycleEvent" && params["name"].asString() == "firstPaint") {
    // Here on the reader thread, in the pipe's order: frames that came before
    // are of no page yet, those after the document's. The frame of the first
    // paint itself may have come just before: a picture is taken.
    int painted = 0;
    std::string url;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& [id, v] : views_) {
        if (v.session == session && !v.painted && !v.loader.empty() &&
            v.loader == params["loaderId"].asString()) {
          v.painted = true;
          painted = id;
          url = v.url;
        }
      }
    }
    if (painted) {
      LOG(INFO) << "view " << painted << " painted its first page, " << url;
      events_->Post([this, painted] { Invalidate(painted, CefRect(), false); });
    }
  }
  if (method == "Runtime.bindingCalled") {
    // The page's own doings (a cursor, a message) may change its picture.
    std::lock_guard<std::mutex> lock(mutex_);
    if (const int view = ViewOfSession(session)) PictureWhenSettled(view);
  }
  if (method == "Page.javascriptDialogOpening" && params["type"].asString() != "beforeunload") {
    DialogOpened(session);
  } else if (method == "Page.javascriptDialogClosed") {
    std::lock_guard<std::mutex> lock(mutex_);
    dialog_sessions_.erase(session);
  }
  events_->Post([this, method, params, session] { HandleEvent(method, params, session); });
}

void ChromiumEngine::ReleaseContexts(int view, const std::string& session) {
  std::vector<int64_t> released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = context_ids_.begin(); it != context_ids_.end();) {
      if (it->first.first == session) {
        released.push_back(it->second);
        contexts_.erase(it->second);
        it = context_ids_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (EngineObserver* o = observer())
    for (int64_t id : released) o->OnContextReleased(view, id);
}

void ChromiumEngine::OnAttached(int view, const std::string& session,
                                const Json::Value& params) {
  const Json::Value& info = params["targetInfo"];
  const std::string child = params["sessionId"].asString();
  // The layer's own attaching is reported too; only what waits is new.
  if (!params["waitingForDebugger"].asBool()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pipe_) return;
  if (view == 0 && !info["openerId"].asString().empty()) {
    // A popup: the layer offers its URL to the desktop browser (from the
    // opener's Page.windowOpen); the page itself never loads, so it is
    // closed while it waits. A popup that shares its opener's renderer
    // holds the opener too: it is let go once it is closed (before, it
    // could start its request).
    Json::Value close;
    close["targetId"] = info["targetId"];
    pipe_->Send("Target.closeTarget", close, "");
    if (info["canAccessOpener"].asBool())
      pipe_->Send("Runtime.runIfWaitingForDebugger", Json::Value(), child);
    return;
  }
  if (view != 0 && info["type"].asString() == "iframe") {
    // A sub-frame of another site, in a renderer of its own: its requests
    // are intercepted as the page's are and its documents reported; it
    // gets no binding and no page script.
    frame_sessions_[child] = view;
    for (const char* domain : kSessionDomains) pipe_->Send(domain, Json::Value(), child);
    pipe_->Send("Fetch.enable", InterceptAll(), child);
    pipe_->Send("Target.setAutoAttach", AutoAttachPaused(), child);
    pipe_->Send("Runtime.runIfWaitingForDebugger", Json::Value(), child);
    return;
  }
  // The layer's own pages (attached again by their views) and workers.
  pipe_->Send("Runtime.runIfWaitingForDebugger", Json::Value(), child);
  Json::Value detach;
  detach["sessionId"] = child;
  pipe_->Send("Target.detachFromTarget", detach, session);
}

void ChromiumEngine::HandleEvent(const std::string& method, const Json::Value& params,
                                 const std::string& session) {
  EngineObserver* o = observer();
  if (!o) return;
  const auto& schemes = config_.custom_schemes;
  if (session.empty()) {
    if (method == "Target.attachedToTarget") {
      OnAttached(0, session, params);
    } else if (method == "Target.targetInfoChanged") {
      const Json::Value& info = params["targetInfo"];
      std::string title = info["title"].asString();
      std::string url = info["url"].asString();
      int view = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [id, v] : views_)
          if (v.target == info["targetId"].asString()) {
            if (v.title == title) break;
            v.title = title;
            view = id;
          }
      }
      if (!view) return;
      // A page without a title is titled by its URL, shown without "https://".
      if (title == url || "https://" + title == url) title = FromEngineUrl(url, schemes);
      o->OnTitle(view, title);
    } else if (method == "Browser.downloadWillBegin") {
      int view = 0;
      int64_t id;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto f = frames_.find(params["frameId"].asString());
        if (f != frames_.end()) view = f->second.view;
        id = ++next_id_;
      }
      if (view)
        o->OnDownloadRequested(view, id, FromEngineUrl(params["url"].asString(), schemes),
                               params["suggestedFilename"].asString());
    }
    return;
  }
  int view;
  std::string target;
  // The view's own page, not one of its sub-frames of other sites.
  bool page = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    view = ViewOfSession(session);
    if (view) {
      target = views_[view].target;
      page = views_[view].session == session;
    }
  }
  if (!view) return;
  if (method == "Target.attachedToTarget") {
    OnAttached(view, session, params);
  } else if (method == "Target.detachedFromTarget") {
    // A sub-frame's session ends with its frame: its documents go with it.
    std::string child = params["sessionId"].asString();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!frame_sessions_.erase(child)) return;
      EndEvaluationsOf({child}, /*dialog=*/false);
    }
    ReleaseContexts(view, child);
  } else if (method == "Fetch.requestPaused") {
    OnRequestPaused(view, session, params);
  } else if (method == "Runtime.bindingCalled") {
    OnBinding(view, params);
  } else if (method == "Page.frameNavigated") {
    const Json::Value& frame = params["frame"];
    std::string cdp = frame["id"].asString();
    std::string parent = frame["parentId"].asString();
    std::string url = frame["url"].asString() + frame["urlFragment"].asString();
    bool main = page && parent.empty();
    int64_t id, parent_id = 0;
    std::string back_to;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      id = FrameId(view, cdp);
      frames_[cdp].url = url;
      if (!parent.empty()) parent_id = FrameId(view, parent);
      View& v = views_[view];
      if (main) {
        if (Mapped(url)) {
          v.pack_url = url;
          v.url = url;
        } else if (url != "about:blank" && !StartsWith(url, "chrome-error:")) {
          back_to = v.pack_url;
        }
      }
    }
    o->OnLoadStart(view, id, main, FromEngineUrl(url, schemes), parent_id,
                   frame["name"].asString());
    if (main && !back_to.empty()) {
      LOG(WARNING) << "the page left the app's pages for " << url << "; reloading " << back_to;
      Json::Value navigate;
      navigate["url"] = back_to;
      Send(view, "Page.navigate", navigate);
    }
  } else if (method == "Page.frameDetached") {
    // A frame that moves to a renderer of another site keeps its id.
    if (params["reason"].asString() == "swap") return;
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.erase(params["frameId"].asString());
  } else if (method == "Page.loadEventFired") {
    if (!page) return;
    int64_t id;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      id = FrameId(view, target);
      // The blank page a new page starts with is not one the layer asked for.
      if (frames_[target].url == "about:blank" && views_[view].url != "about:blank") return;
    }
    o->OnLoadEnd(view, id, true, 200);
  } else if (method == "Runtime.executionContextCreated") {
    const Json::Value& c = params["context"];
    if (!c["auxData"]["isDefault"].asBool()) return;
    std::string cdp = c["auxData"]["frameId"].asString();
    int64_t id, frame;
    std::string url;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      frame = FrameId(view, cdp);
      url = frames_[cdp].url;
      id = ++next_id_;
      Context& context = contexts_[id];
      context.view = view;
      context.session = session;
      context.cdp_id = c["id"].asInt();
      context.unique_id = c["uniqueId"].asString();
      context.frame = frame;
      context.mapped = Mapped(c["origin"].asString() + "/");
      context_ids_[{session, context.cdp_id}] = id;
    }
    o->OnContextCreated(view, id, frame, cdp == target, FromEngineUrl(url, schemes));
  } else if (method == "Runtime.executionContextDestroyed") {
    int64_t id = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = context_ids_.find({session, params["executionContextId"].asInt()});
      if (it == context_ids_.end()) return;
      id = it->second;
      context_ids_.erase(it);
      contexts_.erase(id);
    }
    o->OnContextReleased(view, id);
  } else if (method == "Runtime.executionContextsCleared") {
    ReleaseContexts(view, session);
  } else if (method == "Runtime.consoleAPICalled") {
    std::string message;
    for (const auto& arg : params["args"]) {
      if (message.size() > kMaxConsoleMessage) break;
      if (!message.empty()) message += " ";
      const Json::Value& value = arg["value"];
      if (arg.isMember("value") && value.isString()) message += value.asString();
      else if (arg.isMember("value") && !value.isObject() && !value.isArray())
        message += value.isBool() ? (value.asBool() ? "true" : "false")
                   : value.isNull() ? "null"
                                    : JsonText(value);
      else if (arg.isMember("unserializableValue")) message += arg["unserializableValue"].asString();
      else if (arg.isMember("description")) message += arg["description"].asString();
      else message += arg["type"].asString();
    }
    const Json::Value& frames = params["stackTrace"]["callFrames"];
    std::string source;
    int line = 0;
    if (frames.isArray() && !frames.empty()) {
      source = FromEngineUrl(frames[0]["url"].asString(), schemes);
      line = frames[0]["lineNumber"].asInt() + 1;
    }
    CutUtf8(&message, kMaxConsoleMessage);
    CutUtf8(&source, kMaxConsoleSource);
    o->OnConsole(view, message, source, line);
  } else if (method == "Runtime.exceptionThrown") {
    const Json::Value& details = params["exceptionDetails"];
    std::string description = details["exception"]["description"].asString();
    std::string text = description.substr(0, description.find('\n'));
    std::string message = text.empty() ? details["text"].asString() : "Uncaught " + text;
    std::string source = FromEngineUrl(details["url"].asString(), schemes);
    int line = details["lineNumber"].asInt() + 1;
    CutUtf8(&message, kMaxConsoleMessage);
    CutUtf8(&source, kMaxConsoleSource);
    int64_t context = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = context_ids_.find({session, details["executionContextId"].asInt()});
      if (it != context_ids_.end()) context = it->second;
    }
    if (context) o->OnUncaughtException(view, context, message, source, line);
    o->OnConsole(view, message, source, line);
  } else if (method == "Page.javascriptDialogOpening") {
    std::string type = params["type"].asString();
    if (type == "beforeunload") {
      Json::Value leave;
      leave["accept"] = true;
      Send(view, "Page.handleJavaScriptDialog", leave);
      return;
    }
    int64_t id;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      id = ++next_id_;
      dialogs_[id] = {view, session};
    }
    int kind = type == "confirm" ? JSDIALOGTYPE_CONFIRM
               : type == "prompt" ? JSDIALOGTYPE_PROMPT
                                  : JSDIALOGTYPE_ALERT;
    o->OnDialog(view, id, kind, params["message"].asString(), params["defaultPrompt"].asString(),
                FromEngineUrl(params["url"].asString(), schemes));
  } else if (method == "Page.windowOpen") {
    int64_t frame;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      frame = FrameId(view, target);
    }
    o->OnPopupRequested(view, frame, FromEngineUrl(params["url"].asString(), schemes));
  } else if (method == "Network.loadingFailed") {
    std::string network = params["requestId"].asString();
    std::pair<int, std::string> document;
    int code;
    std::string url;
    int64_t frame;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = documents_.find(network);
      if (it == documents_.end()) return;
      document = it->second;
      documents_.erase(it);
      auto layer = layer_errors_.find(network);
      if (layer != layer_errors_.end()) {
        // Reported when the layer refused it.
        layer_errors_.erase(layer);
        document_urls_.erase(network);
        return;
      }
      code = NetErrorCode(params["errorText"].asString());
      frame = FrameId(view, document.second);
      auto u = document_urls_.find(network);
      if (u != document_urls_.end()) {
        url = u->second;
        document_urls_.erase(u);
      }
    }
    std::string text = params["errorText"].asString();
    if (StartsWith(text, "net::")) text = text.substr(5);
    if (code != -2 || text.empty()) text = NetErrorName(code);
    o->OnLoadError(view, frame, document.second == target, code, text,
                   FromEngineUrl(url, schemes));
  } else if (method == "Network.requestWillBeSent") {
    if (params["type"].asString() != "Document") return;
    std::lock_guard<std::mutex> lock(mutex_);
    auto& d = documents_[params["requestId"].asString()];
    d = {view, params["frameId"].asString()};
    document_urls_[params["requestId"].asString()] = params["request"]["url"].asString();
  } else if (method == "Network.loadingFinished") {
    std::lock_guard<std::mutex> lock(mutex_);
    documents_.erase(params["requestId"].asString());
    document_urls_.erase(params["requestId"].asString());
  } else if (method == "Inspector.targetCrashed" && page) {
    // The crashed page is replaced by a fresh one on the same URL: the old
    // page's session does not report its next documents reliably. (A
    // sub-frame of another site that crashes leaves its page as it is.)
    View old;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      old = views_[view];
      ForgetView(view);
      if (pipe_) {
        Json::Value close;
        close["targetId"] = old.target;
        pipe_->Send("Target.closeTarget", close, "");
      }
    }
    LOG(ERROR) << "the page of view " << view << " crashed";
    o->OnRendererTerminated(view, TS_PROCESS_CRASHED);
    OpenAgain(old);
  }
}

}  // namespace cef_layer
