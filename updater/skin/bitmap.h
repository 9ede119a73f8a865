// Images of the skin library: 32-bit ARGB with straight alpha, loaded from
// PNG resources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class ResourceModule;

struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0xAARRGGBB, top row first

  Bitmap() = default;
  Bitmap(int w, int h, std::uint32_t fill = 0)
      : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, fill) {}
  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  std::uint32_t& At(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Sides above this many pixels are refused.
inline constexpr int kMaxBitmapSide = 16384;

// Decodes a PNG of any colour type, bit depth and interlace. False for a
// broken image or one beyond kMaxBitmapSide; `out` is then left alone.
bool DecodePngBitmap(const std::uint8_t* data, std::size_t size, Bitmap* out);

// Loads the "PNG" resource `id` of `module` (null: the library's resource
// module). False, and `out` reset, when it is missing or cannot be decoded.
bool LoadPngBitmap(std::unique_ptr<Bitmap>* out, int id, ResourceModule* module);
