/*
 * Runs one HTTP request at a time over a private libcurl multi handle holding one reused easy
 * handle, following redirects itself hop by hop. Start rebuilds the easy handle's options, headers
 * and form, then attaches it. Pump drives curl_multi_perform, hands each finished hop to
 * OnHopDone, checks cancel, stall and deadline, and then polls for at most kPollInterval. The
 * static callbacks share State with Pump: they record each hop's status and Location, mark
 * activity and decide whether a hop is a redirect. Only the final response's head and body reach
 * the sink. FollowRedirect re-checks every Location and re-attaches the handle; Finish records the
 * one outcome that the accessors then report.
 */
#include "platform/net/http_transfer.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>

#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/settings.h"
#include "platform/base/string_util.h"

// URLs are never written to the log: callers put user ids into them.

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Only these statuses are followed, and only with a non-empty Location; a 300 or 304, for example,
// is final.
bool IsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool HasScheme(std::string_view url, std::string_view scheme) {
  return url.size() > scheme.size() + 3 &&
         base::EqualsIgnoringAsciiCase(url.substr(0, scheme.size()), scheme) &&
         url.substr(scheme.size(), 3) == "://";
}

// The status of a status line ("HTTP/1.1 200 OK", "HTTP/2 200"); 0 when it
// holds none.
int ParseStatus(std::string_view line) {
  // "HTTP/2 200" has its blank at 6 and is 10 long, so digits 7 to 9 give 200; "HTTP/1.1 20" is
  // too short and gives 0.
  const size_t blank = line.find(' ');
  if (blank == std::string_view::npos || line.size() < blank + 4) return 0;
  int status = 0;
  for (char c : line.substr(blank + 1, 3)) {
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

// Connections are opened close-on-exec, so that a program started while a
// transfer runs does not keep the connection (libcurl does not ask for it).
curl_socket_t OpenSocket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// This process's sockets that a started program would inherit.
std::set<int> InheritableSockets() {
  // Skips 0 to 2, the directory's own descriptor and any descriptor already close-on-exec; only
  // sockets remain.
  std::set<int> found;
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return found;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFD);
    if (fd > 2 && fd != ::dirfd(folder) && flags >= 0 && !(flags & FD_CLOEXEC) &&
        ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode))
      found.insert(fd);
  }
  ::closedir(folder);
  return found;
}

// A multi handle makes a socket pair for its wake-ups without close-on-exec:
// the sockets that appeared while it was made get the flag. One is made at a
// time, so that each look at the descriptors sees no other one's being made.
CURLM* MakeMultiHandle() {
  static std::mutex making;
  std::lock_guard<std::mutex> lock(making);
  // The sockets seen before and after curl_multi_init are compared; any socket that is new
  // afterwards gets the flag.
  const std::set<int> before = InheritableSockets();
  CURLM* multi = curl_multi_init();
  for (const int fd : InheritableSockets()) {
    // The current descriptor flags are ORed in so that only FD_CLOEXEC is added.
    if (!before.contains(fd)) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  return multi;
}

}  // namespace

// One per HttpTransfer, reused by every Start; its address is passed as libcurl's callback user
// pointer, which holding it through unique_ptr keeps stable.
struct HttpTransfer::State {
  // The easy handle is removed from the multi handle before either is cleaned up.
  ~State() {
    Detach();
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (header_list) curl_slist_free_all(header_list);
    if (mime) curl_mime_free(mime);
  }

  void Detach() {
    if (attached) curl_multi_remove_handle(multi, easy);
    attached = false;
  }

  void MarkActivity() { last_activity = Clock::now(); }

  // Sticky: once the callback says true it is not asked again.
  bool CancelAsked() {
    if (!cancelled && request.cancel && request.cancel()) cancelled = true;
    return cancelled;
  }

  // Only the first call records an outcome, so a later Stop or a failing hop cannot overwrite the
  // error of a transfer that has already ended.
  void Finish(Error why, CURLcode code = CURLE_OK) {
    if (done) return;
    done = true;
    error = why;
    curl_result = code;
    Detach();
  }

  // Called at Start, on each redirect and on every status line, so an interim 1xx response's lines
  // are discarded.
  void StartHop() {
    hop_status = 0;
    hop_has_location = false;
    hop_is_redirect = false;
    hop_lines.clear();
  }

