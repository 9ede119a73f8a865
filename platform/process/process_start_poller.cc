/*
 * Scans the process table with readdir and the proc_reader helpers, and hands each snapshot to a
 * ProcessSnapshotTracker keyed by pid and start time. Begin must run first: its scan seeds the
 * tracker and sets the first deadline. Each Next sleeps until that deadline or Stop, rescans and
 * reports only new or renamed entries. mutex_ guards only stopped_; the tracker and deadline are
 * used by the polling thread alone.
 */
#include "platform/process/process_start_poller.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/base/log.h"
#include "platform/process/proc_reader.h"

namespace platform {
namespace {

bool SameNames(const ProcessEntry& a, const ProcessEntry& b) {
  return a.name == b.name && a.exe_name == b.exe_name && a.comm == b.comm;
}

}  // namespace

void ProcessSnapshotTracker::Reset(const std::vector<ProcessEntry>& snapshot) {
  known_.clear();
  for (const ProcessEntry& entry : snapshot) known_[{entry.pid, entry.start_time}] = entry;
}

std::vector<ProcessEntry> ProcessSnapshotTracker::Update(std::vector<ProcessEntry> snapshot) {
  std::vector<ProcessEntry> changed;
  std::unordered_map<Key, ProcessEntry, KeyHash> next;
  next.reserve(snapshot.size());
  for (ProcessEntry& entry : snapshot) {
    const Key key{entry.pid, entry.start_time};
    const auto old = known_.find(key);
    // Reported when the key is new, as for pid 4100 reused with start time 9000 after 8800, or
    // when any of its names differs.
    if (old == known_.end() || !SameNames(old->second, entry)) changed.push_back(entry);
    next.emplace(key, std::move(entry));
  }
  // Processes missing from this snapshot drop out of the known state here.
  known_ = std::move(next);
  return changed;
}

const ProcessEntry* ProcessSnapshotTracker::Find(int pid, uint64_t start_time) const {
  const auto it = known_.find({pid, start_time});
  // The pointer stays valid only until the next Reset or Update.
  return it == known_.end() ? nullptr : &it->second;
}

ProcessStartPoller::ProcessStartPoller(std::chrono::milliseconds interval,
                                       std::filesystem::path proc_root)
    : interval_(interval), proc_root_(proc_root.string()) {}

bool ProcessStartPoller::Scan(std::vector<ProcessEntry>* snapshot) const {
  snapshot->clear();
  DIR* dir = ::opendir(proc_root_.c_str());
  // errno from opendir is left for Begin or Next to log.
  if (!dir) return false;
  std::string folder;
  std::string text;
  while (const dirent* item = ::readdir(dir)) {
    const std::optional<int> pid = ParsePid(item->d_name);
    if (!pid) continue;
    folder.assign(proc_root_).append("/").append(item->d_name);
    // A process that ends while it is read is skipped.
    if (!ReadSmallFile((folder + "/stat").c_str(), &text)) continue;
    std::optional<ProcStat> stat = ParseProcStat(text);
    if (!stat || IsEndedState(stat->state)) continue;
    ProcessEntry entry;
    entry.pid = *pid;
    entry.start_time = stat->start_time;
    // The names are read again only when the stat name changed, or when
    // there were none: a process read in the middle of its exec already
    // has its new stat name but no arguments yet. Kernel threads never have
    // any.
    const ProcessEntry* known = tracker_.Find(*pid, stat->start_time);
    // Cached names are reused only for a known key with the same comm and either an argv[0] name
    // or a kernel thread; otherwise cmdline and exe are read again.
    if (known && known->comm == stat->comm && (!known->name.empty() || stat->kernel_thread)) {
      entry.name = known->name;
      entry.exe_name = known->exe_name;
    } else {
      ReadProcessNames(folder, &entry);
    }
    entry.comm = std::move(stat->comm);
    snapshot->push_back(std::move(entry));
  }
  ::closedir(dir);
  return true;
}

bool ProcessStartPoller::Begin(std::vector<ProcessEntry>* baseline) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return false;
  }
  std::vector<ProcessEntry> snapshot;
  if (!Scan(&snapshot)) {
    const int error = errno;
    LOG(ERROR) << "cannot read the process table " << proc_root_ << ": " << std::strerror(error);
    return false;
  }
  tracker_.Reset(snapshot);
  next_poll_ = std::chrono::steady_clock::now() + interval_;
  if (baseline) *baseline = std::move(snapshot);
  return true;
}

bool ProcessStartPoller::Next(std::vector<ProcessEntry>* changed) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns early only on Stop; a spurious wake waits again, and a deadline already past returns
    // at once.
    wake_.wait_until(lock, next_poll_, [this] { return stopped_; });
    if (stopped_) return false;
  }
  // Set before the scan, so polls start one interval apart; a scan longer than the interval makes
  // the next wait return at once.
  next_poll_ = std::chrono::steady_clock::now() + interval_;
  std::vector<ProcessEntry> snapshot;
  std::vector<ProcessEntry> found;
  // A table that cannot be read this time reports nothing; the known state
  // stays for the next poll.
  if (Scan(&snapshot)) {
    found = tracker_.Update(std::move(snapshot));
    // A run of failed scans is logged once; the next successful scan re-arms the warning.
    scan_failure_logged_ = false;
  } else if (!scan_failure_logged_) {
    const int error = errno;
    LOG(WARNING) << "cannot read the process table " << proc_root_ << ": "
                 << std::strerror(error);
    scan_failure_logged_ = true;
  }
  // After a failed scan the caller gets an empty list, yet Next still returns true.
  if (changed) *changed = std::move(found);
  return true;
}

void ProcessStartPoller::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
}

}  // namespace platform
