#include "lumet/wininet_helper.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "lumet/memorymapfile.h"
#include "platform/base/log.h"
#include "platform/base/manual_reset_event.h"
#include "platform/base/path_util.h"
#include "platform/base/settings.h"

// URLs are never written to the log: callers put user ids into them.

namespace lumet {
namespace {

using Clock = std::chrono::steady_clock;
using NarrowURIComponents = WininetHelper::URIComponents<std::string>;

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Copies `text`, writing the bytes `escape` picks as %XX; an existing escape
// is kept as it is, so nothing is encoded twice.
template <class Predicate>
std::string Encode(std::string_view text, Predicate escape) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '%' && i + 2 < text.size() && IsHexDigit(text[i + 1]) &&
        IsHexDigit(text[i + 2])) {
      out.append(text.substr(i, 3));
      i += 2;
    } else if (byte == '%' || escape(byte)) {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    } else {
      out.push_back(static_cast<char>(byte));
    }
  }
  return out;
}

bool IsValidHeaderName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte <= 0x7F && byte != '"';
  });
}

// A line break would end the header early and start another one.
bool IsValidHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool IsRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one call asks for, whichever build's entry it came through.
struct Request {
  base::ManualResetEvent* cancel_event = nullptr;
  const std::wstring* save_path = nullptr;
  const WininetHelper::HeaderMap* headers = nullptr;
  std::chrono::milliseconds timeout{WininetHelper::kDefaultTimeoutMs};
  bool escape_all = false;
};

// Where the body goes; only the response with status 200 stores anything.
struct Sink {
  memorymapfile file;
  bool file_open = false;
  std::string memory;
  uint64_t total = 0;
};

// One request and its response, redirects not followed.
struct Exchange {
  const Request* request = nullptr;
  Sink* sink = nullptr;
  CURL* curl = nullptr;
  Clock::time_point last_activity;
  bool cancelled = false;
  bool store_failed = false;
  bool stalled = false;
  CURLcode result = CURLE_OK;
  long status = 0;  // 0: no status line arrived
  curl_off_t content_length = -1;
  std::string redirect_url;
};

