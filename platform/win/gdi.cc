// DCs, bitmaps and regions; window painting and layered-window frames.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "platform/base/log.h"
#include "platform/win/core.h"

namespace win {
namespace internal {

// Rows of pixels with the same horizontal spans form one band.
struct Region {
  // A band covers rows [top, bottom). In a Region the bands are in increasing top order and do not
  // overlap. Each band has at least one span, as AppendRow guarantees. A region without bands is
  // empty.
  struct Band {
    int top = 0;
    int bottom = 0;
    std::vector<std::pair<int, int>> spans;  // [left, right), sorted, apart
  };
  std::vector<Band> bands;
};

struct Bitmap {
  int width = 0;
  int height = 0;
  bool bottom_up = false;
  bool dib = false;
  std::vector<BYTE> bits;
  // A bottom-up bitmap stores its top row last. With height 10, y = 0 maps to stored row 9.
  BYTE* Row(int y) {  // y counted from the top
    const int stored = bottom_up ? height - 1 - y : y;
    return bits.data() + static_cast<std::size_t>(stored) * width * 4;
  }
};

namespace {

// Each side is capped at 16384, so the largest bitmap is 16384 * 16384 * 4 bytes. The row cap
// limits the per-row loops of rounded and polygon regions.
constexpr int kMaxDimension = 16384;
constexpr int kMaxRegionRows = 1 << 16;

// A SaveDC snapshot. The bitmap is shared, while the clip is a deep copy, so later clip changes
// cannot alter it.
struct SavedDC {
  HGDIOBJ bitmap = nullptr;
  std::shared_ptr<Bitmap> bitmap_data;
  std::shared_ptr<Region> clip;
};

// A window DC has window set and draws into that window's surface. A memory DC has no window and
// tracks its selected bitmap handle. When bitmap_data is null the DC has no pixels, as with the
// stock bitmap or the screen DC.
struct DeviceContext {
  HWND window = nullptr;
  HGDIOBJ bitmap = nullptr;  // selected bitmap handle (memory DCs)
  std::shared_ptr<Bitmap> bitmap_data;
  std::shared_ptr<Region> clip;  // null: the whole surface
  std::vector<SavedDC> saved;
};

struct Icon {
  int width = 0;
  int height = 0;
  std::vector<BYTE> png;
};

// One entry of the handle table. kind tells which of the pointers is set.
struct GdiObject {
  int kind = 0;  // OBJ_BITMAP, OBJ_REGION, kDC, kIcon
  std::shared_ptr<Bitmap> bitmap;
  std::shared_ptr<Region> region;
  std::shared_ptr<DeviceContext> dc;
  std::shared_ptr<Icon> icon;
};
// Kinds of this table's own for DCs and icons, kept beside OBJ_BITMAP and OBJ_REGION.
constexpr int kDC = 100;
constexpr int kIcon = 101;

// The handle table, guarded by mu. Handles are keys into objects, not pointers. They start above
// kStockBitmap and advance by 0x10, so a deleted handle's value is not handed out again while the
// counter runs.
struct Gdi {
  std::mutex mu;
  std::map<std::uintptr_t, GdiObject> objects;
  std::uintptr_t next = 0x10000;
};

Gdi& G() {
  static auto* gdi = new Gdi;
  return *gdi;
}

// The one-pixel bitmap a new memory DC holds: "no bitmap" for callers.
const HGDIOBJ kStockBitmap = reinterpret_cast<HGDIOBJ>(0x1000);

// The caller must hold G().mu.
std::uintptr_t AddLocked(GdiObject object) {
  const std::uintptr_t handle = G().next;
  G().next += 0x10;
  G().objects.emplace(handle, std::move(object));
  return handle;
}

// Returns null for unknown handles and for handles of another kind, so a region passed as a DC
// fails. The pointer is usable only while G().mu is held and the entry is not erased.
GdiObject* GetLocked(const void* handle, int kind) {
  auto it = G().objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == G().objects.end() || it->second.kind != kind) return nullptr;
  return &it->second;
}

// Negative sides, or sides above kMaxDimension, give null. A zero side gives an empty bitmap.
// Pixels start all zero, which is transparent black.
std::shared_ptr<Bitmap> NewBitmap(int width, int height, bool bottom_up, bool dib) {
  if (width < 0 || height < 0 || width > kMaxDimension || height > kMaxDimension) return nullptr;
  auto b = std::make_shared<Bitmap>();
  b->width = width;
  b->height = height;
  b->bottom_up = bottom_up;
  b->dib = dib;
  b->bits.assign(static_cast<std::size_t>(width) * height * 4, 0);
  return b;
}

// ---- Region arithmetic ----

using Spans = std::vector<std::pair<int, int>>;

// Scans the bands in order and stops at the first band below y. Returns null for rows that no band
// covers.
const Spans* SpansAt(const Region& r, int y) {
  for (const auto& band : r.bands) {
    if (y >= band.top && y < band.bottom) return &band.spans;
    if (band.top > y) break;
  }
  return nullptr;
}

// Spans are half-open: {2, 5} holds x = 2, 3 and 4 but not 5.
bool InSpans(const Spans* spans, int x) {
  if (!spans) return false;
  for (const auto& [l, rr] : *spans) {
    if (x >= l && x < rr) return true;
    if (l > x) break;
  }
  return false;
}

// Membership can change only at span edges. So the code samples each elementary interval [xs[i],
// xs[i+1]) at its start and merges neighbouring kept intervals. For a = {{0,4}} and b = {{2,6}},
// the edges are 0, 2, 4, 6. AND keeps only [2,4); OR merges all three intervals into {{0,6}}.
Spans CombineSpans(const Spans* a, const Spans* b, int mode) {
  std::vector<int> xs;
  for (const Spans* s : {a, b}) {
    if (!s) continue;
    for (const auto& [l, r] : *s) {
      xs.push_back(l);
      xs.push_back(r);
    }
  }
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  Spans out;
  for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
    const bool in_a = InSpans(a, xs[i]);
    const bool in_b = InSpans(b, xs[i]);
    bool in = false;
    switch (mode) {
      case RGN_AND: in = in_a && in_b; break;
      case RGN_OR: in = in_a || in_b; break;
      case RGN_XOR: in = in_a != in_b; break;
      case RGN_DIFF: in = in_a && !in_b; break;
      // Any other mode keeps a unchanged.
      default: in = in_a; break;
    }
    if (!in) continue;
    if (!out.empty() && out.back().second == xs[i]) {
      out.back().second = xs[i + 1];
    } else {
      out.emplace_back(xs[i], xs[i + 1]);
    }
  }
  return out;
}

// Rows with no spans are dropped. A row that continues the previous band directly with the same
// spans extends that band. This keeps every band non-empty and stops identical rows from piling
// up.
void AppendRow(Region& r, int top, int bottom, Spans spans) {
  if (spans.empty() || bottom <= top) return;
  if (!r.bands.empty() && r.bands.back().bottom == top && r.bands.back().spans == spans) {
    r.bands.back().bottom = bottom;
    return;
  }
  r.bands.push_back(Region::Band{top, bottom, std::move(spans)});
}

// Applies the same scheme vertically. Every band edge of either region splits the rows, and no
// edge lies inside a slice, so the spans at a slice's top row hold for the whole slice. Slices are
// then appended with merging.
Region Combine(const Region& a, const Region& b, int mode) {
  std::vector<int> ys;
  for (const Region* r : {&a, &b}) {
    for (const auto& band : r->bands) {
      ys.push_back(band.top);
      ys.push_back(band.bottom);
    }
  }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  Region out;
  for (std::size_t i = 0; i + 1 < ys.size(); ++i) {
    AppendRow(out, ys[i], ys[i + 1], CombineSpans(SpansAt(a, ys[i]), SpansAt(b, ys[i]), mode));
  }
  return out;
}

// Reversed corners are swapped, so RectRegion(5, 0, 1, 3) covers rows 0..3 with span [1, 5). A
// rectangle with zero width or height gives an empty region.
Region RectRegion(int left, int top, int right, int bottom) {
  Region r;
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  if (left < right && top < bottom) r.bands.push_back(Region::Band{top, bottom, {{left, right}}});
  return r;
}

// Left and right are the smallest first span start and the largest last span end over all bands.
// This reads front and back spans, which AppendRow keeps non-empty. An empty region gives an
// all-zero RECT.
RECT Box(const Region& r) {
  if (r.bands.empty()) return RECT{};
  RECT box{INT32_MAX, r.bands.front().top, INT32_MIN, r.bands.back().bottom};
  for (const auto& band : r.bands) {
    box.left = std::min<LONG>(box.left, band.spans.front().first);
    box.right = std::max<LONG>(box.right, band.spans.back().second);
  }
  return box;
}

int RegionType(const Region& r) {
  if (r.bands.empty()) return NULLREGION;
  if (r.bands.size() == 1 && r.bands[0].spans.size() == 1) return SIMPLEREGION;
  return COMPLEXREGION;
}

// The new handle owns the region. DeleteObject frees it, or SetWindowRgn takes it over.
HRGN AddRegion(Region region) {
  std::lock_guard lock(G().mu);
  GdiObject o;
  o.kind = OBJ_REGION;
  o.region = std::make_shared<Region>(std::move(region));
  return reinterpret_cast<HRGN>(AddLocked(std::move(o)));
}

// Takes G().mu itself, so callers must not hold it. The returned shared_ptr keeps the DC alive
// even if its handle is deleted meanwhile.
std::shared_ptr<DeviceContext> GetDC_(HDC hdc) {
  std::lock_guard lock(G().mu);
  GdiObject* o = GetLocked(hdc, kDC);
  return o ? o->dc : nullptr;
}

// An empty intersection comes back as an all-zero RECT.
RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  if (r.left >= r.right || r.top >= r.bottom) return RECT{};
  return r;
}

