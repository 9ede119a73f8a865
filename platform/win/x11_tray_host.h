// The desktop's tray for the X11 back end: each icon is a small window
// docked into the system tray (XEmbed) of the screen, on a connection and
// thread of its own.
//
// Icons dock into the window that owns _NET_SYSTEM_TRAY_S<screen>; with no
// such owner the icon waits (a log line says so) and docks when a tray
// announces itself (the MANAGER message on the root window) or comes back
// after leaving. The window draws the icon's image scaled to its size and
// carries the tip as its name; balloons go to the tray as its messages (one
// given before the icon docked goes when it docks).
// Presses and releases post the icon's callback message (wParam the id,
// lParam WM_LBUTTONDOWN, WM_LBUTTONDBLCLK for a second press within the
// double-click time, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP).
#pragma once

#include <memory>
#include <string>

#include "platform/win/tray_host.h"

namespace win::internal {

// Opens its own connection to the display named by DISPLAY; nullptr, with
// the reason in `error`, when it cannot.
std::shared_ptr<TrayHost> CreateXEmbedTrayHost(std::string* error);

// Called by the window layer when it starts on the X11 back end: makes an
// XEmbed host the tray host unless one is set already. Stop removes the host
// Start set (only that one). UI thread.
void StartDesktopTrayHost();
void StopDesktopTrayHost();

}  // namespace win::internal
