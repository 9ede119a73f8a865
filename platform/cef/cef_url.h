// URL parsing as the browser engine does it (CefParseURL) and the scheme
// registrations that decide how a URL is read: standard schemes have a host
// and a path; registered custom schemes are the ones whose pages may use
// the native bridge.
#pragma once

#include <string>
#include <vector>

#include "platform/cef/cef_base.h"

struct CefURLParts {
  CefString spec;      // the whole URL in canonical form
  CefString scheme;    // lower case, without ":"
  CefString username;
  CefString password;
  CefString host;      // lower case
  CefString port;      // "" for the scheme's default port
  CefString origin;    // scheme://host[:port]/ for standard schemes
  CefString path;      // "/" at least for standard schemes; escapes kept
  CefString query;     // without "?"
};

// Splits `url`. Standard schemes (http, https, ws, wss, ftp, file and the
// custom schemes registered as standard): any number of "/" or "\" after the
// colon, the host lower-cased, "\" read as "/", "." and ".." segments
// resolved; the fragment is dropped. False for a URL without a scheme or a
// standard URL without a host (file: excepted).
bool CefParseURL(const CefString& url, CefURLParts& parts);

class CefSchemeRegistrar : public CefBase {
 public:
  // Declares a custom scheme. False when the name is empty, not a valid
  // scheme name, or declared already.
  bool AddCustomScheme(const CefString& scheme_name, bool is_standard, bool is_local,
                       bool is_display_isolated);

 private:
  friend class cef_layer_registrar_access;
  CefSchemeRegistrar() = default;
  IMPLEMENT_REFCOUNTING(CefSchemeRegistrar);
};

namespace cef_layer {

struct CustomScheme {
  std::string name;
  bool is_standard = false;
  bool is_local = false;
  bool is_display_isolated = false;
};

// A registrar for the app's OnRegisterCustomSchemes.
CefRefPtr<CefSchemeRegistrar> CreateSchemeRegistrar();
std::vector<CustomScheme> CustomSchemes();
bool IsCustomScheme(const std::string& scheme);
bool IsStandardScheme(const std::string& scheme);
// Forgets the custom schemes (at shutdown, and between tests).
void ClearCustomSchemes();
// The scheme of `url`, lower case; "" when it has none.
std::string SchemeOf(const std::string& url);

}  // namespace cef_layer