// A null surface gives a DC without pixels, as used for the screen DC.
HDC AddWindowDC(HWND hwnd, std::shared_ptr<Bitmap> surface, std::shared_ptr<Region> clip) {
  auto dc = std::make_shared<DeviceContext>();
  dc->window = hwnd;
  dc->bitmap_data = std::move(surface);
  dc->clip = std::move(clip);
  std::lock_guard lock(G().mu);
  GdiObject o;
  o.kind = kDC;
  o.dc = std::move(dc);
  return reinterpret_cast<HDC>(AddLocked(std::move(o)));
}

// Multiplies premultiplied BGRA by alpha / 255.
inline void ScalePixel(BYTE* p, unsigned alpha) {
  // Rounded, with all four channels scaled alike so the pixel stays premultiplied. For example,
  // 200 at alpha 128 gives (25600 + 127) / 255 = 100.
  for (int c = 0; c < 4; ++c) p[c] = static_cast<BYTE>((p[c] * alpha + 127) / 255);
}

// Zeroes every pixel outside the region, row by row. The region is taken in frame pixel
// coordinates, and x marks the first column not yet handled. With spans {{2,5}} and width 8,
// columns 0..2 and 5..8 are cleared and 2..5 are kept. Span ends past the frame are clamped.
void ClipFrameToRegion(Frame& frame, const Region* region) {
  if (!region) return;
  for (int y = 0; y < frame.height; ++y) {
    const Spans* spans = SpansAt(*region, y);
    BYTE* row = frame.pixels.data() + static_cast<std::size_t>(y) * frame.width * 4;
    int x = 0;
    auto clear_to = [&](int end) {
      end = std::clamp(end, 0, frame.width);
      if (end > x) std::memset(row + static_cast<std::size_t>(x) * 4, 0, (end - x) * 4u);
    };
    if (spans) {
      for (const auto& [l, r] : *spans) {
        clear_to(l);
        x = std::clamp(r, x, frame.width);
      }
    }
    clear_to(frame.width);
  }
}

}  // namespace

