// The skin library's drawing on a DC's pixels (win::GetDCSurface): solid
// fills, one-pixel lines, bitmaps 1:1 with an alpha factor, tiled bitmaps,
// constant-alpha blends of premultiplied pixels and runs of text. Everything
// stays inside the DC's clip box. UI thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/win/frames.h"
#include "platform/win/win_types.h"

struct Bitmap;
class SkinFont;

class Canvas {
 public:
  explicit Canvas(win::HDC hdc);
  // False when the DC has no pixels; every drawing call then does nothing.
  bool ok() const { return ok_; }
  const win::DCSurface& surface() const { return surface_; }

  // Opaque fill of `color` (0x00BBGGRR).
  void FillRect(const win::RECT& rect, win::COLORREF color);
  // A one-pixel horizontal or vertical line from (x0, y0) up to, not
  // including, (x1, y1).
  void Line(int x0, int y0, int x1, int y1, win::COLORREF color);
  // Source-over of the bitmap's area (sx, sy, width, height) at (dx, dy),
  // each source alpha scaled by `alpha` (0.0 to 1.0).
  void DrawBitmap(const Bitmap& bitmap, int sx, int sy, int width, int height, int dx, int dy,
                  float alpha = 1.0f);
  // Fills `target` with the source cell repeated, the pattern starting at
  // `origin` (a texture brush translated there).
  void TileBitmap(const Bitmap& bitmap, const win::RECT& source, const win::RECT& target,
                  win::POINT origin);
  // As TileBitmap, every other repeat mirrored in x and in y.
  void TileFlipBitmap(const Bitmap& bitmap, const win::RECT& source, const win::RECT& target);
  // Source-over of premultiplied BGRA pixels times a constant alpha.
  void BlendPremultiplied(const win::DCSurface& source, int sx, int sy, int width, int height,
                          int dx, int dy, std::uint8_t constant_alpha);
  // A run of text with its cell's top-left corner at (x, y).
  void DrawText(SkinFont& font, int x, int y, std::wstring_view text, win::COLORREF color);

 private:
  std::uint8_t* Pixel(int x, int y) { return surface_.top_row + y * surface_.stride + x * 4; }

  win::DCSurface surface_;
  bool ok_ = false;
};

// The text and background colours a DC was given (WM_CTLCOLOR* answers).
void SetDCTextColor(win::HDC hdc, win::COLORREF color);
void SetDCBkColor(win::HDC hdc, win::COLORREF color);
win::COLORREF GetDCTextColor(win::HDC hdc);
win::COLORREF GetDCBkColor(win::HDC hdc);
