#include "client/client_main.h"

#include <dirent.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>

#include "browser/resource_scheme.h"
#include "client/client_app_impl.h"
#include "client/close_on_signals.h"
#include "client/single_instance.h"
#include "platform/base/command_line.h"
#include "platform/base/log.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "platform/win/ui_loop.h"
#include "platform/win/win_api.h"

namespace {

constexpr wchar_t kInitFailedText[] = L"初始化失败，请重新运行Tamwick客户端";
constexpr wchar_t kEngineGoneText[] = L"页面组件多次意外退出，Tamwick客户端已关闭，请重新运行";
constexpr wchar_t kNoticeCaption[] = L"提示";
constexpr int kRemoteDebuggingPort = 2288;

// The threads of this process now.
int ThreadCount() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(tasks);
  return count;
}

// A message to the user: a box on the window layer, else the standard error.
void ShowNotice(bool window_layer, const wchar_t* text) {
  if (window_layer) {
    win::MessageBoxW(nullptr, text, kNoticeCaption, win::MB_OK);
  } else {
    std::cerr << base::WideToUTF8(text) << "\n";
  }
}

}  // namespace

win::LRESULT AllowWindowMessage(win::UINT, bool) { return 0; }

int ClientMain(int argc, char** argv, const ClientMainOptions& options) {
  const int threads_at_start = ThreadCount();
  base::CommandLine::Init(argc, argv);
  CefMainArgs main_args(argc, argv);
  CefRefPtr<client_app_impl> app = new client_app_impl();

  // A browser sub-process role (or another layer's process) ends here.
  const int role_result = CefExecuteProcess(main_args, app.get(), nullptr);
  if (role_result >= 0) {
    app = nullptr;
    return role_result;
  }

  AllowWindowMessage(win::WM_COPYDATA, true);

  client::SingleInstance instance(options.instance_name.empty() ? client::SingleInstanceName()
                                                                : options.instance_name);
  // A running client without a window yet (starting, or closing) is asked
  // again until it shows one or lets go: never a second client.
  if (instance.ClaimInstance() != client::SingleInstance::Claim::kFirst) {
    LOG(INFO) << "another client of this user runs; this start ends";
    app = nullptr;
    return kClientExitBroughtUpOther;
  }

  const bool window_layer = options.own_window_layer;
  if (window_layer && !win::Initialize()) {
    LOG(ERROR) << "the window layer did not start";
    ShowNotice(false, kInitFailedText);
    instance.Release();
    app = nullptr;
    return kClientExitInitFailed;
  }
  auto end_window_layer = [window_layer] {
    if (window_layer) win::Shutdown();
  };
  // The normal close asked for from outside the page (a termination signal,
  // the display going away) runs on the UI loop: the main window closes as on
  // the user's exit; before there is one the loop just ends.
  // A request still queued when the loop has ended finds `taken` cleared
  // and does nothing.
  client_app_impl* const app_raw = app.get();
  auto taken = std::make_shared<std::atomic<bool>>(true);
  auto request_close = [app_raw, taken] {
    win::PostTask([app_raw, taken] {
      if (!taken->load()) return;
      CefRefPtr<CWowMainWindow> window = app_raw->main_window();
      const win::HWND hwnd = window ? window->GetHWND() : nullptr;
      if (hwnd && win::IsWindow(hwnd)) {
        window->Close();
      } else {
        CefQuitMessageLoop();
      }
    });
  };
  std::optional<client::CloseOnSignals> signals(std::in_place, request_close);
  win::SetDisplayLostHandler(request_close);
  // The browser engine lost for good: the client closes, and the user is told
  // once it has let go of the instance (so that a new start runs).
  bool engine_gone = false;
  cef_layer::SetEngineGaveUpHandler([&engine_gone, request_close] {
    engine_gone = true;
    request_close();
  });
  auto stop_close_requests = [&signals, taken] {
    taken->store(false);
    signals.reset();
    win::SetDisplayLostHandler(nullptr);
    cef_layer::SetEngineGaveUpHandler(nullptr);
  };

  const std::filesystem::path folder = base::ProgramFolder();
  CefSettings settings;
  settings.no_sandbox = true;
  settings.browser_subprocess_path = (folder / "TamwickTurbo-WOW").string();
  settings.command_line_args_disabled = true;
  settings.single_process = false;
  settings.multi_threaded_message_loop = false;
  settings.user_agent = "TamwickUI";
  settings.locale = "zh-CN.pak";
  settings.log_severity = LOGSEVERITY_DISABLE;
  settings.resources_dir_path = folder.string() + "/";
  settings.locales_dir_path = (folder / "locales").string() + "/";
  if (base::GetSettingBool(base::kRemoteDebugging, false)) {
    settings.remote_debugging_port = kRemoteDebuggingPort;
    LOG(WARNING) << "remote debugging is on (port " << kRemoteDebuggingPort
                 << "): served to this user alone, see the engine's line for where";
  }
  if (options.on_settings) options.on_settings(settings);
  // The browser layer or libcurl did not start: the message, then the
  // layer's shut-down.
  auto init_failed = [&] {
    stop_close_requests();
    ShowNotice(window_layer, kInitFailedText);
    CefShutdown();
    instance.Release();
    app = nullptr;
    end_window_layer();
    return kClientExitInitFailed;
  };
  if (!CefInitialize(main_args, settings, app.get(), nullptr)) {
    LOG(ERROR) << "the browser layer did not start (engine \""
               << base::GetSetting(base::kBrowserEngine) << "\")";
    return init_failed();
  }

  if (options.curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
    LOG(ERROR) << "libcurl could not be initialised";
    return init_failed();
  }

  tamwick_schemes::RegisterSchemeHandlers();
  if (options.before_loop) options.before_loop(app);
  CefRunMessageLoop();
  stop_close_requests();

  CefShutdown();
  instance.Release();
  app->ReleaseMainWindow();
  app = nullptr;
  if (engine_gone) ShowNotice(window_layer, kEngineGoneText);
  end_window_layer();
  const int exit_code = engine_gone ? kClientExitEngineLost : kClientExitNormal;
  // A thread the client started (update sequence, self-update, game start,
  // partner module) may still be inside libcurl or use objects that static
  // destructors would take from under it.
  const bool threads_remain = threads_at_start > 0 && ThreadCount() > threads_at_start;
  if (threads_remain) {
    LOG(WARNING) << "threads of the client still run at the end; libcurl stays initialised and "
                    "the process ends at once";
    if (options.exit_when_threads_remain) {
      std::fflush(nullptr);
      std::_Exit(exit_code);
    }
  } else {
    curl_global_cleanup();
  }
  return exit_code;
}