// p is in window coordinates. A window without a region counts its whole rectangle.
bool PtInWindowRegionLocked(const Window& w, POINT p) {
  if (!w.region) return true;
  return InSpans(SpansAt(*w.region, p.y), p.x);
}

// The caller holds S().mu. A new, zeroed bitmap is made only when the size changes, and the old
// pixels are not carried over.
void ResizeSurfaceLocked(Window& w) {
  const int width = std::clamp<int>(w.rect.right - w.rect.left, 0, kMaxDimension);
  const int height = std::clamp<int>(w.rect.bottom - w.rect.top, 0, kMaxDimension);
  if (w.surface && w.surface->width == width && w.surface->height == height) return;
  // Children draw nothing yet; only top-level windows keep pixels.
  w.surface = NewBitmap(w.parent ? 0 : width, w.parent ? 0 : height, false, false);
}

// Only the window's references are dropped. A DC that still holds the surface keeps those pixels
// alive.
void ReleaseWindowGdi(Window& w) {
  w.surface.reset();
  w.region.reset();
  w.frame.reset();
}

// The window state is stored and copied under S().mu. Presenting and queueing the dump happen
// after the lock is released.
void PublishFrame(HWND hwnd, std::shared_ptr<const Frame> frame) {
  std::uint64_t serial;
  std::wstring class_name;
  std::shared_ptr<Backend> backend;
  {
    std::lock_guard lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w) return;
    w->frame = frame;
    serial = w->serial;
    class_name = w->cls->name;
    backend = S().backend;
  }
  if (backend) backend->Present(hwnd, frame);
  QueueFrameDump(serial, class_name, std::move(frame));
}

// Skips child windows, windows without a surface, and windows whose pixels come from
// UpdateLayeredWindow. The last keeps a painted surface from overwriting their frames.
void ComposeFromSurface(HWND hwnd) {
  auto frame = std::make_shared<Frame>();
  {
    std::lock_guard lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w || w->parent || w->used_update_layered || !w->surface) return;
    // A layered window shows nothing until it gets its pixels from
    // UpdateLayeredWindow or its alpha from SetLayeredWindowAttributes.
    if ((w->ex_style & WS_EX_LAYERED) && !w->layered_attributes) return;
    const Bitmap& s = *w->surface;
    frame->width = s.width;
    frame->height = s.height;
    frame->origin = POINT{w->rect.left, w->rect.top};
    // Copies the pixels, so later painting into the surface does not change a frame already
    // published.
    frame->pixels = s.bits;
    const bool layered = w->ex_style & WS_EX_LAYERED;
    // With layered_alpha 128, an opaque white pixel (255, 255, 255, 255) becomes 128 in every
    // channel, which is still valid premultiplied BGRA.
    const unsigned alpha = layered ? w->layered_alpha : 255;
    for (std::size_t i = 0; i + 3 < frame->pixels.size(); i += 4) {
      BYTE* p = &frame->pixels[i];
      p[3] = 255;  // painted windows are opaque
      if (alpha != 255) ScalePixel(p, alpha);
    }
    ClipFrameToRegion(*frame, w->region.get());
  }
  PublishFrame(hwnd, std::move(frame));
}

// Icons (shell.cc registers and loads them).
HICON AddIcon(int width, int height, std::vector<BYTE> png) {
  std::lock_guard lock(G().mu);
  GdiObject o;
  o.kind = kIcon;
  o.icon = std::make_shared<Icon>(Icon{width, height, std::move(png)});
  return reinterpret_cast<HICON>(AddLocked(std::move(o)));
}

bool RemoveIcon(HICON icon) {
  std::lock_guard lock(G().mu);
  if (!GetLocked(icon, kIcon)) return false;
  G().objects.erase(reinterpret_cast<std::uintptr_t>(icon));
  return true;
}

}  // namespace internal

