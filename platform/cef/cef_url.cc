/*
 * Keeps a process-wide list of custom schemes behind one mutex, answers whether a scheme is custom
 * or standard, and splits URLs into CefURLParts. CefParseURL trims the text, takes the scheme
 * through SchemeOf and drops the fragment. Non-standard schemes only split the path from the
 * query, while standard ones also parse user info, host and port, normalize the path, and rebuild
 * origin and spec. Scheme names are stored and compared in lowercase.
 */
#include "platform/cef/cef_url.h"

#include <algorithm>
#include <cctype>
#include <mutex>

class cef_layer_registrar_access {
 public:
  static CefSchemeRegistrar* Make() { return new CefSchemeRegistrar(); }
};

namespace cef_layer {
namespace {

std::mutex g_mutex;
std::vector<CustomScheme>& Schemes() {
  // Allocated and never deleted, so the list outlives static destruction and stays usable during
  // exit.
  static auto* schemes = new std::vector<CustomScheme>();
  return *schemes;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool ValidSchemeName(const std::string& s) {
  // A name starts with a letter and goes on with letters, digits, '+', '-' or '.', so "1ab" and ""
  // fail.
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

// The port that CefParseURL drops as redundant; other schemes have none.
std::string DefaultPort(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return "";
}

// Resolves "." and ".." segments of an absolute path.
std::string NormalizePath(const std::string& path) {
  // Empty segments stay. "/a/./b/../c" gives "/a/c", and "/a/b/.." gives "/a/" because a final "."
  // or ".." leaves a trailing slash. ".." above the root is ignored, so "/.." gives "/".
  std::vector<std::string> out;
  size_t i = 1;  // path starts with '/'
  bool trailing = false;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    std::string segment = path.substr(i, slash - i);
    bool last = slash == path.size();
    if (segment == ".") {
      trailing = true;
    } else if (segment == "..") {
      if (!out.empty()) out.pop_back();
      trailing = true;
    } else {
      out.push_back(segment);
      trailing = false;
    }
    if (last) break;
    i = slash + 1;
  }
  std::string result;
  for (const auto& s : out) result += "/" + s;
  if (trailing || result.empty()) result += "/";
  return result;
}

}  // namespace

CefRefPtr<CefSchemeRegistrar> CreateSchemeRegistrar() {
  return cef_layer_registrar_access::Make();
}

std::vector<CustomScheme> CustomSchemes() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Returns a copy, so callers can use it without holding the lock.
  return Schemes();
}

bool IsCustomScheme(const std::string& scheme) {
  std::string s = Lower(scheme);
  std::lock_guard<std::mutex> lock(g_mutex);
  return std::any_of(Schemes().begin(), Schemes().end(),
                     [&](const CustomScheme& c) { return c.name == s; });
}

bool IsStandardScheme(const std::string& scheme) {
  std::string s = Lower(scheme);
  // These built-in schemes are standard without any registration.
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file")
    return true;
  std::lock_guard<std::mutex> lock(g_mutex);
  return std::any_of(Schemes().begin(), Schemes().end(),
                     [&](const CustomScheme& c) { return c.name == s && c.is_standard; });
}

void ClearCustomSchemes() {
  std::lock_guard<std::mutex> lock(g_mutex);
  Schemes().clear();
}

std::string SchemeOf(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos) return "";
  std::string scheme = Lower(url.substr(0, colon));
  return ValidSchemeName(scheme) ? scheme : "";
}

}  // namespace cef_layer

bool CefSchemeRegistrar::AddCustomScheme(const CefString& scheme_name, bool is_standard,
                                         bool is_local, bool is_display_isolated) {
  std::string name = cef_layer::Lower(scheme_name.ToString());
  if (!cef_layer::ValidSchemeName(name)) return false;
  std::lock_guard<std::mutex> lock(cef_layer::g_mutex);
  auto& schemes = cef_layer::Schemes();
  // A name already registered, in any letter case, is rejected, and the first registration stays
  // unchanged.
  if (std::any_of(schemes.begin(), schemes.end(),
                  [&](const cef_layer::CustomScheme& c) { return c.name == name; }))
    return false;
  schemes.push_back({name, is_standard, is_local, is_display_isolated});
  return true;
}

