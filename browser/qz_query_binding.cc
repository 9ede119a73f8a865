/*
 * Answers page queries of the form "name:payload". The constructor fills a table from names to
 * members, OnQuery looks up the text before the first colon, and each member parses its payload
 * and answers through the page's callback. HTTP work is handed to curl_http_request on the file
 * thread. File dialogs go through the browser host with a DialogCallback that answers once. The
 * folder chooser runs on its own detached thread and answers on the UI thread. mutex_ guards the
 * table and the remembered folder, and g_chooser_mutex guards the chooser that tests set.
 */
#include "browser/qz_query_binding.h"

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "browser/curl_http_request.h"
#include "foundation/base64.h"
#include "foundation/encoding_util.h"
#include "foundation/file_util.h"
#include "platform/base/log.h"
#include "platform/cef/cef_task.h"
#include "platform/cef/file_dialog.h"
#include "platform/shell/yad.h"

namespace qz_query_binding {
namespace {

// Guards the chooser that tests set; SelectPath copies it out while holding this lock.
std::mutex g_chooser_mutex;
FolderChooser& TestChooser() {
  // Made on the heap and never destroyed, so it stays usable through static destruction.
  static auto* chooser = new FolderChooser();
  return *chooser;
}

// yad's folder chooser as a dialog of `owner`; "" when cancelled or when
// it cannot run.
std::string RunYadFolderChooser(CefWindowHandle owner, const std::string& title,
                                const std::string& folder) {
  std::vector<std::string> args = {"--file", "--directory", "--title=" + title};
  // The folder always ends in '/', so "/home/u" becomes "--filename=/home/u/".
  if (!folder.empty()) args.push_back("--filename=" + folder + (folder.back() == '/' ? "" : "/"));
  std::optional<std::string> text = cef_layer::RunChooser(owner, args);
  if (!text) {
    LOG(INFO) << "folder chooser answered with no folder";
    return {};
  }
  // The first line of yad's output is the chosen folder, which is remembered for the next chooser.
  std::vector<std::string> lines = platform::SplitYadLines(*text);
  if (lines.empty()) return {};
  cef_layer::RememberChooserFolder(lines.front());
  return lines.front();
}

// Page texts are UTF-8 and go to the browser as wide strings.
CefString Text(const std::string& utf8) { return CefString(Utf8ToWideString(utf8)); }

// The text after the request's name and its colon; "" when it ends there.
std::string Payload(const CefString& request, const std::string& name) {
  const std::string text = request.ToString();
  // Skips the name and one colon without checking them, since OnQuery already matched the name:
  // "getUrl:x" (8 characters, more than 7) gives "x", and "getUrl:" gives "".
  return text.size() > name.size() + 1 ? text.substr(name.size() + 1) : std::string();
}

std::string CipherReply(bool ok, const std::string& result) {
  // For example, CipherReply(true, "QQ==") gives {ret:true,result:"QQ=="}.
  return std::string("{ret:") + (ok ? "true" : "false") + ",result:\"" + result + "\"}";
}

std::string ResultReply(const std::string& result) {
  return "{ret:true,result:\"" + result + "\"}";
}

// Standard Base64 with its padding only at the end; false otherwise.
bool IsBase64Text(const std::string& text) {
  // The length must be a multiple of 4, and once a '=' appears only '=' may follow, at most two:
  // "QQ==" passes, while "Q=Q=" and "QQQ" fail.
  if (text.size() % 4 != 0) return false;
  size_t padding = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      ++padding;
      continue;
    }
    if (padding > 0) return false;
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!alphabet) return false;
  }
  return padding <= 2;
}

// Building from c_str stops at the first zero byte, so "ab\0c" gives "ab".
std::string UpToFirstZero(const std::string& bytes) { return std::string(bytes.c_str()); }

}  // namespace

void SetFolderChooserForTesting(FolderChooser chooser) {
  std::lock_guard<std::mutex> lock(g_chooser_mutex);
  // Replaces the chooser that every later SelectPath uses; an empty function brings yad back.
  TestChooser() = std::move(chooser);
}