using namespace internal;

// The PNG bytes are copied while the lock is held.
bool GetIconImage(HICON icon, std::vector<BYTE>* png) {
  std::lock_guard lock(G().mu);
  GdiObject* o = GetLocked(icon, kIcon);
  if (!o || !png) return false;
  *png = o->icon->png;
  return true;
}

// top_row always points at the visual top row. For a bottom-up bitmap of width 10, stride is -40.
// clip is only the bounding box of the DC's clip region.
bool GetDCSurface(HDC hdc, DCSurface* surface) {
  auto dc = GetDC_(hdc);
  if (!dc || !dc->bitmap_data || !surface) return false;
  Bitmap& b = *dc->bitmap_data;
  // A zero-sized bitmap counts as no bitmap.
  if (b.width == 0 || b.height == 0) return false;
  surface->width = b.width;
  surface->height = b.height;
  surface->top_row = b.Row(0);
  surface->stride = (b.bottom_up ? -1 : 1) * static_cast<std::ptrdiff_t>(b.width) * 4;
  const RECT full{0, 0, b.width, b.height};
  surface->clip = dc->clip ? Intersect(full, Box(*dc->clip)) : full;
  return true;
}

// A window DC shares the window's current surface bitmap and starts without a clip.
HDC GetDC(HWND hwnd) {
  if (!hwnd) {
    // The screen's DC: a reference for CreateCompatibleDC, no pixels.
    return AddWindowDC(GetDesktopWindow(), nullptr, nullptr);
  }
  std::shared_ptr<Bitmap> surface;
  {
    std::lock_guard lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w) return nullptr;
    surface = w->surface;
  }
  return AddWindowDC(hwnd, std::move(surface), nullptr);
}

// Only DCs with a window are released here, including the screen DC with its desktop window.
// Memory DCs return 0. The hwnd argument is not compared with the DC's window.
int ReleaseDC(HWND hwnd, HDC hdc) {
  auto dc = GetDC_(hdc);
  if (!dc || !dc->window) return 0;
  std::lock_guard lock(G().mu);
  G().objects.erase(reinterpret_cast<std::uintptr_t>(hdc));
  return 1;
}

// Takes and clears the pending update rectangle and erase flag under S().mu. Returns a window DC
// clipped to that rectangle. With no pending update the clip region is empty, so clip-honouring
// calls such as BitBlt draw nothing.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  if (!paint || !CheckUIThread("BeginPaint")) return nullptr;
  RECT update{};
  bool erase = false;
  std::shared_ptr<Bitmap> surface;
  {
    std::lock_guard lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w) return nullptr;
    if (w->has_update) update = w->update;
    erase = w->erase;
    w->has_update = false;
    w->erase = false;
    surface = w->surface;
  }
  HDC hdc = AddWindowDC(hwnd, std::move(surface),
                        std::make_shared<Region>(
                            RectRegion(update.left, update.top, update.right, update.bottom)));
  // A WM_ERASEBKGND result of 0 means the background was not erased, so fErase tells the paint
  // handler to erase it.
  if (erase) paint->fErase = CallProc(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0) == 0;
  paint->hdc = hdc;
  paint->rcPaint = update;
  return hdc;
}

// Drops the paint DC and composes at once, so what was painted becomes the window's published
// frame.
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
  if (!paint) return FALSE;
  {
    std::lock_guard lock(G().mu);
    G().objects.erase(reinterpret_cast<std::uintptr_t>(paint->hdc));
  }
  ComposeFromSurface(hwnd);
  return TRUE;
}

// The rectangle is clipped to the client area, which starts at 0, 0 and has the window's size. It
// is then merged into a single bounding rectangle: {0,0,10,10} plus {20,20,30,30} gives
// {0,0,30,30}. A rectangle left empty changes nothing but still returns TRUE. WakeLoop wakes the
// UI loop.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  {
    std::lock_guard lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w) return FALSE;
    const RECT client{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    const RECT r = rect ? Intersect(*rect, client) : client;
    if (r.left >= r.right || r.top >= r.bottom) return TRUE;
    if (w->has_update) {
      w->update = RECT{std::min(w->update.left, r.left), std::min(w->update.top, r.top),
                       std::max(w->update.right, r.right), std::max(w->update.bottom, r.bottom)};
    } else {
      w->update = r;
      w->has_update = true;
    }
    if (erase) w->erase = true;
  }
  WakeLoop();
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  std::lock_guard lock(S().mu);
  Window* w = FindLocked(hwnd);
  if (!w) return FALSE;
  // The update area is kept as one rectangle: validating part of it leaves
  // the whole to repaint, which costs a repaint but loses nothing.
  if (!rect || (rect->left <= w->update.left && rect->top <= w->update.top &&
                rect->right >= w->update.right && rect->bottom >= w->update.bottom)) {
    w->has_update = false;
  }
  return TRUE;
}

