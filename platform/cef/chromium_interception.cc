// Request interception: every request of a view pauses in the browser; the
// app's own schemes are answered by the layer under https://<host>.<scheme>.invalid/,
// documents are asked about first, everything else goes on to the network.
#include "platform/cef/cef_app.h"
#include "platform/cef/cef_request.h"
#include "platform/cef/chromium_engine.h"
#include "platform/cef/chromium_protocol.h"

namespace cef_layer {
namespace {

// code is the negative network error number; reason is the value DevTools accepts for failing a
// request.
struct NetError {
  int code;
  const char* name;
  const char* reason;  // Fetch.failRequest's errorReason
};
// The table is read both ways, name to code and code to name or reason; several codes share
// "Failed", and -7 and -118 share "TimedOut".
constexpr NetError kNetErrors[] = {
    {-2, "ERR_FAILED", "Failed"},
    {-3, "ERR_ABORTED", "Aborted"},
    {-6, "ERR_FILE_NOT_FOUND", "Failed"},
    {-7, "ERR_TIMED_OUT", "TimedOut"},
    {-10, "ERR_ACCESS_DENIED", "AccessDenied"},
    {-20, "ERR_BLOCKED_BY_CLIENT", "BlockedByClient"},
    {-27, "ERR_BLOCKED_BY_RESPONSE", "BlockedByResponse"},
    {-100, "ERR_CONNECTION_CLOSED", "ConnectionClosed"},
    {-101, "ERR_CONNECTION_RESET", "ConnectionReset"},
    {-102, "ERR_CONNECTION_REFUSED", "ConnectionRefused"},
    {-103, "ERR_CONNECTION_ABORTED", "ConnectionAborted"},
    {-104, "ERR_CONNECTION_FAILED", "ConnectionFailed"},
    {-105, "ERR_NAME_NOT_RESOLVED", "NameNotResolved"},
    {-106, "ERR_INTERNET_DISCONNECTED", "InternetDisconnected"},
    {-109, "ERR_ADDRESS_UNREACHABLE", "AddressUnreachable"},
    {-118, "ERR_CONNECTION_TIMED_OUT", "TimedOut"},
    {-300, "ERR_INVALID_URL", "Failed"},
    {-301, "ERR_DISALLOWED_URL_SCHEME", "Failed"},
    {-302, "ERR_UNKNOWN_URL_SCHEME", "Failed"},
    {-320, "ERR_INVALID_RESPONSE", "Failed"},
    {-324, "ERR_EMPTY_RESPONSE", "Failed"},
};

// Codes missing from the table fail as "Failed".
const char* FailReason(int code) {
  for (const auto& e : kNetErrors)
    if (e.code == code) return e.reason;
  return "Failed";
}

}  // namespace

std::string ToEngineUrl(const std::string& url, const std::vector<std::string>& schemes) {
  size_t colon = url.find("://");
  if (colon == std::string::npos) return url;
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& s : schemes) {
    if (s != scheme) continue;
    // A standard scheme's URL skips further slashes before its host, as the
    // browser reads it: "qzres:///zip/a" names the host "zip".
    size_t host_start = url.find_first_not_of('/', colon + 3);
    if (host_start == std::string::npos) host_start = url.size();
    size_t host_end = url.find_first_of("/?#", host_start);
    std::string host = url.substr(host_start, host_end == std::string::npos
                                                  ? std::string::npos
                                                  : host_end - host_start);
    std::string rest = host_end == std::string::npos ? "/" : url.substr(host_end);
    if (rest[0] != '/') rest = "/" + rest;
    return "https://" + host + "." + scheme + ".invalid" + rest;
  }
  return url;
}

std::string FromEngineUrl(const std::string& url, const std::vector<std::string>& schemes) {
  if (!StartsWith(url, "https://")) return url;
  size_t host_end = url.find_first_of("/?#", 8);
  std::string host = url.substr(8, host_end == std::string::npos ? std::string::npos
                                                                  : host_end - 8);
  std::string rest = host_end == std::string::npos ? "/" : url.substr(host_end);
  for (const auto& s : schemes) {
    std::string suffix = "." + s + ".invalid";
    if (host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(),
                                                    suffix) == 0)
      return s + "://" + host.substr(0, host.size() - suffix.size()) + rest;
  }
  return url;
}

// Accepts DevTools error texts such as "net::ERR_ABORTED", which gives -3; an unknown name gives
// -2.
int NetErrorCode(const std::string& name) {
  std::string bare = StartsWith(name, "net::") ? name.substr(5) : name;
  for (const auto& e : kNetErrors)
    if (bare == e.name) return e.code;
  return -2;
}

std::string NetErrorName(int code) {
  for (const auto& e : kNetErrors)
    if (e.code == code) return e.name;
  return "ERR_FAILED";
}

