// The one message the update worker sends the updater window.
#pragma once

#include "platform/win/win_types.h"

namespace korvel {

// Posted to the window. wParam kUpdateProgress: lParam the progress (0 to
// 100); wParam kUpdateResult: lParam the result code. Other wParam values
// are ignored.
inline constexpr win::UINT WM_UPDATE_STATUS = 2025;
inline constexpr win::WPARAM kUpdateProgress = 0;
inline constexpr win::WPARAM kUpdateResult = 1;

}  // namespace korvel