long ResponseStatus(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// The file is created (or emptied) only once a 200 status is known, so that
// any other answer leaves an existing file as it was.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  exchange->last_activity = Clock::now();
  const std::string_view line(data, size * count);
  const bool end_of_head = line == "\r\n" || line == "\n";
  const Request& request = *exchange->request;
  if (end_of_head && ResponseStatus(exchange->curl) == 200 && request.save_path &&
      !exchange->sink->file_open) {
    if (!exchange->sink->file.OpenForAppend(*request.save_path)) {
      exchange->store_failed = true;
      return 0;
    }
    exchange->sink->file_open = true;
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  exchange->last_activity = Clock::now();
  const size_t length = size * count;
  // Any other status fails without its body being read.
  if (ResponseStatus(exchange->curl) != 200) return 0;
  const Request& request = *exchange->request;
  if (request.cancel_event && request.cancel_event->IsSet()) {
    exchange->cancelled = true;
    return 0;
  }
  Sink& sink = *exchange->sink;
  if (request.save_path) {
    if (!sink.file_open ||
        sink.file.Append(data, static_cast<uint32_t>(length)) != length) {
      exchange->store_failed = true;
      return 0;
    }
  } else {
    sink.memory.append(data, length);
  }
  sink.total += length;
  return length;
}

// Every byte in or out, the TLS handshake's included, passes through here;
// it is what the stall limit measures.
int OnTrace(CURL*, curl_infotype, char*, size_t, void* user) {
  static_cast<Exchange*>(user)->last_activity = Clock::now();
  return 0;
}

// The target as sent: the path ("/" when empty) and the query, encoded; the
// fragment never leaves the client.
std::string RequestTarget(const NarrowURIComponents& url, bool escape_all) {
  const std::string& extra = url.extra_info();
  const std::string target = (url.url_path().empty() ? "/" : url.url_path()) +
                             extra.substr(0, extra.find('#'));
  return escape_all ? WininetHelper::PercentEncodeAll(target)
                    : WininetHelper::PercentEncode(target);
}

// Runs one exchange on the calling thread. No limit on the whole transfer:
// it fails only when connecting or any wait for the next byte takes longer
// than the time-out.
void Run(const Request& request, const NarrowURIComponents& url, Exchange* exchange) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                           curl_easy_cleanup);
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                              curl_multi_cleanup);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(
      nullptr, curl_slist_free_all);
  if (!curl || !multi) {
    exchange->result = CURLE_OUT_OF_MEMORY;
    return;
  }
  exchange->curl = curl.get();
  // User name and password are left out: they are never sent.
  const std::string address = url.scheme() + "://" + url.host_name() +
                              (url.port().empty() ? "" : ":" + url.port()) +
                              RequestTarget(url, request.escape_all);
  if (request.headers) {
    for (const auto& [name, value] : *request.headers) {
      // "Name;" is how libcurl sends a header with an empty value.
      const std::string line = value.empty() ? name + ";" : name + ":" + value;
      curl_slist* appended = curl_slist_append(header_list.get(), line.c_str());
      if (!appended) {
        exchange->result = CURLE_OUT_OF_MEMORY;
        return;
      }
      header_list.release();
      header_list.reset(appended);
    }
  }
  const std::string ca_bundle = base::GetSetting(base::kCaBundle);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(c, CURLOPT_USERAGENT, WininetHelper::kUserAgent);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_bundle.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_bundle.c_str());
  if (curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(request.timeout.count())) != CURLE_OK) {
    LOG(INFO) << "Could not unset send timeout, continuing...";
  }
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, exchange);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, exchange);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, OnTrace);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, exchange);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);

  exchange->last_activity = Clock::now();
  exchange->result = CURLE_OK;
  if (curl_multi_add_handle(multi.get(), c) != CURLM_OK) {
    exchange->result = CURLE_FAILED_INIT;
    return;
  }
  while (true) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      exchange->result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE) exchange->result = message->data.result;
      }
      break;
    }
    const auto idle = Clock::now() - exchange->last_activity;
    if (idle >= request.timeout) {
      exchange->stalled = true;
      exchange->result = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(request.timeout - idle);
    curl_multi_poll(multi.get(), nullptr, 0,
                    static_cast<int>(std::min<long long>(wait.count(), 1000)), nullptr);
  }
  exchange->status = ResponseStatus(c);
  curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &exchange->content_length);
  char* redirect = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
    exchange->redirect_url = redirect;
  curl_multi_remove_handle(multi.get(), c);
  exchange->curl = nullptr;
}

bool Get(const Request& request, const std::string& url, std::string* body, int32_t* status) {
  if (request.headers) {
    for (const auto& [name, value] : *request.headers) {
      if (!IsValidHeaderName(name) || !IsValidHeaderValue(value)) {
        LOG(WARNING) << "HTTP GET refused: invalid request header";
        return false;
      }
    }
  }
  NarrowURIComponents current(url);
  if (!current.valid() || (current.scheme() != "http" && current.scheme() != "https")) {
    LOG(WARNING) << "HTTP GET refused: not an http or https URL";
    return false;
  }

  Sink sink;
  for (int redirects = 0;; ++redirects) {
    Exchange exchange;
    exchange.request = &request;
    exchange.sink = &sink;
    Run(request, current, &exchange);
    if (status && exchange.status != 0) *status = static_cast<int32_t>(exchange.status);

    if (exchange.cancelled) {
      LOG(INFO) << "HTTP GET cancelled";
      return false;
    }
    if (exchange.stalled) {
      LOG(WARNING) << "HTTP GET timed out";
      return false;
    }
    if (exchange.store_failed) {
      LOG(WARNING) << "HTTP GET failed: cannot store the body";
      return false;
    }
    if (IsRedirectStatus(exchange.status) && !exchange.redirect_url.empty()) {
      NarrowURIComponents next(exchange.redirect_url);
      if (redirects >= WininetHelper::kMaxRedirects) {
        LOG(WARNING) << "HTTP GET failed: too many redirects";
        return false;
      }
      if (!next.valid() || (next.scheme() != "http" && next.scheme() != "https")) {
        LOG(WARNING) << "HTTP GET refused a redirect to an unsupported address";
        return false;
      }
      if (current.scheme() == "https" && next.scheme() == "http") {
        LOG(WARNING) << "HTTP GET refused a redirect from https to http";
        return false;
      }
      current = next;
      continue;
    }
    if (exchange.status != 0 && exchange.status != 200) {
      LOG(INFO) << "HTTP GET answered with status " << exchange.status;
      return false;
    }
    if (exchange.result != CURLE_OK) {
      LOG(WARNING) << "HTTP GET failed: " << curl_easy_strerror(exchange.result);
      return false;
    }
    if (exchange.content_length >= 0 &&
        sink.total != static_cast<uint64_t>(exchange.content_length)) {
      LOG(WARNING) << "HTTP GET failed: " << sink.total << " of "
                   << exchange.content_length << " bytes arrived";
      return false;
    }
    break;
  }
  sink.file.Close();
  if (body) *body = request.save_path ? std::string() : std::move(sink.memory);
  return true;
}

}  // namespace

