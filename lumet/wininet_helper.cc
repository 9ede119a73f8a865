#include "lumet/wininet_helper.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/base/file_replace.h"
#include "platform/base/log.h"
#include "platform/base/manual_reset_event.h"
#include "platform/base/path_util.h"
#include "platform/base/settings.h"
#include "platform/base/string_util.h"
#include "platform/base/utf.h"
#include "platform/net/http_transfer.h"

// URLs are never written to the log: callers put user ids into them.

namespace lumet {
namespace {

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
      base::AppendHexByte(&out, byte, true);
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

// What one call asks for, whichever build's entry it came through.
struct Request {
  base::ManualResetEvent* cancel_event = nullptr;
  const std::wstring* save_path = nullptr;
  const WininetHelper::HeaderMap* headers = nullptr;
  std::chrono::milliseconds timeout{WininetHelper::kDefaultTimeoutMs};
  bool escape_all = false;
};

// Where the body goes. Only a response with status 200 stores anything. A
// body for a file goes to a sibling temporary file that takes the file's
// place only once the whole body arrived, so a failed call (any status, a
// short body, a cancel, a stall, the file bound or a full disk) leaves the
// file as it was, or absent, and nothing beside it.
class Sink : public platform::HttpTransferSink {
 public:
  explicit Sink(const std::wstring* save_path) : save_path_(save_path) {}

  bool OnResponseHead(int status) override {
    status_ = status;
    if (status != 200 || !save_path_) return true;
    const std::filesystem::path target = base::PathFromWide(*save_path_);
    std::error_code ec;
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
    file_ = std::make_unique<base::ReplacementFile>(target);
    if (!file_->ok()) {
      store_failed_ = true;
      return false;
    }
    return true;
  }

  bool OnResponseBody(const char* data, size_t size) override {
    // Any other status fails without its body being read.
    if (status_ != 200) return false;
    if (file_) {
      // A file is bounded too: a server sending without end must not fill
      // the disk.
      if (total_ + size > FileBodyLimit()) {
        LOG(WARNING) << "response body over " << FileBodyLimit() << " bytes refused";
        store_failed_ = true;
        return false;
      }
      if (!file_->Write(data, size)) {
        store_failed_ = true;
        return false;
      }
    } else {
      // A body kept in memory is bounded: a server sending without end must
      // not exhaust the client's memory.
      if (memory_.size() + size > WininetHelper::kMaxMemoryBody) {
        LOG(WARNING) << "response body over " << WininetHelper::kMaxMemoryBody
                     << " bytes refused";
        store_failed_ = true;
        return false;
      }
      memory_.append(data, size);
    }
    total_ += size;
    return true;
  }

  // Puts the whole body in the file's place; false (the file as it was)
  // when that fails.
  bool CommitFile() {
    if (!file_ || !file_->Commit()) {
      store_failed_ = true;
      return false;
    }
    return true;
  }
  bool store_failed() const { return store_failed_; }
  uint64_t total() const { return total_; }
  std::string TakeMemory() { return std::move(memory_); }

 private:
  static uint64_t FileBodyLimit() {
    const long long mib = base::GetSettingInt(base::kPackageLimitMb, 1024);
    return mib > 0 ? static_cast<uint64_t>(mib) << 20 : UINT64_MAX;
  }

  const std::wstring* save_path_;
  // Removes its temporary file unless committed.
  std::unique_ptr<base::ReplacementFile> file_;
  bool store_failed_ = false;
  int status_ = 0;
  std::string memory_;
  uint64_t total_ = 0;
};

// The caller's URL as sent: scheme, host and port, then the path ("/" when
// empty) and the query, encoded. User name, password and fragment never
// leave the client.
std::string RequestUrl(const NarrowURIComponents& url, bool escape_all) {
  const std::string& extra = url.extra_info();
  const std::string target = (url.url_path().empty() ? "/" : url.url_path()) +
                             extra.substr(0, extra.find('#'));
  return url.scheme() + "://" + url.host_name() + (url.port().empty() ? "" : ":" + url.port()) +
         (escape_all ? WininetHelper::PercentEncodeAll(target)
                     : WininetHelper::PercentEncode(target));
}

bool Get(const Request& request, const std::string& url, std::string* body, int32_t* status) {
  platform::HttpTransferRequest transfer_request;
  if (request.headers) {
    for (const auto& [name, value] : *request.headers) {
      if (!IsValidHeaderName(name) || !base::IsHeaderLineText(value)) {
        LOG(WARNING) << "HTTP GET refused: invalid request header";
        return false;
      }
      // "Name;" is how libcurl sends a header with an empty value.
      transfer_request.header_lines.push_back(value.empty() ? name + ";" : name + ":" + value);
    }
  }
  const NarrowURIComponents components(url);
  if (!components.valid()) {
    LOG(WARNING) << "HTTP GET refused: not an http or https URL";
    return false;
  }
  // The encoding belongs to the caller's URL only: a redirect's Location is
  // followed as the server sent it.
  transfer_request.url = RequestUrl(components, request.escape_all);
  transfer_request.version = platform::HttpTransferRequest::Version::kHttp10;
  transfer_request.user_agent = WininetHelper::kUserAgent;
  // Connecting and every wait for the next byte are bounded, and so is the
  // whole transfer, by its setting.
  transfer_request.connect_timeout = request.timeout;
  transfer_request.stall_timeout = request.timeout;
  if (const long long deadline = base::GetSettingInt(base::kTransferDeadlineS, 600); deadline > 0)
    transfer_request.total_timeout = std::chrono::seconds(deadline);
  if (request.cancel_event) {
    transfer_request.cancel = [event = request.cancel_event] { return event->IsSet(); };
  }

  Sink sink(request.save_path);
  platform::HttpTransfer transfer;
  if (!transfer.Start(std::move(transfer_request), &sink)) return false;
  transfer.RunToEnd();
  if (status && transfer.status() != 0) *status = static_cast<int32_t>(transfer.status());

  using Error = platform::HttpTransfer::Error;
  switch (transfer.error()) {
    case Error::kNone:
      break;
    case Error::kCancelled:
      LOG(INFO) << "HTTP GET cancelled";
      return false;
    case Error::kAborted:
      if (sink.store_failed()) {
        LOG(WARNING) << "HTTP GET failed: cannot store the body";
      } else {
        LOG(INFO) << "HTTP GET answered with status " << transfer.status();
      }
      return false;
    default:
      LOG(WARNING) << "HTTP GET failed: " << transfer.error_text();
      return false;
  }
  if (transfer.status() != 200) {
    LOG(INFO) << "HTTP GET answered with status " << transfer.status();
    return false;
  }
  const int64_t content_length = transfer.content_length();
  if (content_length >= 0 && sink.total() != static_cast<uint64_t>(content_length)) {
    LOG(WARNING) << "HTTP GET failed: " << sink.total() << " of " << content_length
                 << " bytes arrived";
    return false;
  }
  if (request.save_path && !sink.CommitFile()) {
    LOG(WARNING) << "HTTP GET failed: cannot store the body";
    return false;
  }
  if (body) *body = request.save_path ? std::string() : sink.TakeMemory();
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

static_assert(WininetHelper::kMaxRedirects == platform::HttpTransfer::kMaxRedirects);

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
