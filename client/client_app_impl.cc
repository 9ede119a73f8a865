/*
 * Holds the main window under mutex_ so that main_window() can be read from any thread, and swaps
 * it in or out under the lock.
 */
#include "client/client_app_impl.h"

#include "platform/base/log.h"

client_app_impl::client_app_impl() = default;

client_app_impl::~client_app_impl() { ReleaseMainWindow(); }

void client_app_impl::OnContextInitialized() {
  client_app::OnContextInitialized();
  CefRefPtr<CWowMainWindow> window = new CWowMainWindow();
  CefRefPtr<CWowMainWindow> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previous = main_window_;
    main_window_ = window;
  }
  // The old window, if any, is released here, outside the lock, so its destructor never runs while
  // mutex_ is held.
  previous = nullptr;
  if (!window->CreateHidden()) {
    LOG(ERROR) << "the main window could not be created";
    return;
  }
  LOG(INFO) << "the main window is up";
}

CefRefPtr<CWowMainWindow> client_app_impl::main_window() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return main_window_;
}

void client_app_impl::ReleaseMainWindow() {
  CefRefPtr<CWowMainWindow> window;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    window.swap(main_window_);
  }
}
