/*
 * Implements the page window's browser client. Each callback either applies a fixed policy or
 * forwards to the render handler, the process-message delegate or the query router. Those three
 * are held under lock_ and copied out through small accessors, so they are called without the lock
 * held. The router and its query handlers are built on the first OnAfterCreated and torn down in
 * OnBeforeClose once the process-wide browser count drops to zero, which also quits the message
 * loop. Only the first browser created becomes the main browser, and DoClose and OnBeforeClose
 * change window state only for it.
 */
#include "browser/client_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "browser/alert_window.h"
#include "browser/client_render_delegate.h"
#include "browser/confirm_window.h"
#include "browser/prompt_window.h"
#include "browser/resource_scheme.h"
#include "foundation/file_util.h"
#include "platform/base/log.h"
#include "platform/cef/cef_app.h"
#include "platform/win/win_api.h"

// Shared by every ClientHandler of the process: raised in OnAfterCreated and lowered in
// OnBeforeClose, so zero means the last browser has closed.
std::atomic<int> ClientHandler::browser_count_{0};

namespace {

// Escapes the five HTML-special characters so that URLs and error texts show as text in the error
// page instead of being read as markup; e.g. "a<b" becomes "a&lt;b".
std::string EscapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Loops because write may take fewer bytes than asked, e.g. 60 of 100, after which the next call
// writes the remaining 40. EINTR retries the same chunk; any other failure or a zero-byte write
// returns false with part of the text possibly written.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

ClientHandler::ClientHandler() = default;

// Frees any query handlers still held; after the last browser's OnBeforeClose the set is already
// empty, so this does nothing.
ClientHandler::~ClientHandler() { DropQueryHandlers(); }

void ClientHandler::SetRenderHandler(CefRefPtr<RenderHandler> handler) {
  std::lock_guard<std::mutex> lock(lock_);
  render_handler_ = std::move(handler);
}

void ClientHandler::SetProcessMessageDelegate(CefRefPtr<ProcessMessageDelegate> delegate) {
  std::lock_guard<std::mutex> lock(lock_);
  delegate_ = std::move(delegate);
}

CefRefPtr<CefBrowser> ClientHandler::GetBrowser() {
  std::lock_guard<std::mutex> lock(lock_);
  return browser_;
}

bool ClientHandler::IsClosing() {
  std::lock_guard<std::mutex> lock(lock_);
  return closing_;
}

int ClientHandler::BrowserCount() { return browser_count_.load(); }

CefRefPtr<ClientHandler::RenderHandler> ClientHandler::render_handler() {
  std::lock_guard<std::mutex> lock(lock_);
  return render_handler_;
}

CefRefPtr<CefMessageRouterBrowserSide> ClientHandler::router() {
  std::lock_guard<std::mutex> lock(lock_);
  return router_;
}

// Swaps the set out under the lock, then removes and deletes outside it so the router is never
// called with lock_ held. Handlers are deleted even when there is no router, and a second call
// finds the set empty.
void ClientHandler::DropQueryHandlers() {
  CefRefPtr<CefMessageRouterBrowserSide> router;
  qz_query_binding::MessageHandlerSet handlers;
  {
    std::lock_guard<std::mutex> lock(lock_);
    router = router_;
    handlers.swap(query_handlers_);
  }
  for (CefMessageRouterBrowserSide::Handler* handler : handlers) {
    if (router) router->RemoveHandler(handler);
    delete handler;
  }
}

// ---- page messages ----

bool ClientHandler::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                             CefProcessId source_process,
                                             CefRefPtr<CefProcessMessage> message) {
  // The query router sees each message first; only messages it does not claim reach the window's
  // delegate, which is copied out of the lock before it is called.
  if (CefRefPtr<CefMessageRouterBrowserSide> r = router();
      r && r->OnProcessMessageReceived(browser, source_process, message))
    return true;
  CefRefPtr<ProcessMessageDelegate> delegate;
  {
    std::lock_guard<std::mutex> lock(lock_);
    delegate = delegate_;
  }
  if (delegate) return delegate->OnProcessMessageReceived(this, browser, source_process, message);
  return false;
}

