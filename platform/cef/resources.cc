// Requests, responses, resource handlers, scheme handler factories and the
// cookie manager's scheme list.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>

#include "platform/base/log.h"
#include "platform/cef/cef_request.h"
#include "platform/cef/engine.h"
#include "platform/cef/runtime.h"

CefRefPtr<CefRequest> CefRequest::Create() { return new CefRequest(); }
CefRefPtr<CefResponse> CefResponse::Create() { return new CefResponse(); }

// An absent header gives an empty string rather than failing.
CefString CefResponse::GetHeader(const CefString& name) {
  auto it = headers_.find(name);
  return it == headers_.end() ? CefString() : it->second;
}

// Defaults to 200 OK with no extra headers.
CefStreamResourceHandler::CefStreamResourceHandler(const CefString& mime_type,
                                                   CefRefPtr<CefStreamReader> stream)
    : status_code_(200), status_text_("OK"), mime_type_(mime_type), stream_(stream) {}

CefStreamResourceHandler::CefStreamResourceHandler(int status_code, const CefString& status_text,
                                                   const CefString& mime_type,
                                                   CefResponse::HeaderMap header_map,
                                                   CefRefPtr<CefStreamReader> stream)
    : status_code_(status_code), status_text_(status_text), mime_type_(mime_type),
      header_map_(std::move(header_map)), stream_(stream) {}

// The stream is ready at once, so the request is continued before returning and the reader never
// waits here.
bool CefStreamResourceHandler::ProcessRequest(CefRefPtr<CefRequest>, CefRefPtr<CefCallback> callback) {
  callback->Continue();
  return true;
}

void CefStreamResourceHandler::GetResponseHeaders(CefRefPtr<CefResponse> response,
                                                  int64& response_length, CefString&) {
  response->SetStatus(status_code_);
  response->SetStatusText(status_text_);
  response->SetMimeType(mime_type_);
  if (!header_map_.empty()) response->SetHeaderMap(header_map_);
  // A length of -1 means unknown, so the reader keeps calling ReadResponse until it returns false.
  response_length = -1;
}

// Reads up to `bytes_to_read` one-byte items. A stream that returns nothing ends the response, and
// a null stream or a non-positive request gives no data.
bool CefStreamResourceHandler::ReadResponse(void* data_out, int bytes_to_read, int& bytes_read,
                                            CefRefPtr<CefCallback>) {
  bytes_read = 0;
  if (!stream_ || bytes_to_read <= 0) return false;
  bytes_read = static_cast<int>(stream_->Read(data_out, 1, bytes_to_read));
  return bytes_read > 0;
}

// ---- factories ----