  // The request line's parts that may change from hop to hop.
  void ApplyHop() {
    // Options stay on the easy handle from hop to hop, so each branch sets NOBODY and
    // CUSTOMREQUEST again. CUSTOMREQUEST is only needed where libcurl would infer another verb:
    // "DELETE" with no body, or "PUT" with a body.
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    if (method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
      return;
    }
    curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
    if (mime && method == "POST") {
      curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime);
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
      return;
    }
    if (body.empty() && method == "POST") {
      // An empty POST sends Content-Length: 0 rather than a GET.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, "");
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
      return;
    }
    if (body.empty()) {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
      // The size is set before COPYPOSTFIELDS so that libcurl copies exactly body.size() bytes,
      // embedded NULs included.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.data());
    }
    const bool custom = body.empty() ? method != "GET" : method != "POST";
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, custom ? method.c_str() : nullptr);
  }

  bool Attach() {
    // A failed add ends the transfer as kTransport with CURLE_FAILED_INIT.
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
      Finish(Error::kTransport, CURLE_FAILED_INIT);
      return false;
    }
    attached = true;
    MarkActivity();
    return true;
  }

  // Every hop is checked here, whatever libcurl would allow.
  void FollowRedirect() {
    // With FOLLOWLOCATION off, libcurl still resolves the Location against the current URL.
    // SendableUrl then strips credentials and rejects schemes other than http and https.
    char* location = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    const std::string next = location ? SendableUrl(location) : std::string();
    if (next.empty()) {
      LOG(WARNING) << "refused a redirect to an address that is not http or https";
      Finish(Error::kRefusedRedirect);
      return;
    }
    // `secure` latches: after any https hop, http is refused; for example, http to https to http
    // fails at the third URL.
    if (secure && HasScheme(next, "http")) {
      LOG(WARNING) << "refused a redirect from https to http";
      Finish(Error::kRefusedRedirect);
      return;
    }
    // Checked before the increment, so with kMaxRedirects at 30 the 31st Location fails.
    if (redirects >= kMaxRedirects) {
      LOG(WARNING) << "more than " << kMaxRedirects << " redirects";
      Finish(Error::kTooManyRedirects);
      return;
    }
    ++redirects;
    secure = secure || HasScheme(next, "https");
    // What browsers do: a 303 asks for a GET, and so do 301 and 302 after a
    // POST; 307 and 308 repeat the request as it was.
    if ((hop_status == 303 && method != "HEAD") ||
        ((hop_status == 301 || hop_status == 302) && method == "POST")) {
      method = "GET";
      body.clear();
    }
    // The easy handle is removed from the multi handle and added again to begin the next hop with
    // the new URL.
    Detach();
    url = next;
    StartHop();
    ApplyHop();
    Attach();
  }

  // A cancel outranks a sink abort, which outranks a redirect. A redirect hop's own libcurl result
  // is ignored.
  void OnHopDone(CURLcode result) {
    if (cancelled) {
      Finish(Error::kCancelled, result);
    } else if (aborted) {
      Finish(Error::kAborted, result);
    } else if (hop_is_redirect) {
      FollowRedirect();
    } else if (result != CURLE_OK) {
      Finish(Error::kTransport, result);
    } else {
      Finish(Error::kNone);
    }
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<State*>(user);
    const size_t total = size * count;
    state->MarkActivity();
    // Lines after the final head are trailers and are ignored.
    if (state->head_received) return total;  // trailers after the body
    std::string_view line(data, total);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new response (after an interim one) starts over.
      state->StartHop();
      state->hop_status = ParseStatus(line);
      state->status = state->hop_status;
      state->hop_lines.emplace_back(line);
      return total;
    }
    if (!line.empty()) {
      const size_t colon = line.find(':');
      // A Location header counts only when its value is non-blank.
      if (colon != std::string_view::npos &&
          base::EqualsIgnoringAsciiCase(base::TrimBlanks(line.substr(0, colon)), "Location") &&
          !base::TrimBlanks(line.substr(colon + 1)).empty()) {
        state->hop_has_location = true;
      }
      state->hop_lines.emplace_back(line);
      return total;
    }
    // The head ended.
    if (state->hop_status < 200) return total;  // interim; the real answer follows
    // Without a Location, or with follow_redirects off, a redirect becomes the final response.
    if (IsRedirectStatus(state->hop_status) && state->hop_has_location &&
        state->request.follow_redirects) {
      state->hop_is_redirect = true;
      return total;
    }
    state->head_received = true;
    state->final_lines = state->hop_lines;
    if (state->sink && !state->sink->OnResponseHead(state->hop_status)) {
      state->aborted = true;
      // A header callback that returns 0 makes libcurl fail the hop; OnHopDone then sees
      // `aborted`.
      return 0;
    }
    return total;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<State*>(user);
    const size_t total = size * count;
    state->MarkActivity();
    // A redirect's own body is read and dropped, so its connection can serve
    // the next hop.
    if (!state->head_received) return total;
    // Returning 0 fails the hop; the set `cancelled` flag turns that into kCancelled.
    if (state->CancelAsked()) return 0;
    if (state->sink && !state->sink->OnResponseBody(data, total)) {
      state->aborted = true;
      return 0;
    }
    return total;
  }

  static int OnProgress(void* user, curl_off_t download_total, curl_off_t download_now,
                        curl_off_t, curl_off_t upload_now) {
    auto* state = static_cast<State*>(user);
    // Activity is marked only when the counters move, because libcurl also calls this while idle.
    if (download_now != state->download_seen || upload_now != state->upload_seen) {
      state->download_seen = download_now;
      state->upload_seen = upload_now;
      state->MarkActivity();
    }
    // A redirect's own figures would make the count go back at the next hop.
    if (!state->hop_is_redirect && state->sink)
      state->sink->OnProgress(download_now, download_total);
    // A non-zero return makes libcurl abort the hop.
    return state->CancelAsked() ? 1 : 0;
  }

  // Every byte in or out, the TLS handshake's included, passes through
  // here; it is what the stall limit measures.
  static int OnTrace(CURL*, curl_infotype, char*, size_t, void* user) {
    // libcurl calls this only because Start sets CURLOPT_VERBOSE.
    static_cast<State*>(user)->MarkActivity();
    return 0;
  }

  // Created on the first Start and kept, so connections survive between requests.
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_mime* mime = nullptr;
  bool attached = false;

  HttpTransferRequest request;
  HttpTransferSink* sink = nullptr;
  std::string url;
  std::string method;
  std::string body;
  std::string agent;
  std::string referer;
  std::string proxy;
  std::string ca_bundle;
  bool secure = false;
  int redirects = 0;

  // Pump measures the stall limit from `last_activity` and the total limit against `deadline`.
  Clock::time_point last_activity;
  Clock::time_point deadline;
  curl_off_t download_seen = 0;
  curl_off_t upload_seen = 0;

  // `status` follows every status line; `hop_status` and `hop_lines` belong to the current hop.
  // `final_lines` copies the hop that reached the sink.
  int status = 0;
  int hop_status = 0;
  bool hop_has_location = false;
  bool hop_is_redirect = false;
  std::vector<std::string> hop_lines;
  std::vector<std::string> final_lines;
  bool head_received = false;
  bool cancelled = false;
  bool aborted = false;
  // Starts true, so Pump does nothing before a successful Start.
  bool done = true;
  Error error = Error::kNone;
  CURLcode curl_result = CURLE_OK;
};