// WM_PAINT is sent only when an update is pending and the window is visible. The lock is released
// first because the handler's BeginPaint takes S().mu again.
BOOL UpdateWindow(HWND hwnd) {
  if (!CheckUIThread("UpdateWindow")) return FALSE;
  bool pending;
  {
    std::lock_guard lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w) return FALSE;
    pending = w->has_update && IsVisibleLocked(w);
  }
  if (pending) CallProc(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

// The argument is ignored. A new memory DC holds the stock bitmap handle and has no pixels.
HDC CreateCompatibleDC(HDC) {
  auto dc = std::make_shared<DeviceContext>();
  dc->bitmap = kStockBitmap;
  std::lock_guard lock(G().mu);
  GdiObject o;
  o.kind = kDC;
  o.dc = std::move(dc);
  return reinterpret_cast<HDC>(AddLocked(std::move(o)));
}

BOOL DeleteDC(HDC hdc) {
  std::lock_guard lock(G().mu);
  GdiObject* o = GetLocked(hdc, kDC);
  if (!o) return FALSE;
  G().objects.erase(reinterpret_cast<std::uintptr_t>(hdc));
  return TRUE;
}

// A bitmap replaces the DC's pixels and resets its clip. A region becomes the clip through
// SelectClipRgn, which returns the region type cast to a handle. The lookup lock is released
// before SelectClipRgn because that function takes G().mu itself. The pixels are shared, so
// deleting a selected bitmap's handle leaves them alive in the DC.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  auto dc = GetDC_(hdc);
  if (!dc) return nullptr;
  std::shared_ptr<Bitmap> bitmap;
  std::shared_ptr<Region> region;
  {
    std::lock_guard lock(G().mu);
    if (object == kStockBitmap) {
      bitmap = nullptr;
    } else if (GdiObject* b = GetLocked(object, OBJ_BITMAP)) {
      bitmap = b->bitmap;
    } else if (GdiObject* r = GetLocked(object, OBJ_REGION)) {
      region = r->region;
    } else {
      return nullptr;
    }
  }
  if (region) {
    const int type = SelectClipRgn(hdc, object);
    return type == ERROR ? HGDI_ERROR : reinterpret_cast<HGDIOBJ>(static_cast<std::intptr_t>(type));
  }
  if (dc->window) return nullptr;  // a window DC draws on the window
  HGDIOBJ previous = dc->bitmap;
  dc->bitmap = object;
  dc->bitmap_data = bitmap;
  dc->clip.reset();
  return previous;
}

// Returns the new depth: the first save returns 1.
int SaveDC(HDC hdc) {
  auto dc = GetDC_(hdc);
  if (!dc) return 0;
  dc->saved.push_back(SavedDC{dc->bitmap, dc->bitmap_data,
                              dc->clip ? std::make_shared<Region>(*dc->clip) : nullptr});
  return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int saved) {
  auto dc = GetDC_(hdc);
  if (!dc) return FALSE;
  const int count = static_cast<int>(dc->saved.size());
  // Negative values count back from the newest save. With 3 saves, -1 means level 3 and -3 means
  // level 1. Restoring a level also discards every save above it.
  const int level = saved < 0 ? count + saved + 1 : saved;
  if (level < 1 || level > count) return FALSE;
  SavedDC state = dc->saved[level - 1];
  dc->saved.resize(level - 1);
  dc->bitmap = state.bitmap;
  dc->bitmap_data = state.bitmap_data;
  dc->clip = state.clip;
  return TRUE;
}

// Accepts only 32-bit BI_RGB without a file-mapping section. A positive biHeight means a bottom-up
// bitmap. The bits pointer points into the Bitmap's own buffer and is usable while some DC or
// handle still holds that Bitmap.
HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD) {
  if (bits) *bits = nullptr;
  if (!info || usage != DIB_RGB_COLORS || section) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biBitCount != 32 || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0) {
    LOG(WARNING) << "CreateDIBSection: only 32-bit BI_RGB bitmaps are supported";
    return nullptr;
  }
  const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  auto bitmap = NewBitmap(h.biWidth, height, h.biHeight > 0, true);
  if (!bitmap) return nullptr;
  if (bits) *bits = bitmap->bits.data();
  std::lock_guard lock(G().mu);
  GdiObject o;
  o.kind = OBJ_BITMAP;
  o.bitmap = std::move(bitmap);
  return reinterpret_cast<HBITMAP>(AddLocked(std::move(o)));
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
  // A zero width or height becomes 1 pixel.
  auto bitmap = NewBitmap(std::max(width, 1), std::max(height, 1), false, false);
  if (!bitmap || width < 0 || height < 0) return nullptr;
  std::lock_guard lock(G().mu);
  GdiObject o;
  o.kind = OBJ_BITMAP;
  o.bitmap = std::move(bitmap);
  return reinterpret_cast<HBITMAP>(AddLocked(std::move(o)));
}