namespace cef_layer {
namespace {
// Guards the factory map for registration, clearing and lookup from any thread.
std::mutex g_mutex;
std::map<std::pair<std::string, std::string>, CefRefPtr<CefSchemeHandlerFactory>>& Factories() {
  // Allocated once and never freed, so no static destructor runs for the map.
  static auto* factories =
      new std::map<std::pair<std::string, std::string>, CefRefPtr<CefSchemeHandlerFactory>>();
  return *factories;
}

std::string Lower(std::string s) {
  // Goes through unsigned char because tolower on a negative char value is undefined.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Lets ProcessRequest and ReadResponse go on from any thread.
class WaitCallback : public CefCallback {
 public:
  void Continue() override { Finish(true); }
  void Cancel() override { Finish(false); }
  // True when continued within `bound`.
  bool Wait(int bound_ms) {
    // Each wait consumes the signal and resets both flags, so one callback serves the request and
    // every later read. A Cancel counts as done but not continued.
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(bound_ms), [&] { return done_; });
    bool ok = done_ && continued_;
    done_ = false;
    continued_ = false;
    return ok;
  }

 private:
  void Finish(bool continued) {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    continued_ = continued;
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool continued_ = false;
  IMPLEMENT_REFCOUNTING(WaitCallback);
};
}  // namespace

// Lookups are lower-cased like registrations. An exact scheme and host pair wins; otherwise the
// factory registered for the whole scheme under an empty host is used. For example, (App, Main)
// finds (app, main) first, then (app, "").
CefRefPtr<CefSchemeHandlerFactory> FindSchemeHandlerFactory(const std::string& scheme,
                                                            const std::string& host) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Factories().find({Lower(scheme), Lower(host)});
  if (it != Factories().end()) return it->second;
  it = Factories().find({Lower(scheme), ""});
  return it == Factories().end() ? nullptr : it->second;
}

// IO thread: the whole response of `handler`, at most kMaxResponseBytes.
inline constexpr size_t kMaxResponseBytes = 64u * 1024 * 1024;

// Runs synchronously on the calling thread. Every step that goes asynchronous is awaited for at
// most `bound_ms` through one WaitCallback, and a refusal or timeout cancels the handler and
// answers with error -2.
ResourceAnswer ReadResource(CefRefPtr<CefResourceHandler> handler, CefRefPtr<CefRequest> request,
                            int bound_ms) {
  ResourceAnswer answer;
  CefRefPtr<WaitCallback> callback = new WaitCallback();
  if (!handler->ProcessRequest(request, callback.get()) || !callback->Wait(bound_ms)) {
    handler->Cancel();
    answer.error = -2;  // ERR_FAILED
    return answer;
  }
  CefRefPtr<CefResponse> response = CefResponse::Create();
  int64 length = -1;
  CefString redirect;
  handler->GetResponseHeaders(response, length, redirect);
  // A handler that set no status counts as 200.
  answer.status = response->GetStatus() ? response->GetStatus() : 200;
  answer.mime_type = response->GetMimeType().ToString();
  CefResponse::HeaderMap headers;
  response->GetHeaderMap(headers);
  for (const auto& [name, value] : headers) answer.headers.emplace_back(name.ToString(), value.ToString());
  // A declared length above the limit is refused before any read. An unknown length (-1) passes
  // here, and the running total below enforces the same limit.
  if (length > static_cast<int64>(kMaxResponseBytes)) {
    LOG(WARNING) << "response larger than 64 MiB refused: " << request->GetURL().ToString();
    handler->Cancel();
    answer.error = -8;  // ERR_FILE_TOO_BIG
    return answer;
  }
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    int read = 0;
    // False means the body is complete. True with zero bytes means more data is pending, and the
    // handler continues the callback when it arrives.
    if (!handler->ReadResponse(buffer.data(), static_cast<int>(buffer.size()), read,
                               callback.get()))
      break;
    if (read == 0) {
      if (!callback->Wait(bound_ms)) {
        handler->Cancel();
        answer.error = -2;
        return answer;
      }
      continue;
    }
    if (answer.body.size() + read > kMaxResponseBytes) {
      LOG(WARNING) << "response larger than 64 MiB refused: " << request->GetURL().ToString();
      handler->Cancel();
      answer.error = -8;
      // The body is cleared so no partial response travels with the error.
      answer.body.clear();
      return answer;
    }
    answer.body.append(buffer.data(), read);
  }
  return answer;
}

void ClearSchemeHandlerFactories() {
  // `old` is declared before the lock, so it is destroyed after the mutex is released and the
  // factories' last references drop outside it.
  std::map<std::pair<std::string, std::string>, CefRefPtr<CefSchemeHandlerFactory>> old;
  std::lock_guard<std::mutex> lock(g_mutex);
  old.swap(Factories());
}

}  // namespace cef_layer

bool CefRegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                     CefRefPtr<CefSchemeHandlerFactory> factory) {
  // An empty scheme is refused. Only standard schemes keep a domain; others register under an
  // empty host, the pair FindSchemeHandlerFactory tries as its fallback.
  std::string scheme = cef_layer::Lower(scheme_name.ToString());
  if (scheme.empty()) return false;
  std::string domain = cef_layer::IsStandardScheme(scheme) ? cef_layer::Lower(domain_name.ToString()) : "";
  // Holds the replaced factory so its release happens after the lock guard, declared later, has
  // been destroyed.
  CefRefPtr<CefSchemeHandlerFactory> old;
  std::lock_guard<std::mutex> lock(cef_layer::g_mutex);
  auto& factories = cef_layer::Factories();
  auto it = factories.find({scheme, domain});
  if (it != factories.end()) old = it->second;
  // A null factory unregisters the pair, and registering a pair again replaces it; true is
  // returned in every case.
  if (factory)
    factories[{scheme, domain}] = factory;
  else if (it != factories.end())
    factories.erase(it);
  return true;
}

bool CefClearSchemeHandlerFactories() {
  cef_layer::ClearSchemeHandlerFactories();
  return true;
}

CefRefPtr<CefCookieManager> CefCookieManager::GetGlobalManager() {
  // Created once by the language's thread-safe static initialisation and given an extra reference
  // so it is never freed.
  static CefCookieManager* manager = [] {
    auto* m = new CefCookieManager();
    m->AddRef();  // lives as long as the process
    return m;
  }();
  return manager;
}

void CefCookieManager::SetSupportedSchemes(const std::vector<CefString>& schemes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Both setter and getter copy the list under the lock, so callers never share it with the
  // manager.
  schemes_ = schemes;
}

std::vector<CefString> CefCookieManager::GetSupportedSchemes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return schemes_;
}
