/*
 * Implements ScriptedGameHost. One mutex guards the process list, the queued lists, the closed
 * names, each thread's program, the start records and the poll count. One condition variable wakes
 * both blocked polls and WaitForPolls. StartProgram records each start and the program the calling
 * thread started. Wait, the poll, counts itself, blocks while that thread's program is closed (for
 * at most 30 s), and then takes the next queued process list. Started programs report running
 * while the runner name is in the current list.
 */
#include "platform/base/utf.h"
#include "tests/addons/game_start_test_host.h"

#include "platform/base/path_util.h"

namespace test_support {

namespace {
// Caps each blocked poll, so a test that never calls Open cannot hang.
constexpr std::chrono::seconds kBlockLimit{30};

// Running is true only while kRunner is in the current list, so the scripted lists decide when the
// runner ends.
class ScriptedRunner : public StartedProgram {
 public:
  explicit ScriptedRunner(ScriptedGameHost* host) : host_(host) {}
  bool Running() override { return host_->IsProgramRunning(ScriptedGameHost::kRunner); }

 private:
  ScriptedGameHost* const host_;
};
}  // namespace

bool ScriptedGameHost::IsProgramRunning(std::wstring_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::wstring& process : running_) {
    // ASCII case is ignored, so "wow.exe" matches "Wow.exe".
    if (base::EqualsIgnoringAsciiCase(process, name)) return true;
  }
  return false;
}

std::unique_ptr<StartedProgram> ScriptedGameHost::StartProgram(
    const std::filesystem::path& program, const std::filesystem::path& folder) {
  // The callback is copied under the lock and run after unlocking, so it may call back into the
  // host without deadlock.
  std::function<void(const std::filesystem::path&)> on_start;
  bool result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    starts_.push_back({program, folder, sink_ ? sink_->Calls().size() : 0});
    // Only the file name is kept, matching names given to Close such as "Wow.exe". A later start
    // on the same thread replaces it.
    thread_program_[std::this_thread::get_id()] = base::WideFromPath(program.filename());
    on_start = on_start_;
    result = start_result_;
    changed_.notify_all();
  }
  if (on_start) on_start(program);
  // A failed start is still recorded, and its callback still runs.
  if (!result) return nullptr;
  return std::make_unique<ScriptedRunner>(this);
}

void ScriptedGameHost::Wait(std::chrono::milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counted before blocking, so WaitForPolls sees a poll that has begun even while it is held.
  ++polls_;
  changed_.notify_all();
  const auto it = thread_program_.find(std::this_thread::get_id());
  // A thread that started nothing uses the empty name, which blocks only if "" was closed.
  const std::wstring program = it == thread_program_.end() ? L"" : it->second;
  // The requested duration is ignored: an open program returns at once, so polls never sleep.
  changed_.wait_for(lock, kBlockLimit, [&] { return !closed_.contains(program); });
  // With the queue empty, the list stays as it was. After {{Wow}, {}}, every later poll sees an
  // empty list.
  if (!queued_.empty()) {
    running_ = std::move(queued_.front());
    queued_.pop_front();
  }
}

void ScriptedGameHost::SetRunning(Processes processes) {
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = std::move(processes);
}

void ScriptedGameHost::QueuePolls(std::vector<Processes> polls) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Processes& poll : polls) queued_.push_back(std::move(poll));
}

void ScriptedGameHost::SetStartResult(bool started) {
  std::lock_guard<std::mutex> lock(mutex_);
  start_result_ = started;
}

void ScriptedGameHost::SetOnStart(std::function<void(const std::filesystem::path&)> on_start) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_start_ = std::move(on_start);
}

void ScriptedGameHost::Close(const std::wstring& program_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Close does not wake anyone: it affects only polls that block from now on.
  closed_.insert(program_name);
}

void ScriptedGameHost::Open(const std::wstring& program_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_.erase(program_name);
  // Wakes blocked polls so they recheck the closed set.
  changed_.notify_all();
}

std::vector<ScriptedGameHost::Started> ScriptedGameHost::Starts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return starts_;
}

size_t ScriptedGameHost::Polls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return polls_;
}

bool ScriptedGameHost::WaitForPolls(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return polls_ >= count; });
}

}  // namespace test_support
