// Views: each one a page target of the browser with its own session, set up
// before its first document, and the layer's commands on it.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/base/log.h"
#include "platform/cef/chromium_engine.h"
#include "platform/cef/chromium_protocol.h"

namespace cef_layer {

bool ChromiumEngine::OpenTarget(View* view, const std::string& url) {
  DevToolsPipe* pipe;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pipe = pipe_.get();
  }
  if (!pipe) return false;
  // Opening a page starts its renderer: the bound of a start for every step
  // before its first document, without the browser start's going on while
  // it works (other pages keep the browser busy).
  const int bound = config_.start_timeout_ms;
  Json::Value create;
  create["url"] = "about:blank";
  create["width"] = std::max(1, view->width);
  create["height"] = std::max(1, view->height);
  create["newWindow"] = true;
  create["background"] = true;
  auto created = pipe->Call("Target.createTarget", create, "", bound);
  if (!created.ok) {
    LOG(ERROR) << "the browser made no page for view " << view->id << ": " << created.error;
    return false;
  }
  view->target = created.result["targetId"].asString();
  Json::Value attach;
  attach["targetId"] = view->target;
  attach["flatten"] = true;
  auto attached = pipe->Call("Target.attachToTarget", attach, "", bound);
  if (!attached.ok) {
    LOG(ERROR) << "the browser's page for view " << view->id << " did not attach";
    Json::Value close;
    close["targetId"] = view->target;
    pipe->Send("Target.closeTarget", close, "");
    return false;
  }
  view->session = attached.result["sessionId"].asString();
  view->url = url;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    views_[view->id] = *view;
  }
  const std::string& s = view->session;
  // The steps go out together, and every one is answered before the first
  // navigation: the page's first document must see all of them. Waited for
  // one by one, each cost a round trip to the browser while the window (at
  // start, the splash behind it) waited.
  struct Pending {
    std::mutex mutex;
    std::condition_variable answered;
    int left = 0;
    std::string failure;  // the first step that failed
  };
  auto pending = std::make_shared<Pending>();
  auto step = [&](const char* method, const Json::Value& params) {
    {
      std::lock_guard<std::mutex> lock(pending->mutex);
      ++pending->left;
    }
    const bool sent = pipe->Send(
        method, params, s, [pending, name = std::string(method)](DevToolsPipe::Answer answer) {
          std::lock_guard<std::mutex> lock(pending->mutex);
          if (!answer.ok && pending->failure.empty()) pending->failure = name + ": " + answer.error;
          if (--pending->left == 0) pending->answered.notify_all();
        });
    if (!sent) {
      std::lock_guard<std::mutex> lock(pending->mutex);
      --pending->left;
      if (pending->failure.empty()) pending->failure = std::string(method) + ": not sent";
    }
  };
  for (const char* domain : kSessionDomains) step(domain, Json::Value());
  step("Fetch.enable", InterceptAll());
  // The first paint of the view's document (see View::painted).
  Json::Value lifecycle;
  lifecycle["enabled"] = true;
  step("Page.setLifecycleEventsEnabled", lifecycle);
  // Sub-frames of other sites arrive paused, in sessions of their own.
  step("Target.setAutoAttach", AutoAttachPaused());
  Json::Value binding;
  binding["name"] = kBinding;
  step("Runtime.addBinding", binding);
  Json::Value script;
  script["source"] = DocumentScript();
  step("Page.addScriptToEvaluateOnNewDocument", script);
  if (view->transparent) {
    Json::Value color;
    color["color"]["r"] = 0;
    color["color"]["g"] = 0;
    color["color"]["b"] = 0;
    color["color"]["a"] = 0;
    step("Emulation.setDefaultBackgroundColorOverride", color);
  }
  Json::Value metrics;
  metrics["width"] = std::max(1, view->width);
  metrics["height"] = std::max(1, view->height);
  metrics["deviceScaleFactor"] = 1;
  metrics["mobile"] = false;
  step("Emulation.setDeviceMetricsOverride", metrics);
  Json::Value focus;
  focus["enabled"] = true;
  step("Emulation.setFocusEmulationEnabled", focus);
  Json::Value screencast;
  screencast["format"] = "png";
  screencast["maxWidth"] = std::max(1, view->width);
  screencast["maxHeight"] = std::max(1, view->height);
  step("Page.startScreencast", screencast);
  {
    std::unique_lock<std::mutex> lock(pending->mutex);
    if (!pending->answered.wait_for(lock, std::chrono::milliseconds(bound),
                                    [&] { return pending->left == 0; }) &&
        pending->failure.empty())
      pending->failure = "no answer in time";
    if (!pending->failure.empty()) {
      LOG(ERROR) << "view " << view->id << " was not set up: " << pending->failure;
      return false;
    }
  }
  LOG(INFO) << "view " << view->id << " is set up for " << url;
  Json::Value navigate;
  navigate["url"] = url;
  pipe->Send("Page.navigate", navigate, s);
  return true;
}

