// Requests, responses and resource handlers, shaped like CEF's: how a page's
// resource is answered by the client (GetResourceHandler) or a scheme
// handler factory.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_stream.h"

class CefBrowser;
class CefFrame;

enum cef_resource_type_t { RT_MAIN_FRAME = 0, RT_SUB_FRAME, RT_STYLESHEET, RT_SCRIPT, RT_IMAGE };
enum cef_transition_type_t { TT_LINK = 0, TT_EXPLICIT = 1 };

class CefRequest : public CefBase {
 public:
  typedef std::multimap<CefString, CefString> HeaderMap;
  static CefRefPtr<CefRequest> Create();

  bool IsReadOnly() { return read_only_; }
  CefString GetURL() { return url_; }
  void SetURL(const CefString& url) { if (!read_only_) url_ = url; }
  CefString GetMethod() { return method_; }
  void SetMethod(const CefString& method) { if (!read_only_) method_ = method; }
  void GetHeaderMap(HeaderMap& headers) { headers = headers_; }
  void SetHeaderMap(const HeaderMap& headers) { if (!read_only_) headers_ = headers; }
  int GetFlags() { return 0; }
  CefString GetFirstPartyForCookies() { return first_party_; }
  cef_resource_type_t GetResourceType() { return resource_type_; }
  cef_transition_type_t GetTransitionType() { return transition_type_; }

  // Internal.
  void Init(const CefString& url, cef_resource_type_t type, cef_transition_type_t transition) {
    url_ = url;
    resource_type_ = type;
    transition_type_ = transition;
  }
  void SetReadOnly() { read_only_ = true; }

 private:
  CefRequest() = default;
  CefString url_;
  CefString method_ = "GET";
  CefString first_party_;
  HeaderMap headers_;
  cef_resource_type_t resource_type_ = RT_MAIN_FRAME;
  cef_transition_type_t transition_type_ = TT_EXPLICIT;
  bool read_only_ = false;
  IMPLEMENT_REFCOUNTING(CefRequest);
};

class CefResponse : public CefBase {
 public:
  typedef std::multimap<CefString, CefString> HeaderMap;
  static CefRefPtr<CefResponse> Create();

  bool IsReadOnly() { return false; }
  int GetStatus() { return status_; }
  void SetStatus(int status) { status_ = status; }
  CefString GetStatusText() { return status_text_; }
  void SetStatusText(const CefString& text) { status_text_ = text; }
  CefString GetMimeType() { return mime_type_; }
  void SetMimeType(const CefString& mime) { mime_type_ = mime; }
  CefString GetHeader(const CefString& name);
  void GetHeaderMap(HeaderMap& headers) { headers = headers_; }
  void SetHeaderMap(const HeaderMap& headers) { headers_ = headers; }

 private:
  CefResponse() = default;
  int status_ = 0;
  CefString status_text_;
  CefString mime_type_;
  HeaderMap headers_;
  IMPLEMENT_REFCOUNTING(CefResponse);
};

// Lets an asynchronous resource handler go on.
class CefCallback : public virtual CefBase {
 public:
  virtual void Continue() = 0;
  virtual void Cancel() = 0;
};

class CefResourceHandler : public virtual CefBase {
 public:
  // True to handle the request; call callback->Continue() once the headers
  // are known (at once or later, from any thread).
  virtual bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) = 0;
  // response_length -1 when unknown.
  virtual void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& response_length,
                                  CefString& redirectUrl) = 0;
  // False at the end; true with bytes_read 0 to wait for callback->Continue().
  virtual bool ReadResponse(void* data_out, int bytes_to_read, int& bytes_read,
                            CefRefPtr<CefCallback> callback) = 0;
  virtual bool CanGetCookie(const void* /*cookie*/) { return true; }
  virtual bool CanSetCookie(const void* /*cookie*/) { return true; }
  virtual void Cancel() = 0;
};

// Serves a stream with a MIME type (status 200 unless given).
class CefStreamResourceHandler : public CefResourceHandler {
 public:
  CefStreamResourceHandler(const CefString& mime_type, CefRefPtr<CefStreamReader> stream);
  CefStreamResourceHandler(int status_code, const CefString& status_text,
                           const CefString& mime_type, CefResponse::HeaderMap header_map,
                           CefRefPtr<CefStreamReader> stream);

  bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override;
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& response_length,
                          CefString& redirectUrl) override;
  bool ReadResponse(void* data_out, int bytes_to_read, int& bytes_read,
                    CefRefPtr<CefCallback> callback) override;
  void Cancel() override {}

 private:
  int status_code_;
  CefString status_text_;
  CefString mime_type_;
  CefResponse::HeaderMap header_map_;
  CefRefPtr<CefStreamReader> stream_;
  IMPLEMENT_REFCOUNTING(CefStreamResourceHandler);
};

class CefSchemeHandlerFactory : public virtual CefBase {
 public:
  virtual CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser,
                                               CefRefPtr<CefFrame> frame,
                                               const CefString& scheme_name,
                                               CefRefPtr<CefRequest> request) = 0;
};

// Registers `factory` for a scheme and, for standard schemes, a host ("" for
// every host). A null factory removes the registration.
bool CefRegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                     CefRefPtr<CefSchemeHandlerFactory> factory);
bool CefClearSchemeHandlerFactories();

// The global cookie manager: this layer keeps no cookies of its own and
// records the schemes whose cookies the client wants kept.
class CefCompletionCallback : public virtual CefBase {
 public:
  virtual void OnComplete() = 0;
};

class CefCookieManager : public CefBase {
 public:
  static CefRefPtr<CefCookieManager> GetGlobalManager();
  void SetSupportedSchemes(const std::vector<CefString>& schemes);
  std::vector<CefString> GetSupportedSchemes();

 private:
  CefCookieManager() = default;
  std::mutex mutex_;
  std::vector<CefString> schemes_;
  IMPLEMENT_REFCOUNTING(CefCookieManager);
};

namespace cef_layer {
// The factory for (scheme, host): the exact host first, then the scheme's
// catch-all.
CefRefPtr<CefSchemeHandlerFactory> FindSchemeHandlerFactory(const std::string& scheme,
                                                            const std::string& host);
}  // namespace cef_layer
