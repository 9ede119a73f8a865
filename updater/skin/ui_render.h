// The skin library's drawing functions: clip scope, solid fill, outline,
// alpha blit, nine-grid image and the markup text renderer (draw or measure
// text with inline tags, reporting the rectangles of its links).
// UI thread only.
#pragma once

#include <map>
#include <memory>

#include "platform/win/win_types.h"
#include "updater/skin/bitmap.h"

class CUIPaintManager;

// Text format flags.
inline constexpr win::UINT DT_CENTER = 0x1;
inline constexpr win::UINT DT_RIGHT = 0x2;
inline constexpr win::UINT DT_VCENTER = 0x4;
inline constexpr win::UINT DT_WORDBREAK = 0x10;
inline constexpr win::UINT DT_SINGLELINE = 0x20;
inline constexpr win::UINT DT_CALCRECT = 0x400;
inline constexpr win::UINT DT_NOPREFIX = 0x800;
inline constexpr win::UINT DT_END_ELLIPSIS = 0x8000;

// Background colour index meaning "no background" for DrawMarkupTextByIndex.
inline constexpr int kNoBackgroundIndex = 65;

// Narrows the DC's clip to a rectangle for its lifetime; the clip it had
// comes back at the end.
class ClipScope {
 public:
  ClipScope(win::HDC hdc, const win::RECT& rect);
  ~ClipScope();
  ClipScope(const ClipScope&) = delete;
  ClipScope& operator=(const ClipScope&) = delete;

 private:
  win::HDC hdc_;
  win::HRGN saved_ = nullptr;
  win::HRGN narrowed_ = nullptr;
};

void FillSolidRect(win::HDC hdc, CUIPaintManager* manager, int left, int top, int right,
                   int bottom, win::COLORREF color);
// A one-pixel outline from (left, bottom - 1) up to (left, top), across to
// (right - 1, top), down to (right - 1, bottom - 1) and back.
void DrawFrameRect(win::HDC hdc, CUIPaintManager* manager, int left, int top, int right,
                   int bottom, win::COLORREF color);
// Blends the bitmap's premultiplied top-left area of the rectangle's size
// onto the rectangle, per-pixel alpha times `alpha`.
void AlphaBlit(win::HDC hdc, CUIPaintManager* manager, win::HBITMAP bitmap, int left, int top,
               int right, int bottom, win::BYTE alpha);
// Cuts source and target into 3 by 3 cells (corners a third of the source
// each way) and fills each target cell from its source cell: tiled from the
// cell's origin, or with `tile` off tiled with mirroring both ways.
void DrawNineGrid(win::HDC hdc, CUIPaintManager* manager, int left, int top, int right,
                  int bottom, int src_left, int src_top, int src_right, int src_bottom,
                  const Bitmap* bitmap, bool tile);
// Draws (or with DT_CALCRECT measures) markup text in `rect`. `links` holds
// `link_count` rectangles on entry (the capacity; the ones stored by the
// last call tell where the mouse hovers) and the links found on return.
void DrawMarkupText(win::HDC hdc, CUIPaintManager* manager, win::RECT& rect, const wchar_t* text,
                    win::COLORREF text_color, win::COLORREF back_color, win::RECT* links,
                    int& link_count, win::UINT format);
// The same with each line `spacing` pixels taller than its font; `extent`
// gets the text's extent (left 0, top, the rectangle's width, bottom).
void DrawMarkupTextSpaced(win::HDC hdc, CUIPaintManager* manager, win::RECT& rect,
                          const wchar_t* text, win::COLORREF text_color, win::COLORREF back_color,
                          win::RECT* links, int& link_count, win::UINT format, int spacing,
                          win::RECT* extent);
// Colours from the manager's table; background index 65 draws none.
void DrawMarkupTextByIndex(win::HDC hdc, CUIPaintManager* manager, win::RECT& rect,
                           const wchar_t* text, int text_index, int back_index, win::RECT* links,
                           int& link_count, win::UINT format);

// Images the "<i n>" tag draws, by number. Nothing fills it in the library.
struct InlineImage {
  int frame_width = 0;
  std::shared_ptr<Bitmap> bitmap;
};
std::map<int, InlineImage>& InlineImageTable();
