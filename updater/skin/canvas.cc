/*
 * Draws straight onto the pixel rows of a DC surface in BGRA byte order. Each operation first
 * intersects its target with the clip box and skips source pixels outside the bitmap.
 * Straight-alpha bitmaps go through BlendStraight, while premultiplied surfaces have their own
 * blend. Text and background colours given to a DC are kept in a process-wide map keyed by handle,
 * and entries are never removed.
 */
#include "updater/skin/canvas.h"

#include <algorithm>
#include <map>

#include "updater/skin/bitmap.h"
#include "updater/skin/font_engine.h"

namespace {

struct DCColors {
  win::COLORREF text = 0;
  win::COLORREF back = 0xFFFFFF;
};
std::map<win::HDC, DCColors>& Colors() {
  // The map is allocated once and never destroyed, so lookups still work during static teardown.
  static auto* colors = new std::map<win::HDC, DCColors>;
  return *colors;
}

// Source-over of a straight-alpha ARGB pixel at `alpha` (0-255).
inline void BlendStraight(std::uint8_t* p, std::uint32_t argb, unsigned alpha) {
  if (alpha == 0) return;
  const unsigned keep = 255 - alpha;
  const unsigned r = (argb >> 16) & 0xff, g = (argb >> 8) & 0xff, b = argb & 0xff;
  // Each channel is rounded to the nearest value. For example, red 255 over 0 at alpha 128 gives
  // (32640 + 0 + 127) / 255 = 128.
  p[0] = static_cast<std::uint8_t>((b * alpha + p[0] * keep + 127) / 255);
  p[1] = static_cast<std::uint8_t>((g * alpha + p[1] * keep + 127) / 255);
  p[2] = static_cast<std::uint8_t>((r * alpha + p[2] * keep + 127) / 255);
  // The destination alpha keeps its uncovered share: alpha 128 over 255 gives 128 + 127 = 255.
  p[3] = static_cast<std::uint8_t>(alpha + (p[3] * keep + 127) / 255);
}

int FloorMod(int a, int m) {
  const int r = a % m;
  // C++ % keeps the sign of the dividend. For example, -3 % 5 is -3, which becomes 2, so pixels
  // left of or above the origin still map into the cell.
  return r < 0 ? r + m : r;
}

}  // namespace

// Any later drawing call returns at once when the surface could not be obtained.
Canvas::Canvas(win::HDC hdc) { ok_ = win::GetDCSurface(hdc, &surface_); }

void Canvas::FillRect(const win::RECT& rect, win::COLORREF color) {
  if (!ok_) return;
  const int left = std::max<int>(rect.left, surface_.clip.left);
  const int right = std::min<int>(rect.right, surface_.clip.right);
  const int top = std::max<int>(rect.top, surface_.clip.top);
  const int bottom = std::min<int>(rect.bottom, surface_.clip.bottom);
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      std::uint8_t* p = Pixel(x, y);
      // COLORREF holds red in its low byte, so the bytes are reversed into B, G, R order, with
      // alpha 255.
      p[0] = (color >> 16) & 0xff;
      p[1] = (color >> 8) & 0xff;
      p[2] = color & 0xff;
      p[3] = 255;
    }
  }
}

void Canvas::Line(int x0, int y0, int x1, int y1, win::COLORREF color) {
  if (x0 == x1) {
    // Either direction leaves out the end point. From y0 2 to y1 5 fills rows 2-4, and from 5 to 2
    // fills rows 3-5. Equal points fill one pixel, and diagonal lines draw nothing.
    FillRect(win::RECT{x0, std::min(y0, y1 + 1), x0 + 1, std::max(y0 + 1, y1)}, color);
  } else if (y0 == y1) {
    FillRect(win::RECT{std::min(x0, x1 + 1), y0, std::max(x0 + 1, x1), y0 + 1}, color);
  }
}

void Canvas::DrawBitmap(const Bitmap& bitmap, int sx, int sy, int width, int height, int dx,
                        int dy, float alpha) {
  if (!ok_ || alpha <= 0.0f) return;
  // The factor is rounded into 0-255, so 0.5 gives 128. A fully opaque pixel then blends at (255 ×
  // 128 + 127) / 255 = 128.
  const unsigned factor = static_cast<unsigned>(std::clamp(alpha, 0.0f, 1.0f) * 255.0f + 0.5f);
  for (int y = 0; y < height; ++y) {
    const int ty = dy + y, fy = sy + y;
    if (ty < surface_.clip.top || ty >= surface_.clip.bottom || fy < 0 || fy >= bitmap.height) {
      continue;
    }
    for (int x = 0; x < width; ++x) {
      const int tx = dx + x, fx = sx + x;
      if (tx < surface_.clip.left || tx >= surface_.clip.right || fx < 0 || fx >= bitmap.width) {
        continue;
      }
      const std::uint32_t argb = bitmap.At(fx, fy);
      BlendStraight(Pixel(tx, ty), argb, ((argb >> 24) * factor + 127) / 255);
    }
  }
}

