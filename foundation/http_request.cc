#include "foundation/http_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>

#include "foundation/file_util.h"
#include "lumet/wininet_helper.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kDefaultTimeoutMs = 60000;
constexpr size_t kMaxChunk = 4096;
// Header texts that do not fit this buffer (with their terminator) are not
// taken.
constexpr size_t kHeaderBufferBytes = 4096;
constexpr long kMaxRedirects = 30;
// The longest single wait for network activity; time-outs are checked at
// least this often.
constexpr auto kMaxPollWait = std::chrono::milliseconds(1000);

// "scheme://host:port" for libcurl, from the parts CUrl saw, so that both
// always agree on the server.
std::string CurlServerUrl(const CUrl& url) {
  return base::WideToUTF8(base::ToLowerAscii(url.scheme())) + "://" +
         base::WideToUTF8(url.host()) + ":" + std::to_string(url.port());
}

// True when `text` can travel inside one header line.
bool IsCleanHeaderText(std::wstring_view text) {
  return text.find_first_of(std::wstring_view(L"\r\n\0", 3)) == std::wstring_view::npos;
}

bool IsCleanHeaderName(std::wstring_view name) {
  return !name.empty() && IsCleanHeaderText(name) &&
         name.find_first_of(L" \t:") == std::wstring_view::npos;
}

// A verb is an HTTP token.
bool IsToken(std::wstring_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
           std::wstring_view(L"!#$%&'*+-.^_`|~").find(c) != std::wstring_view::npos;
  });
}

// Bodies of these statuses are not read.
bool IsUnreadStatus(uint32_t status) {
  return (status >= 400 && status <= 415) || status == 449 || (status >= 500 && status <= 505);
}

