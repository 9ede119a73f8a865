/*
 * Works out where a dialog from another process should sit, and passes adoption of that process's
 * window to the back end. DialogRectOver clamps against the work area and centres on the owner's
 * root window when it is visible. AdoptForeignDialog resolves that root window on the calling
 * thread, then posts the request to the UI loop.
 */
#include "platform/win/foreign_dialog.h"

#include <algorithm>

#include "platform/win/backend.h"
#include "platform/win/core.h"
#include "platform/win/ui_loop.h"
#include "platform/win/win_api.h"

namespace win {

RECT DialogRectOver(HWND owner, SIZE size) {
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT over = work;
  const HWND top = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
  if (top && IsWindowVisible(top)) GetWindowRect(top, &over);
  // Each clamp keeps the dialog inside the work area. With a work area of 0..1920 and an owner
  // spanning 100..500, a 600-wide dialog gets left = 100 + (400 - 600) / 2 = 0, which is then
  // clamped to [0, 1320].
  const int width = std::min<int>(size.cx, work.right - work.left);
  const int height = std::min<int>(size.cy, work.bottom - work.top);
  const int left = std::clamp<int>(over.left + (over.right - over.left - width) / 2, work.left,
                                   work.right - width);
  const int top_edge = std::clamp<int>(over.top + (over.bottom - over.top - height) / 2,
                                       work.top, work.bottom - height);
  return RECT{left, top_edge, left + width, top_edge + height};
}

void AdoptForeignDialog(int pid, HWND owner) {
  const HWND top = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
  PostTask([pid, top] {
    if (auto backend = internal::GetBackend()) backend->AdoptDialog(pid, top);
  });
}

}  // namespace win