void Canvas::TileBitmap(const Bitmap& bitmap, const win::RECT& source, const win::RECT& target,
                        win::POINT origin) {
  const int sw = source.right - source.left, sh = source.bottom - source.top;
  if (!ok_ || sw <= 0 || sh <= 0) return;
  const int left = std::max<int>(target.left, surface_.clip.left);
  const int right = std::min<int>(target.right, surface_.clip.right);
  const int top = std::max<int>(target.top, surface_.clip.top);
  const int bottom = std::min<int>(target.bottom, surface_.clip.bottom);
  for (int y = top; y < bottom; ++y) {
    // The target pixel's offset from origin is wrapped into the cell and then offset by the cell's
    // corner.
    const int fy = source.top + FloorMod(y - origin.y, sh);
    if (fy < 0 || fy >= bitmap.height) continue;
    for (int x = left; x < right; ++x) {
      const int fx = source.left + FloorMod(x - origin.x, sw);
      if (fx < 0 || fx >= bitmap.width) continue;
      const std::uint32_t argb = bitmap.At(fx, fy);
      BlendStraight(Pixel(x, y), argb, argb >> 24);
    }
  }
}

void Canvas::TileFlipBitmap(const Bitmap& bitmap, const win::RECT& source,
                            const win::RECT& target) {
  const int sw = source.right - source.left, sh = source.bottom - source.top;
  if (!ok_ || sw <= 0 || sh <= 0) return;
  const int left = std::max<int>(target.left, surface_.clip.left);
  const int right = std::min<int>(target.right, surface_.clip.right);
  const int top = std::max<int>(target.top, surface_.clip.top);
  const int bottom = std::min<int>(target.bottom, surface_.clip.bottom);
  for (int y = top; y < bottom; ++y) {
    const int ry = y - target.top;
    int fy = ry % sh;
    // Odd repeats run backwards. With a cell height of 4, row 5 is repeat 1, offset 1, so it reads
    // cell row 4 - 1 - 1 = 2.
    if ((ry / sh) % 2) fy = sh - 1 - fy;
    fy += source.top;
    if (fy < 0 || fy >= bitmap.height) continue;
    for (int x = left; x < right; ++x) {
      const int rx = x - target.left;
      int fx = rx % sw;
      if ((rx / sw) % 2) fx = sw - 1 - fx;
      fx += source.left;
      if (fx < 0 || fx >= bitmap.width) continue;
      const std::uint32_t argb = bitmap.At(fx, fy);
      BlendStraight(Pixel(x, y), argb, argb >> 24);
    }
  }
}

void Canvas::BlendPremultiplied(const win::DCSurface& source, int sx, int sy, int width,
                                int height, int dx, int dy, std::uint8_t constant_alpha) {
  if (!ok_ || constant_alpha == 0) return;
  for (int y = 0; y < height; ++y) {
    const int ty = dy + y, fy = sy + y;
    if (ty < surface_.clip.top || ty >= surface_.clip.bottom || fy < 0 || fy >= source.height) {
      continue;
    }
    for (int x = 0; x < width; ++x) {
      const int tx = dx + x, fx = sx + x;
      if (tx < surface_.clip.left || tx >= surface_.clip.right || fx < 0 || fx >= source.width) {
        continue;
      }
      const std::uint8_t* s = source.top_row + fy * source.stride + fx * 4;
      std::uint8_t* d = Pixel(tx, ty);
      unsigned c[4];
      // All four premultiplied channels, alpha included, are scaled by the constant. A constant of
      // 255 leaves them unchanged.
      for (int i = 0; i < 4; ++i) c[i] = (s[i] * constant_alpha + 127) / 255;
      const unsigned keep = 255 - c[3];
      for (int i = 0; i < 4; ++i) {
        // Colour plus the uncovered destination is capped at 255.
        d[i] = static_cast<std::uint8_t>(std::min(255u, c[i] + (d[i] * keep + 127) / 255));
      }
    }
  }
}

void Canvas::DrawText(SkinFont& font, int x, int y, std::wstring_view text,
                      win::COLORREF color) {
  if (!ok_ || text.empty()) return;
  font.DrawRun(surface_, x, y, text, color);
}

void SetDCTextColor(win::HDC hdc, win::COLORREF color) { Colors()[hdc].text = color; }
void SetDCBkColor(win::HDC hdc, win::COLORREF color) { Colors()[hdc].back = color; }
win::COLORREF GetDCTextColor(win::HDC hdc) {
  auto it = Colors().find(hdc);
  // A DC that was never given a colour reads as black text on a white background, the same
  // defaults as DCColors.
  return it == Colors().end() ? 0 : it->second.text;
}
win::COLORREF GetDCBkColor(win::HDC hdc) {
  auto it = Colors().find(hdc);
  return it == Colors().end() ? 0xFFFFFF : it->second.back;
}
