/*
 * Page window whose content is an off-screen rendered browser. Create ties a ClientHandler, a
 * browser provider and an OSRWindow together, then creates the browser synchronously. Renderer
 * messages reach handlers registered by name on the message delegate, and native window messages
 * come back through OnWindowMessage. DoModal nests one message loop per window and keeps a shared
 * stack so that the loops end innermost first. NcHitTest turns a top band of the client area into
 * a drag caption, except over the rectangles the page registers.
 */
#include "browser/tamwick_ui_window.h"

#include <algorithm>
#include <string>

#include "browser/alert_window.h"
#include "browser/confirm_window.h"
#include "browser/prompt_window.h"
#include "browser/qz_osr_browser_provider.h"
#include "platform/base/log.h"
#include "platform/cef/cef_app.h"
#include "platform/cef/cef_values.h"
#include "platform/win/win_api.h"

namespace {

constexpr char kRegTitleWidgetRc[] = "qz.action.reg_title_widget_rc";
constexpr char kOnJsMsg[] = "qz.action.onJsMsg";

// The modal page windows, innermost last; UI thread.
std::vector<CTamwickUIWindow*>& ModalStack() {
  // Function-local static, created on first use; it holds raw pointers, and each window erases
  // itself when its loop returns.
  static std::vector<CTamwickUIWindow*> stack;
  return stack;
}

}  // namespace

// The delegate must exist before any handler is registered, both here and in subclass
// constructors.
CTamwickUIWindow::CTamwickUIWindow() : message_delegate_(new CProcessMessageDelegate()) {
  RegisterHandler(kRegTitleWidgetRc,
                  [this](CefRefPtr<CefBrowser> browser, CefProcessId source,
                         CefRefPtr<CefProcessMessage> message) {
                    OnRegTitleWidgetRc(browser, source, message);
                  });
}

CTamwickUIWindow::~CTamwickUIWindow() {
  // The native window goes first: its messages must not reach a window
  // object that is being torn down.
  if (osr_window_) {
    osr_window_->SetMessageDelegate(nullptr);
    const win::HWND hwnd = osr_window_->hwnd();
    if (hwnd && win::IsWindow(hwnd)) win::DestroyWindow(hwnd);
    osr_window_->ClearBrowserProvider();
  }
  title_widget_rects_.clear();
  message_delegate_ = nullptr;
  // Balances the AddRef taken in Create.
  if (browser_provider_) browser_provider_->Release();
  browser_provider_ = nullptr;
  osr_window_ = nullptr;
  std::lock_guard<std::mutex> lock(client_mutex_);
  client_handler_ = nullptr;
}

void CTamwickUIWindow::RegisterHandler(const std::string& name, ProcessMessageHandler handler) {
  message_delegate_->AddHandler(name, std::move(handler));
}

void CTamwickUIWindow::SetFixedFrame(int width, int height, int caption_height) {
  // Equal minimum and maximum track sizes keep the frame size fixed through WM_GETMINMAXINFO.
  min_track_width_ = max_track_width_ = width;
  min_track_height_ = max_track_height_ = height;
  caption_drag_ = true;
  caption_height_ = caption_height;
}

win::HWND CTamwickUIWindow::GetHWND() const { return osr_window_ ? osr_window_->hwnd() : nullptr; }

CefRefPtr<ClientHandler> CTamwickUIWindow::client_handler() {
  std::lock_guard<std::mutex> lock(client_mutex_);
  return client_handler_;
}

bool CTamwickUIWindow::Create(const win::RECT& rect, const CefString& url, win::HWND parent,
                              win::DWORD style, win::DWORD ex_style) {
  const win::HWND current = GetHWND();
  if (current && win::IsWindow(current)) {
    LOG(ERROR) << "CTamwickUIWindow: Create while the window exists";
    return false;
  }
  // A fresh client is made for each Create; client_handler() reads it under the same mutex.
  CefRefPtr<ClientHandler> handler = new ClientHandler();
  {
    std::lock_guard<std::mutex> lock(client_mutex_);
    client_handler_ = handler;
  }
  handler->SetProcessMessageDelegate(message_delegate_.get());

  CefWindowInfo info;
  info.SetAsWindowless(nullptr, true);
  CefBrowserSettings settings;
  settings.author_and_user_styles = STATE_ENABLED;
  settings.local_storage = STATE_ENABLED;
  settings.databases = STATE_ENABLED;

  auto* provider = new CQZOSRBrowserProvider(handler);
  // browser_provider_ holds this reference until the next Create or the destructor.
  provider->AddRef();
  // The old off-screen window may live on as its client's render handler;
  // it must not keep the provider that goes now.
  if (osr_window_) {
    osr_window_->SetMessageDelegate(nullptr);
    osr_window_->ClearBrowserProvider();
  }
  if (browser_provider_) browser_provider_->Release();
  browser_provider_ = provider;

  osr_window_ = OSRWindow::Create(provider);
  // On failure the new handler and provider stay installed, and no browser is created.
  if (!osr_window_->CreateWnd(parent, rect, nullptr, OSRWindow::kClassName, style, ex_style))
    return false;
  // Window messages are routed to this object only once the native window exists.
  osr_window_->SetMessageDelegate(this);
  handler->SetRenderHandler(osr_window_.get());
  info.parent_window = osr_window_->hwnd();
  // The window is centred on `parent` as soon as the native window exists with its size.
  CenterWindow(parent);
  CefBrowserHost::CreateBrowserSync(info, handler.get(), url, settings);
  OnCreated();
  return true;
}

