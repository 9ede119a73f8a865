/*
 * Keeps the view and popup frames of a page in one DIB and composites that DIB into a layered
 * window. OnPaint copies a view frame whole, resizing the DIB when the frame size changes, and
 * copies a popup frame at the clamped popup rectangle. Render then pushes the DIB to the window
 * with per-pixel alpha. OnPopupSize stores both the requested and the clamped popup rectangle, and
 * hiding clears both, so popup frames are copied only while a nonempty rectangle is set.
 */
#include "browser/client_osr_renderer.h"

#include "platform/win/win_api.h"

void ClientOSRenderer::AttachWindow(win::HWND hwnd) {
  if (initialized_) return;
  hwnd_ = hwnd;
  initialized_ = true;
}

void ClientOSRenderer::OnPaint(PaintElementType type, const void* buffer, int width,
                               int height) {
  if (type == PET_VIEW) {
    // Comparing before storing lets the first frame after construction (0x0) count as a resize.
    const bool resized = width != view_width_ || height != view_height_;
    view_width_ = width;
    view_height_ = height;
    // A DIB that could not be created is tried again with every frame.
    if (resized || !buffer_.bitmap()) buffer_.Resize(width, height);
    buffer_.CopyFrame(buffer);
  } else if (popup_rect_.width > 0 && popup_rect_.height > 0) {
    // The block lands at the clamped corner, not the page's requested one; CopyRect drops any part
    // outside the DIB.
    buffer_.CopyRect(buffer, popup_rect_.x, popup_rect_.y, width, height);
  }
}

void ClientOSRenderer::Render() {
  // There is nothing to show before the first view frame or while the DIB is missing.
  if (!hwnd_ || view_width_ == 0 || view_height_ == 0 || !buffer_.bitmap()) return;
  win::RECT rect;
  if (!win::GetWindowRect(hwnd_, &rect)) return;
  win::HDC dc = win::GetDC(hwnd_);
  win::HDC memory = win::CreateCompatibleDC(dc);
  const int saved = win::SaveDC(memory);
  // SaveDC and RestoreDC put the memory DC's own bitmap back before DeleteDC, so the DIB does not
  // stay selected.
  win::SelectObject(memory, buffer_.bitmap());
  win::POINT dst{rect.left, rect.top};
  // The window follows the frame's size.
  win::SIZE size{view_width_, view_height_};
  win::POINT src{0, 0};
  win::BLENDFUNCTION blend;
  blend.BlendOp = win::AC_SRC_OVER;
  blend.BlendFlags = 0;
  // A constant alpha of 255 leaves each pixel's alpha unscaled, and AC_SRC_ALPHA makes the frame's
  // alpha channel decide the transparency.
  blend.SourceConstantAlpha = 255;
  blend.AlphaFormat = win::AC_SRC_ALPHA;
  win::UpdateLayeredWindow(hwnd_, dc, &dst, &size, memory, &src, 0, &blend, win::ULW_ALPHA);
  win::RestoreDC(memory, saved);
  win::DeleteDC(memory);
  win::ReleaseDC(hwnd_, dc);
}

void ClientOSRenderer::OnPopupShow(bool show) {
  if (!show) ClearPopupRects();
}

void ClientOSRenderer::OnPopupSize(const CefRect& rect) {
  // An empty or negative size is ignored and the previous rectangles stay.
  if (rect.width <= 0 || rect.height <= 0) return;
  original_popup_rect_ = rect;
  popup_rect_ = ClampPopupRect(rect);
}

void ClientOSRenderer::ClearPopupRects() {
  popup_rect_ = CefRect();
  original_popup_rect_ = CefRect();
}

CefRect ClientOSRenderer::ClampPopupRect(const CefRect& rect) const {
  CefRect r = rect;
  if (r.x < 0) r.x = 0;
  if (r.y < 0) r.y = 0;
  // With a view of 800x600, a popup at x 750 and width 100 moves to 700; a popup 900 wide gets x
  // -100 here, and the check below sets it to 0.
  if (r.x + r.width > view_width_) r.x = view_width_ - r.width;
  if (r.y + r.height > view_height_) r.y = view_height_ - r.height;
  if (r.x < 0) r.x = 0;
  if (r.y < 0) r.y = 0;
  return r;
}
