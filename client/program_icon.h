// The program's icon (icon resource 128): a PNG built into the client and
// registered with the window layer, so that LoadIconW of the program's
// module finds it as the Windows build found its resource.
#pragma once

#include "platform/win/win_types.h"

namespace client {

inline constexpr win::WORD kProgramIconId = 128;

// The program's module handle as LoadIconW takes it.
win::HINSTANCE ProgramInstance();
// Registers the built-in PNG as icon resource 128 (again when called again);
// false when the layer refused it. Any thread.
bool RegisterProgramIcon();
// LoadIconW(ProgramInstance(), 128), registering the icon first; null when
// it cannot be had.
win::HICON LoadProgramIcon();

}  // namespace client
