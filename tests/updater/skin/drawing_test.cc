// Pixels of the drawing functions and PNG loading.
#include <png.h>

#include <functional>

#include "skin_test_support.h"
#include "updater/skin/canvas.h"
#include "updater/skin/resource_module.h"
#include "updater/skin/ui_render.h"

namespace {

using skin_test::TestSurface;

// Opaque black in ARGB. Every test surface starts filled with it, so any pixel a case leaves
// untouched must read back as this value.
constexpr std::uint32_t kBlack = 0xFF000000;

// A source whose every pixel differs: x in red, y in green.
Bitmap Numbered(int width, int height) {
  Bitmap b(width, height);
  for (int y = 0; y < height; ++y) {
    // Each pixel holds x in its red byte and y in its green byte over a fixed blue of 0x10, so (3,
    // 5) reads 0xFF030510. Pixels stay distinct while both coordinates are below 256, which lets a
    // wrong source pixel show up exactly.
    for (int x = 0; x < width; ++x) b.At(x, y) = 0xFF000010u | (x << 16) | (y << 8);
  }
  return b;
}

// One drawing case: a named call that draws on a width by height surface, and a function that
// gives the ARGB every pixel must have afterwards.
struct PixelCase {
  const char* name;
  int width;
  int height;
  std::function<void(win::HDC)> draw;
  std::function<std::uint32_t(int x, int y)> expected;
};

TEST(SkinDrawingTest, PixelsOfEachPrimitive) {
  // These are static so that the lambdas below, which capture nothing, can still reach them.
  static const Bitmap grid = Numbered(30, 30);
  static const Bitmap tiny = Numbered(2, 2);
  const std::vector<PixelCase> cases = {
      {"nine-grid 30x30 over 100x40 keeps the corners and repeats the middle", 100, 40,
       [](win::HDC dc) { DrawNineGrid(dc, nullptr, 0, 0, 100, 40, 0, 0, 30, 30, &grid, true); },
       [](int x, int y) {
         // The 30-pixel source has 10-pixel corners, so the outer 10 target columns on each side
         // copy the corners directly, and the 80 middle columns repeat source columns 10 to 19.
         // For example, x = 95 reads column 25 and x = 37 reads column 10 + 27 % 10 = 17.
         const int sx = x < 10 ? x : x >= 90 ? x - 70 : 10 + (x - 10) % 10;
         // Rows work the same way on the 40-pixel height: rows 10 to 29 repeat source rows 10 to
         // 19, so y = 35 reads row 25.
         const int sy = y < 10 ? y : y >= 30 ? y - 10 : 10 + (y - 10) % 10;
         return grid.At(sx, sy);
       }},
      {"a 2x2 source has no corners: its whole is tiled from the target's corner", 8, 6,
       [](win::HDC dc) { DrawNineGrid(dc, nullptr, 1, 1, 6, 4, 0, 0, 2, 2, &tiny, true); },
       [](int x, int y) {
         // The target is the rectangle from (1, 1) to (6, 4), with right and bottom exclusive. The
         // tiling starts at that corner, so x = 4 reads tiny column (4 - 1) % 2 = 1.
         if (x < 1 || x >= 6 || y < 1 || y >= 4) return kBlack;
         return tiny.At((x - 1) % 2, (y - 1) % 2);
       }},
      {"ClipScope limits drawing and gives the old clip back", 10, 10,
       [](win::HDC dc) {
         {
           // Red can only land inside the clip from (2, 2) to (5, 5). The blue bottom row, drawn
           // after the scope ends, shows that the whole surface can be drawn on again.
           ClipScope clip(dc, win::RECT{2, 2, 5, 5});
           FillSolidRect(dc, nullptr, 0, 0, 10, 10, win::RGB(255, 0, 0));
         }
         FillSolidRect(dc, nullptr, 0, 9, 10, 10, win::RGB(0, 0, 255));
       },
       [](int x, int y) -> std::uint32_t {
         if (y == 9) return 0xFF0000FF;
         if (x >= 2 && x < 5 && y >= 2 && y < 5) return 0xFFFF0000;
         return kBlack;
       }},
      {"DrawFrameRect outlines every corner pixel and nothing inside", 10, 8,
       [](win::HDC dc) { DrawFrameRect(dc, nullptr, 2, 2, 8, 6, win::RGB(0, 255, 0)); },
       [](int x, int y) -> std::uint32_t {
         const bool inside = x >= 2 && x < 8 && y >= 2 && y < 6;
         // Right and bottom are exclusive, so the one-pixel outline of (2, 2, 8, 6) sits on
         // columns 2 and 7 and rows 2 and 5.
         const bool edge = inside && (x == 2 || x == 7 || y == 2 || y == 5);
         return edge ? 0xFF00FF00 : kBlack;
       }},
      {"AlphaBlit at 128 blends white half over black", 6, 6,
       [](win::HDC dc) {
         TestSurface white(4, 4, 0xFFFFFFFF);
         // AlphaBlit takes an HBITMAP, so the white surface is copied into a compatible bitmap
         // first. The bitmap is then selected out and its DC deleted, because a GDI bitmap can be
         // selected into only one DC at a time.
         win::HBITMAP bitmap = win::CreateCompatibleBitmap(nullptr, 4, 4);
         win::HDC copy = win::CreateCompatibleDC(nullptr);
         win::HGDIOBJ old = win::SelectObject(copy, bitmap);
         win::BitBlt(copy, 0, 0, 4, 4, white.dc(), 0, 0, win::SRCCOPY);
         win::SelectObject(copy, old);
         win::DeleteDC(copy);
         AlphaBlit(dc, nullptr, bitmap, 1, 1, 4, 3, 128);
         win::DeleteObject(bitmap);
       },
       [](int x, int y) -> std::uint32_t {
         // White at alpha 128 over black gives 255 * 128 / 255 = 128, which is 0x80 in each
         // channel, over the rectangle from (1, 1) to (4, 3).
         return x >= 1 && x < 4 && y >= 1 && y < 3 ? 0xFF808080 : kBlack;
       }},
      {"a half-alpha bitmap drawn 1:1 shows half its colour", 4, 4,
       [](win::HDC dc) {
         Bitmap half(2, 2, 0x80FF0000);
         Canvas(dc).DrawBitmap(half, 0, 0, 2, 2, 1, 1);
       },
       [](int x, int y) -> std::uint32_t {
         // Red 0xFF at alpha 0x80 over black gives 0x80 red, and the result on the surface is
         // opaque.
         return x >= 1 && x < 3 && y >= 1 && y < 3 ? 0xFF800000 : kBlack;
       }},
  };
  for (const PixelCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestSurface surface(c.width, c.height, kBlack);
    c.draw(surface.dc());
    int wrong = 0;
    // At most five mismatches are reported per case, so one broken case cannot flood the output.
    for (int y = 0; y < c.height && wrong < 5; ++y) {
      for (int x = 0; x < c.width && wrong < 5; ++x) {
        if (surface.At(x, y) != c.expected(x, y)) {
          ++wrong;
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << surface.At(x, y)
                        << ", expected " << c.expected(x, y);
        }
      }
    }
  }
}

TEST(SkinDrawingTest, NineGridOfAnEmptySourceOrTargetDrawsNothing) {
  const Bitmap one = Numbered(1, 1);
  TestSurface surface(4, 4, kBlack);
  // The first three calls are degenerate: an empty source rectangle, a zero-width target, and a
  // null source. The expectations below show that none of them changed anything.
  DrawNineGrid(surface.dc(), nullptr, 0, 0, 4, 4, 0, 0, 0, 0, &one, true);
  DrawNineGrid(surface.dc(), nullptr, 0, 0, 0, 4, 0, 0, 1, 1, &one, true);
  DrawNineGrid(surface.dc(), nullptr, 0, 0, 4, 4, 0, 0, 1, 1, nullptr, true);
  // A 1x1 source is only a middle cell: it fills the target.
  DrawNineGrid(surface.dc(), nullptr, 0, 0, 2, 2, 0, 0, 1, 1, &one, false);
  EXPECT_EQ(surface.At(0, 0), one.At(0, 0));
  EXPECT_EQ(surface.At(1, 1), one.At(0, 0));
  // The 1x1 fill covered only (0, 0) to (2, 2), so (3, 3) still holds the background.
  EXPECT_EQ(surface.At(3, 3), kBlack);
}

// A PNG byte stream and what decoding it must give: its size, and a few (x, y, ARGB) pixels to
// check.
struct PngCase {
  const char* name;
  std::vector<std::uint8_t> png;
  int width;
  int height;
  std::vector<std::tuple<int, int, std::uint32_t>> pixels;
};

TEST(SkinDrawingTest, PngOfEveryKindDecodes) {
  using skin_test::EncodePng;
  std::vector<unsigned> interlaced_samples;
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 9; ++x) {
      // Each pixel has red x * 20, green y * 20 and blue 7, so (3, 5) becomes 0xFF3C6407. Nine by
      // nine pixels reach past one 8-pixel Adam7 tile, so the interlaced image is larger than a
      // single tile.
      interlaced_samples.insert(interlaced_samples.end(), {unsigned(x * 20), unsigned(y * 20), 7u});
    }
  }
  // The expected values show the decoder's rules. Alpha is not premultiplied, since 0x8000FF00
  // keeps full green. Palette entry 0 takes its alpha 0x40 from the transparency list, while entry
  // 1, which has no alpha given, is opaque. Grey 200 with alpha 100 becomes 0x64C8C8C8. One-bit
  // grey 1 becomes white, and 16-bit samples come out as 8-bit.
  const std::vector<PngCase> cases = {
      {"RGBA", EncodePng(2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {255, 0, 0, 255, 0, 255, 0, 128}),
       2, 1, {{0, 0, 0xFFFF0000}, {1, 0, 0x8000FF00}}},
      {"RGB", EncodePng(2, 1, PNG_COLOR_TYPE_RGB, 8, false, {0, 0, 255, 10, 20, 30}), 2, 1,
       {{0, 0, 0xFF0000FF}, {1, 0, 0xFF0A141E}}},
      {"palette with transparency",
       EncodePng(2, 1, PNG_COLOR_TYPE_PALETTE, 2, false, {0, 1}, {255, 0, 0, 0, 0, 255}, {0x40}),
       2, 1, {{0, 0, 0x40FF0000}, {1, 0, 0xFF0000FF}}},
      {"grey with alpha", EncodePng(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {200, 100}), 1, 1,
       {{0, 0, 0x64C8C8C8}}},
      {"grey at one bit", EncodePng(3, 1, PNG_COLOR_TYPE_GRAY, 1, false, {1, 0, 1}), 3, 1,
       {{0, 0, 0xFFFFFFFF}, {1, 0, 0xFF000000}, {2, 0, 0xFFFFFFFF}}},
      {"16-bit RGBA",
       EncodePng(1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, false, {0xFFFF, 0, 0, 0xFFFF}), 1, 1,
       {{0, 0, 0xFFFF0000}}},
      {"interlaced", EncodePng(9, 9, PNG_COLOR_TYPE_RGB, 8, true, interlaced_samples), 9, 9,
       {{0, 0, 0xFF000007}, {8, 0, 0xFFA00007}, {3, 5, 0xFF3C6407}, {8, 8, 0xFFA0A007}}},
  };
  for (const PngCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap bitmap;
    // ASSERT stops the whole test at the first case that fails to decode.
    ASSERT_TRUE(DecodePngBitmap(c.png.data(), c.png.size(), &bitmap));
    EXPECT_EQ(bitmap.width, c.width);
    EXPECT_EQ(bitmap.height, c.height);
    for (const auto& [x, y, argb] : c.pixels) {
      EXPECT_EQ(bitmap.At(x, y), argb) << std::hex << "at " << x << "," << y;
    }
  }
}

