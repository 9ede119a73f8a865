// The X11 back end of the window layer: real windows on the display named
// by DISPLAY (Xlib; message boxes drawn with Xft).
#pragma once

#include <memory>
#include <string>

#include "platform/win/backend.h"

namespace win::internal {

// Opens the display; nullptr, with the reason in `error`, when it cannot.
// The calling thread is the UI thread: every Xlib call of the back end
// except a worker's message box runs there.
std::unique_ptr<Backend> CreateX11Backend(std::string* error);

// The X window that shows a top-level window of the layer, or 0 (no X11
// back end, a child window, a dead handle). UI thread.
unsigned long X11WindowOf(HWND hwnd);
// Waits until the X server has handled every request of the UI connection
// so far (what a put of a frame costs, end to end). UI thread.
void X11Sync();

}  // namespace win::internal
