/*
 * Runs each game start on a thread of its own. Start claims a run under the mutex and queues it
 * with the current path and generation. Each new thread takes the oldest queued run into RunGame,
 * which checks the program, prepares through the main window, starts the game or its launcher,
 * polls until the game has ended, and uploads changed character records. A run writes its flags
 * only through the generation check, so a game path change cuts older runs off from the flags. The
 * object stays alive while any run's thread holds its counted reference.
 */
#include "addons/game_start.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "addons/character_records.h"
#include "foundation/file_util.h"
#include "platform/base/json_compat.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/program_files.h"
#include "platform/base/utf.h"
#include "platform/process/windows_program.h"

namespace {

namespace fs = std::filesystem;

// Paths and wide text convert through UTF-8, whatever the C library's locale.
fs::path PathFromWide(std::wstring_view wide) { return fs::path(base::WideToUTF8(wide)); }
std::wstring WideFromPath(const fs::path& path) { return base::UTF8ToWide(path.string()); }

// The runner's process as the game start sees it.
class StartedChild : public StartedProgram {
 public:
  explicit StartedChild(std::unique_ptr<platform::ChildProcess> child) : child_(std::move(child)) {}
  // A zero timeout only polls, so this never blocks; a child that has not exited counts as
  // running.
  bool Running() override { return !child_->WaitForExit(std::chrono::milliseconds(0)); }

 private:
  std::unique_ptr<platform::ChildProcess> child_;
};

class RealGameStartHost : public GameStartHost {
 public:
  bool IsProgramRunning(std::wstring_view name) override { return IsProcessRunning(name); }
  std::unique_ptr<StartedProgram> StartProgram(const fs::path& program,
                                               const fs::path& folder) override {
    // The program starts with no arguments, with `folder` as its working folder.
    std::unique_ptr<platform::ChildProcess> child =
        platform::StartWindowsProgram(program, L"", folder);
    if (!child) return nullptr;
    return std::make_unique<StartedChild>(std::move(child));
  }
  void Wait(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
  std::time_t Now() override { return std::time(nullptr); }
};

// The client's own program is what the main window offers when no game path
// is stored; it is never started as the game.
bool IsOwnProgram(const fs::path& program) {
  const fs::path own = base::ProgramPath();
  if (own.empty()) return false;
  std::error_code ec;
  // A path that cannot be compared, such as one that does not exist, counts as not being the
  // client's own program.
  return fs::equivalent(program, own, ec) && !ec;
}

}  // namespace

std::shared_ptr<GameStartHost> CreateRealGameStartHost() {
  return std::make_shared<RealGameStartHost>();
}

CGameStart::CGameStart(const std::wstring& game_path, IWowMainWindowSink* main_window)
    : CGameStart(game_path, main_window, CreateRealGameStartHost()) {}

CGameStart::CGameStart(const std::wstring& game_path, IWowMainWindowSink* main_window,
                       std::shared_ptr<GameStartHost> host)
    : main_window_(main_window), host_(std::move(host)), game_path_(game_path) {}

void CGameStart::Start() {
  std::wstring restart_path;
  bool restart = false;
  uint64_t run_id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bool idle = false;
    // The exchange succeeds only while no run is marked running. The run keeps the path and
    // generation of this moment, so a later path change does not alter what it starts.
    if (running_.compare_exchange_strong(idle, true)) {
      run_id = ++next_run_id_;
      pending_.push_back(Run{run_id, generation_, game_path_});
      ++claimed_runs_;
    } else if (launcher_) {
      restart = true;
      restart_path = game_path_;
    } else {
      return;
    }
  }
  if (restart) {
    // The launcher brings itself forward when started again.
    const fs::path program = PathFromWide(restart_path);
    // The started program is not kept: this call only brings the launcher forward and waits for
    // nothing.
    host_->StartProgram(program, program.parent_path());
    return;
  }
  // This reference belongs to the run's thread, which releases it at the end of ThreadMain; if the
  // thread cannot be made, it is released below.
  AddRef();
  if (!base::PlatformThread::CreateNonJoinable(this)) {
    LOG(ERROR) << "cannot start the game start's thread";
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The run is found by its id, because runs of an older generation may still be queued ahead
      // of it.
      const auto it = std::find_if(pending_.begin(), pending_.end(),
                                   [run_id](const Run& run) { return run.id == run_id; });
      if (it != pending_.end()) {
        if (it->generation == generation_) running_ = false;
        pending_.erase(it);
      }
      // Undoing the claim keeps claimed_runs_ equal to ended_runs_ once all threads end, which
      // WaitForIdleForTesting relies on.
      --claimed_runs_;
      run_ended_.notify_all();
    }
    Release();
  }
}

void CGameStart::ThreadMain() {
  Run run;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // One thread is made per queued run, so each thread finds at least one run. It takes the
    // oldest one, which is not always the run its own Start queued.
    run = std::move(pending_.front());
    pending_.pop_front();
  }
  RunGame(run);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++ended_runs_;
    run_ended_.notify_all();
  }
  Release();
}

void CGameStart::OnGamePathChanged(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  game_path_ = path;
  // Bumping the generation makes every older run's later flag writes drop; clearing running_ lets
  // the next Start claim a new run at once.
  ++generation_;
  running_ = false;
  launcher_ = false;
}

void CGameStart::PushButtonState(bool state) {
  if (!main_window_) return;
  Json::Value notice(Json::objectValue);
  notice["type"] = "GameStart";
  notice["name"] = "GameStart_BtnState";
  notice["val"] = state;
  main_window_->SendJsMessage(CefString(base::StyledJsonText(notice)));
}