bool CefParseURL(const CefString& url_string, CefURLParts& parts) {
  // Reset so that no field from an earlier use survives.
  parts = CefURLParts();
  std::string url = url_string.ToString();
  // Leading and trailing blanks and control characters are dropped.
  size_t b = 0, e = url.size();
  while (b < e && static_cast<unsigned char>(url[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(url[e - 1]) <= 0x20) --e;
  url = url.substr(b, e - b);
  std::string scheme = cef_layer::SchemeOf(url);
  if (scheme.empty()) return false;
  std::string rest = url.substr(scheme.size() + 1);
  size_t hash = rest.find('#');
  // The fragment is dropped and appears in no part.
  if (hash != std::string::npos) rest.resize(hash);

  parts.scheme = scheme;
  // For example, "mailto:a@b?x=1" gets path "a@b", query "x=1" and a spec equal to the input.
  if (!cef_layer::IsStandardScheme(scheme)) {
    size_t q = rest.find('?');
    parts.path = rest.substr(0, q);
    if (q != std::string::npos) parts.query = rest.substr(q + 1);
    parts.spec = scheme + ":" + rest;
    return true;
  }

  size_t i = 0;
  while (i < rest.size() && (rest[i] == '/' || rest[i] == '\\')) ++i;
  size_t end = rest.find_first_of("/\\?", i);
  if (end == std::string::npos) end = rest.size();
  std::string authority = rest.substr(i, end - i);
  std::string tail = rest.substr(end);
  if (scheme == "file") {
    // file URLs: what follows the slashes is the path unless it is a host.
    if (i > 2 || authority.empty()) {
      tail = rest.substr(i == 0 ? 0 : i - 1);
      authority.clear();
    }
  }

  std::string host = authority, username, password, port;
  // The last '@' ends the user info, and the first ':' inside it splits off the password.
  size_t at = host.rfind('@');
  if (at != std::string::npos) {
    std::string user = host.substr(0, at);
    host = host.substr(at + 1);
    size_t colon = user.find(':');
    username = user.substr(0, colon);
    if (colon != std::string::npos) password = user.substr(colon + 1);
  }
  size_t colon = host.rfind(':');
  // A colon followed by ']' sits inside a bracketed IPv6 host, not in front of a port.
  if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    port = host.substr(colon + 1);
    host.resize(colon);
    if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
      return false;
    if (!port.empty()) {
      // The five-digit limit keeps stoi in range before the 65535 check. Rewriting through stoi
      // drops leading zeros, so ":0080" on http becomes "80" and is then cleared as the default.
      if (port.size() > 5 || std::stoi(port) > 65535) return false;
      port = std::to_string(std::stoi(port));
    }
    if (port == cef_layer::DefaultPort(scheme)) port.clear();
  }
  host = cef_layer::Lower(host);
  // Only file URLs may have an empty host.
  if (host.empty() && scheme != "file") return false;
  if (host.find_first_of(" <>%^|") != std::string::npos) return false;

  std::string query;
  size_t q = tail.find('?');
  if (q != std::string::npos) {
    query = tail.substr(q + 1);
    tail.resize(q);
  }
  std::replace(tail.begin(), tail.end(), '\\', '/');
  if (tail.empty() || tail[0] != '/') tail = "/" + tail;
  std::string path = cef_layer::NormalizePath(tail);

  parts.username = username;
  parts.password = password;
  parts.host = host;
  parts.port = port;
  parts.path = path;
  parts.query = query;
  std::string origin = scheme + "://" + host + (port.empty() ? "" : ":" + port) + "/";
  parts.origin = origin;
  std::string userinfo;
  if (!username.empty() || !password.empty())
    userinfo = username + (password.empty() ? "" : ":" + password) + "@";
  parts.spec = scheme + "://" + userinfo + host + (port.empty() ? "" : ":" + port) + path +
               (q != std::string::npos ? "?" + query : "");
  return true;
}