// Handles bitmaps only. With a null out it returns the size needed. It fills a DIBSECTION for DIBs
// when size allows, otherwise a BITMAP, and returns 0 when even that does not fit. bmBits is set
// only for DIBs.
int GetObjectW(HGDIOBJ object, int size, void* out) {
  std::lock_guard lock(G().mu);
  GdiObject* o = GetLocked(object, OBJ_BITMAP);
  if (!o) return 0;
  const Bitmap& b = *o->bitmap;
  BITMAP bm;
  bm.bmWidth = b.width;
  bm.bmHeight = b.height;
  bm.bmWidthBytes = b.width * 4;
  bm.bmPlanes = 1;
  bm.bmBitsPixel = 32;
  bm.bmBits = b.dib ? const_cast<BYTE*>(b.bits.data()) : nullptr;
  if (!out) return b.dib ? sizeof(DIBSECTION) : sizeof(BITMAP);
  if (size >= static_cast<int>(sizeof(DIBSECTION)) && b.dib) {
    DIBSECTION ds;
    ds.dsBm = bm;
    ds.dsBmih.biWidth = b.width;
    ds.dsBmih.biHeight = b.bottom_up ? b.height : -b.height;
    ds.dsBmih.biBitCount = 32;
    ds.dsBmih.biCompression = BI_RGB;
    std::memcpy(out, &ds, sizeof(ds));
    return sizeof(DIBSECTION);
  }
  if (size >= static_cast<int>(sizeof(BITMAP))) {
    std::memcpy(out, &bm, sizeof(bm));
    return sizeof(BITMAP);
  }
  return 0;
}

// Deleting the stock bitmap succeeds and does nothing. DCs and icons are refused here and go
// through DeleteDC and RemoveIcon.
BOOL DeleteObject(HGDIOBJ object) {
  if (object == kStockBitmap) return TRUE;
  std::lock_guard lock(G().mu);
  auto it = G().objects.find(reinterpret_cast<std::uintptr_t>(object));
  if (it == G().objects.end() || it->second.kind == kDC || it->second.kind == kIcon) return FALSE;
  G().objects.erase(it);
  return TRUE;
}

// Copies SRCCOPY pixels one at a time, without blending. A pixel is skipped when it falls outside
// either bitmap, or outside the destination's clip. The source DC's clip is not consulted.
BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop) {
  if (rop != SRCCOPY) return FALSE;
  auto d = GetDC_(dst);
  auto s = GetDC_(src);
  if (!d || !s || !d->bitmap_data || !s->bitmap_data) return FALSE;
  Bitmap& db = *d->bitmap_data;
  Bitmap& sb = *s->bitmap_data;
  for (int row = 0; row < cy; ++row) {
    const int dy = y + row, sy = y1 + row;
    if (dy < 0 || dy >= db.height || sy < 0 || sy >= sb.height) continue;
    const Spans* clip = d->clip ? SpansAt(*d->clip, dy) : nullptr;
    // When a clip exists but has no spans on this row, the whole row is clipped out.
    if (d->clip && !clip) continue;
    BYTE* drow = db.Row(dy);
    BYTE* srow = sb.Row(sy);
    for (int col = 0; col < cx; ++col) {
      const int dx = x + col, sx = x1 + col;
      if (dx < 0 || dx >= db.width || sx < 0 || sx >= sb.width) continue;
      if (d->clip && !InSpans(clip, dx)) continue;
      std::memcpy(drow + dx * 4, srow + sx * 4, 4);
    }
  }
  return TRUE;
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  return AddRegion(RectRegion(left, top, right, bottom));
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
  if (!rect) return nullptr;
  return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int width, int height) {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  if (bottom - top > kMaxRegionRows) return nullptr;
  const double rx = std::min(width, right - left) / 2.0;
  const double ry = std::min(height, bottom - top) / 2.0;
  Region region;
  for (int y = top; y < bottom; ++y) {
    const double yc = y + 0.5;
    double dy = 0;
    if (yc < top + ry) dy = top + ry - yc;
    if (yc > bottom - ry) dy = yc - (bottom - ry);
    double inset = 0;
    if (ry > 0 && dy > 0) inset = rx - rx * std::sqrt(std::max(0.0, 1 - (dy / ry) * (dy / ry)));
    const int l = left + static_cast<int>(std::lround(inset));
    const int r = right - static_cast<int>(std::lround(inset));
    if (l < r) AppendRow(region, y, y + 1, Spans{{l, r}});
  }
  return AddRegion(std::move(region));
}

// Each row is sampled at its centre yc. Edges count over [y0, y1), so a vertex shared by two edges
// is crossed once, and horizontal edges are skipped. Spans run between consecutive x crossings
// that are inside: a non-zero direction sum for WINDING, an odd count otherwise.
HRGN CreatePolygonRgn(const POINT* points, int count, int fill_mode) {
  // Fewer than 3 points give an empty region, not a failure.
  if (!points || count < 3) return AddRegion(Region{});
  int min_y = points[0].y, max_y = points[0].y;
  for (int i = 1; i < count; ++i) {
    min_y = std::min<int>(min_y, points[i].y);
    max_y = std::max<int>(max_y, points[i].y);
  }
  if (max_y - min_y > kMaxRegionRows) return nullptr;
  Region region;
  for (int y = min_y; y < max_y; ++y) {
    const double yc = y + 0.5;
    std::vector<std::pair<double, int>> crossings;  // x, direction
    for (int i = 0; i < count; ++i) {
      const POINT a = points[i], b = points[(i + 1) % count];
      if (a.y == b.y) continue;
      const bool down = a.y < b.y;
      const double y0 = down ? a.y : b.y, y1 = down ? b.y : a.y;
      if (yc < y0 || yc >= y1) continue;
      const double t = (yc - a.y) / static_cast<double>(b.y - a.y);
      crossings.emplace_back(a.x + t * (b.x - a.x), down ? 1 : -1);
    }
    std::sort(crossings.begin(), crossings.end());
    Spans spans;
    int winding = 0;
    for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
      winding += fill_mode == WINDING ? crossings[i].second : 1;
      const bool inside = fill_mode == WINDING ? winding != 0 : (winding % 2) != 0;
      if (!inside) continue;
      // Ends are rounded to pixel centres. For the triangle (0,0), (4,0), (0,4), row 1 crosses at
      // 0 and 2.5, giving span [0, 2).
      const int l = static_cast<int>(std::ceil(crossings[i].first - 0.5));
      const int r = static_cast<int>(std::ceil(crossings[i + 1].first - 0.5));
      if (l >= r) continue;
      // Overlapping or touching spans are merged so that spans stay apart.
      if (!spans.empty() && spans.back().second >= l) {
        spans.back().second = std::max(spans.back().second, r);
      } else {
        spans.emplace_back(l, r);
      }
    }
    AppendRow(region, y, y + 1, std::move(spans));
  }
  return AddRegion(std::move(region));
}

