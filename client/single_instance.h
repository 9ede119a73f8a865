// Keeps the client to one running instance per user, across the Classic and
// the retail build. The instance's name is an abstract Unix socket: the
// first start binds it and listens; the kernel frees the name when the
// socket closes, so a process that ends (however it ends) lets go of it.
// A later start connects and sends the bring-up request (data code 0x802);
// the first instance hands it to its UI thread, which sends WM_COPYDATA to
// the window carrying the instance marker, and answers whether that window
// came up.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/win_types.h"

namespace client {

// The name both builds share: "tamwick-{6DEC21F4-...}-<uid>" (without the
// abstract namespace's leading NUL).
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
    kNoAnswer,   // nobody holds the name, or no answer came in time
  };

  // The request on the wire: the data code, then the data length (0).
  static constexpr std::uint32_t kRequestCode = 0x802;
  // How long the listener waits for a request's bytes, and for the UI
  // thread's answer.
  static constexpr std::chrono::milliseconds kReadLimit{1000};
  static constexpr std::chrono::milliseconds kUiAnswerLimit{4500};
  // How long a second start waits for its answer, and for the name to come
  // free after "no window".
  static constexpr std::chrono::milliseconds kSignalTimeout{5000};
  static constexpr std::chrono::milliseconds kTakeOverLimit{5000};

  // Runs on the UI thread for each request; true when the window came up.
  using BringUpHandler = std::function<bool()>;

  explicit SingleInstance(std::string name = SingleInstanceName());
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Binds the name and starts listening; false when another socket holds it
  // (or the socket cannot be made).
  bool Bind();
  bool IsFirst() const;
  // Stops listening and frees the name; waiting second starts see it at once.
  void Release();

  // A later start: sends the bring-up request and waits at most `timeout`.
  // After kNoWindow the connection stays open, so TakeOver can tell when
  // the first instance lets go.
  Answer SignalRunningInstance(std::chrono::milliseconds timeout = kSignalTimeout);
  // Waits at most `limit` for the holder to let go of the name, then binds
  // it; true when this object holds it now.
  bool TakeOver(std::chrono::milliseconds limit = kTakeOverLimit);

  // Replaces the UI thread's work of a request (tests).
  void SetBringUpHandlerForTesting(BringUpHandler handler);

 private:
  void Listen();
  void Serve(int connection);
  Answer AskUiThread();
  void CloseWaiting();
  struct PendingAnswer;

  const std::string name_;
  mutable std::mutex mutex_;
  int listen_fd_ = -1;
  int stop_read_fd_ = -1;
  int stop_write_fd_ = -1;
  bool stopping_ = false;
  std::thread listener_;
  // Connections of second starts told "no window": closed on Release, so
  // they learn that the name is free.
  std::vector<int> waiting_;
  // The connection this object keeps after a "no window" answer.
  int kept_fd_ = -1;
  BringUpHandler handler_;
  // The request the UI thread is asked about now; Release cancels it.
  std::shared_ptr<PendingAnswer> pending_;
};

}  // namespace client
