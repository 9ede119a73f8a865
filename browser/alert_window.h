// The page windows of a page's alert, confirm and prompt: small fixed-size
// layered windows shown modally over the page window that raised the dialog.
// Alert only shows its text (the browser client answers its callback when it
// posts the window); confirm and prompt answer their callback when they go.
// UI thread.
#pragma once

#include <functional>

#include "browser/tamwick_ui_window.h"

// Posted by the browser client to the page window that raised a dialog, with
// the dialog window object (one reference) as wParam.
inline constexpr win::UINT WM_JS_ALERT = 0x803;
inline constexpr win::UINT WM_JS_CONFIRM = 0x804;
inline constexpr win::UINT WM_JS_PROMPT = 0x805;

class CAlertWindow : public CTamwickUIWindow {
 public:
  CAlertWindow(const CefString& text, CefRefPtr<CefJSDialogCallback> callback);
  ~CAlertWindow() override;

  // Opens the window modally over `owner` and returns once it is destroyed.
  int Show(win::HWND owner);

  // Replies "qz.action.getalertmsg" with `text` to the asking browser.
  static void OnGetAlertMsg(const CefString& text, CefRefPtr<CefBrowser> browser);
  // The handlers every dialog window registers, in this order: "exit",
  // "yes" (when `on_yes` is given) and "getalertmsg" answered with `text`.
  static void RegisterDialogHandlers(CTamwickUIWindow* window, const CefString& text,
                                     std::function<void()> on_exit,
                                     std::function<void()> on_yes);

 private:
  void OnExit();

  CefString text_;
  CefRefPtr<CefJSDialogCallback> callback_;
};
