// A scripted machine for the game start's tests: the running programs are a
// list the test sets or queues (each poll takes the next queued list), starts
// are recorded, and the poll of a thread whose program the test has "closed"
// blocks until the test opens it again. Every block is bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "addons/game_start.h"
#include "tests/support/recording_sink.h"

namespace test_support {

class ScriptedGameHost : public GameStartHost {
 public:
  struct Started {
    std::filesystem::path program;
    std::filesystem::path folder;
    // How many sink calls came before the start.
    size_t sink_calls_before = 0;
  };
  using Processes = std::vector<std::wstring>;

  explicit ScriptedGameHost(const RecordingSink* sink) : sink_(sink) {}

  // The process of the runner a start starts: the programs it returns run
  // while this name is among the running ones.
  static constexpr wchar_t kRunner[] = L"<runner>";

  // GameStartHost
  bool IsProgramRunning(std::wstring_view name) override;
  std::unique_ptr<StartedProgram> StartProgram(const std::filesystem::path& program,
                                               const std::filesystem::path& folder) override;
  void Wait(std::chrono::milliseconds duration) override;
  std::time_t Now() override { return 1700000000; }

  void SetRunning(Processes processes);
  // Each poll, after its wait, takes the next of these lists.
  void QueuePolls(std::vector<Processes> polls);
  void SetStartResult(bool started);
  // Runs on the starting thread at each start.
  void SetOnStart(std::function<void(const std::filesystem::path&)> on_start);
  // Polls of threads that started a program of this file name block until
  // Open() is called for it.
  void Close(const std::wstring& program_name);
  void Open(const std::wstring& program_name);

  std::vector<Started> Starts() const;
  size_t Polls() const;
  // Blocks until `count` polls have begun, at most `timeout`.
  bool WaitForPolls(size_t count, std::chrono::milliseconds timeout) const;

 private:
  const RecordingSink* const sink_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Processes running_;
  std::deque<Processes> queued_;
  bool start_result_ = true;
  std::function<void(const std::filesystem::path&)> on_start_;
  std::set<std::wstring> closed_;
  std::map<std::thread::id, std::wstring> thread_program_;
  std::vector<Started> starts_;
  size_t polls_ = 0;
};

}  // namespace test_support
