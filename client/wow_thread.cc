#include "client/wow_thread.h"

#include <vector>

#include "platform/base/log.h"
#include "platform/process/process_list.h"

namespace {

constexpr char kWow32[] = "wow.exe";
constexpr char kWow64[] = "wow-64.exe";

}  // namespace

CWowThread::CWowThread(IWowMainWindowSink* main_window)
    : CWowThread(main_window, std::make_unique<platform::ProcessStartPoller>()) {}

CWowThread::CWowThread(IWowMainWindowSink* main_window,
                       std::unique_ptr<platform::ProcessStartSource> source)
    : main_window_(main_window), source_(std::move(source)) {
  if (!source_ || !base::PlatformThread::Create(this, &thread_))
    LOG(ERROR) << "the game-process watcher did not start";
}

CWowThread::~CWowThread() { Stop(); }

std::optional<int32_t> CWowThread::GameProcessFlag(const platform::ProcessEntry& entry) {
  if (platform::ProcessMatchesName(entry, kWow32)) return 1;
  if (platform::ProcessMatchesName(entry, kWow64)) return 0;
  return std::nullopt;
}

void CWowThread::ThreadMain() {
  thread_id_ = std::this_thread::get_id();
  std::vector<platform::ProcessEntry> processes;
  if (!source_->Begin(&processes)) {
    LOG(ERROR) << "the game-process watcher cannot read the process table; game starts "
                  "are not reported";
    return;
  }
  // A process is reported once, when it first runs under a watched name;
  // one that ran under it when the watch began never is. A key is the pid
  // with the start time, as pids are used again.
  std::set<std::pair<int, uint64_t>> seen;
  for (const platform::ProcessEntry& entry : processes) {
    if (GameProcessFlag(entry)) seen.insert({entry.pid, entry.start_time});
  }
  while (source_->Next(&processes)) {
    for (const platform::ProcessEntry& entry : processes) {
      const std::optional<int32_t> flag = GameProcessFlag(entry);
      if (!flag || !seen.insert({entry.pid, entry.start_time}).second) continue;
      if (stopping_) return;
      LOG(INFO) << "game process " << entry.pid << " started (" << *flag << ")";
      if (main_window_) main_window_->OnGameProcessStarted(*flag);
    }
  }
}

void CWowThread::Stop() {
  stopping_ = true;
  if (source_) source_->Stop();
  // From a report on the watcher's own thread: the thread ends by itself
  // when the report returns; whoever stops it from elsewhere joins it.
  if (thread_id_.load() == std::this_thread::get_id()) return;
  std::lock_guard<std::mutex> lock(join_mutex_);
  base::PlatformThread::Join(&thread_);
}
