// The page window of a page's prompt (see alert_window.h). It answers a fixed
// text, whatever the page's input line holds.
#pragma once

#include "browser/alert_window.h"

class CPromptWindow : public CTamwickUIWindow {
 public:
  CPromptWindow(const CefString& text, CefRefPtr<CefJSDialogCallback> callback);
  // Answers the callback with the window's answer and the fixed text.
  ~CPromptWindow() override;

  int Show(win::HWND owner);

 private:
  void OnYes();
  void OnExit();

  CefString text_;
  CefString answer_text_;
  CefRefPtr<CefJSDialogCallback> callback_;
  bool answer_ = false;
};
