// The window layer's shared state and the helpers its parts use. Internal:
// nothing outside platform/win includes this.
//
// One mutex guards everything below. Window procedures, back-end calls that
// may call back, and tasks run with it released; code never keeps a Window*
// across such a call (the window may be gone afterwards).
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/backend.h"
#include "platform/win/frames.h"
#include "platform/win/ui_loop.h"
#include "platform/win/win_api.h"
#include "platform/win/win_types.h"

namespace win::internal {

struct Region;
struct Bitmap;

struct WindowClass {
  ATOM atom = 0;
  std::wstring name;
  UINT style = 0;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HICON icon_small = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
};

struct Window {
  HWND hwnd = nullptr;
  std::uint64_t serial = 0;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  LONG_PTR userdata = 0;
  LONG_PTR id = 0;
  HINSTANCE instance = nullptr;
  DWORD style = 0;
  DWORD ex_style = 0;
  std::wstring text;
  std::map<std::wstring, HANDLE> props;
  HWND parent = nullptr;  // WS_CHILD windows only
  HWND owner = nullptr;   // top-level windows only
  std::vector<HWND> children;  // front to back
  // Screen coordinates for a top-level window; the parent's client
  // coordinates for a child.
  RECT rect;
  RECT restore_rect;
  bool destroying = false;
  bool created = false;
  // Painting.
  bool has_update = false;
  RECT update;
  bool erase = false;
  std::shared_ptr<Bitmap> surface;
  // Layered windows.
  BYTE layered_alpha = 255;
  bool layered_attributes = false;  // SetLayeredWindowAttributes was called
  bool used_update_layered = false;
  std::shared_ptr<const Frame> frame;
  std::shared_ptr<Region> region;  // window coordinates
  bool has_record = false;
};

struct Posted {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
  DWORD time = 0;
  POINT pt;
  std::function<void()> task;  // set for a task
};

struct SentItem {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
  LRESULT result = 0;
  bool done = false;
};

struct Timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  UINT interval = 0;
  TIMERPROC proc = nullptr;
  std::int64_t due = 0;
};

using KeyArray = std::array<BYTE, 256>;

// One raw input event as a back end delivers it.
struct InputEvent {
  enum class Kind { kMove, kButtonDown, kButtonUp, kWheel, kKeyDown, kKeyUp };
  Kind kind = Kind::kMove;
  POINT pt;          // screen coordinates (pointer events)
  int button = 0;    // 0 left, 1 right, 2 middle
  int wheel_delta = 0;
  int vk = 0;
  int scan_code = 0;
  bool extended = false;
  bool repeat = false;  // the key was down before
  std::wstring text;    // the characters a key-down types
  DWORD time = 0;
  std::shared_ptr<const KeyArray> keys;  // the state after this event
  // Caps Lock and Num Lock as the display reported them before this event;
  // unset when the back end does not know.
  std::optional<bool> caps_lock;
  std::optional<bool> num_lock;
};

// A message the input router made, waiting to be retrieved.
struct InputMessage {
  MSG msg;
  std::shared_ptr<const KeyArray> keys;
  std::wstring text;
};

struct LoopFrame {
  bool quit = false;
};

struct MouseTracking {
  HWND hwnd = nullptr;
  DWORD flags = 0;
  DWORD hover_time = 0;
  std::int64_t hover_due = 0;
  POINT hover_origin;
};

struct ClickMemory {
  UINT message = 0;  // the button-down message of the last click
  HWND hwnd = nullptr;
  std::int64_t time = 0;
  POINT pt;
};

struct CaptionMove {
  bool active = false;
  HWND hwnd = nullptr;
  POINT start_cursor;
  RECT start_rect;
};

struct Slot {
  std::uint32_t generation = 0;
  std::unique_ptr<Window> window;
};

struct State {
  std::mutex mu;
  std::condition_variable sent_cv;
  bool initialized = false;
  std::thread::id ui_thread;
  std::shared_ptr<Backend> backend;
  std::shared_ptr<Clock> clock;

  std::vector<Slot> slots;
  std::vector<std::uint32_t> free_slots;
  std::uint64_t next_serial = 1;
  std::vector<HWND> zorder;  // top-level windows, front to back
  std::map<std::wstring, std::shared_ptr<WindowClass>> classes;  // by lower-case name
  ATOM next_atom = 0xC000;