Handler::Handler() {
  // The cipher is set up before any query can reach EncryptData or DecryptData.
  cipher_.Init();
  using namespace std::placeholders;
  // Wraps a member, with `this` bound, into a QueryFunction that takes the six query arguments.
  auto bind = [this](void (Handler::*member)(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64,
                                             const CefString&, bool, CefRefPtr<Callback>)) {
    return QueryFunction(std::bind(member, this, _1, _2, _3, _4, _5, _6));
  };
  // Names are matched exactly against the text before the request's first colon.
  AddFunction("getUrl", bind(&Handler::getUrl));
  AddFunction("postUrl", bind(&Handler::postUrl));
  AddFunction("postFile", bind(&Handler::postFile));
  AddFunction("OpenFile", bind(&Handler::OpenFile));
  AddFunction("OpenMultipleFile", bind(&Handler::OpenMultipleFile));
  AddFunction("SaveFile", bind(&Handler::SaveFile));
  AddFunction("SelectPath", bind(&Handler::SelectPath));
  AddFunction("isFileExist", bind(&Handler::isFileExist));
  AddFunction("EncryptData", bind(&Handler::EncryptData));
  AddFunction("DecryptData", bind(&Handler::DecryptData));
  AddFunction("Base64Encrypt", bind(&Handler::Base64Encrypt));
  AddFunction("Base64Dncrypt", bind(&Handler::Base64Dncrypt));
}

Handler::~Handler() { cipher_.Close(); }

void Handler::AddFunction(const std::string& name, QueryFunction function) {
  std::lock_guard<std::mutex> lock(mutex_);
  // emplace keeps the first function when a name is already present.
  functions_.emplace(name, std::move(function));
}

bool Handler::OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id,
                      const CefString& request, bool persistent,
                      CefRefPtr<Callback> callback) {
  const std::string text = request.ToString();
  // Without a colon, the whole request is the name.
  const std::string name = text.substr(0, text.find(':'));
  QueryFunction function;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = functions_.find(name);
    if (it == functions_.end()) return false;
    // Copied out so the function runs without mutex_; SelectPath and remembered_folder take that
    // lock themselves, and a std::mutex cannot be taken twice by one thread.
    function = it->second;
  }
  // True once a function of that name exists; the function answers the callback itself, possibly
  // later.
  function(browser, frame, query_id, request, persistent, callback);
  return true;
}

std::wstring Handler::remembered_folder() {
  std::lock_guard<std::mutex> lock(mutex_);
  return remembered_folder_;
}

// ---- HTTP ----

namespace {

void PostRequest(CefRefPtr<Callback> callback,
                 std::function<void(CefRefPtr<curl_http_request>)> run) {
  // Made on the calling thread and kept alive by the task's copy until the task runs.
  CefRefPtr<curl_http_request> request = new curl_http_request(callback);
  if (!cef_layer::PostTask(TID_FILE_USER_BLOCKING, [request, run] { run(request); })) {
    LOG(WARNING) << "page request dropped: the file thread does not run";
    // A request that cannot be posted still gets an answer, a failure.
    callback->Failure(-1, Text(curl_http_request::NetworkErrorText(2)));
  }
}

}  // namespace

void Handler::getUrl(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64, const CefString& request,
                     bool, CefRefPtr<Callback> callback) {
  const std::string url = Payload(request, "getUrl");
  PostRequest(callback, [url](CefRefPtr<curl_http_request> r) { r->GetUrl(url); });
}

void Handler::postUrl(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64, const CefString& request,
                      bool, CefRefPtr<Callback> callback) {
  const std::string payload = Payload(request, "postUrl");
  const size_t bar = payload.find('|');
  // "u|b" sends body b to u; only the first bar splits.
  const std::string url = bar == std::string::npos ? payload : payload.substr(0, bar);
  const std::string body = bar == std::string::npos ? payload : payload.substr(bar + 1);
  PostRequest(callback, [url, body](CefRefPtr<curl_http_request> r) { r->PostUrl(url, body); });
}

void Handler::postFile(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64,
                       const CefString& request, bool, CefRefPtr<Callback> callback) {
  const std::string payload = Payload(request, "postFile");
  std::string url = payload, body, path;
  const size_t bar = payload.find('|');
  if (bar != std::string::npos) {
    url = payload.substr(0, bar);
    const std::string rest = payload.substr(bar + 1);
    const size_t second = rest.find('|');
    body = second == std::string::npos ? rest : rest.substr(0, second);
    // "u|b|p" gives url u, body b and file path p.
    path = second == std::string::npos ? rest : rest.substr(second + 1);
  }
  PostRequest(callback, [url, body, path](CefRefPtr<curl_http_request> r) {
    r->PostFile(url, body, path);
  });
}