// Every paused request gets a new id in paused_; non-documents go straight to ContinueResource,
// and documents are put to the observer as a navigation and stay paused until ResolveNavigation is
// called with that id.
void ChromiumEngine::OnRequestPaused(int view, const std::string& session,
                                     const Json::Value& params) {
  Paused p;
  p.view = view;
  p.session = session;
  p.request_id = params["requestId"].asString();
  p.network_id = params["networkId"].asString();
  p.url = params["request"]["url"].asString();
  std::string type = params["resourceType"].asString();
  p.document = type == "Document";
  int64_t id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto v = views_.find(view);
    if (v == views_.end()) return;
    std::string cdp = params["frameId"].asString();
    // Only a document request of the view's own target frame counts as the main frame.
    p.main = p.document && cdp == v->second.target;
    p.frame = cdp.empty() ? 0 : FrameId(view, cdp);
    // Every other resource type is reported as an image.
    if (p.document) p.resource_type = p.main ? RT_MAIN_FRAME : RT_SUB_FRAME;
    else if (type == "Stylesheet") p.resource_type = RT_STYLESHEET;
    else if (type == "Script") p.resource_type = RT_SCRIPT;
    else p.resource_type = RT_IMAGE;
    // Stored before the observer is called, so an answer given during that call still finds the
    // entry.
    id = ++next_id_;
    paused_[id] = p;
    if (p.document && !p.network_id.empty())
      documents_[p.network_id] = {view, cdp};
  }
  if (!p.document) return ContinueResource(id);
  if (EngineObserver* o = observer())
    o->OnNavigationRequested(view, id, p.frame, p.main,
                             FromEngineUrl(p.url, config_.custom_schemes), NAVIGATION_OTHER,
                             false);
}

// An allowed navigation still goes through ContinueResource and may be asked about again as a
// resource; an id already resolved or unknown is ignored, so a second answer does nothing.
void ChromiumEngine::ResolveNavigation(int, int64_t navigation, bool allow) {
  if (allow) return ContinueResource(navigation);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = paused_.find(navigation);
  if (it == paused_.end()) return;
  Json::Value params;
  params["requestId"] = it->second.request_id;
  params["errorReason"] = "Aborted";
  if (pipe_) pipe_->Send("Fetch.failRequest", params, it->second.session);
  paused_.erase(it);
}

// A document URL with a stored HTML string is answered with that string; any other URL for which
// Mapped is false goes on to the network; otherwise the entry stays in paused_ and the observer is
// asked, and ResolveResource answers it later.
void ChromiumEngine::ContinueResource(int64_t id) {
  Paused p;
  std::string html;
  bool has_html = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = paused_.find(id);
    if (it == paused_.end()) return;
    p = it->second;
    auto view = views_.find(p.view);
    if (view != views_.end() && p.document) {
      auto s = view->second.strings.find(p.url);
      if (s != view->second.strings.end()) {
        // The string serves one load; the next load of that URL takes the normal path.
        html = std::move(s->second);
        view->second.strings.erase(s);
        has_html = true;
      }
    }
    if (has_html || !Mapped(p.url)) {
      paused_.erase(it);
      // The entry is already erased, so with no pipe the request is simply dropped.
      if (!pipe_) return;
      Json::Value params;
      params["requestId"] = p.request_id;
      if (has_html) {
        params["responseCode"] = 200;
        Json::Value type;
        type["name"] = "Content-Type";
        type["value"] = "text/html; charset=utf-8";
        params["responseHeaders"].append(type);
        params["body"] = Base64Encode(html);
        pipe_->Send("Fetch.fulfillRequest", params, p.session);
      } else {
        pipe_->Send("Fetch.continueRequest", params, p.session);
      }
      return;
    }
  }
  // Called without mutex_ held; p is a copy taken under the lock.
  if (EngineObserver* o = observer())
    o->OnResourceRequested(p.view, id, p.frame, p.main,
                           FromEngineUrl(p.url, config_.custom_schemes), p.resource_type);
}

// An error fails the request, a network answer lets it go on, and anything else is fulfilled with
// the answer's body.
void ChromiumEngine::ResolveResource(int, int64_t request, ResourceAnswer answer) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = paused_.find(request);
  if (it == paused_.end()) return;
  Paused p = it->second;
  paused_.erase(it);
  if (!pipe_) return;
  Json::Value params;
  params["requestId"] = p.request_id;
  if (answer.error != 0) {
    // A document the layer refused fails with the layer's code, reported
    // now, before the browser shows its error page; the browser's own
    // report of it is dropped.
    if (p.document && !p.network_id.empty()) layer_errors_[p.network_id] = answer.error;
    // -105 gives "NameNotResolved"; an unlisted code gives "Failed".
    params["errorReason"] = FailReason(answer.error);
    pipe_->Send("Fetch.failRequest", params, p.session);
    // The observer is called without mutex_ held, and only documents get a load error.
    lock.unlock();
    if (p.document)
      if (EngineObserver* o = observer())
        o->OnLoadError(p.view, p.frame, p.main, answer.error, NetErrorName(answer.error),
                       FromEngineUrl(p.url, config_.custom_schemes));
    return;
  } else if (answer.network) {
    pipe_->Send("Fetch.continueRequest", params, p.session);
  } else {
    // A status of zero or less is sent as 200.
    params["responseCode"] = answer.status > 0 ? answer.status : 200;
    Json::Value type, cache;
    type["name"] = "Content-Type";
    type["value"] = answer.mime_type.empty() ? "application/octet-stream" : answer.mime_type;
    // no-store and the content type come before the answer's own headers, and duplicates are not
    // removed.
    cache["name"] = "Cache-Control";
    cache["value"] = "no-store";
    params["responseHeaders"].append(type);
    params["responseHeaders"].append(cache);
    for (const auto& [name, value] : answer.headers) {
      Json::Value header;
      header["name"] = name;
      header["value"] = value;
      params["responseHeaders"].append(header);
    }
    params["body"] = Base64Encode(answer.body);
    pipe_->Send("Fetch.fulfillRequest", params, p.session);
  }
}

// Nothing is paused for a download, so there is nothing to resolve.
void ChromiumEngine::ResolveDownload(int, int64_t, bool, std::string) {
  // Downloads are denied in the browser; nothing was started.
}

}  // namespace cef_layer
