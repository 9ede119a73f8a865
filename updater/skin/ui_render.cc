/*
 * Holds the skin's low-level drawing: a clip guard, solid fills, outlines, alpha blits, nine-grid
 * images and a markup text renderer. Each public markup entry point packs its arguments into a
 * MarkupCall and goes through Markup, which expands resource tokens and then calls WalkMarkup.
 * WalkMarkup calls itself in measuring mode, through MeasureSingleLine, to align single-line text.
 * The links array is shared across calls: on entry its rectangles locate the link under the mouse
 * so it can be underlined, and on return it holds this call's links. Inline images come from a
 * process-wide table keyed by tag number.
 */
#include "updater/skin/ui_render.h"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/win/frames.h"
#include "platform/win/win_api.h"
#include "updater/skin/canvas.h"
#include "updater/skin/std_types.h"
#include "updater/skin/ui_paint_manager.h"

using win::COLORREF;
using win::HDC;
using win::POINT;
using win::RECT;
using win::UINT;

// The current clip box is saved as a region before narrowing, so that the destructor can select it
// back; what comes back is that box's rectangle.
ClipScope::ClipScope(HDC hdc, const RECT& rect) : hdc_(hdc) {
  RECT box{};
  win::GetClipBox(hdc, &box);
  saved_ = win::CreateRectRgnIndirect(&box);
  narrowed_ = win::CreateRectRgnIndirect(&rect);
  win::IntersectClipRect(hdc, rect.left, rect.top, rect.right, rect.bottom);
}

ClipScope::~ClipScope() {
  // Selecting a region copies it into the DC, so the saved region can be deleted right after.
  if (saved_) win::SelectClipRgn(hdc_, saved_);
  if (saved_) win::DeleteObject(saved_);
  if (narrowed_) win::DeleteObject(narrowed_);
}

void FillSolidRect(HDC hdc, CUIPaintManager*, int left, int top, int right, int bottom,
                   COLORREF color) {
  Canvas canvas(hdc);
  canvas.FillRect(RECT{left, top, right, bottom}, color);
}

void DrawFrameRect(HDC hdc, CUIPaintManager*, int left, int top, int right, int bottom,
                   COLORREF color) {
  // An empty or inverted rectangle draws nothing; otherwise the four lines stay inside it, ending
  // at right - 1 and bottom - 1.
  if (right <= left || bottom <= top) return;
  Canvas canvas(hdc);
  canvas.Line(left, bottom - 1, left, top, color);
  canvas.Line(left, top, right - 1, top, color);
  canvas.Line(right - 1, top, right - 1, bottom - 1, color);
  canvas.Line(right - 1, bottom - 1, left, bottom - 1, color);
}

void AlphaBlit(HDC hdc, CUIPaintManager*, win::HBITMAP bitmap, int left, int top, int right,
               int bottom, win::BYTE alpha) {
  if (!bitmap || right <= left || bottom <= top) return;
  // The bitmap is reached through a temporary memory DC. After the DC is made, the old object is
  // put back and the DC is deleted on every path, even when the surface can't be read.
  HDC source_dc = win::CreateCompatibleDC(hdc);
  if (!source_dc) return;
  win::HGDIOBJ old = win::SelectObject(source_dc, bitmap);
  win::DCSurface source;
  if (old && win::GetDCSurface(source_dc, &source)) {
    Canvas canvas(hdc);
    canvas.BlendPremultiplied(source, 0, 0, right - left, bottom - top, left, top, alpha);
  }
  if (old) win::SelectObject(source_dc, old);
  win::DeleteDC(source_dc);
}

void DrawNineGrid(HDC hdc, CUIPaintManager*, int left, int top, int right, int bottom,
                  int src_left, int src_top, int src_right, int src_bottom, const Bitmap* bitmap,
                  bool tile) {
  if (!bitmap || right <= left || bottom <= top) return;
  Canvas canvas(hdc);
  if (!canvas.ok()) return;
  // Example: a 30-by-30 source gives 10-pixel cells and sx = {0, 10, 20, 30}; a 100-wide target
  // gives tx = {0, 10, 90, 100}. Corners keep their source size and only the middle row and column
  // are filled by tiling. A target narrower than two cells gives inverted middle cells, which the
  // loop skips.
  const int cw = (src_right - src_left) / 3, ch = (src_bottom - src_top) / 3;
  const int sx[4] = {src_left, src_left + cw, src_right - cw, src_right};
  const int sy[4] = {src_top, src_top + ch, src_bottom - ch, src_bottom};
  const int tx[4] = {left, left + cw, right - cw, right};
  const int ty[4] = {top, top + ch, bottom - ch, bottom};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      const RECT source{sx[col], sy[row], sx[col + 1], sy[row + 1]};
      const RECT target{tx[col], ty[row], tx[col + 1], ty[row + 1]};
      // A source under 3 pixels leaves empty cells: nothing to repeat.
      if (source.right <= source.left || source.bottom <= source.top) continue;
      if (target.right <= target.left || target.bottom <= target.top) continue;
      if (tile) {
        canvas.TileBitmap(*bitmap, source, target, POINT{target.left, target.top});
      } else {
        canvas.TileFlipBitmap(*bitmap, source, target);
      }
    }
  }
}

