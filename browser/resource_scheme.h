// The custom scheme "qzres" and the resource pack behind it. Every page of
// the client is addressed as qzres://zip/<entry> and read from the pack, a
// password-protected ZIP archive in the program folder. The functions run on
// the browser layer's IO thread; they share no state, and each request opens
// the pack anew, so the pack may be replaced while the client runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_request.h"
#include "platform/cef/cef_stream.h"
#include "platform/cef/cef_url.h"

namespace tamwick_schemes {

inline constexpr char kResourceScheme[] = "qzres";
inline constexpr char kResourceUrlPrefix[] = "qzres://";
inline constexpr char kPackHost[] = "zip";
// An entry larger than this is not served: its size is refused before
// anything is allocated for it.
inline constexpr int64_t kMaxPackEntrySize = 64 * 1024 * 1024;

// Appends "qzres" to `cookieable_schemes` and declares it to the registrar:
// standard, not local, not display-isolated.
void RegisterCustomSchemes(CefRefPtr<CefSchemeRegistrar> registrar,
                           std::vector<CefString>& cookieable_schemes);

// Makes no handler for any request: every qzres request is answered by the
// browser client's resource handler (CreatePackResourceHandler).
class ClientSchemeHandlerFactory : public CefSchemeHandlerFactory {
 public:
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                       const CefString& scheme_name,
                                       CefRefPtr<CefRequest> request) override;

 private:
  IMPLEMENT_REFCOUNTING(ClientSchemeHandlerFactory);
};

// Registers the empty factory for "qzres" and the host "zip". Once, in the
// browser process, after the browser layer is initialised.
void RegisterSchemeHandlers();

// The MIME type of a served file kind by the text after the last '.' of
// `path`, compared exactly: html, js, css, png, jpg ("image/jpg"), gif.
// False for any other extension; true with an empty type when `path` has no
// '.'.
bool GetMimeTypeForPath(std::string path, std::string& mime_type);

// A stream over the whole content of the pack entry `entry_name` (UTF-8,
// found ignoring case), or null: no pack, no such entry, a wrong password,
// an empty entry, an entry over kMaxPackEntrySize, or one that does not read
// whole with a matching CRC.
CefRefPtr<CefStreamReader> GetPackStream(const std::string& entry_name);

// The policy every document of the pack is served with.
inline constexpr char kPackScriptPolicy[] = "script-src 'self'";

// The handler that serves `url` from the pack, or null when the URL is not
// a qzres URL of the host "zip" naming a served kind of file that the pack
// holds. Status 200; an HTML entry carries the header
// "Content-Security-Policy: script-src 'self'".
CefRefPtr<CefResourceHandler> CreatePackResourceHandler(const std::string& url);

}  // namespace tamwick_schemes
