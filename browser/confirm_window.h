// The page window of a page's confirm (see alert_window.h).
#pragma once

#include "browser/alert_window.h"

class CConfirmWindow : public CTamwickUIWindow {
 public:
  CConfirmWindow(const CefString& text, CefRefPtr<CefJSDialogCallback> callback);
  // Answers the callback with the window's answer.
  ~CConfirmWindow() override;

  int Show(win::HWND owner);

 private:
  void OnYes();
  void OnExit();

  CefString text_;
  CefRefPtr<CefJSDialogCallback> callback_;
  bool answer_ = false;
};