void CGameStart::PushError(const std::string& text) {
  if (!main_window_) return;
  Json::Value notice(Json::objectValue);
  notice["type"] = "GameStart";
  notice["name"] = "GameStart_Error";
  notice["val"] = text;
  main_window_->SendJsMessage(CefString(base::StyledJsonText(notice)));
}

bool CGameStart::WaitForRunsForTesting(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return run_ended_.wait_for(lock, timeout, [&] { return ended_runs_ >= count; });
}

bool CGameStart::WaitForIdleForTesting(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return run_ended_.wait_for(lock, timeout, [&] { return ended_runs_ == claimed_runs_; });
}

void CGameStart::SetRunningIfCurrent(uint64_t generation, bool value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (generation == generation_) running_ = value;
}

void CGameStart::SetLauncherIfCurrent(uint64_t generation, bool value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (generation == generation_) launcher_ = value;
}

bool CGameStart::AnyGameRunning() {
  return host_->IsProgramRunning(kGame64Program) || host_->IsProgramRunning(kGameProgram);
}

void CGameStart::RunGame(const Run& run) {
  const fs::path program = PathFromWide(run.path);
  std::error_code ec;
  // An empty path, a missing program, or an error while checking it is refused with the same text
  // as the client's own program.
  if (run.path.empty() || !fs::exists(program, ec) || IsOwnProgram(program)) {
    PushError(kMissingProgramText);
    SetRunningIfCurrent(run.generation, false);
    return;
  }
  const std::wstring name = WideFromPath(program.filename());
  bool use_launcher = false;
  // Names compare with ASCII case ignored: "WOW.EXE" matches kGameProgram, and "Wow-64.exe"
  // matches only kGame64Program.
  if (base::EqualsIgnoringAsciiCase(name, kGameProgram)) {
    SetLauncherIfCurrent(run.generation, false);
    if (host_->IsProgramRunning(kGameProgram)) {
      PushError(kGameRunningText);
      SetRunningIfCurrent(run.generation, false);
      return;
    }
  } else if (base::EqualsIgnoringAsciiCase(name, kGame64Program)) {
    SetLauncherIfCurrent(run.generation, false);
    if (host_->IsProgramRunning(kGame64Program)) {
      PushError(kGame64RunningText);
      SetRunningIfCurrent(run.generation, false);
      return;
    }
  } else if (base::EqualsIgnoringAsciiCase(name, kLauncherProgram)) {
    SetLauncherIfCurrent(run.generation, true);
    use_launcher = true;
  } else {
    // Another name leaves the launcher flag as it is.
    use_launcher = launcher_;
  }

  // The run is marked running before the main window prepares the folder, so a second Start during
  // preparation is refused.
  SetRunningIfCurrent(run.generation, true);
  if (main_window_) {
    main_window_->RescanCharacters();
    main_window_->WriteAccountName();
    main_window_->ApplyOriginalOnStart();
  }

  const fs::path folder = program.parent_path();
  RecordSnapshot before;
  // Record files are scanned before the start; after the game ends, only the records changed
  // between the two scans are uploaded.
  ScanRecordFiles(folder, &before);

  bool wait_for_game = true;
  // Whether the game's process has been seen since the start; until then
  // the started program (the runner bringing the game up) stands for it.
  bool game_seen = false;
  std::unique_ptr<StartedProgram> started_program;
  if (use_launcher) {
    // A launcher that already runs is only brought forward: nothing to wait for.
    const bool launcher_was_running = host_->IsProgramRunning(kLauncherProcess);
    const bool started = host_->StartProgram(program, folder) != nullptr;
    while (started && !launcher_was_running && !host_->IsProgramRunning(kLauncherProcess))
      host_->Wait(kPollInterval);
    if (!started) {
      // Nothing will come: no launcher to wait for.
      LOG(WARNING) << "the game's launcher did not start";
      wait_for_game = false;
    } else {
      // The wait ends when either game program shows or the launcher's process ends; in the second
      // case there is no game to wait for.
      while (!AnyGameRunning()) {
        host_->Wait(kPollInterval);
        if (!host_->IsProgramRunning(kLauncherProcess)) {
          SetLauncherIfCurrent(run.generation, false);
          wait_for_game = false;
          break;
        }
      }
      if (wait_for_game) {
        game_seen = true;
        PushButtonState(false);
      }
    }
  } else {
    started_program = host_->StartProgram(program, folder);
    if (!started_program) LOG(WARNING) << "the game did not start";
    PushButtonState(false);
  }

  // Example: the runner starts at 0 s and the game shows at 3 s. Until then, AnyGameRunning is
  // false but started_program still runs, so the loop goes on. When the game ends, game_seen is
  // true and the loop ends.
  if (wait_for_game) {
    while (true) {
      host_->Wait(kPollInterval);
      if (AnyGameRunning()) {
        game_seen = true;
        continue;
      }
      // The wait also ends when the game was never seen and the started program is missing or has
      // ended.
      if (game_seen || !started_program || !started_program->Running()) break;
    }
  }

  RecordSnapshot after;
  ScanRecordFiles(folder, &after);
  // Changed records are uploaded with the current time as their time.
  UploadChangedRecords(before, after, host_->Now());
  PushButtonState(true);
  if (main_window_) main_window_->CheckNewCharacters();
  // The flag is cleared last, so Start stays refused until the upload and the character check are
  // done.
  SetRunningIfCurrent(run.generation, false);
}
