// The character-binding window: its page reads back the character to bind
// and relays the user's choice to the main page. Created again on the same
// object for each request once its native window is gone. UI thread.
#pragma once

#include <cstdint>

#include "browser/tamwick_ui_window.h"

class CBindCharacterWindow : public CTamwickUIWindow {
 public:
  // `owner` holds this window and outlives it.
  explicit CBindCharacterWindow(CTamwickUIWindow* owner);

  // Creates the window hidden, centred on `parent`.
  bool Create(win::HWND parent);
  // Stores the values the page reads back and shows the window.
  void SetBindData(const CefString& first, const CefString& second, bool flag, int32_t number);

 private:
  void OnClose();
  void OnGetBindItem();
  void OnBindToMainMsg(CefRefPtr<CefProcessMessage> message);

  CTamwickUIWindow* owner_;
  CefString first_;
  CefString second_;
  bool flag_ = false;
  int32_t number_ = 0;
};
