/*
 * Caches bitmaps in a map keyed by name and owned through unique_ptr. Bitmaps come either from PNG
 * resources, keyed by their decimal id, or as copied rectangles of another bitmap. Whatever is
 * stored first under a name stays there.
 */
#include "updater/resource_wapper.h"

#include "updater/program_module.h"

namespace korvel {

ResourceWapper::ResourceWapper() = default;
ResourceWapper::~ResourceWapper() = default;

Bitmap* ResourceWapper::FindImage(const std::string& name) {
  auto it = images_.find(name);
  return it == images_.end() ? nullptr : it->second.get();
}

Bitmap* ResourceWapper::GetImage(int id, ResourceModule* module) {
  // The key does not include the module, so the same id from another module returns the bitmap
  // cached first. Nothing is stored on failure, so a later call tries to load again.
  const std::string name = std::to_string(id);
  if (Bitmap* cached = FindImage(name)) return cached;
  std::unique_ptr<Bitmap> bitmap;
  if (!LoadPngBitmap(&bitmap, id, module ? module : ProgramModule()) || !bitmap) return nullptr;
  Bitmap* stored = bitmap.get();
  images_.emplace(name, std::move(bitmap));
  return stored;
}

Bitmap* ResourceWapper::AddSubImage(const std::string& name, const Bitmap* source, int left,
                                    int top, int right, int bottom) {
  if (Bitmap* existing = FindImage(name)) return existing;
  const int width = right - left, height = bottom - top;
  if (!source || width <= 0 || height <= 0 || width > kMaxBitmapSide ||
      height > kMaxBitmapSide) {
    return nullptr;
  }
  auto bitmap = std::make_unique<Bitmap>(width, height);
  for (int y = 0; y < height; ++y) {
    const int sy = top + y;
    // Rows and columns that fall outside the source are skipped and keep the zero fill. For
    // example, left -2 with width 4 leaves the first two columns transparent.
    if (sy < 0 || sy >= source->height) continue;
    for (int x = 0; x < width; ++x) {
      const int sx = left + x;
      if (sx >= 0 && sx < source->width) bitmap->At(x, y) = source->At(sx, sy);
    }
  }
  Bitmap* stored = bitmap.get();
  images_.emplace(name, std::move(bitmap));
  return stored;
}

}  // namespace korvel