// The destination may also be a source, because Combine builds a new Region before assigning it.
// RGN_COPY ignores src2, and modes outside the checked range give ERROR. The result is the new
// region's type.
int CombineRgn(HRGN dst, HRGN src1, HRGN src2, int mode) {
  std::lock_guard lock(G().mu);
  GdiObject* d = GetLocked(dst, OBJ_REGION);
  GdiObject* a = GetLocked(src1, OBJ_REGION);
  if (!d || !a) return ERROR;
  if (mode == RGN_COPY) {
    *d->region = *a->region;
    return RegionType(*d->region);
  }
  GdiObject* b = GetLocked(src2, OBJ_REGION);
  if (!b || mode < RGN_AND || mode > RGN_DIFF) return ERROR;
  *d->region = Combine(*a->region, *b->region, mode);
  return RegionType(*d->region);
}

int GetRgnBox(HRGN region, RECT* rect) {
  std::lock_guard lock(G().mu);
  GdiObject* r = GetLocked(region, OBJ_REGION);
  if (!r || !rect) return ERROR;
  *rect = Box(*r->region);
  return RegionType(*r->region);
}

BOOL PtInRegion(HRGN region, int x, int y) {
  std::lock_guard lock(G().mu);
  GdiObject* r = GetLocked(region, OBJ_REGION);
  return r && InSpans(SpansAt(*r->region, y), x) ? TRUE : FALSE;
}

// Moves every band and span by (x, y) in place and returns the region type.
BOOL OffsetRgn(HRGN region, int x, int y) {
  std::lock_guard lock(G().mu);
  GdiObject* r = GetLocked(region, OBJ_REGION);
  if (!r) return ERROR;
  for (auto& band : r->region->bands) {
    band.top += y;
    band.bottom += y;
    for (auto& span : band.spans) {
      span.first += x;
      span.second += x;
    }
  }
  return RegionType(*r->region);
}

// The handle is erased from the table, so the window becomes the only holder of the region and a
// later DeleteObject on that handle fails. A null region removes the shape. With redraw, the whole
// window is invalidated with erase.
int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw) {
  std::shared_ptr<Region> data;
  if (region) {
    std::lock_guard lock(G().mu);
    GdiObject* r = GetLocked(region, OBJ_REGION);
    if (!r) return 0;
    data = r->region;
    G().objects.erase(reinterpret_cast<std::uintptr_t>(region));  // the window owns it now
  }
  {
    std::lock_guard lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w) return 0;
    w->region = std::move(data);
  }
  if (redraw) InvalidateRect(hwnd, nullptr, TRUE);
  return 1;
}

// The clip region is intersected with the surface bounds. A DC without a bitmap counts as 1x1.
int GetClipBox(HDC hdc, RECT* rect) {
  auto dc = GetDC_(hdc);
  if (!dc || !rect) return ERROR;
  const RECT full = dc->bitmap_data ? RECT{0, 0, dc->bitmap_data->width, dc->bitmap_data->height}
                                    : RECT{0, 0, 1, 1};
  if (!dc->clip) {
    *rect = full;
    return SIMPLEREGION;
  }
  const Region clipped = Combine(*dc->clip, RectRegion(full.left, full.top, full.right, full.bottom),
                                 RGN_AND);
  *rect = Box(clipped);
  return RegionType(clipped);
}

// A null region removes clipping. Otherwise the DC keeps a copy, so later changes to the region do
// not affect it.
int SelectClipRgn(HDC hdc, HRGN region) {
  auto dc = GetDC_(hdc);
  if (!dc) return ERROR;
  if (!region) {
    dc->clip.reset();
    return SIMPLEREGION;
  }
  std::lock_guard lock(G().mu);
  GdiObject* r = GetLocked(region, OBJ_REGION);
  if (!r) return ERROR;
  dc->clip = std::make_shared<Region>(*r->region);  // the DC keeps a copy
  return RegionType(*dc->clip);
}

// Without a clip, the code starts from the whole surface, or 1x1 when there is none. On a 100x50
// surface, IntersectClipRect(10, 10, 200, 20) leaves rows 10..20 with span [10, 100).
int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  auto dc = GetDC_(hdc);
  if (!dc) return ERROR;
  Region current = dc->clip ? *dc->clip
                            : (dc->bitmap_data ? RectRegion(0, 0, dc->bitmap_data->width,
                                                            dc->bitmap_data->height)
                                               : RectRegion(0, 0, 1, 1));
  dc->clip = std::make_shared<Region>(
      Combine(current, RectRegion(left, top, right, bottom), RGN_AND));
  return RegionType(*dc->clip);
}

