// The client's application object: the shared one plus the main window,
// which it makes and creates once the browser context is ready.
#pragma once

#include <mutex>

#include "browser/client_app.h"
#include "client/wow_main_window.h"

class client_app_impl : public client_app {
 public:
  client_app_impl();
  ~client_app_impl() override;

  // UI thread: the base's work, then the main window made and created on the
  // main page, centred on the work area and hidden (the splash shows first).
  void OnContextInitialized() override;

  // A counted copy of the main window; null before OnContextInitialized.
  // Any thread.
  CefRefPtr<CWowMainWindow> main_window() const;
  // Gives up the reference to the main window (the entry's shut-down).
  void ReleaseMainWindow();

 private:
  mutable std::mutex mutex_;
  CefRefPtr<CWowMainWindow> main_window_;
};
