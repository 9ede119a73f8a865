// The client programs' entry: decides what the process is (a browser
// sub-process role, a second start, or the client), keeps the client to one
// instance, starts the browser layer and libcurl, runs the UI loop until the
// last browser closed and shuts everything down.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <string>

#include "platform/cef/cef_app.h"
#include "platform/win/win_types.h"

class client_app_impl;

// Exit codes of the client programs (a sub-process role ends with its own).
inline constexpr int kClientExitNormal = 0;
inline constexpr int kClientExitBroughtUpOther = 1;
inline constexpr int kClientExitInitFailed = 3;
// The browser engine was lost again and again and not started any more.
inline constexpr int kClientExitEngineLost = 4;

// What tests change in the entry; the defaults are the programs'.
struct ClientMainOptions {
  // libcurl's global initialiser.
  std::function<CURLcode(long)> curl_global_init = [](long flags) {
    return ::curl_global_init(flags);
  };
  // Sees the browser layer's settings just before they are handed over.
  std::function<void(const CefSettings&)> on_settings;
  // Runs on the UI thread just before the loop starts.
  std::function<void(CefRefPtr<client_app_impl>)> before_loop;
  // The single-instance name; empty: the one both builds share.
  std::string instance_name;
  // Whether the window layer is started (and shut down) here; tests that
  // run the layer themselves clear it.
  bool own_window_layer = true;
  // Ends the process with std::_Exit when threads the client started still
  // run at the end, instead of returning.
  bool exit_when_threads_remain = true;
};

// There is no message filter between processes here: nothing changes, 0.
win::LRESULT AllowWindowMessage(win::UINT message, bool add);

int ClientMain(int argc, char** argv, const ClientMainOptions& options = {});