// ---- policies ----

void ClientHandler::OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                        CefRefPtr<CefContextMenuParams> params,
                                        CefRefPtr<CefMenuModel> model) {
  // Only menus whose type flags include page or frame are emptied; other menus keep their items.
  if (params && model && (params->GetTypeFlags() & (CM_TYPEFLAG_PAGE | CM_TYPEFLAG_FRAME)) != 0)
    model->Clear();
}

// Without a browser, host or window handle the new title is dropped.
void ClientHandler::OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) {
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  win::HWND window = host ? host->GetWindowHandle() : nullptr;
  if (!window) return;
  const std::wstring text = title.ToWString();
  win::SetWindowTextW(window, text.c_str());
}

bool ClientHandler::OnConsoleMessage(CefRefPtr<CefBrowser>, const CefString& message,
                                     const CefString& source, int line) {
  // The path is built once, beside the executable, and cached; if the executable directory comes
  // back empty, nothing is logged and the lookup is tried again on the next message.
  std::string path;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (console_log_path_.empty()) {
      const std::string folder = GetExeDirectoryA();
      if (!folder.empty()) console_log_path_ = folder + "console.log";
    }
    path = console_log_path_;
  }
  if (path.empty()) return false;
  const std::string record = "Message: " + message.ToString() + "\r\n" +
                             "Source: " + source.ToString() + "\r\n" +
                             "Line: " + std::to_string(line) + "\r\n" +
                             std::string(23, '-') + "\r\n";
  const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
  int fd = open(path.c_str(), flags, 0644);
  if (fd < 0) return false;
  // Pages may log without end: past its cap the log starts anew, and the
  // full one is kept beside it (replacing the one kept before).
  struct stat st {};
  // With the 4 << 20 = 4194304 byte cap, a 4194300-byte log and a 10-byte record give 4194310 >
  // cap, so the log is renamed and the record starts a new file. An empty file always takes the
  // record, even one larger than the cap.
  if (fstat(fd, &st) == 0 && st.st_size > 0 &&
      static_cast<uint64_t>(st.st_size) + record.size() > kMaxConsoleLogBytes) {
    close(fd);
    // If the rename fails, the reopen gets the same full file and the record is appended to it.
    if (rename(path.c_str(), (path + ".1").c_str()) != 0)
      LOG(WARNING) << "console.log: the full log could not be set aside: errno " << errno;
    fd = open(path.c_str(), flags, 0644);
    if (fd < 0) return false;
  }
  if (!WriteAll(fd, record)) LOG(WARNING) << "console.log: a record could not be written whole";
  close(fd);
  // Returning false in every case leaves the browser layer to output the message as it otherwise
  // would.
  return false;
}

void ClientHandler::OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>,
                                      CefRefPtr<CefDownloadItemCallback> callback) {
  // Every download is cancelled at its first progress report.
  if (callback) callback->Cancel();
}

bool ClientHandler::OnDragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData>,
                                DragOperationsMask mask) {
  // Returning true makes the browser layer cancel the drag, so drags that allow a link operation
  // are refused and all others go on.
  return (mask & DRAG_OPERATION_LINK) != 0;
}

namespace {

// Posts `dialog` with one reference to `host`; a window that is gone takes
// nothing, and the object is released at once (a confirm or prompt then
// answers false).
template <typename Dialog>
void PostDialog(win::HWND host, win::UINT message, Dialog* dialog) {
  // The extra reference travels with the posted message for the receiving window to give up; when
  // there is no window or the post fails, it is released here instead.
  dialog->AddRef();
  if (!host || !win::PostMessageW(host, message, reinterpret_cast<win::WPARAM>(dialog), 0)) {
    LOG(WARNING) << "OnJSDialog: the page window is gone; the dialog is dropped";
    dialog->Release();
  }
}

}  // namespace

