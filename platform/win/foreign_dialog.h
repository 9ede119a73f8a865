// Dialogs another program shows for one of our windows (the desktop's file
// chooser): placed over the window, kept in front of it, and given the
// keyboard, as a dialog of our own would be.
#pragma once

#include "platform/win/win_types.h"

namespace win {

// Where a dialog of `size` goes: centred on `owner`'s top-level window and
// inside the work area (centred on the work area without an owner). The
// size shrinks to the work area when it is larger. Any thread.
RECT DialogRectOver(HWND owner, SIZE size);

// Makes the first top-level window that process `pid` shows (within about
// 15 seconds) a dialog of `owner`'s top-level window: transient for it, in
// front, with the keyboard focus (which a desktop without a window manager
// would not give it). Any thread; nothing without the X11 back end.
void AdoptForeignDialog(int pid, HWND owner);

}  // namespace win
