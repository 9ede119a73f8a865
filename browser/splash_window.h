// The start-up window: its page shows the program's version and the main
// page's status notices; the whole window drags. UI thread.
#pragma once

#include "browser/tamwick_ui_window.h"

class CSplashWindow : public CTamwickUIWindow {
 public:
  explicit CSplashWindow(CefRefPtr<CTamwickUIWindow> owner);

  // Creates the window hidden, centred on `parent`.
  bool Create(win::HWND parent);

 private:
  void OnSplashToMainMsg(CefRefPtr<CefProcessMessage> message);
  void OnGetHintText(CefRefPtr<CefProcessMessage> message);

  CefRefPtr<CTamwickUIWindow> owner_;
};