  std::deque<std::shared_ptr<SentItem>> sent;
  std::deque<Posted> posted;
  std::multimap<std::int64_t, std::function<void()>> delayed;
  std::deque<InputEvent> raw_input;
  std::deque<InputMessage> input_messages;
  bool quit_posted = false;
  int quit_code = 0;
  std::map<std::pair<HWND, UINT_PTR>, Timer> timers;
  UINT_PTR next_timer_id = 1;
  std::vector<LoopFrame*> loops;  // UI thread only
  int dispatch_depth = 0;         // UI thread only

  HWND active = nullptr;
  HWND focus = nullptr;
  HWND capture = nullptr;
  KeyArray async_keys{};
  KeyArray thread_keys{};  // UI thread: as of the message being handled
  POINT cursor{960, 540};
  HCURSOR cursor_handle = nullptr;
  MouseTracking tracking;
  HWND mouse_window = nullptr;  // the window the pointer was last over
  ClickMemory last_click;
  CaptionMove caption_move;
  DWORD last_message_time = 0;
  MSG last_key_message;  // the last key-down retrieved, for TranslateMessage
  std::wstring last_key_text;
};

State& S();

// Handles.
Window* FindLocked(HWND hwnd);
bool IsRemoteHandle(HWND hwnd);
bool OnUIThread();
// Logs and returns false off the UI thread (or before Initialize).
bool CheckUIThread(const char* function);
std::int64_t NowLocked();
std::int64_t Now();
void WakeLoop();
std::shared_ptr<Backend> GetBackend();

// Runs the window's procedure (or DefWindowProcW); 0 for a dead window.
LRESULT CallProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// Geometry, with the lock held.
RECT WindowScreenRectLocked(const Window& w);
bool IsVisibleLocked(const Window* w);  // the window and its ancestors
HWND RootLocked(HWND hwnd);

// Input (input.cc).
void QueueInput(InputEvent event);
// Routes one raw event (UI thread, lock released).
void RouteInput(const InputEvent& event);
// The window under a point, and the result of WM_NCHITTEST for it.
void ForgetWindowInput(HWND hwnd);  // lock held: drop focus/capture/tracking
bool ActivateWindow(HWND hwnd, WORD how);  // UI thread, lock released
HWND PickNextActive(HWND leaving);         // lock held
// Caption move: true when the event was taken by a move in progress.
bool HandleCaptionMove(const InputEvent& event);

// Painting (gdi.cc).
void ResizeSurfaceLocked(Window& w);
void ComposeFromSurface(HWND hwnd);  // UI thread, lock released
void PublishFrame(HWND hwnd, std::shared_ptr<const Frame> frame);  // lock released
bool PtInWindowRegionLocked(const Window& w, POINT window_point);
void ReleaseWindowGdi(Window& w);

// Frames on disk (frames.cc).
void StartFrameDump();
void StopFrameDump();
void QueueFrameDump(std::uint64_t serial, const std::wstring& class_name,
                    std::shared_ptr<const Frame> frame);

// Records for other processes (cross_process.cc).
// Any thread, never from inside an Xlib call: the display went away. The
// first report after Initialize posts the display-lost handler to the loop.
void ReportDisplayLost();

void StartCrossProcess();
void StopCrossProcess();
void WriteRecord(HWND hwnd);   // lock released
void RemoveRecord(std::uint64_t serial);
HWND FindRemoteWindow(const wchar_t* class_name, const wchar_t* title, HWND after);
bool RemoteIsWindow(HWND hwnd);
int RemoteGetText(HWND hwnd, std::wstring* text);
BOOL RemotePostMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// Runs a nested loop until `frame.quit` (QuitLoop) or WM_QUIT; true when
// WM_QUIT ended it (posted again for the loops around it, and always when
// `always_nested`).
bool RunLoop(LoopFrame& frame, bool always_nested);
void QuitLoop(LoopFrame& frame);  // any thread

// Shell (shell.cc) and icons (gdi.cc).
void ResetShellForTesting();
std::vector<std::pair<RECT, RECT>> AnimatedRectsForTesting();
HICON AddIcon(int width, int height, std::vector<BYTE> png);
bool RemoveIcon(HICON icon);

// Registers "tooltips_class32" (tooltip.cc).
void RegisterBuiltInClasses();

// Case-insensitive key of a class name.
std::wstring LowerName(std::wstring_view name);

}  // namespace win::internal
