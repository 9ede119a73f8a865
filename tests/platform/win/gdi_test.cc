// DCs, DIB sections, regions, layered windows, frames and their PNG files.
#include <png.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/base/settings.h"
#include "platform/win/frames.h"
#include "tests/support/temp_dir.h"
#include "window_fixture.h"

namespace win_test {
namespace {

using win::BYTE;
using win::HWND;
using win::RECT;

// Straight RGBA pixels of a PNG file; empty when it cannot be read.
std::vector<BYTE> ReadPng(const std::filesystem::path& path, int* width, int* height) {
  // The libpng simplified API needs a zeroed image struct with only the version set; begin_read
  // then fills in width, height and the file's own format.
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  // Asking for RGBA after begin_read makes finish_read convert any stored format to four bytes per
  // pixel, so the buffer size is width*height*4; the 2x1 frame in the premultiplied test reads as
  // 8 bytes.
  image.format = PNG_FORMAT_RGBA;
  std::vector<BYTE> pixels(PNG_IMAGE_SIZE(image));
  // A row stride of 0 packs rows top-down with no padding, so pixel (x, y) starts at byte (y*width
  // + x)*4; on failure width and height are left as they were.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return pixels;
}

// A memory DC holding a 32-bit DIB section.
struct Dib {
  // Only width, height and bit depth are set. The sign of height chooses the row order the tests
  // rely on: positive is bottom-up, negative is top-down.
  Dib(int width, int height) {
    win::BITMAPINFO info;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biBitCount = 32;
    // The memory DC starts with no bitmap; selecting the DIB section returns the previous object,
    // which is kept in old so the destructor can put it back.
    dc = win::CreateCompatibleDC(nullptr);
    bitmap = win::CreateDIBSection(dc, &info, win::DIB_RGB_COLORS, &bits, nullptr, 0);
    old = win::SelectObject(dc, bitmap);
  }
  // Reselecting the old object first means the DIB is no longer selected when it is deleted; the
  // DC goes last.
  ~Dib() {
    win::SelectObject(dc, old);
    win::DeleteObject(bitmap);
    win::DeleteDC(dc);
  }
  // memory_row counts rows as they lie in memory, not on screen, and assumes unpadded 32-bit rows
  // of width*4 bytes: width 3, memory row 2, x 1 is byte (2*3+1)*4 = 28.
  BYTE* pixel(int memory_row, int x, int width) {
    return static_cast<BYTE*>(bits) + (static_cast<std::size_t>(memory_row) * width + x) * 4;
  }
  win::HDC dc;
  win::HBITMAP bitmap;
  win::HGDIOBJ old;
  void* bits = nullptr;
};

// Pushes the DIB from its origin to a layered window at screen point at, blending per-pixel alpha
// scaled by constant_alpha, and returns the call's result so tests can check refusals.
win::BOOL Ulw(HWND hwnd, Dib& dib, win::POINT at, win::SIZE size, BYTE constant_alpha = 255) {
  win::POINT src{0, 0};
  win::BLENDFUNCTION blend{win::AC_SRC_OVER, 0, constant_alpha, win::AC_SRC_ALPHA};
  return win::UpdateLayeredWindow(hwnd, nullptr, &at, &size, dib.dc, &src, 0, &blend,
                                  win::ULW_ALPHA);
}

class GdiTest : public WindowTest {
 protected:
  // WS_EX_LAYERED is what lets UpdateLayeredWindow accept the window; the plain window in the
  // refusal test is rejected.
  HWND Layered(RECT r) { return Create(r, win::WS_POPUP | win::WS_VISIBLE, win::WS_EX_LAYERED); }
};

TEST_F(GdiTest, BottomUpDibComesOutTopDownUnchanged) {
  constexpr int kW = 3, kH = 4;
  Dib dib(kW, kH);  // positive height: the first row in memory is the bottom row
  ASSERT_TRUE(dib.bits);
  // Each memory pixel encodes its row and column, so any flip or shift shows as a mismatch: memory
  // row 0, x 2 holds B=2, G=0, R=2.
  for (int row = 0; row < kH; ++row) {
    for (int x = 0; x < kW; ++x) {
      BYTE* p = dib.pixel(row, x, kW);
      p[0] = static_cast<BYTE>(row * 10 + x);
      p[1] = static_cast<BYTE>(row);
      p[2] = static_cast<BYTE>(x);
      p[3] = 255;
    }
  }
  win::DCSurface surface;
  ASSERT_TRUE(win::GetDCSurface(dib.dc, &surface));
  // The surface presents rows top-down: a bottom-up DIB 3 wide gives stride -12 and top_row at the
  // last memory row, so top_row + y*stride walks the screen downward.
  EXPECT_EQ(surface.stride, -kW * 4);
  EXPECT_EQ(surface.top_row, dib.pixel(kH - 1, 0, kW));

  HWND hwnd = Layered({0, 0, 10, 10});
  ASSERT_TRUE(Ulw(hwnd, dib, {20, 30}, {kW, kH}));
  auto frame = win::GetWindowFrame(hwnd);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->width, kW);
  ASSERT_EQ(frame->height, kH);
  // The frame is top-down and packed, so screen row y must match memory row kH-1-y.
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const BYTE* out = &frame->pixels[(static_cast<std::size_t>(y) * kW + x) * 4];
      const BYTE* in = dib.pixel(kH - 1 - y, x, kW);
      EXPECT_EQ(std::memcmp(out, in, 4), 0) << x << "," << y;
    }
  }
  // The window moved and resized to the frame.
  RECT r;
  win::GetWindowRect(hwnd, &r);
  EXPECT_EQ(r, (RECT{20, 30, 20 + kW, 30 + kH}));
}

