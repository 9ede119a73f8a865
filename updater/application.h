// The updater's application object and its update worker: fetch the
// published version and its client file list, sort every listed file as
// current, staged or to be fetched, fetch the rest as packages into
// "update_cache" and unpack and check each as it arrives, wait for the
// client to close, install everything at once (through the install journal,
// so that a run cut short is finished or undone by the next start) and start
// the client again. The worker tells the progress window only through posted
// WM_UPDATE_STATUS messages.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "foundation/client_file_list.h"
#include "foundation/client_install.h"
#include "platform/base/platform_thread.h"
#include "platform/win/win_types.h"
#include "updater/update_status.h"

namespace korvel {

// Result codes of a failed update.
enum UpdateResult : int {
  kResultNoVersion = 1,        // the update log could not be fetched or read
  kResultNoFileList = 2,       // the file list could not be fetched in two tries
  kResultBadFileList = 3,      // the file list is not as it must be
  kResultNothingToDo = 4,      // every listed file is current
  kResultDownloadFailed = 5,   // a package could not be fetched in two tries
  kResultCancelled = 6,        // the user cancelled while the client ran
  kResultCopyFailed = 8,       // a file could not be installed
  kResultUnpackFailed = 10,    // a package did not unpack to its listed file
};

// The client's main window, and what asks it to close.
inline constexpr wchar_t kClientWindowClass[] = L"QZUIWindow";
inline constexpr wchar_t kClientWindowTitle[] = L"Tamwick-WOW";
inline constexpr win::UINT kCloseClientMessage = 0x0C01;
// The staging folder beside the programs.
using ::kUpdateCacheFolder;
// Rounds of the client wait before the user is asked.
inline constexpr int kSilentClientRounds = 30;
inline constexpr std::chrono::milliseconds kClientRoundPause{1000};

class Application : public base::PlatformThread::Delegate {
 public:
  Application();
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The update worker.
  void ThreadMain() override;

  // Posts WM_UPDATE_STATUS to the progress window while one is set and
  // still exists; otherwise nothing. Any thread.
  void PostUpdateStatus(win::WPARAM wparam, win::LPARAM lparam);

  // The progress window (null: none).
  void set_window(win::HWND window) { window_ = window; }
  win::HWND window() const { return window_; }
  base::PlatformThreadHandle* thread() { return &thread_; }

  // What the worker waits with, looks for and asks through; tests replace
  // them. Called on the worker's thread.
  std::function<void(std::chrono::milliseconds)> sleep_for;
  std::function<win::HWND(const wchar_t* class_name, const wchar_t* title)> find_window;
  std::function<win::BOOL(win::HWND, win::UINT, win::WPARAM, win::LPARAM)> post_message;
  std::function<int(win::HWND owner, const wchar_t* text, const wchar_t* caption,
                    win::UINT type)>
      message_box;
  // Starts the client program again (korvel::StartClientProgram).
  std::function<void()> start_client;

 private:
  // The steps; 0 on success, else the result code.
  int Update();
  // Waits while the client window is open; 0, or kResultCancelled.
  int WaitForClient();

  std::atomic<win::HWND> window_{nullptr};
  base::PlatformThreadHandle thread_;
};

}  // namespace korvel

// Fetches the update log at `url` into memory and reads its three members
// (a member that is no string reads ""). False when the transfer failed or
// the text is no object with all three.
bool FetchUpdateInfo(const std::string& url, std::wstring* version, std::wstring* time,
                     std::wstring* content);

// Reads the client file list's "files" into `files` (the first entry of a
// path kept). False, and nothing of the list to be used, when the text is no
// object, "files" is no list, an element is no object, or an entry's path is
// not a safe relative path or its "md5" neither 32 hexadecimal digits nor
// missing or empty.
bool ParseUpdateFileList(const std::string& text, ClientFileMap* files);

// Enables a debugging privilege; there is none to enable here: false.
bool EnableDebugPrivilege();
