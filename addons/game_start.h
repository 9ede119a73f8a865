// Starts the game for the page: on a thread of its own it refuses when the
// game already runs, prepares the game folder through the main window,
// starts the game or its launcher, waits (polling the process list every
// 500 ms) until the game has ended, then uploads the character records the
// game add-on wrote and lets the character binding look for new characters.
// A game started through the runner (Wine) shows under its own name only
// once the runner has brought it up, seconds later on a cold prefix or a busy
// machine: until the game has been seen, the wait goes on while the started
// program runs.
// The start button's state and any refusal go to the main page as notices.
//
// Safe to call from any thread. The running and launcher flags are atomics
// written under one mutex together with the generation, which every game
// path change bumps: a thread of an older generation never writes them
// again. Each thread holds a counted reference to the object for its run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "addons/game_path_subject.h"
#include "addons/iwow_main_window_sink.h"
#include "platform/base/platform_thread.h"
#include "platform/base/ref_counted.h"

// A program the game start started: the runner's own process, which brings
// the game's process up (under the game's name only after a while) and, as a
// rule, ends with it.
class StartedProgram {
 public:
  virtual ~StartedProgram() = default;
  // True while that process runs.
  virtual bool Running() = 0;
};

// What the game start needs of the machine; tests script it.
class GameStartHost {
 public:
  virtual ~GameStartHost() = default;
  // True when a process of the program `name` ("Wow.exe") runs, case ignored.
  virtual bool IsProgramRunning(std::wstring_view name) = 0;
  // Starts the game's Windows program in `folder`; nullptr when no child
  // started.
  virtual std::unique_ptr<StartedProgram> StartProgram(const std::filesystem::path& program,
                                                       const std::filesystem::path& folder) = 0;
  // One poll interval.
  virtual void Wait(std::chrono::milliseconds duration) = 0;
  // Seconds since 1970.
  virtual std::time_t Now() = 0;
};

// The machine itself: the process list, the Windows-program runner, the clock.
std::shared_ptr<GameStartHost> CreateRealGameStartHost();

class CGameStart final : public base::PlatformThread::Delegate,
                         public CGamePathObserver,
                         public base::RefCountedThreadSafe<CGameStart> {
 public:
  static constexpr wchar_t kGameProgram[] = L"Wow.exe";
  static constexpr wchar_t kGame64Program[] = L"Wow-64.exe";
  static constexpr wchar_t kLauncherProgram[] = L"World of Warcraft Launcher.exe";
  static constexpr wchar_t kLauncherProcess[] = L"Battle.net.exe";
  static constexpr std::chrono::milliseconds kPollInterval{500};

  // The refusals shown on the page.
  static constexpr char kMissingProgramText[] = "游戏路径不存在。";
  static constexpr char kGameRunningText[] = "请先关闭正在运行的wow.exe。";
  static constexpr char kGame64RunningText[] = "请先关闭正在运行的wow-64.exe。";

  // `game_path` is the stored game program (or the main window's fallback);
  // `main_window` is not owned and may be null.
  CGameStart(const std::wstring& game_path, IWowMainWindowSink* main_window);
  CGameStart(const std::wstring& game_path, IWowMainWindowSink* main_window,
             std::shared_ptr<GameStartHost> host);
  CGameStart(const CGameStart&) = delete;
  CGameStart& operator=(const CGameStart&) = delete;

  // UI thread: starts a run when none is running; while a run waits on the
  // launcher, starts the launcher once more (bringing it forward); otherwise
  // does nothing.
  void Start();
  // base::PlatformThread::Delegate: one run.
  void ThreadMain() override;
  // CGamePathObserver: stores the path and clears both flags, so that the
  // next Start runs even while an earlier run still waits.
  void OnGamePathChanged(const std::wstring& path) override;

  // Notices "GameStart" / "GameStart_BtnState" and "GameStart_Error".
  void PushButtonState(bool state);
  void PushError(const std::string& text);

  bool running() const { return running_.load(); }
  bool launcher() const { return launcher_.load(); }

  // Block until `count` runs have ended in all, or until every run Start
  // began has ended; at most `timeout`. True when that came.
  bool WaitForRunsForTesting(size_t count, std::chrono::milliseconds timeout) const;
  bool WaitForIdleForTesting(std::chrono::milliseconds timeout) const;

 private:
  friend class base::RefCountedThreadSafe<CGameStart>;
  ~CGameStart() override = default;

  struct Run {
    uint64_t id = 0;
    uint64_t generation = 0;
    std::wstring path;
  };

  void RunGame(const Run& run);
  // Flag writes of a run; dropped when the game path changed since it began.
  void SetRunningIfCurrent(uint64_t generation, bool value);
  void SetLauncherIfCurrent(uint64_t generation, bool value);
  bool AnyGameRunning();

  IWowMainWindowSink* const main_window_;
  const std::shared_ptr<GameStartHost> host_;

  std::atomic<bool> running_{false};
  std::atomic<bool> launcher_{false};

  mutable std::mutex mutex_;
  mutable std::condition_variable run_ended_;
  std::wstring game_path_;
  uint64_t generation_ = 0;
  // Runs claimed by Start whose thread has not taken them yet.
  std::deque<Run> pending_;
  uint64_t next_run_id_ = 0;
  size_t claimed_runs_ = 0;
  size_t ended_runs_ = 0;
};
