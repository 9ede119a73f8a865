#include "updater/skin/bitmap.h"

#include <png.h>

#include <cstring>

#include "platform/base/log.h"
#include "updater/skin/resource_module.h"

bool DecodePngBitmap(const std::uint8_t* data, std::size_t size, Bitmap* out) {
  if (!data || size == 0 || !out) return false;
  // libpng's simplified reader keeps its error handling (and its longjmp)
  // inside libpng; every failure comes back as a zero result.
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) {
    LOG(WARNING) << "PNG not readable: " << image.message;
    return false;
  }
  if (image.width == 0 || image.height == 0 || image.width > kMaxBitmapSide ||
      image.height > kMaxBitmapSide) {
    LOG(WARNING) << "PNG of " << image.width << "x" << image.height << " refused";
    png_image_free(&image);
    return false;
  }
  // Bytes B, G, R, A in memory: 0xAARRGGBB words on this little-endian host.
  image.format = PNG_FORMAT_BGRA;
  Bitmap bitmap(static_cast<int>(image.width), static_cast<int>(image.height));
  if (!png_image_finish_read(&image, nullptr, bitmap.pixels.data(), 0, nullptr)) {
    LOG(WARNING) << "PNG broken: " << image.message;
    png_image_free(&image);
    return false;
  }
  *out = std::move(bitmap);
  return true;
}

bool LoadPngBitmap(std::unique_ptr<Bitmap>* out, int id, ResourceModule* module) {
  if (!out) return false;
  out->reset();
  if (!module) module = GetResourceInstance();
  if (!module) return false;
  const std::vector<std::uint8_t>* bytes = module->FindPng(id);
  if (!bytes) return false;
  auto bitmap = std::make_unique<Bitmap>();
  if (!DecodePngBitmap(bytes->data(), bytes->size(), bitmap.get())) return false;
  *out = std::move(bitmap);
  return true;
}
