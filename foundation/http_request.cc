/*
 * Runs one synchronous HTTP request on top of platform::HttpTransfer. OpenTransfer checks the verb
 * and every header text, builds the transfer request and starts the transport, with a Transfer as
 * its sink. Send waits for the response head. ReadBody then drains the body bytes the sink has
 * queued, pumping the transport whenever the queue is empty. Execute chains these steps in that
 * order, fills an HttpResponse from the head and the streamed body, and reports each stage through
 * Notify. Cancelled joins the destructor's flag with the caller's cancel check, and the transport
 * also asks it while it runs.
 */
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
#include "platform/base/string_util.h"
#include "platform/base/utf.h"
#include "platform/net/http_transfer.h"

namespace {

// Used for both the connect and the stall time-out when the caller passes 0.
constexpr uint32_t kDefaultTimeoutMs = 60000;
constexpr size_t kMaxChunk = 4096;
// Header texts that do not fit this buffer (with their terminator) are not
// taken.
constexpr size_t kHeaderBufferBytes = 4096;

// "scheme://host:port" for libcurl, from the parts CUrl saw, so that both
// always agree on the server.
std::string CurlServerUrl(const CUrl& url) {
  return base::WideToUTF8(base::ToLowerAscii(url.scheme())) + "://" +
         base::WideToUTF8(url.host()) + ":" + std::to_string(url.port());
}

// A blank, tab or colon would split the name from its value in the wrong place, so any of them
// makes the name unusable.
bool IsCleanHeaderName(std::wstring_view name) {
  return !name.empty() && base::IsHeaderLineText(name) &&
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
  // For these statuses Execute skips the body, so such a response is never complete.
  return (status >= 400 && status <= 415) || status == 449 || (status >= 500 && status <= 505);
}

// A decimal Content-Length; 0 when it is not one.
uint64_t ParseContentLength(std::string_view text) {
  // Any non-digit, including a sign or a blank, gives 0, so the length counts as absent.
  if (text.empty()) return 0;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Stops where value * 10 + digit would pass UINT64_MAX, and that too yields 0.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

namespace net {

// The request's transfer: the shared transport, with the body kept here
// until the caller pulls it in chunks, as it would from a socket.
struct HttpRequest::Transfer : platform::HttpTransferSink {
  // Takes every chunk whole into pending, with no bound; ReadBody hands it out later.
  bool OnResponseBody(const char* data, size_t size) override {
    pending.append(data, size);
    return true;
  }

  bool BodyPending() const { return pending_offset < pending.size(); }

  // The first value of header `name` of the final response; "" when absent
  // or too long for the header buffer.
  std::string Header(std::string_view name) const {
    // Skips the first head line and returns the first line whose name matches, ignoring case. Its
    // value is trimmed, and one of 4095 bytes still fits while 4096 gives "".
    const std::vector<std::string>& lines = transport.head_lines();
    for (size_t i = 1; i < lines.size(); ++i) {
      const std::string_view line = lines[i];
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos ||
          !base::EqualsIgnoringAsciiCase(line.substr(0, colon), name))
        continue;
      const std::string_view value = base::TrimBlanks(line.substr(colon + 1));
      if (value.size() + 1 > kHeaderBufferBytes) return {};
      return std::string(value);
    }
    return {};
  }

  platform::HttpTransfer transport;
  // Lets Send run only once per Open.
  bool sent = false;
  std::string pending;  // body bytes not yet read
  // Read position into pending. ReadBody resets both fields once the queue is drained, so the same
  // storage is reused.
  size_t pending_offset = 0;
};

HttpRequest::HttpRequest(const CUrl& target, const CUrl& proxy)
    : target_(target), proxy_(proxy) {}

// The callback is cleared first, so the Close below does not tell kHttpEventClosed. The qualified
// call runs this class's Close.
HttpRequest::~HttpRequest() {
  callback_ = nullptr;
  cancel_ = true;
  HttpRequest::Close();
}

// kHttpEventClosed is told even when no transfer was open.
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
  // Any earlier transfer is dropped, and kHttpEventClosed told, before the checks; a refused Open
  // therefore leaves the request closed.
  Close();
  if (!target_.IsValid() || target_.GetServiceType() != INTERNET_SERVICE_HTTP) {
    LOG(WARNING) << "request refused: only http and https URLs can be fetched";
    return false;
  }
  const std::wstring agent = user_agent != nullptr ? user_agent : GetDefaultUserAgent();
  // Every text is checked before anything is built, so a single bad header refuses the whole
  // request.
  bool clean = IsToken(verb_) && base::IsHeaderLineText(agent) &&
               (referrer == nullptr || base::IsHeaderLineText(referrer));
  for (const auto& [name, value] : headers_)
    clean = clean && IsCleanHeaderName(name) && base::IsHeaderLineText(value);
  if (accept_types != nullptr) {
    for (const std::wstring& type : *accept_types) clean = clean && base::IsHeaderLineText(type);
  }
  if (!clean) {
    LOG(WARNING) << "request refused: the verb or a header would break the header lines";
    return false;
  }

  platform::HttpTransferRequest request;
  // Extra headers replace libcurl's own of the same name; an empty value is
  // written "Name;" so that libcurl sends it instead of dropping the header.
  for (const auto& [name, value] : headers_) {
    request.header_lines.push_back(value.empty() ? base::WideToUTF8(name) + ";"
                                                 : base::WideToUTF8(name) + ": " +
                                                       base::WideToUTF8(value));
  }
  // The types are joined into one header line, so {"a/b", "c/d"} becomes "Accept: a/b, c/d".
  if (accept_types != nullptr && !accept_types->empty()) {
    std::string line = "Accept: ";
    for (size_t i = 0; i < accept_types->size(); ++i)
      line += (i == 0 ? "" : ", ") + base::WideToUTF8((*accept_types)[i]);
    request.header_lines.push_back(line);
  }
  // In libcurl an empty "Name:" removes that header. This drops its "Expect: 100-continue", and
  // the Content-Type line below drops its default content type for a body the caller did not type.
  request.header_lines.push_back("Expect:");
  if (!body_.empty() && !headers_.contains(L"Content-Type"))
    request.header_lines.push_back("Content-Type:");

  request.url = CurlServerUrl(target_) +
                lumet::WininetHelper::PercentEncode(base::WideToUTF8(target_.path()));
  request.method = base::WideToUTF8(verb_);
  request.body = body_;
  request.version = platform::HttpTransferRequest::Version::kHttp11;
  request.user_agent = base::WideToUTF8(agent);
  if (referrer != nullptr) request.referer = base::WideToUTF8(referrer);
  // A direct connection wins over any proxy given to CreateHttpRequest.
  if (direct_) {
    request.ignore_environment_proxy = true;
  } else if (proxy_.IsValid()) {
    request.proxy = CurlServerUrl(proxy_);
  }
  const auto timeout = std::chrono::milliseconds(
      receive_timeout_ms == 0 ? kDefaultTimeoutMs : receive_timeout_ms);
  request.connect_timeout = timeout;
  request.stall_timeout = timeout;
  request.total_timeout = total_timeout_;
  // The lambda holds this. That is sound only because transfer_, which owns the transport, is
  // freed by Close or the destructor before the request goes away.
  request.cancel = [this] { return Cancelled(); };

  auto transfer = std::make_unique<Transfer>();
  // On a failed start transfer_ stays null and kHttpEventOpened is not told.
  if (!transfer->transport.Start(std::move(request), transfer.get())) return false;
  transfer_ = std::move(transfer);
  Notify(kHttpEventOpened, nullptr);
  return true;
}

bool HttpRequest::Send() {
  // Returns false when the request is not open, or when it was already sent since the last Open.
  if (!transfer_ || transfer_->sent) return false;
  Transfer& transfer = *transfer_;
  transfer.sent = true;
  // A head cut off before its blank line is no response.
  if (!transfer.transport.WaitForHead()) {
    LOG(WARNING) << "request to " << base::WideToUTF8(target_.host())
                 << " failed: " << transfer.transport.error_text();
    return false;
  }
  Notify(kHttpEventSent, nullptr);
  return true;
}

void HttpRequest::SetHeader(const wchar_t* name, const wchar_t* value) {
  // Headers are keyed by the exact name, so a later call with the same name replaces the earlier
  // value.
  if (name == nullptr || value == nullptr) return;
  headers_[name] = value;
}

size_t HttpRequest::ReadBody(char* buffer, size_t size) {
  if (!transfer_) return 0;
  Transfer& transfer = *transfer_;
  // Only an empty queue pumps the transport. For example, 10000 pending bytes read with size 4096
  // come out as 4096, 4096 and 1808 before the next Pump.
  while (!transfer.BodyPending()) {
    transfer.pending.clear();
    transfer.pending_offset = 0;
    // Returns 0 when the transport is done or the request is cancelled. Execute then reads the
    // transport's state to tell the end of the body from an error.
    if (transfer.transport.done() || Cancelled()) return 0;
    transfer.transport.Pump();
  }
  const size_t count = std::min(size, transfer.pending.size() - transfer.pending_offset);
  std::memcpy(buffer, transfer.pending.data() + transfer.pending_offset, count);
  transfer.pending_offset += count;
  return count;
}

std::shared_ptr<HttpResponse> HttpRequest::Execute(std::ostream* body_stream,
                                                   std::ostream* cookie_stream,
                                                   uint32_t receive_timeout_ms) {
  // cancel_ is reset below for each run, so a request that was cancelled can be executed again.
  if (body_stream == nullptr || body_stream->fail()) return nullptr;
  cancel_ = false;
  if (!Open(nullptr, nullptr, nullptr, receive_timeout_ms) || !Send()) return nullptr;
  // The reference stays valid until the next Open or Close resets transfer_.
  const Transfer& transfer = *transfer_;

  auto response = std::make_shared<HttpResponse>();
  response->request_ = this;
  response->body_stream_ = body_stream;
  response->status_ = static_cast<uint32_t>(transfer.transport.status());
  // Only the first Set-Cookie value is kept here; the cookie stream below gets all of them.
  response->cookie_ = base::UTF8ToWide(transfer.Header("Set-Cookie"));
  response->content_type_ = base::UTF8ToWide(transfer.Header("Content-Type"));
  response->content_length_ = ParseContentLength(transfer.Header("Content-Length"));
  if (const std::string modified = transfer.Header("Last-Modified"); !modified.empty()) {
    // curl_getdate returns -1 for a date it cannot read, and last_modified then stays as it was.
    const time_t when = curl_getdate(modified.c_str(), nullptr);
    if (when != -1) response->last_modified_ = base::SystemTimeFromUnixTime(when);
  }

  if (cookie_stream != nullptr) {
    static constexpr std::string_view kMarker = "Set-Cookie:";
    for (const std::string& line : transfer.transport.head_lines()) {
      // The case-sensitive marker may sit anywhere in a line. The text after it, including any
      // leading blank, is written.
      const size_t at = line.find(kMarker);
      if (at != std::string::npos) *cookie_stream << line.substr(at + kMarker.size()) << ';';
    }
    cookie_stream->flush();
  }

  const uint64_t content_length = response->content_length_;
  // A Content-Length of 100 reads in 100-byte chunks, while 0 (absent) or 10000 reads in 4096-byte
  // chunks.
  const size_t chunk =
      content_length >= 1 && content_length <= kMaxChunk ? content_length : kMaxChunk;
  bool reached_end = false;
  if (!IsUnreadStatus(response->status_)) {
    std::string buffer(chunk, '\0');
    while (!Cancelled()) {
      const size_t count = ReadBody(buffer.data(), chunk);
      if (count == 0) {
        const platform::HttpTransfer& transport = transfer.transport;
        // The end counts only when the transport finished without error; a 0 caused by cancel
        // leaves reached_end false.
        reached_end =
            transport.done() && transport.error() == platform::HttpTransfer::Error::kNone;
        // Only a transport that ended with an error is logged; a cancel is not.
        if (transport.done() && !reached_end) {
          LOG(WARNING) << "body from " << base::WideToUTF8(target_.host())
                       << " cut off: " << transport.error_text();
        }
        break;
      }
      body_stream->write(buffer.data(), static_cast<std::streamsize>(count));
      // A failed body stream, such as a bounded buffer that refused a write, stops reading and
      // leaves the response incomplete.
      if (!*body_stream) break;
      response->received_ += count;
      Notify(kHttpEventReceived, response.get());
    }
  }
  body_stream->flush();

  // With Content-Length 500, exactly 500 received bytes make the response complete, and 499 do
  // not. With no length, any amount read to a clean end counts.
  if (reached_end && (content_length == 0 || content_length == response->received_)) {
    response->complete_ = true;
    response->content_length_ = response->received_;
    Notify(kHttpEventComplete, response.get());
  } else {
    // kHttpEventIncomplete carries no response.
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
  // The constructor is private, which rules out make_shared; only this friend can build a request.
  return std::shared_ptr<net::HttpRequest>(new net::HttpRequest(target, proxy));
}

bool IsWow64System() {
  // Computed once, on first use, for the whole process.
  static const bool wow64 = Is64BitOS();
  return wow64;
}

const std::wstring& GetDefaultUserAgent() {
  static const std::wstring agent =
      L"Mozilla/5.0 (" + base::UTF8ToWide(base::GetSetting(base::kSystemName)) +
      (IsWow64System() ? L"; WOW64" : L"") + L") VelkoHttpRequest/1.0";
  return agent;
}
