// The request class's URL: a wide text split into scheme, host, port and
// path (query included). A plain value type; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>

// Service types of a connection, as the request class reports them.
inline constexpr int INTERNET_SERVICE_FTP = 1;
inline constexpr int INTERNET_SERVICE_HTTP = 3;

class CUrl {
 public:
  CUrl() = default;
  // Parses `text`; a null text gives an empty (not valid) object.
  explicit CUrl(const wchar_t* text);
  explicit CUrl(const std::wstring& text);

  // Replaces the content with the parts of `text`:
  // [scheme "://"] host [":" port] ["/" path-and-query].
  // The scheme is upper-cased, the host keeps its case, a missing port is
  // the scheme's default (80 HTTP, 443 HTTPS, 21 FTP, else 0) and a missing
  // path is "/".
  void Parse(const wchar_t* text);

  // True when scheme and host are non-empty, the host holds only ASCII
  // letters, digits, "-", "." and "_", and a port written in the text is a
  // number from 1 to 65535. Anything else ("user@host", "[::1]", ":99999")
  // could make the text name another server than the one a reader sees.
  bool IsValid() const;
  // INTERNET_SERVICE_HTTP for HTTP and HTTPS, INTERNET_SERVICE_FTP for FTP,
  // else 0.
  int GetServiceType() const;
  // "SCHEME://host:port/path" ("SCHEME://host/path" when the port is 0);
  // "" when not valid.
  std::wstring ToString() const;

  const std::wstring& scheme() const { return scheme_; }
  const std::wstring& host() const { return host_; }
  uint16_t port() const { return port_; }
  const std::wstring& path() const { return path_; }

  // The port a scheme uses when the text names none (0 when unknown).
  static uint16_t DefaultPort(const std::wstring& scheme);

 private:
  std::wstring scheme_;
  std::wstring host_;
  uint16_t port_ = 0;
  std::wstring path_;
  // False when the text named a port that is not a number from 1 to 65535.
  bool port_ok_ = true;
};