// The target rectangle starts as the window's rectangle. dst_point moves it while keeping its
// size, and size resizes it. The source area at src_point must lie wholly inside the source
// bitmap. Without a source DC the window is only moved and sized, and no frame is published.
BOOL UpdateLayeredWindow(HWND hwnd, HDC, const POINT* dst_point, const SIZE* size, HDC src,
                         const POINT* src_point, COLORREF key, const BLENDFUNCTION* blend,
                         DWORD flags) {
  if (!CheckUIThread("UpdateLayeredWindow")) return FALSE;
  RECT rect;
  {
    std::lock_guard lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w || !(w->ex_style & WS_EX_LAYERED) || w->parent) return FALSE;
    rect = w->rect;
  }
  if (dst_point) {
    const LONG width = rect.right - rect.left, height = rect.bottom - rect.top;
    rect = RECT{dst_point->x, dst_point->y, dst_point->x + width, dst_point->y + height};
  }
  if (size) {
    rect.right = rect.left + size->cx;
    rect.bottom = rect.top + size->cy;
  }
  std::shared_ptr<Frame> frame;
  if (src) {
    auto dc = GetDC_(src);
    if (!dc || !dc->bitmap_data) {
      LOG(WARNING) << "UpdateLayeredWindow: the source DC has no bitmap";
      return FALSE;
    }
    Bitmap& b = *dc->bitmap_data;
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    const POINT origin = src_point ? *src_point : POINT{};
    if (width <= 0 || height <= 0 || origin.x < 0 || origin.y < 0 ||
        origin.x + width > b.width || origin.y + height > b.height) {
      LOG(WARNING) << "UpdateLayeredWindow: size " << width << "x" << height
                   << " does not fit the source bitmap";
      return FALSE;
    }
    frame = std::make_shared<Frame>();
    frame->width = width;
    frame->height = height;
    frame->origin = POINT{rect.left, rect.top};
    frame->pixels.resize(static_cast<std::size_t>(width) * height * 4);
    // Constant alpha comes from blend only with ULW_ALPHA. Per-pixel alpha also needs
    // AC_SRC_ALPHA, and without it alpha is forced to 255. copy_only skips the per-pixel loop when
    // no change would result.
    const unsigned constant = (flags & ULW_ALPHA) && blend ? blend->SourceConstantAlpha : 255;
    const bool per_pixel = (flags & ULW_ALPHA) && blend && (blend->AlphaFormat & AC_SRC_ALPHA);
    const bool force_opaque = !per_pixel || (flags & ULW_OPAQUE);
    const bool copy_only = constant == 255 && !force_opaque && !(flags & ULW_COLORKEY);
    BYTE scale[256];
    // Scale table for the constant alpha. With constant 128, value 255 becomes (32640 + 127) / 255
    // = 128.
    for (unsigned c = 0; c < 256; ++c) scale[c] = static_cast<BYTE>((c * constant + 127) / 255);
    for (int y = 0; y < height; ++y) {
      const BYTE* in = b.Row(origin.y + y) + static_cast<std::size_t>(origin.x) * 4;
      BYTE* out = frame->pixels.data() + static_cast<std::size_t>(y) * width * 4;
      std::memcpy(out, in, static_cast<std::size_t>(width) * 4);
      if (copy_only) continue;
      for (int x = 0; x < width; ++x) {
        BYTE* p = out + x * 4;
        // The key is compared against the pixel's R, G, B, which are stored in B, G, R order.
        // Matching pixels become fully transparent.
        if ((flags & ULW_COLORKEY) && RGB(p[2], p[1], p[0]) == key) {
          std::memset(p, 0, 4);
          continue;
        }
        if (force_opaque) p[3] = 255;
        p[0] = scale[p[0]];
        p[1] = scale[p[1]];
        p[2] = scale[p[2]];
        p[3] = scale[p[3]];
      }
    }
  }
  SetWindowPos(hwnd, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  if (!frame) return TRUE;
  {
    std::lock_guard lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w) return FALSE;
    // Stops ComposeFromSurface from replacing this frame with painted pixels until
    // SetLayeredWindowAttributes clears the flag.
    w->used_update_layered = true;
    ClipFrameToRegion(*frame, w->region.get());
  }
  PublishFrame(hwnd, std::move(frame));
  return TRUE;
}

// Alpha applies only with LWA_ALPHA, and 255 is used otherwise; the colour key is ignored. The
// window switches back to showing its painted surface and is composed at once.
BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF, BYTE alpha, DWORD flags) {
  if (!CheckUIThread("SetLayeredWindowAttributes")) return FALSE;
  {
    std::lock_guard lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w || !(w->ex_style & WS_EX_LAYERED)) return FALSE;
    w->layered_alpha = (flags & LWA_ALPHA) ? alpha : 255;
    w->layered_attributes = true;
    w->used_update_layered = false;
  }
  ComposeFromSurface(hwnd);
  return TRUE;
}

}  // namespace win