std::string_view TrimBlanks(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// A decimal Content-Length; 0 when it is not one.
uint64_t ParseContentLength(std::string_view text) {
  if (text.empty()) return 0;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

namespace net {

// One libcurl transfer: the easy handle driven by a multi handle of its own,
// so that the caller pulls the body in chunks as it would from a socket.
struct HttpRequest::Transfer {
  ~Transfer() {
    if (easy != nullptr && added) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (header_list != nullptr) curl_slist_free_all(header_list);
  }

  void MarkActivity() { last_activity = Clock::now(); }

  // Lets libcurl work until something happens or a short wait passed.
  void Pump() {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      Finish(CURLE_FAILED_INIT);
      return;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
        Finish(message->data.result);
    }
    if (done) return;
    if (cancel->load()) {
      Finish(CURLE_ABORTED_BY_CALLBACK);
      return;
    }
    const auto idle = Clock::now() - last_activity;
    if (idle >= timeout) {
      Finish(CURLE_OPERATION_TIMEDOUT);
      return;
    }
    const auto wait = std::min<Clock::duration>(kMaxPollWait, timeout - idle);
    const int wait_ms = static_cast<int>(
        std::max<int64_t>(1, std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
    curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
  }

  void Finish(CURLcode code) {
    if (done) return;
    done = true;
    result = code;
  }

  bool BodyPending() const { return pending_offset < pending.size(); }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t total = size * count;
    transfer->MarkActivity();
    if (transfer->headers_done) return total;  // trailers after the body
    std::string_view line(data, total);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new response (after an interim one or a redirect) starts over.
      transfer->lines.assign(1, std::string(line));
      transfer->status = 0;
      transfer->has_location = false;
      transfer->head_ended = false;
      const size_t blank = line.find(' ');
      if (blank != std::string_view::npos && line.size() >= blank + 4) {
        int status = 0;
        for (char c : line.substr(blank + 1, 3)) {
          if (c < '0' || c > '9') return total;
          status = status * 10 + (c - '0');
        }
        transfer->status = status;
      }
    } else if (line.empty()) {
      transfer->head_ended = true;
      const bool interim = transfer->status < 200;
      const bool redirect =
          transfer->status >= 300 && transfer->status < 400 && transfer->has_location;
      if (!interim && !redirect) transfer->headers_done = true;
    } else {
      const size_t colon = line.find(':');
      if (colon != std::string_view::npos &&
          base::EqualsIgnoringAsciiCase(TrimBlanks(line.substr(0, colon)), "Location")) {
        transfer->has_location = true;
      }
      transfer->lines.emplace_back(line);
    }
    return total;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t total = size * count;
    transfer->MarkActivity();
    transfer->headers_done = true;
    transfer->pending.append(data, total);
    return total;
  }

  static int OnProgress(void* user, curl_off_t, curl_off_t download_now, curl_off_t,
                        curl_off_t upload_now) {
    auto* transfer = static_cast<Transfer*>(user);
    if (download_now != transfer->download_seen || upload_now != transfer->upload_seen) {
      transfer->download_seen = download_now;
      transfer->upload_seen = upload_now;
      transfer->MarkActivity();
    }
    return transfer->cancel->load() ? 1 : 0;
  }

  // The first value of header `name` of the final response; "" when absent
  // or too long for the header buffer.
  std::string Header(std::string_view name) const {
    for (size_t i = 1; i < lines.size(); ++i) {
      const std::string_view line = lines[i];
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos || !base::EqualsIgnoringAsciiCase(line.substr(0, colon), name))
        continue;
      const std::string_view value = TrimBlanks(line.substr(colon + 1));
      if (value.size() + 1 > kHeaderBufferBytes) return {};
      return std::string(value);
    }
    return {};
  }

  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  Clock::duration timeout{};
  Clock::time_point last_activity;
  curl_off_t download_seen = 0;
  curl_off_t upload_seen = 0;

  bool added = false;          // handed to the multi handle (sent)
  bool headers_done = false;   // the final response's headers are all here
  bool done = false;           // the transfer ended; `result` tells how
  CURLcode result = CURLE_OK;
  int status = 0;              // of the response being received
  bool has_location = false;
  bool head_ended = false;         // its blank line arrived
  std::vector<std::string> lines;  // status line and headers, without CRLF
  std::string pending;             // body bytes not yet read
  size_t pending_offset = 0;
};

HttpRequest::HttpRequest(const CUrl& target, const CUrl& proxy)
    : target_(target), proxy_(proxy) {}

HttpRequest::~HttpRequest() {
  callback_ = nullptr;
  cancel_ = true;
  HttpRequest::Close();
}

void HttpRequest::Close() {
  transfer_.reset();
  Notify(kHttpEventClosed, nullptr);
}

bool HttpRequest::Open(const wchar_t* referrer, const std::vector<std::wstring>* accept_types,
                       const wchar_t* user_agent, uint32_t receive_timeout_ms) {
  return OpenTransfer(referrer, accept_types, user_agent, receive_timeout_ms);
}

bool HttpRequest::OpenKeepAlive(const wchar_t* referrer,
                                const std::vector<std::wstring>* accept_types,
                                const wchar_t* user_agent, uint32_t receive_timeout_ms) {
  return OpenTransfer(referrer, accept_types, user_agent, receive_timeout_ms);
}

bool HttpRequest::OpenTransfer(const wchar_t* referrer,
                               const std::vector<std::wstring>* accept_types,
                               const wchar_t* user_agent, uint32_t receive_timeout_ms) {
  Close();
  if (!target_.IsValid() || target_.GetServiceType() != INTERNET_SERVICE_HTTP) {
    LOG(WARNING) << "request refused: only http and https URLs can be fetched";
    return false;
  }
  const std::wstring agent = user_agent != nullptr ? user_agent : GetDefaultUserAgent();
  bool clean = IsToken(verb_) && IsCleanHeaderText(agent) &&
               (referrer == nullptr || IsCleanHeaderText(referrer));
  for (const auto& [name, value] : headers_)
    clean = clean && IsCleanHeaderName(name) && IsCleanHeaderText(value);
  if (accept_types != nullptr) {
    for (const std::wstring& type : *accept_types) clean = clean && IsCleanHeaderText(type);
  }
  if (!clean) {
    LOG(WARNING) << "request refused: the verb or a header would break the header lines";
    return false;
  }

  auto transfer = std::make_unique<Transfer>();
  transfer->multi = curl_multi_init();
  transfer->easy = curl_easy_init();
  if (transfer->multi == nullptr || transfer->easy == nullptr) {
    LOG(ERROR) << "libcurl could not make a transfer";
    return false;
  }
  transfer->cancel = &cancel_;
  transfer->timeout = std::chrono::milliseconds(
      receive_timeout_ms == 0 ? kDefaultTimeoutMs : receive_timeout_ms);

  // Extra headers replace libcurl's own of the same name; an empty value is
  // written "Name;" so that libcurl sends it instead of dropping the header.
  curl_slist* list = nullptr;
  auto add_line = [&list](const std::string& line) {
    if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
  };
  for (const auto& [name, value] : headers_) {
    add_line(value.empty() ? base::WideToUTF8(name) + ";"
                           : base::WideToUTF8(name) + ": " + base::WideToUTF8(value));
  }
  if (accept_types != nullptr && !accept_types->empty()) {
    std::string line = "Accept: ";
    for (size_t i = 0; i < accept_types->size(); ++i)
      line += (i == 0 ? "" : ", ") + base::WideToUTF8((*accept_types)[i]);
    add_line(line);
  }
  add_line("Expect:");
  if (!body_.empty() && !headers_.contains(L"Content-Type")) add_line("Content-Type:");
  transfer->header_list = list;

  CURL* easy = transfer->easy;
  const bool https = target_.scheme() == L"HTTPS";
  const std::string url = CurlServerUrl(target_) +
                          lumet::WininetHelper::PercentEncode(base::WideToUTF8(target_.path()));
  const std::string agent_utf8 = base::WideToUTF8(agent);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Once secure, a redirect may not fall back to plain HTTP.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_USERAGENT, agent_utf8.c_str());
  if (referrer != nullptr) {
    curl_easy_setopt(easy, CURLOPT_REFERER, base::WideToUTF8(referrer).c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->header_list);
  if (direct_) {
    // An empty proxy makes libcurl skip the environment's proxy variables.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  } else if (proxy_.IsValid()) {
    curl_easy_setopt(easy, CURLOPT_PROXY, CurlServerUrl(proxy_).c_str());
  }
  // Credentials in a redirect's Location are never sent either.
  curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NONE));
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(receive_timeout_ms == 0 ? kDefaultTimeoutMs
                                                             : receive_timeout_ms));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const std::string bundle = base::GetSetting(base::kCaBundle); !bundle.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, bundle.c_str());
  }

  const std::string verb = base::WideToUTF8(verb_);
  if (verb == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (!body_.empty()) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body_.data());
    }
    if (body_.empty() ? verb != "GET" : verb != "POST")
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
  }

  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());

  transfer_ = std::move(transfer);
  Notify(kHttpEventOpened, nullptr);
  return true;
}

