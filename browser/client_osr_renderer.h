// Copies a page window's frames into its DIB and composites the DIB into
// the layered native window with per-pixel alpha. UI thread.
#pragma once

#include "browser/dib_buffer.h"
#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"

class ClientOSRenderer {
 public:
  ClientOSRenderer() = default;
  virtual ~ClientOSRenderer() = default;

  // The first call sets the window to composite into; later calls change
  // nothing.
  void AttachWindow(win::HWND hwnd);
  // Copies a frame: a view frame whole (recreating the DIB for a new size),
  // a popup frame at the popup's place while a popup is shown.
  void OnPaint(PaintElementType type, const void* buffer, int width, int height);
  // Puts the DIB on the layered window; the window takes the view's size.
  void Render();
  void OnPopupShow(bool show);
  void OnPopupSize(const CefRect& rect);
  void ClearPopupRects();
  CefRect ClampPopupRect(const CefRect& rect) const;

  bool initialized() const { return initialized_; }
  int view_width() const { return view_width_; }
  int view_height() const { return view_height_; }
  const CefRect& popup_rect() const { return popup_rect_; }
  const CefRect& original_popup_rect() const { return original_popup_rect_; }
  const DibBuffer& buffer() const { return buffer_; }

 private:
  bool initialized_ = false;
  int view_width_ = 0;
  int view_height_ = 0;
  CefRect popup_rect_;
  CefRect original_popup_rect_;
  win::HWND hwnd_ = nullptr;
  DibBuffer buffer_;
};
