// The X11 back end's tests: one Xvfb per test binary (started by a gtest
// environment, DISPLAY set for the binary and its children), the window
// layer on the x11 back end, xdotool and screenshots through argument
// vectors with bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/ui_loop.h"
#include "platform/win/win_api.h"

typedef struct _XDisplay Display;

namespace platform {
class ChildProcess;
}

namespace x11_test {

// The display of the binary's Xvfb, e.g. ":7"; empty when none started.
const std::string& TestDisplay();

struct Message {
  win::HWND hwnd;
  win::UINT message;
  win::WPARAM wparam;
  win::LPARAM lparam;
};

inline constexpr wchar_t kPlainClass[] = L"X11TestWindow";
inline constexpr wchar_t kDoubleClickClass[] = L"X11TestDblClk";

// A screenshot, as straight RGBA rows.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  struct Pixel {
    int r, g, b;
  };
  Pixel At(int x, int y) const;
};

// Runs a program found in PATH with `arguments`; true when it ended with
// status 0 within `bound` (scaled, tests/support/wait.h).
bool RunTool(const std::string& program, const std::vector<std::string>& arguments,
             std::chrono::milliseconds bound = std::chrono::seconds(30));
// xdotool with `arguments`.
bool Xdo(const std::vector<std::string>& arguments);
// A screenshot of the whole screen, also written to `png`.
std::optional<Image> Screenshot(const std::filesystem::path& png);
// A screenshot once the screen has settled (another program drawing, say):
// two shots alike in a row, kSettleGap or more apart, at most `tries`, with
// `between` run while waiting for each further shot; the last one taken.
inline constexpr std::chrono::milliseconds kSettleGap{300};
std::optional<Image> SettledScreenshot(const std::filesystem::path& png,
                                       const std::function<void()>& between, int tries = 30);
// Copies the screenshot into $TAMWICK_KEEP_SCREENSHOTS (when set) to look at.
void KeepScreenshot(const std::filesystem::path& png, const std::string& name);

// A memory DC holding a top-down 32-bit DIB section, for layered frames.
struct Dib {
  Dib(int width, int height);
  ~Dib();
  Dib(const Dib&) = delete;
  Dib& operator=(const Dib&) = delete;
  // Premultiplied B, G, R, A.
  void Fill(win::RECT r, win::BYTE b, win::BYTE g, win::BYTE red, win::BYTE a);
  int width, height;
  win::HDC dc;
  win::HBITMAP bitmap;
  win::HGDIOBJ old;
  void* bits = nullptr;
};

// The DIB's frame (from its top-left corner) on the layered window, at `at`
// in `size`: UpdateLayeredWindow with per-pixel alpha.
win::BOOL Ulw(win::HWND hwnd, Dib& dib, win::POINT at, win::SIZE size);

// The ICCCM state a window manager gave the window (WM_STATE: NormalState,
// IconicState); -1 for none.
long WmState(Display* d, unsigned long window);
// Whether the window manager lists the window (_NET_CLIENT_LIST): its task
// list shows it.
bool Listed(Display* d, unsigned long window);

// A window manager (openbox) on the binary's Xvfb for the scope: started,
// and stopped (its windows given back to the root) at the end.
class ScopedWindowManager {
 public:
  ScopedWindowManager();
  ~ScopedWindowManager();
  ScopedWindowManager(const ScopedWindowManager&) = delete;
  ScopedWindowManager& operator=(const ScopedWindowManager&) = delete;
  // False when none could start within a bound.
  bool ok() const { return ok_; }
  // Stops and resumes the manager, as a busy machine may keep it waiting.
  void Pause();
  void Resume();

 private:
  std::unique_ptr<platform::ChildProcess> process_;
  bool ok_ = false;
};

class X11Test : public ::testing::Test {
 protected:
  using Handler =
      std::function<std::optional<win::LRESULT>(win::HWND, win::UINT, win::WPARAM, win::LPARAM)>;

  void SetUp() override;
  void TearDown() override;

  win::HWND Create(win::RECT rect, win::DWORD style = win::WS_POPUP | win::WS_VISIBLE,
                   win::DWORD ex_style = 0, win::HWND owner = nullptr,
                   const wchar_t* class_name = kPlainClass, const wchar_t* title = L"test");
  // Dispatches until `done` holds; false after `bound` (scaled).
  bool Run(const std::function<bool()>& done,
           std::chrono::milliseconds bound = std::chrono::seconds(30));
  // Until the X keyboard focus is on the window.
  bool WaitForFocus(win::HWND hwnd);
  // The window's X window and its geometry as the server has it.
  unsigned long XOf(win::HWND hwnd) const;
  win::RECT XGeometry(win::HWND hwnd) const;
  bool XMapped(win::HWND hwnd) const;

  std::vector<Message> Recorded(win::HWND hwnd, std::vector<win::UINT> wanted = {}) const;
  bool Received(win::HWND hwnd, win::UINT message) const;
  void ClearRecord() { record_.clear(); }

  bool ok_ = false;
  Display* display_ = nullptr;  // the test's own connection, for reading back
  Handler handler_;
  std::vector<Message> record_;

 private:
  static win::LRESULT Proc(win::HWND, win::UINT, win::WPARAM, win::LPARAM);
  static X11Test* current_;
};

}  // namespace x11_test
