// The base of every window of the client: an HTML page of the resource pack
// in its own off-screen browser, composited into a borderless layered window.
// It owns the window's browser client, off-screen window and message table,
// gives the window a caption drag strip with clickable title widgets, track
// sizes, centring, modal showing, and the notice channel to its page.
// UI thread, except SendJsMessage (any thread).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "browser/client_handler.h"
#include "browser/osr_window.h"
#include "browser/process_message_delegate.h"

class CQZOSRBrowserProvider;

class CTamwickUIWindow : public OSRWindow::OSRMessageDelegate {
 public:
  CTamwickUIWindow();
  ~CTamwickUIWindow() override;
  CTamwickUIWindow(const CTamwickUIWindow&) = delete;
  CTamwickUIWindow& operator=(const CTamwickUIWindow&) = delete;

  // Window behaviour: track sizes, the drag strip, the modal loop's end.
  win::LRESULT OnWindowMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam,
                               bool& handled) override;
  // Sends `text` to the page as the notice "qz.action.onJsMsg"; nothing when
  // there is no browser. Any thread.
  virtual void SendJsMessage(const CefString& text);
  virtual void OnCreated() {}
  virtual void OnDestroyed() {}

  // A name that has a handler already keeps its first one.
  void RegisterHandler(const std::string& name, ProcessMessageHandler handler);
  // Creates the native window and the page's browser. False when the native
  // window cannot be created, or while the one of an earlier Create lives.
  bool Create(const win::RECT& rect, const CefString& url, win::HWND parent, win::DWORD style,
              win::DWORD ex_style);
  // Creates and shows the window with its owner (the parent, else the active
  // window) disabled, and runs a nested loop until the window is destroyed.
  int DoModal(const win::RECT& rect, const CefString& url, win::HWND parent, win::DWORD style,
              win::DWORD ex_style);
  void CenterWindow(win::HWND parent);
  void ShowWindow(int cmd);

  win::HWND GetHWND() const;
  CefRefPtr<OSRWindow> osr_window() const { return osr_window_; }
  CefRefPtr<ClientHandler> client_handler();
  const std::vector<win::RECT>& title_widget_rects() const { return title_widget_rects_; }

 protected:
  // A window of one fixed size whose top `caption_height` pixels drag it.
  void SetFixedFrame(int width, int height, int caption_height);
  win::LRESULT NcHitTest(win::LPARAM lParam);
  void OnRegTitleWidgetRc(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                          CefRefPtr<CefProcessMessage> message);

  bool caption_drag_ = false;
  int min_track_width_ = 0;
  int min_track_height_ = 0;
  int max_track_width_ = 0;
  int max_track_height_ = 0;
  int caption_height_ = 30;
  int result_ = 0;
  bool modal_ = false;

 private:
  // Guards client_handler_, which SendJsMessage reads from any thread.
  mutable std::mutex client_mutex_;
  CefRefPtr<ClientHandler> client_handler_;
  CefRefPtr<OSRWindow> osr_window_;
  CQZOSRBrowserProvider* browser_provider_ = nullptr;
  CefRefPtr<CProcessMessageDelegate> message_delegate_;
  std::vector<win::RECT> title_widget_rects_;
  // Set by WM_DESTROY while the window is modal.
  bool modal_done_ = false;

  IMPLEMENT_REFCOUNTING(CTamwickUIWindow);
};