bool HttpRequest::Send() {
  if (!transfer_ || transfer_->added) return false;
  Transfer& transfer = *transfer_;
  if (curl_multi_add_handle(transfer.multi, transfer.easy) != CURLM_OK) return false;
  transfer.added = true;
  transfer.MarkActivity();
  while (!transfer.headers_done && !transfer.done) transfer.Pump();
  if (!transfer.headers_done) {
    // A response libcurl did not follow after all (a redirect without a
    // usable Location) is final once the transfer ended cleanly; a head cut
    // off before its blank line is no response.
    if (!transfer.done || transfer.result != CURLE_OK || !transfer.head_ended) {
      LOG(WARNING) << "request to " << base::WideToUTF8(target_.host())
                   << " failed: " << curl_easy_strerror(transfer.result);
      return false;
    }
    transfer.headers_done = true;
  }
  Notify(kHttpEventSent, nullptr);
  return true;
}

void HttpRequest::SetHeader(const wchar_t* name, const wchar_t* value) {
  if (name == nullptr || value == nullptr) return;
  headers_[name] = value;
}

size_t HttpRequest::ReadBody(char* buffer, size_t size) {
  if (!transfer_) return 0;
  Transfer& transfer = *transfer_;
  while (!transfer.BodyPending()) {
    transfer.pending.clear();
    transfer.pending_offset = 0;
    if (transfer.done || cancel_) return 0;
    transfer.Pump();
  }
  const size_t count = std::min(size, transfer.pending.size() - transfer.pending_offset);
  std::memcpy(buffer, transfer.pending.data() + transfer.pending_offset, count);
  transfer.pending_offset += count;
  return count;
}