int CTamwickUIWindow::DoModal(const win::RECT& rect, const CefString& url, win::HWND parent,
                              win::DWORD style, win::DWORD ex_style) {
  // Without a parent, the active window becomes the owner and is disabled during the loop.
  const win::HWND owner = parent ? parent : win::GetActiveWindow();
  if (!Create(rect, url, owner, style, ex_style)) return result_;
  // Keeps the object alive for the loop and the clean-up after it, even if its last other
  // reference goes at WM_DESTROY.
  CefRefPtr<CTamwickUIWindow> keep(this);
  win::ShowWindow(GetHWND(), win::SW_SHOW);
  modal_ = true;
  modal_done_ = false;
  ModalStack().push_back(this);
  if (owner) win::EnableWindow(owner, win::FALSE);
  // Returns when CefQuitMessageLoop is called for this level, either from this window's WM_DESTROY
  // or from an upper window's DoModal.
  CefRunMessageLoop();
  auto& stack = ModalStack();
  // Example: A runs modal and B opens modal over it, then A is destroyed first. A only sets
  // modal_done_ because B is on top. When B closes, its loop returns, B leaves the stack, and A's
  // loop is quit here.
  stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
  // A window below that was closed meanwhile ends its own loop now.
  if (!stack.empty() && stack.back()->modal_done_) CefQuitMessageLoop();
  if (owner) {
    win::EnableWindow(owner, win::TRUE);
    win::SetActiveWindow(owner);
  }
  return result_;
}

void CTamwickUIWindow::CenterWindow(win::HWND parent) {
  const win::HWND hwnd = GetHWND();
  if (!hwnd) return;
  // The reference is `parent`, else the window's parent, else the desktop, whose work area
  // excludes the taskbar.
  win::HWND reference = parent ? parent : win::GetParent(hwnd);
  if (!reference) reference = win::GetDesktopWindow();
  win::RECT ref;
  if (reference == win::GetDesktopWindow())
    win::SystemParametersInfoW(win::SPI_GETWORKAREA, 0, &ref, 0);
  else
    win::GetWindowRect(reference, &ref);
  win::RECT own;
  if (!win::GetWindowRect(hwnd, &own)) return;
  // Example: a 560-wide window in a work area from 0 to 1921 gets x = (1921 - 560) / 2 = 680.
  const int w = own.right - own.left;
  const int h = own.bottom - own.top;
  // C++ division drops the remainder towards zero.
  const int x = ref.left + (ref.right - w - ref.left) / 2;
  const int y = ref.top + (ref.bottom - h - ref.top) / 2;
  win::MoveWindow(hwnd, x, y, w, h, win::FALSE);
}

void CTamwickUIWindow::ShowWindow(int cmd) {
  if (const win::HWND hwnd = GetHWND()) win::ShowWindow(hwnd, cmd);
}

void CTamwickUIWindow::SendJsMessage(const CefString& text) {
  // The text is argument 0; with no client or no browser, the message is dropped silently.
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(kOnJsMsg);
  message->GetArgumentList()->SetString(0, text);
  CefRefPtr<ClientHandler> handler = client_handler();
  if (!handler) return;
  CefRefPtr<CefBrowser> browser = handler->GetBrowser();
  if (browser) browser->SendProcessMessage(PID_RENDERER, message);
}