void ChromiumEngine::OpenAgain(const View& old) {
  View fresh;
  fresh.id = old.id;
  fresh.width = old.width;
  fresh.height = old.height;
  fresh.transparent = old.transparent;
  fresh.pack_url = old.pack_url;
  std::string url = !old.url.empty() ? old.url : old.pack_url;
  if (!OpenTarget(&fresh, url.empty() ? "about:blank" : url))
    LOG(ERROR) << "view " << old.id << " was not opened again";
}

bool ChromiumEngine::CreateView(int view, const std::string& url, int width, int height,
                                bool transparent) {
  View v;
  v.id = view;
  v.width = width;
  v.height = height;
  v.transparent = transparent;
  std::string engine_url = ToEngineUrl(url, config_.custom_schemes);
  if (!OpenTarget(&v, engine_url)) {
    std::lock_guard<std::mutex> lock(mutex_);
    views_.erase(view);
    return false;
  }
  return true;
}

bool ChromiumEngine::LoadUrl(int view, int64_t frame, const std::string& url) {
  std::string engine_url = ToEngineUrl(url, config_.custom_schemes);
  Json::Value navigate;
  navigate["url"] = engine_url;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = views_.find(view);
    if (it == views_.end()) return false;
    std::string cdp = frame == 0 ? "" : CdpFrame(view, frame);
    if (!cdp.empty() && cdp != it->second.target) navigate["frameId"] = cdp;
    else it->second.url = engine_url;
  }
  Send(view, "Page.navigate", navigate);
  return true;
}

bool ChromiumEngine::LoadString(int view, int64_t frame, const std::string& html,
                                const std::string& url) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = views_.find(view);
    if (it == views_.end()) return false;
    it->second.strings[ToEngineUrl(url, config_.custom_schemes)] = html;
  }
  return LoadUrl(view, frame, url);
}

bool ChromiumEngine::Reload(int view) {
  // A navigation to the last main-frame URL rather than Page.reload: after a
  // renderer crash the page's history entry may not be the document the view
  // showed.
  Json::Value navigate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = views_.find(view);
    if (it == views_.end()) return false;
    navigate["url"] = it->second.url.empty() ? "about:blank" : it->second.url;
  }
  Send(view, "Page.navigate", navigate);
  return true;
}

bool ChromiumEngine::CloseView(int view) {
  std::string target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = views_.find(view);
    if (it == views_.end() || !pipe_) return false;
    target = it->second.target;
    ForgetView(view);
  }
  Json::Value close;
  close["targetId"] = target;
  DevToolsPipe* pipe;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pipe = pipe_.get();
  }
  bool sent = pipe->Send("Target.closeTarget", close, "", [this, view](DevToolsPipe::Answer) {
    events_->Post([this, view] {
      if (EngineObserver* o = observer()) o->OnViewClosed(view);
    });
  });
  return sent;
}

bool ChromiumEngine::Resize(int view, int width, int height) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = views_.find(view);
    if (it == views_.end()) return false;
    it->second.width = width;
    it->second.height = height;
  }
  Json::Value metrics;
  metrics["width"] = std::max(1, width);
  metrics["height"] = std::max(1, height);
  metrics["deviceScaleFactor"] = 1;
  metrics["mobile"] = false;
  Send(view, "Emulation.setDeviceMetricsOverride", metrics);
  Json::Value screencast;
  screencast["format"] = "png";
  screencast["maxWidth"] = std::max(1, width);
  screencast["maxHeight"] = std::max(1, height);
  Send(view, "Page.startScreencast", screencast);
  return true;
}

}  // namespace cef_layer
