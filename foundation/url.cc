/*
 * Splits a wide URL text into scheme, host, port and path by position alone. Parse fills the
 * fields and the port_ok_ flag, and IsValid, GetServiceType and ToString only read them back.
 */
#include "foundation/url.h"

#include <string_view>

namespace {

bool IsHostCharacter(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
         c == L'-' || c == L'.' || c == L'_';
}

// A port as written after the host: 1 to 5 digits with a value of 1 to 65535.
bool ParsePort(std::wstring_view text, uint16_t* port) {
  // At most 5 digits keeps the value below 100000, so the uint32 sum cannot overflow; "08080"
  // passes as 8080.
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<uint32_t>(c - L'0');
  }
  if (value == 0 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

CUrl::CUrl(const wchar_t* text) { Parse(text); }

CUrl::CUrl(const std::wstring& text) { Parse(text.c_str()); }

// The object is reset first, so nothing from an earlier parse survives, even for a null text.
void CUrl::Parse(const wchar_t* text) {
  *this = CUrl();
  if (text == nullptr) return;
  const std::wstring_view url(text);

  size_t host_start = 0;
  if (const size_t marker = url.find(L"://"); marker != std::wstring_view::npos) {
    scheme_.assign(url.substr(0, marker));
    for (wchar_t& c : scheme_) {
      if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    host_start = marker + 3;
  }

  // The first "/" after the scheme ends the host part and starts the path, which keeps that slash.
  size_t host_end = url.find(L'/', host_start);
  if (host_end == std::wstring_view::npos) {
    host_end = url.size();
    path_ = L"/";
  } else {
    path_.assign(url.substr(host_end));
  }

  const size_t colon = host_end == 0 ? std::wstring_view::npos : url.rfind(L':', host_end - 1);
  if (colon != std::wstring_view::npos && colon >= host_start) {
    host_.assign(url.substr(host_start, colon - host_start));
    port_ok_ = ParsePort(url.substr(colon + 1, host_end - colon - 1), &port_);
  } else {
    host_.assign(url.substr(host_start, host_end - host_start));
    port_ = DefaultPort(scheme_);
  }
}

bool CUrl::IsValid() const {
  if (scheme_.empty() || host_.empty() || !port_ok_) return false;
  for (wchar_t c : host_) {
    if (!IsHostCharacter(c)) return false;
  }
  return true;
}

int CUrl::GetServiceType() const {
  if (scheme_ == L"HTTP" || scheme_ == L"HTTPS") return INTERNET_SERVICE_HTTP;
  if (scheme_ == L"FTP") return INTERNET_SERVICE_FTP;
  return 0;
}

std::wstring CUrl::ToString() const {
  if (!IsValid()) return {};
  std::wstring text = scheme_ + L"://" + host_;
  if (port_ != 0) text += L":" + std::to_wstring(port_);
  return text + path_;
}

uint16_t CUrl::DefaultPort(const std::wstring& scheme) {
  if (scheme == L"HTTP") return 80;
  if (scheme == L"HTTPS") return 443;
  if (scheme == L"FTP") return 21;
  return 0;
}