TEST_F(GdiTest, PremultipliedPixelsBecomeStraightAlphaInThePng) {
  // Height -1 makes a top-down 2x1 DIB, so the two pixels lie in memory in screen order.
  Dib dib(2, -1);
  BYTE* p = static_cast<BYTE*>(dib.bits);
  const BYTE half_red[4] = {0, 0, 128, 128};  // B, G, R, A premultiplied
  const BYTE clear[4] = {0, 0, 0, 0};
  std::memcpy(p, half_red, 4);
  std::memcpy(p + 4, clear, 4);
  HWND hwnd = Layered({0, 0, 2, 1});
  ASSERT_TRUE(Ulw(hwnd, dib, {0, 0}, {2, 1}));
  test_support::ScopedTempDir dir;
  const auto path = dir.path() / "frame.png";
  ASSERT_TRUE(win::WriteWindowFramePng(hwnd, path));
  int w = 0, h = 0;
  const auto rgba = ReadPng(path, &w, &h);
  ASSERT_EQ(rgba.size(), 8u);
  // Un-premultiplying (B0,G0,R128,A128) gives red 128*255/128 = 255 at alpha 128, and the PNG
  // stores RGBA, so the channel order is swapped too.
  EXPECT_EQ(std::vector<BYTE>(rgba.begin(), rgba.begin() + 4), (std::vector<BYTE>{255, 0, 0, 128}));
  // Only the clear pixel's alpha is checked.
  EXPECT_EQ(rgba[7], 0);
  // A successful write must leave no "<path>.tmp-<pid>" file beside the PNG.
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp-" + std::to_string(getpid())));
  // A window without a frame writes nothing.
  EXPECT_FALSE(win::WriteWindowFramePng(Layered({0, 0, 5, 5}), dir.path() / "none.png"));
}

TEST_F(GdiTest, LayeredWindowsShowNothingUntilTheyGetPixelsOrAlpha) {
  HWND hwnd = Layered({0, 0, 2, 2});
  // Delivers the first WM_PAINT; painting alone still gives a layered window no frame.
  win::testing::RunPending();  // the first WM_PAINT
  EXPECT_EQ(win::GetWindowFrame(hwnd), nullptr);
  // Setting a constant alpha is enough to build a frame from the painted pixels.
  ASSERT_TRUE(win::SetLayeredWindowAttributes(hwnd, 0, 128, win::LWA_ALPHA));
  auto frame = win::GetWindowFrame(hwnd);
  ASSERT_TRUE(frame);
  // Byte 3 is the first pixel's alpha, so 128 is the constant alpha applied to opaque paint.
  EXPECT_EQ(frame->pixels[3], 128);  // the painted pixels at half alpha
}

TEST_F(GdiTest, ConstantAlphaScalesTheFrame) {
  Dib dib(1, 1);
  std::memset(dib.bits, 255, 4);
  HWND hwnd = Layered({0, 0, 1, 1});
  // Every byte is 255 and constant alpha is 128, so each premultiplied channel scales by 128/255
  // and colour and alpha all become 128.
  ASSERT_TRUE(Ulw(hwnd, dib, {0, 0}, {1, 1}, 128));
  auto frame = win::GetWindowFrame(hwnd);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->pixels, (std::vector<BYTE>{128, 128, 128, 128}));
}

