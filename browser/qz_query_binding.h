// The page query bridge: the handler of the message router's "qzQuery"
// requests. A request is a name, ":" and a payload; the handler answers HTTP
// requests, file and folder dialogs, a file test, the client's cipher and
// Base64. Each page window's browser client owns one handler.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/rc4_cipher.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_message_router.h"

namespace qz_query_binding {

using Callback = CefMessageRouterBrowserSide::Callback;
using QueryFunction =
    std::function<void(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id,
                       const CefString& request, bool persistent, CefRefPtr<Callback> callback)>;
using MessageHandlerSet = std::set<CefMessageRouterBrowserSide::Handler*>;

// The parameter texts of the dialogs.
inline constexpr char kThreePartParameterText[] = "参数错误：“标题|默认路径|”。";
inline constexpr char kTwoPartParameterText[] = "参数错误：“标题|默认路径”。";
inline constexpr char kCancelledText[] = "用户取消";

class Handler : public CefMessageRouterBrowserSide::Handler {
 public:
  // Registers the twelve request names and readies the cipher.
  Handler();
  ~Handler() override;
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  // UI thread. False for an unknown name; otherwise the function answers.
  bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id,
               const CefString& request, bool persistent,
               CefRefPtr<Callback> callback) override;

  // An existing name keeps its first function.
  void AddFunction(const std::string& name, QueryFunction function);

  // The query functions; `request` is the whole request text.
  void getUrl(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id,
              const CefString& request, bool persistent, CefRefPtr<Callback> callback);
  void postUrl(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id,
               const CefString& request, bool persistent, CefRefPtr<Callback> callback);
  void postFile(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id,
                const CefString& request, bool persistent, CefRefPtr<Callback> callback);
  void OpenFile(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id,
                const CefString& request, bool persistent, CefRefPtr<Callback> callback);
  void OpenMultipleFile(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        int64 query_id, const CefString& request, bool persistent,
                        CefRefPtr<Callback> callback);
  void SaveFile(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id,
                const CefString& request, bool persistent, CefRefPtr<Callback> callback);
  void SelectPath(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id,
                  const CefString& request, bool persistent, CefRefPtr<Callback> callback);
  void isFileExist(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id,
                   const CefString& request, bool persistent, CefRefPtr<Callback> callback);
  void EncryptData(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id,
                   const CefString& request, bool persistent, CefRefPtr<Callback> callback);
  void DecryptData(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id,
                   const CefString& request, bool persistent, CefRefPtr<Callback> callback);
  void Base64Encrypt(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id,
                     const CefString& request, bool persistent, CefRefPtr<Callback> callback);
  void Base64Dncrypt(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id,
                     const CefString& request, bool persistent, CefRefPtr<Callback> callback);

  // The folder "SelectPath" opens at.
  std::wstring remembered_folder();

 private:
  void RunFileDialog(CefRefPtr<CefBrowser> browser, FileDialogMode mode, const CefString& title,
                     const CefString& default_path, const std::vector<CefString>& accept_types,
                     CefRefPtr<Callback> callback);

  std::mutex mutex_;
  std::map<std::string, QueryFunction> functions_;
  std::wstring remembered_folder_;
  RC4Cipher cipher_;
};

// Answers a file dialog's query once it was dismissed: the chosen paths
// joined by "|", or (0, "用户取消") when none.
class DialogCallback : public CefRunFileDialogCallback {
 public:
  explicit DialogCallback(CefRefPtr<Callback> callback) : callback_(std::move(callback)) {}
  void OnFileDialogDismissed(CefRefPtr<CefBrowserHost> browser_host,
                             const std::vector<CefString>& file_paths) override;

 private:
  std::mutex mutex_;
  CefRefPtr<Callback> callback_;
  IMPLEMENT_REFCOUNTING(DialogCallback);
};

// Adds one new Handler to `handlers`; the caller owns it.
void CreateMessageHandlers(MessageHandlerSet& handlers);

// The folder chooser: runs off the UI thread with the title and the folder
// to open at ("" for none) and gives the chosen folder, "" when cancelled.
// Tests replace it; null restores the real one (yad).
using FolderChooser = std::function<std::string(const std::string& title, const std::string& folder)>;
void SetFolderChooserForTesting(FolderChooser chooser);

}  // namespace qz_query_binding