bool ClientHandler::OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString&, const CefString&,
                               JSDialogType dialog_type, const CefString& message_text,
                               const CefString&, CefRefPtr<CefJSDialogCallback> callback,
                               bool&) {
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  const win::HWND window = host ? host->GetWindowHandle() : nullptr;
  switch (dialog_type) {
    case JSDIALOGTYPE_ALERT: {
      // The alert is answered at once, before the user sees its window, so the page does not wait
      // on it; confirm and prompt hand the callback to their windows to answer.
      CefRefPtr<CAlertWindow> dialog = new CAlertWindow(message_text, callback);
      PostDialog(window, WM_JS_ALERT, dialog.get());
      if (callback) callback->Continue(true, "");
      break;
    }
    case JSDIALOGTYPE_CONFIRM: {
      CefRefPtr<CConfirmWindow> dialog = new CConfirmWindow(message_text, callback);
      PostDialog(window, WM_JS_CONFIRM, dialog.get());
      break;
    }
    case JSDIALOGTYPE_PROMPT: {
      CefRefPtr<CPromptWindow> dialog = new CPromptWindow(message_text, callback);
      PostDialog(window, WM_JS_PROMPT, dialog.get());
      break;
    }
  }
  // Returns true for every dialog type, telling the browser layer that this handler takes care of
  // the dialog.
  return true;
}

void ClientHandler::OnResetDialogState(CefRefPtr<CefBrowser>) {
  LOG(INFO) << "OnResetDialogState";
}

void ClientHandler::OnDialogClosed(CefRefPtr<CefBrowser>) { LOG(INFO) << "OnDialogClosed"; }

bool ClientHandler::OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                  const CefString& target_url, const CefString&,
                                  const CefPopupFeatures&, CefWindowInfo&, CefRefPtr<CefClient>&,
                                  CefBrowserSettings&, bool*) {
  // Popups never get a browser of their own: the target URL goes to OpenUrlInShell, and returning
  // true cancels the popup.
  OpenUrlInShell(target_url.ToString());
  return true;
}

// ---- life span ----

void ClientHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  // The router and handlers are made once under the lock but registered outside it, from local
  // copies, so the router is not called with lock_ held.
  bool made_router = false;
  CefRefPtr<CefMessageRouterBrowserSide> router;
  qz_query_binding::MessageHandlerSet handlers;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!router_) {
      CefMessageRouterConfig config;
      config.js_query_function = client_renderer::kQueryFunction;
      config.js_cancel_function = client_renderer::kQueryCancelFunction;
      router_ = CefMessageRouterBrowserSide::Create(config);
      qz_query_binding::CreateMessageHandlers(query_handlers_);
      router = router_;
      handlers = query_handlers_;
      made_router = true;
    }
    // Only the first browser becomes the main browser; browser_id_ keeps its id even after
    // browser_ is cleared on close.
    if (!browser_) {
      browser_ = browser;
      browser_id_ = browser->GetIdentifier();
    }
  }
  if (made_router && router)
    for (CefMessageRouterBrowserSide::Handler* handler : handlers) router->AddHandler(handler, false);
  ++browser_count_;
}

bool ClientHandler::DoClose(CefRefPtr<CefBrowser> browser) {
  bool main = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Only the main browser marks the window as closing and tells its host that the parent window
    // will close. Returning false lets the browser layer carry on with its normal close.
    main = browser && browser->GetIdentifier() == browser_id_;
    if (main) closing_ = true;
  }
  if (main)
    if (CefRefPtr<CefBrowserHost> host = browser->GetHost()) host->ParentWindowWillClose();
  return false;
}

void ClientHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  // The router drops this browser's pending queries first. For the main browser, the render
  // handler is taken out under the lock and told outside it, so later render callbacks find no
  // handler.
  if (CefRefPtr<CefMessageRouterBrowserSide> r = router()) r->OnBeforeClose(browser);
  CefRefPtr<RenderHandler> render;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (browser && browser->GetIdentifier() == browser_id_) {
      browser_ = nullptr;
      render.swap(render_handler_);
    }
  }
  if (render) render->OnBeforeClose(browser);
  // When the last browser of the process closes, the handlers and router are dropped and the
  // message loop is asked to quit. A later OnAfterCreated would build a new router.
  if (--browser_count_ == 0) {
    DropQueryHandlers();
    {
      std::lock_guard<std::mutex> lock(lock_);
      router_ = nullptr;
    }
    CefQuitMessageLoop();
  }
}