HttpTransfer::HttpTransfer() : state_(std::make_unique<State>()) {}

HttpTransfer::~HttpTransfer() = default;

std::string HttpTransfer::SendableUrl(const std::string& url) {
  if (!HasScheme(url, "http") && !HasScheme(url, "https")) return {};
  if (url.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) return {};
  const size_t authority = url.find("://") + 3;
  const size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  const size_t at = url.rfind('@', authority_end - 1);
  std::string sendable = url;
  if (at != std::string::npos && at >= authority) sendable.erase(authority, at + 1 - authority);
  // The scheme in lower case: libcurl and the redirect rules both compare it.
  for (size_t i = 0; i + 3 < authority; ++i)
    sendable[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(sendable[i])));
  return sendable;
}

bool HttpTransfer::Start(HttpTransferRequest request, HttpTransferSink* sink) {
  State& s = *state_;
  // Drops a running transfer. Until every check below passes, `done` stays true, so Pump leaves
  // the transfer idle.
  s.Detach();
  s.done = true;
  const std::string url = SendableUrl(request.url);
  if (url.empty()) {
    LOG(WARNING) << "HTTP transfer refused: not an http or https URL";
    s.error = Error::kRefusedUrl;
    return false;
  }
  if (!s.multi) s.multi = MakeMultiHandle();
  if (!s.easy) s.easy = curl_easy_init();
  if (!s.multi || !s.easy) {
    LOG(ERROR) << "libcurl could not make a transfer";
    s.error = Error::kTransport;
    return false;
  }
  // A reset keeps the multi handle's live connections for the next request.
  curl_easy_reset(s.easy);
  if (s.header_list) curl_slist_free_all(s.header_list);
  s.header_list = nullptr;
  if (s.mime) curl_mime_free(s.mime);
  s.mime = nullptr;

  s.request = std::move(request);
  s.sink = sink;
  s.url = url;
  s.method = s.request.method.empty() ? "GET" : s.request.method;
  s.body = s.request.body;
  s.secure = HasScheme(url, "https");
  s.redirects = 0;
  s.status = 0;
  s.StartHop();
  s.final_lines.clear();
  s.head_received = false;
  s.cancelled = false;
  s.aborted = false;
  s.error = Error::kNone;
  s.curl_result = CURLE_OK;
  s.download_seen = 0;
  s.upload_seen = 0;

  bool names_accept = false;
  for (const std::string& line : s.request.header_lines) {
    // The header name ends at ':' or ';' and is compared case-insensitively with "Accept".
    const size_t end = line.find_first_of(":;");
    if (base::EqualsIgnoringAsciiCase(std::string_view(line).substr(0, end), "Accept"))
      names_accept = true;
    // A failed append keeps the list built so far.
    if (curl_slist* grown = curl_slist_append(s.header_list, line.c_str())) s.header_list = grown;
  }
  // libcurl would otherwise add "Accept: */*" to every request.
  if (!names_accept) {
    // A name with an empty value tells libcurl to leave out its own header.
    if (curl_slist* grown = curl_slist_append(s.header_list, "Accept:")) s.header_list = grown;
  }

  CURL* easy = s.easy;
  // The path goes out unnormalised, so "/a/../b" is sent as written.
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are left to FollowRedirect.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  switch (s.request.version) {
    case HttpTransferRequest::Version::kHttp10:
      curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
      break;
    case HttpTransferRequest::Version::kHttp11:
      curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
      break;
    case HttpTransferRequest::Version::kLibraryDefault:
      break;
  }
  if (!s.request.user_agent.empty())
    curl_easy_setopt(easy, CURLOPT_USERAGENT, s.request.user_agent.c_str());
  if (!s.request.referer.empty())
    curl_easy_setopt(easy, CURLOPT_REFERER, s.request.referer.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, s.header_list);
  if (!s.request.proxy.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXY, s.request.proxy.c_str());
  } else if (s.request.ignore_environment_proxy) {
    // "*" exempts every host from proxies named in the environment.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  }
  // No authentication scheme is negotiated.
  curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NONE));
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Keeps libcurl from using signals, which matters when transfers run on several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  s.ca_bundle = base::GetSetting(base::kCaBundle);
  if (!s.ca_bundle.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, s.ca_bundle.c_str());
  if (s.request.connect_timeout.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(s.request.connect_timeout.count()));
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &State::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &s);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &State::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &State::OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &s);
  curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &State::OnTrace);
  curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &s);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
  // A form makes the request a POST whatever `method` says.
  if (!s.request.form.empty()) {
    s.method = "POST";
    s.mime = curl_mime_init(easy);
    bool built = s.mime != nullptr;
    for (const auto& field : s.request.form) {
      if (!built) break;
      curl_mimepart* part = curl_mime_addpart(s.mime);
      built = part && curl_mime_name(part, field.name.c_str()) == CURLE_OK;
      if (!built) break;
      if (field.file_path.empty()) {
        built = curl_mime_data(part, field.contents.data(), field.contents.size()) == CURLE_OK;
      } else {
        // A missing file is reported here and again, as a read error, when
        // the request goes out.
        const CURLcode code = curl_mime_filedata(part, field.file_path.c_str());
        // CURLE_READ_ERROR means the file could not be opened yet; the part is still kept.
        built = code == CURLE_OK || code == CURLE_READ_ERROR;
      }
    }
    if (!built) {
      LOG(ERROR) << "libcurl could not make a form";
      s.error = Error::kTransport;
      s.curl_result = CURLE_OUT_OF_MEMORY;
      return false;
    }
  }
  s.ApplyHop();

  s.done = false;
  s.MarkActivity();
  // A zero total limit gives a deadline that is never reached.
  s.deadline = s.request.total_timeout.count() > 0 ? Clock::now() + s.request.total_timeout
                                                   : Clock::time_point::max();
  return s.Attach();
}

