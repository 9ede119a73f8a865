// The message box of the X11 back end: a small window of its own on a given
// display connection, drawn with Xft. The object is used on one thread only,
// the one that owns the connection.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/win/backend.h"

#include <X11/Xlib.h>

namespace win::internal {

class X11MessageBox {
 public:
  // Creates and maps the box, centred on `centre_on` (screen coordinates).
  // `transient_for` is the owner's X window, or None.
  X11MessageBox(Display* display, const MessageBoxRequest& request, const RECT& centre_on,
                ::Window transient_for);
  ~X11MessageBox();
  X11MessageBox(const X11MessageBox&) = delete;
  X11MessageBox& operator=(const X11MessageBox&) = delete;

  ::Window window() const { return window_; }
  // Handles an event of the box's window; the answer once the box has one.
  std::optional<int> HandleEvent(XEvent& event);
  // The answer to closing the box without choosing.
  int CancelAnswer() const;

 private:
  struct Button {
    std::wstring label;
    int answer = 0;
    int x = 0, y = 0, width = 0, height = 0;
    int label_width = 0;
  };
  void Layout();
  void Draw();
  int ButtonAt(int x, int y) const;

  Display* display_;
  UINT type_;
  std::wstring caption_;
  std::wstring text_;
  ::Window window_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::vector<std::wstring> lines_;
  std::vector<Button> buttons_;
  int pressed_ = -1;
  struct Xft;
  Xft* xft_ = nullptr;
};

// Runs a box on a display connection of the calling thread's own and
// returns its answer: the UI loop is untouched. `transient_for` is an X
// window of the UI connection (X window ids are the server's) or None.
int RunX11MessageBoxOnOwnConnection(const MessageBoxRequest& request,
                                    std::optional<RECT> centre_on, ::Window transient_for);

// The work area of the display: _NET_WORKAREA, else the screen.
RECT X11WorkArea(Display* display);
// Whether a window manager runs (_NET_SUPPORTING_WM_CHECK names a live
// window that names itself).
bool X11HasWindowManager(Display* display);
// Logs X errors instead of ending the program (installed once).
void InstallX11ErrorHandler();
// Opens a connection of its own to DISPLAY (error handler installed) and an
// eventfd that other threads write to wake its loop. False, with `error`
// set and nothing left open, when either cannot be had. When the server goes
// away the connection is marked lost and the eventfd written: Xlib calls on
// it then return (nothing comes), and its owner stops reading it and calls
// ReportDisplayLost.
bool OpenX11Connection(Display** display, int* wake_fd, std::string* error);
// Whether the server of `display` went away. From then on only the thread
// that met the loss may call Xlib on it (any other would wait for ever).
bool X11ConnectionLost(Display* display);
// Closes a connection; a lost one is left open (see above).
void CloseX11Connection(Display* display);

}  // namespace win::internal