win::LRESULT CTamwickUIWindow::OnWindowMessage(win::UINT message, win::WPARAM wParam,
                                               win::LPARAM lParam, bool& handled) {
  // Starts as handled: a case that returns is consumed, while a case that breaks falls through to
  // handled = false.
  handled = true;
  switch (message) {
    case win::WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<win::MINMAXINFO*>(lParam);
      if (!info) return 0;
      // Each bound applies only when both its width and height are positive, as SetFixedFrame
      // makes them.
      if (min_track_width_ > 0 && min_track_height_ > 0)
        info->ptMinTrackSize = win::POINT{min_track_width_, min_track_height_};
      if (max_track_width_ > 0 && max_track_height_ > 0) {
        info->ptMaxTrackSize = win::POINT{max_track_width_, max_track_height_};
      } else {
        // Maximized, the window leaves the taskbar free.
        win::RECT work;
        win::SystemParametersInfoW(win::SPI_GETWORKAREA, 0, &work, 0);
        info->ptMaxSize = win::POINT{work.right - work.left, work.bottom - work.top};
        info->ptMaxPosition = win::POINT{work.left, work.top};
      }
      return 0;
    }
    case win::WM_NCHITTEST:
      return NcHitTest(lParam);
    case win::WM_NCLBUTTONDBLCLK:
      if (static_cast<win::LRESULT>(wParam) == win::HTCAPTION) return 0;
      break;
    case WM_JS_ALERT:
    case WM_JS_CONFIRM:
    case WM_JS_PROMPT: {
      // wParam carries the dialog window with the reference the browser
      // client took for the post; this one is dropped after the show.
      if (!wParam) break;
      const win::HWND own = GetHWND();
      if (message == WM_JS_ALERT) {
        auto* dialog = reinterpret_cast<CAlertWindow*>(wParam);
        // keep adds a reference before Release drops the posted one, so the dialog lives through
        // Show.
        CefRefPtr<CAlertWindow> keep(dialog);
        dialog->Release();
        keep->Show(own);
      } else if (message == WM_JS_CONFIRM) {
        auto* dialog = reinterpret_cast<CConfirmWindow*>(wParam);
        CefRefPtr<CConfirmWindow> keep(dialog);
        dialog->Release();
        keep->Show(own);
      } else {
        auto* dialog = reinterpret_cast<CPromptWindow*>(wParam);
        CefRefPtr<CPromptWindow> keep(dialog);
        dialog->Release();
        keep->Show(own);
      }
      return 1;
    }
    case win::WM_DESTROY: {
      // Holds the object while OnDestroyed runs, which may drop the last other reference.
      CefRefPtr<CTamwickUIWindow> keep(this);
      if (modal_) {
        modal_done_ = true;
        // Only the innermost modal window's loop may end now; a window below
        // it ends its loop once the ones above have returned.
        const auto& stack = ModalStack();
        if (!stack.empty() && stack.back() == this) CefQuitMessageLoop();
      }
      // Called for every window, modal or not; the message stays unhandled afterwards.
      OnDestroyed();
      break;
    }
  }
  handled = false;
  return 0;
}

win::LRESULT CTamwickUIWindow::NcHitTest(win::LPARAM lParam) {
  const win::HWND hwnd = GetHWND();
  // lParam holds screen coordinates, while the rectangles and the caption band are in client
  // coordinates.
  win::POINT point{win::GET_X_LPARAM(lParam), win::GET_Y_LPARAM(lParam)};
  win::ScreenToClient(hwnd, &point);
  // Widget rectangles win over the caption, so page controls inside the drag band stay clickable;
  // the right and bottom edges are exclusive.
  for (const win::RECT& r : title_widget_rects_) {
    if (point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom)
      return win::DefWindowProcW(hwnd, win::WM_NCHITTEST, 0, lParam);
  }
  // A zero caption height turns dragging off; with the splash window's 240 in a 240-high client,
  // every point outside a widget drags.
  if (caption_drag_ && caption_height_ != 0) {
    win::RECT client;
    win::GetClientRect(hwnd, &client);
    if (point.x >= client.left && point.x < client.right && point.y >= client.top &&
        point.y < client.top + caption_height_)
      return win::HTCAPTION;
  }
  return win::DefWindowProcW(hwnd, win::WM_NCHITTEST, 0, lParam);
}

void CTamwickUIWindow::OnRegTitleWidgetRc(CefRefPtr<CefBrowser>, CefProcessId,
                                          CefRefPtr<CefProcessMessage> message) {
  // Each message replaces the whole list, so an empty or malformed one clears it.
  title_widget_rects_.clear();
  CefRefPtr<CefListValue> args = message ? message->GetArgumentList() : nullptr;
  if (!args || args->GetType(0) != VTYPE_LIST) return;
  CefRefPtr<CefListValue> rects = args->GetList(0);
  for (size_t i = 0; rects && i < rects->GetSize(); ++i) {
    if (rects->GetType(static_cast<int>(i)) != VTYPE_LIST) continue;
    CefRefPtr<CefListValue> r = rects->GetList(static_cast<int>(i));
    // Each entry is [x, y, width, height]: [10, 0, 30, 20] becomes the rectangle from 10,0 to
    // 40,20.
    const int x = r->GetInt(0), y = r->GetInt(1), w = r->GetInt(2), h = r->GetInt(3);
    const win::RECT rect{x, y, x + w, y + h};
    const std::wstring line = L"reg TitleWidget Rc:[" + std::to_wstring(rect.left) + L"," +
                              std::to_wstring(rect.top) + L"," + std::to_wstring(rect.right) +
                              L"," + std::to_wstring(rect.bottom) + L"].\n";
    win::OutputDebugStringW(line.c_str());
    title_widget_rects_.push_back(rect);
  }
}
