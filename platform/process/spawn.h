// Starting programs: posix_spawn with an argument vector (never a shell), an
// optional working folder, and a reaper per child so that no child stays a
// zombie, whether or not anybody waits for it. A child gets our standard
// streams (or /dev/null, when asked) and no other descriptor of ours.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Splits a Windows parameter string into arguments the way CommandLineToArgvW
// splits everything after the program name: blanks and tabs separate; "..."
// protects blanks; 2n backslashes before a quote give n backslashes and the
// quote opens or closes; 2n+1 give n backslashes and a literal quote; other
// backslashes stay; "" inside quotes gives a literal quote and closes them.
std::vector<std::wstring> SplitWindowsParameters(std::wstring_view parameters);

struct SpawnRequest {
  // An absolute path, or, with `search_path`, a bare name looked up in PATH.
  std::filesystem::path program;
  // argv[1...]; argv[0] is `program` as given.
  std::vector<std::string> arguments;
  // The child's working folder; empty keeps the caller's.
  std::filesystem::path working_folder;
  // Variables set (or replaced) in the child's copy of our environment.
  std::vector<std::pair<std::string, std::string>> environment;
  bool search_path = false;
  // The child's standard input, output and error read from and go to
  // /dev/null instead of ours.
  bool null_standard_streams = false;
  // Descriptors the child gets: (number in the child, our descriptor). Ours
  // may be close-on-exec; the child's copies are not.
  std::vector<std::pair<int, int>> descriptors;
  // The child leads a process group of its own (its pid), so that it and its
  // children can be signalled together.
  bool new_process_group = false;
};

// A started child. A detached reaper thread waits for it by its own pid (never
// any child), so it is reaped however long it runs; this object only looks at
// the result. Safe for concurrent use by multiple threads.
class ChildProcess {
 public:
  struct State;
  explicit ChildProcess(std::shared_ptr<State> state);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const;
  // Blocks at most `timeout` (zero only looks); true when the child ended.
  bool WaitForExit(std::chrono::milliseconds timeout);
  // The waitpid status once the child ended; -1 before.
  int wait_status() const;

 private:
  std::shared_ptr<State> state_;
};

// Starts the program. nullptr, with a log line, when it cannot be started:
// missing or not executable program, missing working folder, failed exec.
// Safe to call from any thread.
std::unique_ptr<ChildProcess> StartProcess(const SpawnRequest& request);

// Tests hand pipes to the programs they start: `fd` stays open in every child
// started while it is set (it must not be close-on-exec for that).
void SetInheritedByChildrenForTesting(int fd, bool inherited);

}  // namespace platform
