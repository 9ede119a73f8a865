// Keeps the client to one running instance per user, across the Classic and
// the retail build. The instance is an exclusive lock on a file in the
// user's private runtime folder (base::InstanceLock): taking it is atomic,
// the kernel lets go of it when the process ends however it ends, and no
// other user can reach the folder to take it first. The holder listens on a
// socket file beside the lock. A later start connects there (and believes
// only a listener of its own user) and sends the bring-up request (data code
// 0x802); the holder hands it to its UI thread, which sends WM_COPYDATA to
// the window carrying the instance marker, and answers whether that window
// came up. A holder without a window yet (starting, or closing) says so, and
// the later start asks again until the window is up or the holder is gone.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/instance_lock.h"
#include "platform/win/win_types.h"

namespace client {

// The name both builds share: "tamwick-{6DEC21F4-...}"; the lock and the
// socket are this name with ".lock" and ".sock" in the runtime folder.
std::string SingleInstanceName();

// The EnumWindows callback: stores the first window whose instance marker
// property names a live window equal to itself in the HWND that `out`
// points to, and stops.
win::BOOL FindInstanceWindowProc(win::HWND window, win::LPARAM out);

// UI thread. Finds the marked window and sends it the bring-up request;
// true when the window answered that it came up.
bool BringUpInstanceWindow();

class SingleInstance {
 public:
  // What a request to the running instance came back with.
  enum class Answer {
    kBroughtUp,  // its main window came up
    kNoWindow,   // it has no main window yet, or it is closing
    kNoAnswer,   // nobody listens, the listener is not of this user, or no answer came in time
  };
  // What a start comes to.
  enum class Claim {
    kFirst,            // this object holds the instance (or none can be held here)
    kBroughtUpOther,   // the running instance's window came up
    kGaveUp,           // the running instance never showed a window within the limit
  };

  // The request on the wire: the data code, then the data length (0).
  static constexpr std::uint32_t kRequestCode = 0x802;
  // How long the listener waits for a request's bytes, and for the UI
  // thread's answer.
  static constexpr std::chrono::milliseconds kReadLimit{1000};
  static constexpr std::chrono::milliseconds kUiAnswerLimit{4500};
  // How long a start waits for one answer.
  static constexpr std::chrono::milliseconds kSignalTimeout{5000};
  // After "no window": how soon a start asks again, and how long it goes on
  // asking (a client starting on a loaded machine, or closing, takes a few
  // seconds; one that never shows a window is left alone).
  static constexpr std::chrono::milliseconds kAskAgainInterval{250};
  static constexpr std::chrono::milliseconds kClaimLimit{60000};

  // Runs on the UI thread for each request; true when the window came up.
  using BringUpHandler = std::function<bool()>;

  explicit SingleInstance(std::string name = SingleInstanceName());
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the instance and starts listening; false when another holds it
  // (or it cannot be taken here, with a log line).
  bool Bind();
  bool IsFirst() const;
  // Stops listening and lets go of the instance; a start waiting on it
  // hears of it at once.
  void Release();

  // A later start: sends the bring-up request once and waits at most
  // `timeout` for the answer.
  Answer SignalRunningInstance(std::chrono::milliseconds timeout = kSignalTimeout);
  // A start: takes the instance, or asks its holder to bring up its window,
  // again and again while the holder has none, until the window came up, the
  // holder let go (then this object holds it) or `limit` passed.
  Claim ClaimInstance(std::chrono::milliseconds limit = kClaimLimit);

  // Replaces the UI thread's work of a request (tests).
  void SetBringUpHandlerForTesting(BringUpHandler handler);

 private:
  enum class BindResult { kBound, kHeldElsewhere, kFailed };
  BindResult TryBind();
  void Listen();
  void Serve(int connection);
  Answer AskUiThread();
  void CloseWaiting();
  // Waits until the connection kept after "no window" closes or `until`.
  void WaitOnKept(std::chrono::steady_clock::time_point until);
  struct PendingAnswer;

  const std::string name_;
  mutable std::mutex mutex_;
  std::unique_ptr<base::InstanceLock> lock_;
  // Held without a lock: no runtime folder here, so nothing to keep others out.
  bool unguarded_ = false;
  std::filesystem::path socket_path_;
  int listen_fd_ = -1;
  int stop_read_fd_ = -1;
  int stop_write_fd_ = -1;
  bool stopping_ = false;
  std::thread listener_;
  // Connections of later starts told "no window": closed on Release, so
  // they learn that the instance is free.
  std::vector<int> waiting_;
  // The connection this object keeps after a "no window" answer.
  int kept_fd_ = -1;
  BringUpHandler handler_;
  // The request the UI thread is asked about now; Release cancels it.
  std::shared_ptr<PendingAnswer> pending_;
};

}  // namespace client