template <class String>
WininetHelper::URIComponents<String>::URIComponents(const String& url) {
  invalid_ = !Split(url) || !(base::EqualsIgnoringAsciiCase(scheme_, "http") ||
                              base::EqualsIgnoringAsciiCase(scheme_, "https"));
}

template <class String>
bool WininetHelper::URIComponents<String>::Split(const String& url) {
  const std::string_view text(url);
  const size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0 || scheme_end >= kSchemeSize)
    return false;
  scheme_ = text.substr(0, scheme_end);

  std::string_view rest = text.substr(scheme_end + 3);
  const size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority_end);

  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user_info = authority.substr(0, at);
    const size_t colon = user_info.find(':');
    user_name_ = user_info.substr(0, colon);
    if (colon != std::string_view::npos) password_ = user_info.substr(colon + 1);
    authority.remove_prefix(at + 1);
  }
  // "[...]" keeps an IPv6 address's colons out of the port.
  const size_t host_end = authority.starts_with('[') ? authority.find(']') + 1 : 0;
  if (authority.starts_with('[') && host_end == 0) return false;
  const size_t colon = authority.find(':', host_end);
  host_name_ = authority.substr(0, colon);
  if (colon != std::string_view::npos) {
    port_ = authority.substr(colon + 1);
    if (!port_.empty()) {
      if (!IsDigits(port_) || port_.size() > 5) return false;
      const int number = std::stoi(std::string(port_));
      if (number < 1 || number > 65535) return false;
    }
  }

  const size_t path_end = std::min(rest.find_first_of("?#"), rest.size());
  url_path_ = rest.substr(0, path_end);
  extra_info_ = rest.substr(path_end);
  return !host_name_.empty() && host_name_.size() < kHostNameSize &&
         user_name_.size() < kUserNameSize && password_.size() < kPasswordSize &&
         url_path_.size() < kUrlPathSize && extra_info_.size() < kExtraInfoSize;
}

template class WininetHelper::URIComponents<std::string>;

std::string WininetHelper::PercentEncode(std::string_view text) {
  return Encode(text, [](unsigned char byte) {
    return byte >= 0x80 || byte <= 0x20 || byte == 0x7F;
  });
}

std::string WininetHelper::PercentEncodeAll(std::string_view text) {
  return Encode(text, [](unsigned char byte) { return byte != '/'; });
}

bool WininetHelper::HttpGet(base::ManualResetEvent* cancel_event, const std::string& url,
                            const std::wstring* save_path, std::string* body,
                            const HeaderMap* headers, int32_t* status, uint32_t timeout_ms) {
  Request request;
  request.cancel_event = cancel_event;
  request.save_path = save_path;
  request.headers = headers;
  request.timeout = std::chrono::milliseconds(timeout_ms == 0 ? kDefaultTimeoutMs : timeout_ms);
  return Get(request, url, body, status);
}

bool WininetHelper::HttpGet(const std::string& url, const std::wstring* save_path,
                            std::string* body) {
  Request request;
  request.save_path = save_path;
  request.timeout = std::chrono::milliseconds(kUpdaterTimeoutMs);
  request.escape_all = true;
  return Get(request, url, body, nullptr);
}

}  // namespace lumet