std::map<int, InlineImage>& InlineImageTable() {
  // The table is allocated once and never freed, so it stays usable during static destruction.
  static auto* table = new std::map<int, InlineImage>;
  return *table;
}

namespace {

bool PtIn(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// A decimal number at `i` after blanks; `found` false when there is none.
int ParseNumber(const std::wstring& s, std::size_t& i, std::size_t end, bool* found) {
  while (i < end && s[i] == L' ') ++i;
  // Each digit step saturates at 0x7fffffff, so a long digit string can't overflow. For example,
  // "12>" gives 12 and leaves i on the ">".
  long long value = 0;
  bool any = false;
  while (i < end && s[i] >= L'0' && s[i] <= L'9') {
    value = std::min<long long>(value * 10 + (s[i] - L'0'), 0x7fffffff);
    ++i;
    any = true;
  }
  if (found) *found = any;
  return static_cast<int>(value);
}

// Returns -1 for anything that isn't a hex digit, which ends the colour scan.
int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// Bundles the renderer's arguments so that a changed copy can be passed to a nested measuring
// pass.
struct MarkupCall {
  HDC hdc;
  CUIPaintManager* manager;
  COLORREF text_color;
  COLORREF back_color;
  RECT* links;
  int* link_count;
  UINT format;
  bool spaced;
  int spacing;
  RECT* extent;
};

void WalkMarkup(const MarkupCall& call, RECT& rc, const std::wstring& s);

// Measures `s` single-line in a 9999 by 100 area.
RECT MeasureSingleLine(const MarkupCall& call, const std::wstring& s) {
  // The 9999 width reaches WalkMarkup's unbounded case, which sets right to the pen's end, so the
  // result's width is the text's width.
  RECT measured{0, 0, 9999, 100};
  int none = 0;
  MarkupCall inner = call;
  // No links and a local zero count keep the measuring pass away from the caller's links and
  // count; a null extent leaves the caller's extent alone.
  inner.links = nullptr;
  inner.link_count = &none;
  inner.format = call.format | DT_CALCRECT;
  inner.extent = nullptr;
  WalkMarkup(inner, measured, s);
  return measured;
}

void WalkMarkup(const MarkupCall& call, RECT& rc, const std::wstring& s) {
  CUIPaintManager* manager = call.manager;
  const UINT format = call.format;
  const bool drawing = !(format & DT_CALCRECT);
  std::optional<ClipScope> clip;
  // Only drawing clips, and it clips to the rectangle as given, before alignment moves it.
  if (drawing) clip.emplace(call.hdc, rc);

  if ((format & DT_SINGLELINE) && drawing) {
    if (format & DT_VCENTER) {
      const RECT m = MeasureSingleLine(call, s);
      const int height = m.bottom - m.top;
      // Example: text 16 high in a 40-high rectangle at top 0 gives top = 0 + 20 - 8 = 12 and
      // bottom = 28.
      rc.top = rc.top + (rc.bottom - rc.top) / 2 - height / 2;
      rc.bottom = rc.top + height;
    }
    if (format & DT_CENTER) {
      const RECT m = MeasureSingleLine(call, s);
      // Centring shifts both edges: a 200-wide rectangle with 80-wide text gives shift = 100 - 40
      // = 60.
      const int shift = (rc.right - rc.left) / 2 - (m.right - m.left) / 2;
      rc.left += shift;
      rc.right += shift;
    } else if (format & DT_RIGHT) {
      const RECT m = MeasureSingleLine(call, s);
      rc.left = rc.right - (m.right - m.left);
    }
  }

  Canvas canvas(call.hdc);
  if (drawing && call.back_color != kNoColor) {
    canvas.FillRect(rc, call.back_color);
  }

  // The link rectangles stored by a previous call locate the link under the mouse; with no array
  // the capacity is 0.
  const int capacity = call.links ? std::max(0, *call.link_count) : 0;
  int hover_link = -1;
  const POINT mouse = manager->GetMousePos();
  for (int i = 0; i < capacity; ++i) {
    if (PtIn(call.links[i], mouse)) {
      hover_link = i;
      break;
    }
  }

  std::shared_ptr<SkinFont> font = manager->GetFont(1);
  FontMetrics metrics = manager->GetFontMetrics(1);
  const int extra = call.spaced ? call.spacing : 0;
  // Font indexes outside 1 to 10 fall back to font 1.
  auto select_font = [&](int index) {
    if (index < 1 || index > 10) index = 1;
    font = manager->GetFont(index);
    metrics = manager->GetFontMetrics(index);
  };
  COLORREF color = call.text_color;
  POINT pen{rc.left, rc.top};
  int line_height = metrics.height + extra;
  int indent = 0;
  int lowest_image = 0;
  int link_index = 0;
  bool in_link = false;
  POINT link_start = pen;
  // A link's rectangle runs from where it started to the pen and is one line high; links beyond
  // the capacity are dropped while parsing goes on.
  auto store_link = [&]() {
    if (link_index < capacity) {
      call.links[link_index++] = RECT{link_start.x, link_start.y, pen.x, pen.y + line_height};
    }
  };
  auto draw = [&](int x, int y, std::wstring_view text) {
    if (drawing && font) canvas.DrawText(*font, x, y, text, color);
  };
  auto text_y = [&]() {
    // With DT_VCENTER, each run is centred in a line that images or link fonts may have made
    // taller.
    return (format & DT_VCENTER) ? pen.y + (line_height - metrics.height) / 2 : pen.y;
  };
  auto measure = [&](std::wstring_view text) { return font ? font->MeasureRun(text) : 0; };

  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const wchar_t c = s[i];
    // A line ends at a line feed or when the pen reaches the right edge. An open link is closed
    // for this line, and its rest starts a new rectangle on the next line.
    if (pen.x >= rc.right || c == L'\n') {
      if (in_link) store_link();
      if (format & DT_SINGLELINE) break;
      if (c == L'\n') ++i;
      pen.y += line_height;
      pen.x = rc.left + indent;
      line_height = metrics.height + extra;
      link_start = pen;
      while (i < n && s[i] == L' ') ++i;
      // After the new line's leading blanks are skipped, an indent at or past the right edge
      // leaves no room on any line, so the walk stops.
      if (pen.x >= rc.right) break;
      // Nothing more can show below the rectangle.
      if (drawing && pen.y >= rc.bottom) break;
      continue;
    }
    // A tag is "<", a lowercase letter, then a blank or ">"; a tag with no ">" swallows the rest
    // of the text.
    if (c == L'<' && i + 2 < n && s[i + 1] >= L'a' && s[i + 1] <= L'z' &&
        (s[i + 2] == L' ' || s[i + 2] == L'>')) {
      const wchar_t tag = s[i + 1];
      std::size_t close = s.find(L'>', i + 2);
      if (close == std::wstring::npos) close = n;
      std::size_t a = i + 2;
      switch (tag) {
        case L'a':
          color = call.text_color;
          // A link keeps the current font but makes the line at least as tall as font 5 plus the
          // spacing.
          line_height = std::max(line_height, manager->GetFontMetrics(5).height + extra);
          link_start = pen;
          in_link = true;
          break;
        case L'b':
          select_font(2);
          break;
        case L'c': {
          while (a < close && s[a] == L' ') ++a;
          // After "#", up to six hex digits are read as RRGGBB: "#ff0000" gives RGB(255, 0, 0),
          // and a shorter "#f0" gives RGB(0, 0, 240). Without "#", the number is a colour index
          // into the manager's table.
          if (a < close && s[a] == L'#') {
            ++a;
            unsigned value = 0;
            for (int digits = 0; digits < 6 && a < close && HexDigit(s[a]) >= 0; ++digits, ++a) {
              value = value * 16 + HexDigit(s[a]);
            }
            color = win::RGB((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
          } else {
            color = manager->GetColor(ParseNumber(s, a, close, nullptr));
          }
          break;
        }
        case L'f':
          select_font(ParseNumber(s, a, close, nullptr));
          break;
        case L'h':
          if (drawing) {
            const SkinPen* pen52 = manager->GetPen(52);
            // Draws a rule 5 pixels below the pen, up to the indent's distance from the right
            // edge, in pen 52's colour (0 when the manager has no such pen); the line is then 12
            // high.
            canvas.Line(pen.x, pen.y + 5, rc.right - indent, pen.y + 5,
                        pen52 ? pen52->color : 0);
          }
          line_height = 12;
          break;
        case L'i': {
          const int number = ParseNumber(s, a, close, nullptr);
          bool has_frame = false;
          const int frame = ParseNumber(s, a, close, &has_frame);
          const auto& table = InlineImageTable();
          auto it = table.find(number);
          const Bitmap* image = it != table.end() ? it->second.bitmap.get() : nullptr;
          // The image is drawn as one frame of the frame width, which is at least 16, and the pen
          // advances an eighth more: a 32-wide frame moves the pen 36. An image at a line's start
          // becomes the indent of the following lines, so wrapped text stays clear of it.
          const int width = std::max(16, it != table.end() ? it->second.frame_width : 0);
          const int height = image ? image->height : 0;
          const int advance = width + width / 8;
          if (drawing && image) {
            canvas.DrawBitmap(*image, (has_frame ? frame : 0) * width, 0, width, height, pen.x,
                              pen.y + (line_height - height) / 2);
          }
          if (pen.x == rc.left + indent) {
            indent = advance;
          } else {
            line_height = std::max(line_height, height);
          }
          // The lowest image bottom can push the measured height past the last line.
          lowest_image = std::max<int>(lowest_image, pen.y + height);
          pen.x += advance;
          break;
        }
        case L'p':
          // A paragraph starts at the left edge, 5 pixels below the current line, and resets the
          // font, colour, indent and line height.
          pen.x = rc.left;
          pen.y += line_height + 5;
          select_font(1);
          color = call.text_color;
          indent = 0;
          line_height = metrics.height + extra;
          link_start = pen;
          break;
        case L'x':
          indent = ParseNumber(s, a, close, nullptr);
          // The indent applies to later lines; on this line the pen only moves right to it, never
          // back.
          pen.x = std::max<int>(pen.x, rc.left + indent);
          break;
        default:
          break;
      }
      i = close < n ? close + 1 : n;
      continue;
    }
    // A closing tag is judged only by the letter after "</"; unknown ones are skipped up to their
    // ">".
    if (c == L'<' && i + 1 < n && s[i + 1] == L'/') {
      const wchar_t tag = i + 2 < n ? s[i + 2] : 0;
      switch (tag) {
        case L'a':
          if (in_link) store_link();
          in_link = false;
          color = call.text_color;
          select_font(1);
          break;
        case L'b':
        case L'f':
          select_font(1);
          break;
        case L'c':
          color = call.text_color;
          break;
        default:
          break;
      }
      std::size_t close = s.find(L'>', i + 1);
      i = close == std::wstring::npos ? n : close + 1;
      continue;
    }
    // Without DT_NOPREFIX, "&" takes no width: the underscore shown with keyboard cues lands on
    // the same spot as the next character, underlining it.
    if (c == L'&') {
      if (format & DT_NOPREFIX) {
        draw(pen.x, text_y(), L"&");
        pen.x += measure(L"&");
      } else if (manager->GetShowKeyboardCues()) {
        draw(pen.x, text_y(), L"_");
      }
      ++i;
      continue;
    }
    // Only blanks at the start of a run are handled one at a time; blanks inside a run stay in it
    // and serve as word-break points.
    if (c == L' ') {
      draw(pen.x, text_y(), L" ");
      pen.x += measure(L" ");
      ++i;
      continue;
    }
    // A run of text up to a line feed, "&" or "<" (a "<" that opens no tag
    // is text).
    std::size_t end = i + 1;
    while (end < n && s[end] != L'<' && s[end] != L'\n' && s[end] != L'&') ++end;
    const std::wstring_view run(s.data() + i, end - i);
    const int room = rc.right - pen.x;
    std::size_t fit = run.size();
    // This is a binary search: lo is always a length that fits, and mid rounds up so that the
    // range shrinks on each step.
    if (measure(run) > room) {
      // The longest prefix that fits (widths grow with length).
      std::size_t lo = 0, hi = run.size();
      while (lo < hi) {
        const std::size_t mid = (lo + hi + 1) / 2;
        if (measure(run.substr(0, mid)) <= room) lo = mid; else hi = mid - 1;
      }
      fit = lo;
    }
    const bool cut = fit < run.size();
    bool ellipsis = false;
    if (cut) {
      const std::size_t blank = run.substr(0, fit).rfind(L' ');
      // Word break cuts at the last blank inside the fitting part, but not at position 0.
      // Otherwise an ellipsis takes back two characters and "..." is drawn 10 pixels from the
      // right edge.
      if ((format & DT_WORDBREAK) && blank != std::wstring_view::npos && blank > 0) {
        fit = blank;
      } else if (format & DT_END_ELLIPSIS) {
        fit = fit > 2 ? fit - 2 : 0;
        ellipsis = true;
      }
      if (fit == 0 && pen.x <= rc.left + indent) {
        // Not one character fits even on a fresh line: moving down would
        // never end.
        if (ellipsis) draw(rc.right - 10, text_y(), L"...");
        break;
      }
    }
    const std::wstring_view part = run.substr(0, fit);
    const int width = measure(part);
    const int y = text_y();
    draw(pen.x, y, part);
    // The hovered link is underlined one pixel above the bottom of the font's height.
    if (drawing && in_link && link_index == hover_link && width > 0) {
      canvas.Line(pen.x, y + metrics.height - 1, pen.x + width, y + metrics.height - 1, color);
    }
    if (ellipsis) draw(rc.right - 10, y, L"...");
    pen.x += width;
    i += fit;
    // After a cut, the pen is pushed to the right edge so that the next step starts a new line
    // with the rest of the run.
    if (cut) pen.x = std::max<int>(pen.x, rc.right);
  }
  if (in_link) store_link();

  // Unused slots are cleared and the count becomes the number stored; a caller that passes the
  // same count back gets this number as the next capacity.
  for (int k = link_index; k < capacity; ++k) call.links[k] = RECT{};
  *call.link_count = link_index;

  // The bottom covers both the last line and any image that reaches lower.
  const int bottom = std::max(lowest_image, static_cast<int>(pen.y + line_height));
  if (call.extent) *call.extent = RECT{0, rc.top, rc.right - rc.left, bottom};
  if (!drawing) {
    rc.bottom = bottom;
    // With the unbounded 9999 width, the measured right edge becomes the pen's end, plus 3 when
    // text was left over.
    if (rc.right > 9998) rc.right = pen.x + (i < n ? 3 : 0);
  }
}

void Markup(const MarkupCall& call, RECT& rc, const wchar_t* text) {
  // Nothing is drawn without a manager, text and a non-empty rectangle; the count is zeroed only
  // when no array was given.
  if (!call.manager || !text || rc.right <= rc.left || rc.bottom <= rc.top) {
    if (call.link_count && !call.links) *call.link_count = 0;
    return;
  }
  CStdString expanded(text);
  // Tokens are expanded before parsing, so any tags they produce are parsed as well.
  expanded.ExpandResourceTokens();
  WalkMarkup(call, rc, expanded.str());
}

}  // namespace

void DrawMarkupText(HDC hdc, CUIPaintManager* manager, RECT& rect, const wchar_t* text,
                    COLORREF text_color, COLORREF back_color, RECT* links, int& link_count,
                    UINT format) {
  Markup(MarkupCall{hdc, manager, text_color, back_color, links, &link_count, format, false, 0,
                    nullptr},
         rect, text);
}

void DrawMarkupTextSpaced(HDC hdc, CUIPaintManager* manager, RECT& rect, const wchar_t* text,
                          COLORREF text_color, COLORREF back_color, RECT* links, int& link_count,
                          UINT format, int spacing, RECT* extent) {
  Markup(MarkupCall{hdc, manager, text_color, back_color, links, &link_count, format, true,
                    spacing, extent},
         rect, text);
}

void DrawMarkupTextByIndex(HDC hdc, CUIPaintManager* manager, RECT& rect, const wchar_t* text,
                           int text_index, int back_index, RECT* links, int& link_count,
                           UINT format) {
  if (!manager) return;
  // Background index 65 maps to kNoColor, which skips the background fill.
  const COLORREF back = back_index == kNoBackgroundIndex ? kNoColor : manager->GetColor(back_index);
  DrawMarkupText(hdc, manager, rect, text, manager->GetColor(text_index), back, links, link_count,
                 format);
}
