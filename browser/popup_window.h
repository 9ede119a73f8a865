// Page windows that work for the main window and relay their pages' notices
// to the main page: the menu popup (closes once it loses activation, and on
// Escape), the start-up splash, and the character-binding window. UI thread.
#pragma once

#include "browser/tamwick_ui_window.h"

// Reads the string at index 0 of `message`'s arguments; "" when it is
// missing or no string.
CefString FirstStringArgument(CefRefPtr<CefProcessMessage> message);

class CPopupWindow : public CTamwickUIWindow {
 public:
  CPopupWindow(CefRefPtr<CTamwickUIWindow> owner, const CefString& url);

  // Creates the window hidden, centred on `parent`; its creator places and
  // shows it.
  bool Create(win::HWND parent);
  win::LRESULT OnWindowMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam,
                               bool& handled) override;

 private:
  void OnPopupToMainMsg(CefRefPtr<CefProcessMessage> message);

  CefString url_;
  CefRefPtr<CTamwickUIWindow> owner_;
};