// ---- file dialogs ----

void DialogCallback::OnFileDialogDismissed(CefRefPtr<CefBrowserHost>,
                                           const std::vector<CefString>& file_paths) {
  CefRefPtr<Callback> callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moved out under the lock so the page's callback is answered at most once, even if the dialog
    // is dismissed again.
    callback = std::move(callback_);
  }
  if (!callback) return;
  if (file_paths.empty()) {
    // An empty list, from a cancelled dialog or a missing host, is reported as cancelled.
    callback->Failure(0, Text(kCancelledText));
    return;
  }
  std::string joined;
  // Paths are joined with '|', so a and b give "a|b".
  for (size_t i = 0; i < file_paths.size(); ++i) {
    if (i > 0) joined += "|";
    joined += file_paths[i].ToString();
  }
  callback->Success(Text(joined));
}

void Handler::RunFileDialog(CefRefPtr<CefBrowser> browser, FileDialogMode mode,
                            const CefString& title, const CefString& default_path,
                            const std::vector<CefString>& accept_types,
                            CefRefPtr<Callback> callback) {
  CefRefPtr<DialogCallback> dialog = new DialogCallback(callback);
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  // Without a host the dialog is dismissed at once, so the page still hears back.
  if (!host) {
    dialog->OnFileDialogDismissed(nullptr, {});
    return;
  }
  host->RunFileDialog(mode, title, default_path, accept_types, dialog.get());
}

namespace {

// Title, default path and accept types of "OpenFile" and "SaveFile"; false
// when fewer than three non-empty parts.
bool SplitDialogPayload(const std::string& payload, CefString* title, CefString* default_path,
                        std::vector<CefString>* accept_types) {
  std::vector<std::string> parts;
  SplitNonEmptyA(payload, &parts, "|");
  // "Open|/tmp|.txt|.log" gives title Open, default path /tmp, and accept types .txt and .log.
  if (parts.size() < 3) return false;
  *title = Text(parts[0]);
  *default_path = Text(parts[1]);
  for (size_t i = 2; i < parts.size(); ++i) accept_types->push_back(Text(parts[i]));
  return true;
}

}  // namespace

void Handler::OpenFile(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, int64,
                       const CefString& request, bool, CefRefPtr<Callback> callback) {
  CefString title, default_path;
  std::vector<CefString> accept;
  if (!SplitDialogPayload(Payload(request, "OpenFile"), &title, &default_path, &accept)) {
    callback->Failure(0, Text(kThreePartParameterText));
    return;
  }
  RunFileDialog(browser, FILE_DIALOG_OPEN, title, default_path, accept, callback);
}

void Handler::OpenMultipleFile(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, int64,
                               const CefString&, bool, CefRefPtr<Callback> callback) {
  // The request's payload is not read; the title and types are fixed.
  RunFileDialog(browser, FILE_DIALOG_OPEN_MULTIPLE, "My Open Multiple Dialog", CefString(),
                {"text/*", ".log", ".patch"}, callback);
}

void Handler::SaveFile(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, int64,
                       const CefString& request, bool, CefRefPtr<Callback> callback) {
  CefString title, default_path;
  std::vector<CefString> accept;
  if (!SplitDialogPayload(Payload(request, "SaveFile"), &title, &default_path, &accept)) {
    callback->Failure(0, Text(kThreePartParameterText));
    return;
  }
  RunFileDialog(browser, FILE_DIALOG_SAVE, title, default_path, accept, callback);
}

// ---- folder chooser ----