TEST_F(GdiTest, UpdateLayeredWindowRefusesBadSources) {
  HWND hwnd = Layered({0, 0, 10, 10});
  Dib dib(8, 8);
  win::HDC empty_dc = win::CreateCompatibleDC(nullptr);
  win::BLENDFUNCTION blend{win::AC_SRC_OVER, 0, 255, win::AC_SRC_ALPHA};
  struct Case {
    const char* name;
    win::HDC src;
    win::SIZE size;
    win::POINT src_point;
  };
  // Each case breaks one rule for the source: no bitmap in the DC, an empty size, or a rectangle
  // reaching outside the 8x8 DIB (9 wide, 5+4 = 9 from the offset, or starting at y -1).
  const Case cases[] = {
      {"DC without a bitmap", empty_dc, {4, 4}, {0, 0}},
      {"zero width", dib.dc, {0, 4}, {0, 0}},
      {"zero height", dib.dc, {4, 0}, {0, 0}},
      {"wider than the bitmap", dib.dc, {9, 4}, {0, 0}},
      {"offset past the bitmap", dib.dc, {4, 4}, {5, 0}},
      {"negative offset", dib.dc, {4, 4}, {0, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    win::POINT dst{0, 0};
    EXPECT_FALSE(win::UpdateLayeredWindow(hwnd, nullptr, &dst, &c.size, c.src, &c.src_point, 0,
                                          &blend, win::ULW_ALPHA));
  }
  // No refused update may leave a frame behind.
  EXPECT_EQ(win::GetWindowFrame(hwnd), nullptr);
  HWND plain = Create({0, 0, 10, 10});
  // A valid source is still refused for a window without WS_EX_LAYERED.
  EXPECT_FALSE(Ulw(plain, dib, {0, 0}, {4, 4}));  // not a layered window
  win::DeleteDC(empty_dc);
}

TEST_F(GdiTest, RegionsCombineAndClipFrames) {
  // The corners are rounded by a 10x10 ellipse, so (0,0) is outside while the top edge's midpoint
  // and the centre are inside.
  win::HRGN round = win::CreateRoundRectRgn(0, 0, 20, 20, 10, 10);
  EXPECT_FALSE(win::PtInRegion(round, 0, 0));  // a rounded corner
  EXPECT_TRUE(win::PtInRegion(round, 10, 0));
  EXPECT_TRUE(win::PtInRegion(round, 10, 10));

  // A five-pointed star: its centre is inside when filled by winding only.
  const win::POINT star[5] = {{50, 0}, {79, 90}, {2, 35}, {98, 35}, {21, 90}};
  win::HRGN winding = win::CreatePolygonRgn(star, 5, win::WINDING);
  win::HRGN alternate = win::CreatePolygonRgn(star, 5, win::ALTERNATE);
  EXPECT_TRUE(win::PtInRegion(winding, 50, 50));
  EXPECT_FALSE(win::PtInRegion(alternate, 50, 50));
  // At y 10 the top point spans roughly x 47 to 53 and is crossed once, so even-odd filling still
  // includes (50,10).
  EXPECT_TRUE(win::PtInRegion(alternate, 50, 10));

  win::HRGN a = win::CreateRectRgn(0, 0, 10, 10);
  win::HRGN b = win::CreateRectRgn(5, 5, 15, 15);
  win::HRGN out = win::CreateRectRgn(0, 0, 0, 0);
  // Two overlapping 10x10 squares join into a non-rectangular shape whose bounding box is 0..15.
  EXPECT_EQ(win::CombineRgn(out, a, b, win::RGN_OR), win::COMPLEXREGION);
  RECT box;
  win::GetRgnBox(out, &box);
  EXPECT_EQ(box, (RECT{0, 0, 15, 15}));
  // The overlap is the single square 5..10, hence SIMPLEREGION.
  EXPECT_EQ(win::CombineRgn(out, a, b, win::RGN_AND), win::SIMPLEREGION);
  win::GetRgnBox(out, &box);
  EXPECT_EQ(box, (RECT{5, 5, 10, 10}));
  // a minus b loses its lower-right quarter: (7,7) is in the removed part, (2,7) is kept.
  EXPECT_EQ(win::CombineRgn(out, a, b, win::RGN_DIFF), win::COMPLEXREGION);
  EXPECT_FALSE(win::PtInRegion(out, 7, 7));
  EXPECT_TRUE(win::PtInRegion(out, 2, 7));
  // A region XORed with itself is empty.
  EXPECT_EQ(win::CombineRgn(out, a, a, win::RGN_XOR), win::NULLREGION);

  // The window region clips what the window shows.
  HWND hwnd = Layered({0, 0, 4, 4});
  // Clips the 4x4 window to the 2x2 square starting at (1,1).
  ASSERT_EQ(win::SetWindowRgn(hwnd, win::CreateRectRgn(1, 1, 3, 3), win::FALSE), 1);
  Dib dib(4, -4);
  // All bytes 255 make every pixel opaque white, so any alpha 0 in the frame comes from the
  // region.
  std::memset(dib.bits, 255, 4 * 4 * 4);
  ASSERT_TRUE(Ulw(hwnd, dib, {0, 0}, {4, 4}));
  auto frame = win::GetWindowFrame(hwnd);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->pixels[3], 0);                     // (0,0) outside
  // Pixel (x,y) starts at byte (y*4+x)*4, so the alpha of (1,1) is byte 23.
  EXPECT_EQ(frame->pixels[(1 * 4 + 1) * 4 + 3], 255);  // (1,1) inside

  // Each region deletes once; deleting a again fails because the handle is gone.
  for (win::HRGN r : {round, winding, alternate, a, b, out}) EXPECT_TRUE(win::DeleteObject(r));
  EXPECT_FALSE(win::DeleteObject(a));
}

TEST_F(GdiTest, ClipsSaveRestoreAndBlits) {
  Dib src(4, -4);
  Dib dst(4, -4);
  std::memset(src.bits, 0xAB, 4 * 4 * 4);
  // SaveDC returns the new save depth, 1 for the first save, and the clip set afterward is undone
  // by RestoreDC.
  EXPECT_EQ(win::SaveDC(dst.dc), 1);
  EXPECT_EQ(win::IntersectClipRect(dst.dc, 1, 1, 3, 3), win::SIMPLEREGION);
  RECT clip;
  EXPECT_EQ(win::GetClipBox(dst.dc, &clip), win::SIMPLEREGION);
  EXPECT_EQ(clip, (RECT{1, 1, 3, 3}));
  // The blit asks for the full 4x4 area, but the clip limits writes to the 2x2 square at (1,1).
  ASSERT_TRUE(win::BitBlt(dst.dc, 0, 0, 4, 4, src.dc, 0, 0, win::SRCCOPY));
  const BYTE* d = static_cast<BYTE*>(dst.bits);
  EXPECT_EQ(d[0], 0);                       // clipped
  // Destination pixel (1,1) starts at byte (1*4+1)*4 = 20.
  EXPECT_EQ(d[(1 * 4 + 1) * 4], 0xAB);      // copied
  // -1 restores the most recent save, bringing back the whole-bitmap clip.
  EXPECT_TRUE(win::RestoreDC(dst.dc, -1));
  EXPECT_EQ(win::GetClipBox(dst.dc, &clip), win::SIMPLEREGION);
  EXPECT_EQ(clip, (RECT{0, 0, 4, 4}));
  // The restore used up depth 1, so asking for it again fails.
  EXPECT_FALSE(win::RestoreDC(dst.dc, 1));  // nothing saved any more

  win::DIBSECTION ds;
  // For a DIB section the call fills the whole DIBSECTION and returns its size; the header keeps
  // the negative creation height and bmBits is the Dib's own memory.
  EXPECT_EQ(win::GetObjectW(src.bitmap, sizeof(ds), &ds), static_cast<int>(sizeof(ds)));
  EXPECT_EQ(ds.dsBm.bmWidth, 4);
  EXPECT_EQ(ds.dsBmih.biHeight, -4);
  EXPECT_EQ(ds.dsBm.bmBits, src.bits);
}

TEST_F(GdiTest, PaintingComposesAnOpaqueFrame) {
  HWND hwnd = Create({0, 0, 2, 2});
  // Fills every surface row with 0x40, stepping by stride so either row order works.
  handler_ = [](HWND h, win::UINT m, win::WPARAM, win::LPARAM) -> std::optional<win::LRESULT> {
    if (m != win::WM_PAINT) return std::nullopt;
    win::PAINTSTRUCT ps;
    win::HDC dc = win::BeginPaint(h, &ps);
    win::DCSurface s;
    if (win::GetDCSurface(dc, &s)) {
      for (int y = 0; y < s.height; ++y) std::memset(s.top_row + y * s.stride, 0x40, s.width * 4);
    }
    win::EndPaint(h, &ps);
    return 0;
  };
  // Invalidating the whole client area queues WM_PAINT for RunPending to deliver.
  win::InvalidateRect(hwnd, nullptr, win::TRUE);
  win::testing::RunPending();
  auto frame = win::GetWindowFrame(hwnd);
  ASSERT_TRUE(frame);
  // A non-layered window's frame is opaque: alpha is 255 although the handler wrote 0x40 there.
  EXPECT_EQ(std::vector<BYTE>(frame->pixels.begin(), frame->pixels.begin() + 4),
            (std::vector<BYTE>{0x40, 0x40, 0x40, 255}));
  EXPECT_TRUE(Recorded(hwnd, {win::WM_PAINT}).size() >= 1u);
  ClearRecord();
  win::testing::RunPending();
  // EndPaint validated the window, so no second WM_PAINT arrives.
  EXPECT_TRUE(Recorded(hwnd, {win::WM_PAINT}).empty());  // validated
}

// With frame_dump_dir set, the writer keeps a soft-edged layered window's
// newest frame on disk as "<serial>-<class>.png".
TEST(FrameDumpTest, KeepsTheNewestFrameOfEachWindowOnDisk) {
  test_support::ScopedTempDir dir;
  // Points frame dumps at the temporary folder for the test's lifetime.
  base::ScopedSettingOverride dump("frame_dump_dir", dir.path().string());
  // Not a fixture test, so it brings up its own window layer and checks it started.
  win::testing::ScopedWindowLayer layer;
  ASSERT_TRUE(layer.ok());
  // The class name becomes the suffix of the dump file name searched for below.
  win::WNDCLASSEXW wc;
  wc.lpfnWndProc = win::DefWindowProcW;
  wc.lpszClassName = L"SoftEdge";
  ASSERT_TRUE(win::RegisterClassExW(&wc));
  HWND hwnd = win::CreateWindowExW(win::WS_EX_LAYERED, L"SoftEdge", L"", win::WS_POPUP | win::WS_VISIBLE,
                                   0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(hwnd);
  constexpr int kSize = 64;
  Dib dib(kSize, -kSize);
  for (int frame = 0; frame < 3; ++frame) {
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        // Alpha falls linearly from about 249 at the centre pixel to 0 at distance 32 from
        // (31.5,31.5), giving a soft edge and clear corners.
        const double d = std::hypot(x - 31.5, y - 31.5) / 32.0;
        const auto a = static_cast<BYTE>(std::clamp(1.0 - d, 0.0, 1.0) * 255);
        BYTE* p = dib.pixel(y, x, kSize);
        // Blue is 0, a/2 and a over the three frames, so only the last un-premultiplies to full
        // blue.
        p[0] = static_cast<BYTE>(a * frame / 2);  // premultiplied blue rises per frame
        p[1] = 0;
        p[2] = a;
        p[3] = a;
      }
    }
    // The dump can lag behind these updates, hence the polling loop below.
    ASSERT_TRUE(Ulw(hwnd, dib, {100, 100}, {kSize, kSize}));
  }
  // Returns the first "-SoftEdge.png" file or an empty path; an unreadable folder leaves ec set
  // and yields no match.
  auto find_dump = [&] {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path(), ec)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with("-SoftEdge.png")) return entry.path();
    }
    return std::filesystem::path();
  };
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int w = 0, h = 0;
  std::vector<BYTE> rgba;
  // Polls for up to 10 seconds; a missing, half-written or older file fails the check and is tried
  // again.
  while (std::chrono::steady_clock::now() < give_up) {
    const auto path = find_dump();
    if (path.empty()) {
      std::this_thread::yield();
      continue;
    }
    rgba = ReadPng(path, &w, &h);
    // Centre byte 2 is straight blue: the last frame gives 249*255/249 = 255, the second only
    // about 127.
    if (!rgba.empty() && rgba[(32 * kSize + 32) * 4 + 2] == 255) break;  // the last frame
    std::this_thread::yield();
  }
  ASSERT_EQ(w, kSize);
  ASSERT_EQ(h, kSize);
  const BYTE* centre = &rgba[(32 * kSize + 32) * 4];
  EXPECT_EQ(centre[0], 255);  // straight red
  EXPECT_EQ(centre[2], 255);  // straight blue of the last frame
  // The centre alpha is about 249.
  EXPECT_GT(centre[3], 240);
  // Corner (0,0) is about 44.5 from the centre, beyond 32, so its alpha clamps to 0.
  EXPECT_EQ(rgba[3], 0);  // the corner is clear
}

}  // namespace
}  // namespace win_test