TEST(SkinDrawingTest, BrokenOrOversizedPngFailsAndLeavesTheSlotEmpty) {
  using skin_test::EncodePng;
  // A 2x2 RGB image whose twelve samples are all 9, so every pixel decodes to 0xFF090909.
  const auto good = EncodePng(2, 2, PNG_COLOR_TYPE_RGB, 8, false, std::vector<unsigned>(12, 9));
  auto truncated = good;
  truncated.resize(good.size() / 2);
  auto bad_crc = good;
  // The 8-byte signature, the 4-byte chunk length, the 4-byte chunk type and the 13 IHDR data
  // bytes put the first CRC byte at offset 8 + 4 + 4 + 13 = 29.
  bad_crc[29] ^= 0xFF;  // the header chunk's CRC
  // The test expects a width of 16385 to be refused even though the data itself is well formed.
  const auto oversized = EncodePng(16385, 1, PNG_COLOR_TYPE_GRAY, 1, false,
                                   std::vector<unsigned>(16385, 0));
  const std::vector<std::uint8_t> garbage = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};

  ResourceModule module;
  module.AddPng(1, good);
  module.AddPng(2, truncated);
  module.AddPng(3, bad_crc);
  module.AddPng(4, oversized);
  module.AddPng(5, garbage);
  std::unique_ptr<Bitmap> bitmap;
  ASSERT_TRUE(LoadPngBitmap(&bitmap, 1, &module));
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->At(1, 1), 0xFF090909u);
  // Id 99 was never added. Each failing load must also reset the bitmap that id 1 left in the
  // pointer, not just return false.
  for (int id : {2, 3, 4, 5, 99}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(LoadPngBitmap(&bitmap, id, &module));
    EXPECT_FALSE(bitmap);
  }
  // A failed decode must leave the caller's existing Bitmap exactly as it was.
  Bitmap untouched(1, 1, 0x12345678);
  EXPECT_FALSE(DecodePngBitmap(bad_crc.data(), bad_crc.size(), &untouched));
  EXPECT_EQ(untouched.At(0, 0), 0x12345678u);
}

}  // namespace
