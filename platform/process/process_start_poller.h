// Telling which processes started: a poll of /proc about every second
// against a baseline taken when the watch begins. A process is known by its
// pid and its start time, so a pid the system hands out again reads as a new
// process, and a process that replaces its program (exec) under the same pid
// reads as renamed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/process/process_list.h"

namespace platform {

// Where a watcher gets process starts from; tests give their own.
class ProcessStartSource {
 public:
  virtual ~ProcessStartSource() = default;
  // Takes the baseline: the processes running now, which `baseline` receives.
  // False when the process table cannot be read: nothing can be watched.
  virtual bool Begin(std::vector<ProcessEntry>* baseline) = 0;
  // Waits for the next poll and gives the processes that are new or whose
  // names changed since the previous one. False once stopped.
  virtual bool Next(std::vector<ProcessEntry>* changed) = 0;
  // Wakes a waiting Next at once and makes every later one answer false.
  // Safe from any thread.
  virtual void Stop() = 0;
};

// The comparison of one poll with the one before, on whole snapshots.
class ProcessSnapshotTracker {
 public:
  // Makes `snapshot` the known state; nothing is reported for it.
  void Reset(const std::vector<ProcessEntry>& snapshot);
  // Makes `snapshot` the known state and returns its processes that were not
  // known (by pid and start time) or whose names (argv[0], executable, short
  // name) changed.
  std::vector<ProcessEntry> Update(std::vector<ProcessEntry> snapshot);
  // The known entry of a process, or nullptr.
  const ProcessEntry* Find(int pid, uint64_t start_time) const;
  size_t size() const { return known_.size(); }

 private:
  struct Key {
    int pid;
    uint64_t start_time;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const {
      return std::hash<uint64_t>()((static_cast<uint64_t>(key.pid) << 40) ^ key.start_time);
    }
  };
  std::unordered_map<Key, ProcessEntry, KeyHash> known_;
};

// The real source. Safe for one thread calling Begin and Next while any other
// calls Stop.
class ProcessStartPoller : public ProcessStartSource {
 public:
  // `interval` between the starts of two polls (zero: Next polls at once);
  // `proc_root` is the process table's folder.
  explicit ProcessStartPoller(std::chrono::milliseconds interval = std::chrono::seconds(1),
                              std::filesystem::path proc_root = "/proc");

  bool Begin(std::vector<ProcessEntry>* baseline) override;
  bool Next(std::vector<ProcessEntry>* changed) override;
  void Stop() override;

 private:
  // Reads the table. A process whose short name is unchanged keeps the names
  // read before, so a steady poll reads each stat file only; the command line
  // and executable link are read for new processes and changed short names.
  bool Scan(std::vector<ProcessEntry>* snapshot) const;

  const std::chrono::milliseconds interval_;
  const std::string proc_root_;
  ProcessSnapshotTracker tracker_;
  std::chrono::steady_clock::time_point next_poll_;
  bool scan_failure_logged_ = false;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
};

}  // namespace platform