std::shared_ptr<HttpResponse> HttpRequest::Execute(std::ostream* body_stream,
                                                   std::ostream* cookie_stream,
                                                   uint32_t receive_timeout_ms) {
  if (body_stream == nullptr || body_stream->fail()) return nullptr;
  cancel_ = false;
  if (!Open(nullptr, nullptr, nullptr, receive_timeout_ms) || !Send()) return nullptr;
  const Transfer& transfer = *transfer_;

  auto response = std::make_shared<HttpResponse>();
  response->request_ = this;
  response->body_stream_ = body_stream;
  response->status_ = static_cast<uint32_t>(transfer.status);
  response->cookie_ = base::UTF8ToWide(transfer.Header("Set-Cookie"));
  response->content_type_ = base::UTF8ToWide(transfer.Header("Content-Type"));
  response->content_length_ = ParseContentLength(transfer.Header("Content-Length"));
  if (const std::string modified = transfer.Header("Last-Modified"); !modified.empty()) {
    const time_t when = curl_getdate(modified.c_str(), nullptr);
    if (when != -1) response->last_modified_ = base::SystemTimeFromUnixTime(when);
  }

  if (cookie_stream != nullptr) {
    static constexpr std::string_view kMarker = "Set-Cookie:";
    for (const std::string& line : transfer.lines) {
      const size_t at = line.find(kMarker);
      if (at != std::string::npos) *cookie_stream << line.substr(at + kMarker.size()) << ';';
    }
    cookie_stream->flush();
  }

  const uint64_t content_length = response->content_length_;
  const size_t chunk =
      content_length >= 1 && content_length <= kMaxChunk ? content_length : kMaxChunk;
  bool reached_end = false;
  if (!IsUnreadStatus(response->status_)) {
    std::string buffer(chunk, '\0');
    while (!cancel_) {
      const size_t count = ReadBody(buffer.data(), chunk);
      if (count == 0) {
        reached_end = transfer.done && transfer.result == CURLE_OK;
        if (transfer.done && transfer.result != CURLE_OK) {
          LOG(WARNING) << "body from " << base::WideToUTF8(target_.host())
                       << " cut off: " << curl_easy_strerror(transfer.result);
        }
        break;
      }
      body_stream->write(buffer.data(), static_cast<std::streamsize>(count));
      if (!*body_stream) break;
      response->received_ += count;
      Notify(kHttpEventReceived, response.get());
    }
  }
  body_stream->flush();

  if (reached_end && (content_length == 0 || content_length == response->received_)) {
    response->complete_ = true;
    response->content_length_ = response->received_;
    Notify(kHttpEventComplete, response.get());
  } else {
    Notify(kHttpEventIncomplete, nullptr);
  }
  return response;
}

void HttpRequest::Notify(int event, HttpResponse* response) {
  if (callback_ != nullptr) callback_(event, this, response);
}

}  // namespace net

std::shared_ptr<net::HttpRequest> CreateHttpRequest(const CUrl& target, const CUrl& proxy) {
  if (!target.IsValid()) return nullptr;
  return std::shared_ptr<net::HttpRequest>(new net::HttpRequest(target, proxy));
}

bool IsWow64System() {
  static const bool wow64 = Is64BitOS();
  return wow64;
}

const std::wstring& GetDefaultUserAgent() {
  static const std::wstring agent =
      L"Mozilla/5.0 (" + base::UTF8ToWide(base::GetSetting(base::kSystemName)) +
      (IsWow64System() ? L"; WOW64" : L"") + L") VelkoHttpRequest/1.0";
  return agent;
}
