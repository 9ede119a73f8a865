// Starts the partner's network accelerator for the game: its module
// "xunyoucall_qy.dll" in the game program's folder is checked against the
// digest the client trusts, fetched again from the partner's download server
// when missing or different, loaded, its "xunyou_start" called with the
// partner number, and unloaded. Progress and failures are tray balloons.
//
// Only a module whose MD5 equals the trusted digest is ever loaded, and on
// this platform only a native shared object loads at all: the partner's
// Windows module is fetched and checked, then refused by the loader.
//
// One run at a time in the whole process, each on a thread of its own that
// holds a reference to its CXunyou. Safe to call from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "addons/game_path_subject.h"
#include "addons/iwow_main_window_sink.h"
#include "client/tray_icon.h"
#include "platform/base/platform_thread.h"
#include "platform/base/ref_counted.h"
#include "platform/module/module.h"

class CXunyou : public CGamePathObserver,
                public base::PlatformThread::Delegate,
                public base::RefCountedThreadSafe<CXunyou> {
 public:
  static constexpr char kModuleName[] = "xunyoucall_qy.dll";
  static constexpr char kModuleServerPath[] = "/specverup/xunyoucall/xunyoucall_qy.dll";
  static constexpr char kStartFunction[] = "xunyou_start";

  // Balloon texts; the tip and the title are both kBalloonTitle.
  static constexpr const wchar_t* kBalloonTitle = client::kTrayTitle;
  static constexpr wchar_t kDownloadingText[] = L"正在下载迅游模块，下载完将启动。";
  static constexpr wchar_t kDownloadErrorText[] = L"下载迅游模块出现错误。";
  static constexpr wchar_t kStartingText[] = L"正在启动迅游加速模块。";
  static constexpr wchar_t kStartFailedText[] = L"启动迅游加速模块失败。";

  // `main_window` (not owned; may be null) shows the balloons.
  CXunyou(const std::wstring& game_executable, IWowMainWindowSink* main_window);
  CXunyou(const CXunyou&) = delete;
  CXunyou& operator=(const CXunyou&) = delete;

  // CGamePathObserver: the module path of the new game path.
  void OnGamePathChanged(const std::wstring& path) override;

  // When no run is in progress anywhere in the process, starts Run on a new
  // thread; otherwise does nothing.
  void StartThread();
  // True while a run is in progress.
  static bool IsBusy();

  // The whole run (see the class comment); clears the busy flag at its end.
  void Run();

  // Fetches the module into a sibling temporary file and, only when its MD5
  // equals the trusted digest, renames it over `module_path`. False (the old
  // module untouched) when the fetch fails or the digest differs.
  bool DownloadModule(const std::filesystem::path& module_path);

  // The module path: the game program's folder + "xunyoucall_qy.dll" (an
  // existing file of that name in another letter case wins); empty without a
  // game path.
  std::filesystem::path module_path() const;

 protected:
  friend class base::RefCountedThreadSafe<CXunyou>;
  ~CXunyou() override;

 private:
  // base::PlatformThread::Delegate
  void ThreadMain() override;
  void ThreadProc();

  void ShowBalloon(const wchar_t* text);
  // Loads the module, calls its start function, and unloads it; false (with
  // a log line) when it did not start.
  bool LoadAndStart(const std::filesystem::path& module_path);

  IWowMainWindowSink* const main_window_;

  mutable std::mutex mutex_;  // guards game_folder_ and module_
  std::filesystem::path game_folder_;
  platform::ModuleHandle module_ = nullptr;

  static std::atomic<bool> busy_;
};