void HttpTransfer::Pump() {
  State& s = *state_;
  if (s.done) return;
  int running = 0;
  if (curl_multi_perform(s.multi, &running) != CURLM_OK) {
    s.Finish(Error::kTransport, CURLE_FAILED_INIT);
    return;
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(s.multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == s.easy) {
      s.OnHopDone(message->data.result);
      // Messages queued after a redirect belong to the new hop, so they are left for the next
      // Pump.
      break;  // a followed redirect starts a new hop; its messages come later
    }
  }
  // Also leaves when a redirect failed to re-attach.
  if (s.done || !s.attached) return;
  if (s.CancelAsked()) {
    s.Finish(Error::kCancelled);
    return;
  }
  const auto now = Clock::now();
  // The wait shrinks to the smallest remaining limit; with a 1000 ms stall limit and 900 ms idle,
  // it is 100 ms. Rounding up with a floor of 1 ms turns, for example, 0.3 ms into 1 ms rather
  // than 0.
  auto wait = std::chrono::duration_cast<Clock::duration>(kPollInterval);
  if (s.request.stall_timeout.count() > 0) {
    const auto idle = now - s.last_activity;
    if (idle >= s.request.stall_timeout) {
      LOG(WARNING) << "HTTP transfer stalled";
      s.Finish(Error::kTimedOut);
      return;
    }
    wait = std::min(wait, s.request.stall_timeout - idle);
  }
  if (now >= s.deadline) {
    LOG(WARNING) << "HTTP transfer ran out of time";
    s.Finish(Error::kTimedOut);
    return;
  }
  wait = std::min(wait, s.deadline - now);
  const int wait_ms = static_cast<int>(
      std::max<int64_t>(1, std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
  // The poll returns early on socket activity.
  curl_multi_poll(s.multi, nullptr, 0, wait_ms, nullptr);
}

bool HttpTransfer::WaitForHead() {
  while (!state_->head_received && !state_->done) Pump();
  return state_->head_received;
}

bool HttpTransfer::RunToEnd() {
  while (!state_->done) Pump();
  return state_->error == Error::kNone;
}

// If the transfer has already ended, its earlier outcome stays.
void HttpTransfer::Stop() { state_->Finish(Error::kCancelled); }

bool HttpTransfer::done() const { return state_->done; }
bool HttpTransfer::head_received() const { return state_->head_received; }
HttpTransfer::Error HttpTransfer::error() const { return state_->error; }

std::string HttpTransfer::error_text() const {
  switch (state_->error) {
    case Error::kNone:
      return {};
    case Error::kRefusedUrl:
      return "not an http or https URL";
    case Error::kRefusedRedirect:
      return "redirect refused";
    case Error::kTooManyRedirects:
      return "too many redirects";
    case Error::kCancelled:
      return "cancelled";
    case Error::kTimedOut:
      return "timed out";
    case Error::kAborted:
      return "stopped by the receiver";
    case Error::kTransport:
      return curl_easy_strerror(state_->curl_result);
  }
  return {};
}

int HttpTransfer::curl_code() const {
  switch (state_->error) {
    case Error::kNone:
      return CURLE_OK;
    case Error::kRefusedUrl:
    case Error::kRefusedRedirect:
      return CURLE_UNSUPPORTED_PROTOCOL;
    case Error::kTooManyRedirects:
      return CURLE_TOO_MANY_REDIRECTS;
    case Error::kCancelled:
      return CURLE_ABORTED_BY_CALLBACK;
    case Error::kTimedOut:
      return CURLE_OPERATION_TIMEDOUT;
    case Error::kAborted:
      return CURLE_WRITE_ERROR;
    case Error::kTransport:
      // A kTransport with no libcurl code is reported as CURLE_FAILED_INIT.
      return state_->curl_result != CURLE_OK ? state_->curl_result : CURLE_FAILED_INIT;
  }
  return CURLE_FAILED_INIT;
}

int HttpTransfer::status() const { return state_->status; }

int64_t HttpTransfer::content_length() const {
  // The value is -1 before the final head; libcurl also gives -1 when no length was announced.
  if (!state_->easy || !state_->head_received) return -1;
  curl_off_t length = -1;
  curl_easy_getinfo(state_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  return length;
}

// The list is empty until the final head arrives.
const std::vector<std::string>& HttpTransfer::head_lines() const { return state_->final_lines; }

int HttpTransfer::redirects() const { return state_->redirects; }

}  // namespace platform
