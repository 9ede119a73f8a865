// The native side of a page window: a borderless layered window of the
// class "QZUIWindow" that shows the frames its off-screen browser paints and
// turns the window's mouse, wheel, key, focus and capture messages into the
// browser's input events. It is the browser client's render handler.
#pragma once

#include <cstdint>

#include "browser/client_handler.h"
#include "browser/client_osr_renderer.h"
#include "platform/win/win_types.h"

// How the off-screen window reaches and closes its browser; owned by the
// page window.
class OSRBrowserProvider {
 public:
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual void CloseBrowser() = 0;
  virtual ~OSRBrowserProvider() = default;
};

class OSRWindow : public ClientHandler::RenderHandler {
 public:
  // Asked first about every message of the native window.
  class OSRMessageDelegate : public virtual CefBase {
   public:
    virtual win::LRESULT OnWindowMessage(win::UINT message, win::WPARAM wParam,
                                         win::LPARAM lParam, bool& handled) {
      handled = false;
      return 0;
    }
  };

  static constexpr wchar_t kClassName[] = L"QZUIWindow";

  // Null when `provider` is null. Frames are always composited with their
  // per-pixel alpha.
  static CefRefPtr<OSRWindow> Create(OSRBrowserProvider* provider);

  // Registers the class and creates the native window, which then holds one
  // reference to this object until its WM_DESTROY. UI thread.
  bool CreateWnd(win::HWND parent, const win::RECT& rect, win::HINSTANCE instance,
                 const wchar_t* class_name, win::DWORD style, win::DWORD ex_style);
  static void RegisterWndClass(win::HINSTANCE instance, const wchar_t* class_name);
  static win::LRESULT WndProc(win::HWND hwnd, win::UINT message, win::WPARAM wParam,
                              win::LPARAM lParam);

  win::HWND hwnd() const { return hwnd_; }
  void SetMessageDelegate(OSRMessageDelegate* delegate) { message_delegate_ = delegate; }
  // The page window lets go of the provider it owns.
  void ClearBrowserProvider() { browser_provider_ = nullptr; }
  // Composites again within 33 ms; any thread.
  void Invalidate();
  void Render();
  const ClientOSRenderer& renderer() const { return renderer_; }

  // The browser's event flags for a mouse message's MK_ flags and for a key
  // message, from the key state of the message being handled.
  static uint32 GetCefMouseModifiers(win::WPARAM wParam);
  static uint32 GetCefKeyboardModifiers(win::WPARAM wParam, win::LPARAM lParam);
  // Forgets the clicks, tracking and drag state shared by all windows.
  static void ResetInputStateForTesting();

  // CefRenderHandler
  bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
  bool GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
  bool GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX, int viewY, int& screenX,
                      int& screenY) override;
  bool GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& screen_info) override {
    return false;
  }
  void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) override;
  void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) override;
  void OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type, const RectList& dirtyRects,
               const void* buffer, int width, int height) override;
  void OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor) override;
  void OnScrollOffsetChanged(CefRefPtr<CefBrowser> browser) override {}
  // ClientHandler::RenderHandler
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override {}

  ~OSRWindow() override;

 private:
  explicit OSRWindow(OSRBrowserProvider* provider);
  void OnDestroy();
  // A point in the popup's drawn rectangle moves to where the browser wants
  // the popup.
  void ApplyPopupOffset(int& x, int& y) const;
  bool IsOverPopupWidget(int x, int y) const;
  int GetPopupXOffset() const;
  int GetPopupYOffset() const;
  static win::LRESULT HandleMessage(OSRWindow* self, win::HWND hwnd, win::UINT message, win::WPARAM wParam,
                             win::LPARAM lParam, CefRefPtr<CefBrowserHost> host);

  ClientOSRenderer renderer_;
  OSRBrowserProvider* browser_provider_ = nullptr;
  OSRMessageDelegate* message_delegate_ = nullptr;
  win::HWND hwnd_ = nullptr;
  bool painting_popup_ = false;
  bool render_task_pending_ = false;

  IMPLEMENT_REFCOUNTING(OSRWindow);
};