// ---- loads ----

std::string ClientHandler::LoadErrorPage(const std::string& failed_url,
                                         const std::string& error_text, int error_code) {
  return "<html><body bgcolor=\"white\"><h2>Failed to load URL " + EscapeHtml(failed_url) +
         " with error " + EscapeHtml(error_text) + " (" + std::to_string(error_code) +
         ").</h2></body></html>";
}

void ClientHandler::OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                                ErrorCode errorCode, const CefString& errorText,
                                const CefString& failedUrl) {
  // Aborted loads and unknown schemes leave the frame as it is. Other errors load the page under
  // the failed URL, so the frame keeps showing that address.
  if (errorCode == ERR_ABORTED || errorCode == ERR_UNKNOWN_URL_SCHEME || !frame) return;
  frame->LoadString(LoadErrorPage(failedUrl.ToString(), errorText.ToString(), errorCode),
                    failedUrl);
}

// ---- render handler ----

bool ClientHandler::GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) {
  // Each render callback copies the handler out of the lock. With none set, or after the main
  // browser has closed, the queries answer false and the notifications are dropped.
  CefRefPtr<RenderHandler> render = render_handler();
  return render && render->GetRootScreenRect(browser, rect);
}

bool ClientHandler::GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) {
  CefRefPtr<RenderHandler> render = render_handler();
  return render && render->GetViewRect(browser, rect);
}

bool ClientHandler::GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX, int viewY,
                                   int& screenX, int& screenY) {
  CefRefPtr<RenderHandler> render = render_handler();
  return render && render->GetScreenPoint(browser, viewX, viewY, screenX, screenY);
}

bool ClientHandler::GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& screen_info) {
  CefRefPtr<RenderHandler> render = render_handler();
  return render && render->GetScreenInfo(browser, screen_info);
}

void ClientHandler::OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) {
  if (CefRefPtr<RenderHandler> render = render_handler()) render->OnPopupShow(browser, show);
}

void ClientHandler::OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) {
  if (CefRefPtr<RenderHandler> render = render_handler()) render->OnPopupSize(browser, rect);
}

void ClientHandler::OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type,
                            const RectList& dirtyRects, const void* buffer, int width,
                            int height) {
  if (CefRefPtr<RenderHandler> render = render_handler())
    render->OnPaint(browser, type, dirtyRects, buffer, width, height);
}

void ClientHandler::OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor) {
  if (CefRefPtr<RenderHandler> render = render_handler()) render->OnCursorChange(browser, cursor);
}

// ---- requests ----

bool ClientHandler::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefRequest>, bool) {
  // The router is told of every navigation; returning false lets the navigation proceed.
  if (CefRefPtr<CefMessageRouterBrowserSide> r = router()) r->OnBeforeBrowse(browser, frame);
  return false;
}

CefRefPtr<CefResourceHandler> ClientHandler::GetResourceHandler(CefRefPtr<CefBrowser>,
                                                                CefRefPtr<CefFrame>,
                                                                CefRefPtr<CefRequest> request) {
  // Every request is offered to the pack resource handler, and whatever it returns, including
  // null, goes back to the browser layer.
  return request ? tamwick_schemes::CreatePackResourceHandler(request->GetURL().ToString())
                 : nullptr;
}

void ClientHandler::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus) {
  // The router cancels the dead renderer's queries, then the main frame reloads its current URL.
  if (CefRefPtr<CefMessageRouterBrowserSide> r = router()) r->OnRenderProcessTerminated(browser);
  CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
  if (frame) frame->LoadURL(frame->GetURL());
}