void Handler::SelectPath(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, int64,
                         const CefString& request, bool, CefRefPtr<Callback> callback) {
  std::vector<std::string> parts;
  SplitNonEmptyA(Payload(request, "SelectPath"), &parts, "|");
  // Takes a title and, optionally, a folder to remember.
  if (parts.empty() || parts.size() > 2) {
    callback->Failure(0, Text(kTwoPartParameterText));
    return;
  }
  const std::string title = parts[0];
  std::wstring folder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A given folder replaces the remembered one; when none is remembered, the executable's folder
    // is used.
    if (parts.size() == 2) remembered_folder_ = Utf8ToWideString(parts[1]);
    if (remembered_folder_.empty()) remembered_folder_ = GetExeDirectoryW();
    folder = remembered_folder_;
  }
  // Opened at the remembered folder when it is one here, else where the
  // user chose from last, else at home.
  const std::string start = cef_layer::ChooserFolder(CefString(folder).ToString()).string();

  FolderChooser chooser;
  {
    std::lock_guard<std::mutex> lock(g_chooser_mutex);
    // Copied under the lock so a test that swaps the chooser meanwhile does not affect this run.
    chooser = TestChooser();
  }
  if (!chooser) {
    // The page's window, when there is one, becomes the owner of the yad dialog.
    const CefWindowHandle owner =
        browser && browser->GetHost() ? browser->GetHost()->GetWindowHandle() : nullptr;
    chooser = [owner](const std::string& title, const std::string& start) {
      return RunYadFolderChooser(owner, title, start);
    };
  }
  // The chooser blocks until the user answers, so it runs on its own detached thread, and
  // everything it needs is copied in.
  std::thread([chooser, title, start, callback] {
    const std::string chosen = chooser(title, start);
    // The answer goes back on the UI thread, and a cancel answers success with "". If the UI
    // thread no longer runs, the page gets no answer.
    if (!cef_layer::PostTask(TID_UI, [callback, chosen] { callback->Success(Text(chosen)); }))
      LOG(INFO) << "folder chooser answer after shutdown dropped";
  }).detach();
}

// ---- file test, cipher, Base64 ----

void Handler::isFileExist(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64,
                          const CefString& request, bool, CefRefPtr<Callback> callback) {
  const std::string path = Payload(request, "isFileExist");
  struct stat info;
  // A path holding a zero byte is refused, since c_str would test only its first part; lstat
  // reports a link itself, even one that points nowhere.
  const bool exists = !path.empty() && path.find('\0') == std::string::npos &&
                      lstat(path.c_str(), &info) == 0;
  callback->Success(exists ? "{ret:true}" : "{ret:fasle}");
}

void Handler::EncryptData(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64,
                          const CefString& request, bool, CefRefPtr<Callback> callback) {
  // Only the text before the first zero byte is enciphered.
  const std::string text = UpToFirstZero(Payload(request, "EncryptData"));
  std::string out;
  const bool ok = cipher_.Encrypt(text.data(), text.size(), &out) > 0 && !out.empty();
  // Every enciphered byte goes to the page, zeros included, so that
  // "DecryptData" can restore the text.
  callback->Success(Text(CipherReply(ok, ok ? Base64Encode(out.data(), out.size()) : "")));
}

void Handler::DecryptData(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64,
                          const CefString& request, bool, CefRefPtr<Callback> callback) {
  const std::string payload = Payload(request, "DecryptData");
  // Text that is not strict Base64 answers ret:false without being decoded.
  if (!IsBase64Text(payload)) {
    LOG(WARNING) << "DecryptData: the payload is not Base64";
    callback->Success(Text(CipherReply(false, "")));
    return;
  }
  size_t count = 0;
  const std::string bytes = Base64Decode(payload.data(), payload.size(), count);
  std::string out;
  const bool ok = cipher_.Decrypt(bytes.data(), bytes.size(), &out) > 0 && !out.empty();
  // The deciphered text is cut at its first zero byte before it is sent.
  callback->Success(Text(CipherReply(ok, ok ? UpToFirstZero(out) : "")));
}

void Handler::Base64Encrypt(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64,
                            const CefString& request, bool, CefRefPtr<Callback> callback) {
  const std::string payload = Payload(request, "Base64Encrypt");
  callback->Success(Text(ResultReply(Base64Encode(payload.data(), payload.size()))));
}

void Handler::Base64Dncrypt(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64,
                            const CefString& request, bool, CefRefPtr<Callback> callback) {
  const std::string payload = Payload(request, "Base64Dncrypt");
  size_t count = 0;
  // Unlike DecryptData, this decodes the payload as it comes, without the Base64 check.
  callback->Success(Text(ResultReply(Base64Decode(payload.data(), payload.size(), count))));
}

// Adds one Handler, with its own cipher and remembered folder, to the set.
void CreateMessageHandlers(MessageHandlerSet& handlers) { handlers.insert(new Handler()); }

}  // namespace qz_query_binding
