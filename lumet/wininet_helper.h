// The base library's one blocking HTTP GET (HTTP/1.0 over the shared transfer
// of platform/net): the body goes to memory or to a file, and only status 200
// with the whole body counts as success. Redirects are followed as the
// server wrote them (never from https back to http, at most kMaxRedirects).
// The client and the updater share this implementation.
// libcurl must have been initialised (curl_global_init) before the first call.
// Safe to call from any number of threads at once; no state is kept between
// calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace base {
class ManualResetEvent;
}

namespace lumet {

class WininetHelper {
 public:
  // Extra request headers, sent in the map's key order as "Name:value".
  using HeaderMap = std::map<std::string, std::string>;

  // The user agent of every request.
  static constexpr char kUserAgent[] =
      "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/30.0.1599.14 Safari/537.360";
  // The time-out the updater's build always uses.
  static constexpr uint32_t kUpdaterTimeoutMs = 30000;
  // What a time-out of 0 stands for.
  static constexpr uint32_t kDefaultTimeoutMs = 60000;
  // More redirects than this in one call fail it.
  static constexpr int kMaxRedirects = 30;

  // A URL split into its parts, nothing decoded. Valid when it has the form
  // scheme://[user[:password]@]host[:port][path][?query][#fragment], every
  // part is shorter than its size below, and the scheme is http or https
  // (any letter case).
  template <class String>
  class URIComponents {
   public:
    static constexpr size_t kSchemeSize = 32;
    static constexpr size_t kHostNameSize = 256;
    static constexpr size_t kUrlPathSize = 2048;
    static constexpr size_t kUserNameSize = 128;
    static constexpr size_t kPasswordSize = 128;
    static constexpr size_t kExtraInfoSize = 2048;

    explicit URIComponents(const String& url);

    bool valid() const { return !invalid_; }
    const String& scheme() const { return scheme_; }
    const String& host_name() const { return host_name_; }
    // The port as written; empty when the URL names none.
    const String& port() const { return port_; }
    const String& user_name() const { return user_name_; }
    const String& password() const { return password_; }
    // From the first "/" after the host up to "?" or "#"; may be empty.
    const String& url_path() const { return url_path_; }
    // From "?" or "#" to the end.
    const String& extra_info() const { return extra_info_; }

   private:
    bool Split(const String& url);

    bool invalid_ = true;
    String scheme_;
    String host_name_;
    String port_;
    String user_name_;
    String password_;
    String url_path_;
    String extra_info_;
  };

  // Fetches `url` (http or https). `cancel_event`, when given and set, stops
  // the transfer within a fraction of a second, even while the server is
  // silent. With `save_path` the body goes to that file (missing folders are
  // made) through a sibling temporary file that replaces it only once the
  // whole body arrived: a failed call leaves the file as it was, or absent,
  // and nothing beside it. Such a body may hold at most the setting
  // "package_limit_mb". `body`, when given, is then set to ""; without
  // `save_path` `body` receives the body.
  // `headers` are added to the request; a name must be non-empty, of bytes
  // 0x20..0x7F without '"', and a value must hold no CR, LF or NUL, else the
  // call fails before connecting. `status`, when given, receives the status
  // of the last response whenever a status line arrived. `timeout_ms` bounds
  // connecting and every wait for the next byte (0 means 60000); the whole
  // transfer is bounded by the setting "transfer_deadline_s". True only for
  // status 200 with the whole body.
  // The most a body kept in memory may hold; a longer one fails the call.
  static constexpr size_t kMaxMemoryBody = 64u << 20;

  static bool HttpGet(base::ManualResetEvent* cancel_event, const std::string& url,
                      const std::wstring* save_path, std::string* body,
                      const HeaderMap* headers, int32_t* status, uint32_t timeout_ms);

  // The updater's build: no cancel event, headers or status, the updater's
  // time-out, and every byte of the path and query but "/" sent escaped
  // (the URL given here only: a redirect's Location goes out as it came).
  static bool HttpGet(const std::string& url, const std::wstring* save_path,
                      std::string* body);

  // The request target's encoding: bytes 0x80 and above, blanks, control
  // bytes and a "%" not starting an escape are written as %XX (upper-case
  // hex); existing %XX escapes and every other byte stay as they are.
  static std::string PercentEncode(std::string_view text);
  // The updater's encoding: every byte but "/" as %XX; existing %XX escapes
  // stay as they are.
  static std::string PercentEncodeAll(std::string_view text);
};

}  // namespace lumet
