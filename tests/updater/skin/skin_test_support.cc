/*
 * Builds PNG files in memory for skin tests and reads pixels back from GDI memory surfaces and
 * decoded frames. EncodePng packs the caller's samples row by row at the requested bit depth
 * (PackRows). It then gives libpng one pointer per packed row and has libpng append its output to
 * a byte vector through WriteToVector. EncodeBitmap turns a Bitmap's 0xAARRGGBB words into R, G,
 * B, A samples for EncodePng. TestSurface selects a top-down 32-bit DIB into a memory DC on
 * construction and restores and frees both on destruction. At and FramePixel copy one 32-bit word
 * from a pixel's byte offset.
 */
#include "skin_test_support.h"

#include <png.h>

#include <cstring>

namespace skin_test {

namespace {

// libpng write callback. The io pointer is the vector passed to png_set_write_fn in EncodePng, and
// each chunk libpng emits is appended in order, so the vector ends up holding the whole file.
void WriteToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Output goes straight into memory, so there is nothing to flush, but libpng still takes a flush
// callback.
void FlushNothing(png_structp) {}

// Samples per pixel for a colour type. Palette images, and any type not listed, take one index
// sample per pixel.
int Channels(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;  // palette
  }
}

// Packs the samples of each row at the bit depth (big-endian, MSB first).
std::vector<std::uint8_t> PackRows(int width, int height, int channels, int depth,
                                   const std::vector<unsigned>& samples, std::size_t* row_bytes) {
  *row_bytes = (static_cast<std::size_t>(width) * channels * depth + 7) / 8;
  // Rows are rounded up to whole bytes: width 5, 1 channel, depth 2 gives (10 + 7) / 8 = 2 bytes.
  // The buffer starts zeroed because sub-byte samples are ORed in.
  std::vector<std::uint8_t> out(*row_bytes * height, 0);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = out.data() + *row_bytes * y;
    for (int i = 0; i < width * channels; ++i) {
      // samples is read as width * channels values per row, so it must hold at least width *
      // height * channels entries.
      const unsigned v = samples[static_cast<std::size_t>(y) * width * channels + i];
      if (depth == 16) {
        row[i * 2] = static_cast<std::uint8_t>(v >> 8);
        row[i * 2 + 1] = static_cast<std::uint8_t>(v);
      } else if (depth == 8) {
        row[i] = static_cast<std::uint8_t>(v);
      } else {
        // For depths below 8, sample i starts i * depth bits from the row's top bit. With depth 2
        // and i = 5, that is bit 10, so byte 1 with a shift of 8 - 2 - 2 = 4, which puts the value
        // in bits 5..4. Values are expected to fit in depth bits.
        const int bit = i * depth;
        row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - depth - bit % 8));
      }
    }
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> EncodePng(int width, int height, int color_type, int bit_depth,
                                    bool interlaced, const std::vector<unsigned>& samples,
                                    const std::vector<std::uint8_t>& palette,
                                    const std::vector<std::uint8_t>& alpha) {
  std::vector<std::uint8_t> out;
  std::size_t row_bytes = 0;
  std::vector<std::uint8_t> packed =
      PackRows(width, height, Channels(color_type), bit_depth, samples, &row_bytes);
  // png_write_image takes one pointer per row into packed, so packed must stay alive until the
  // write ends.
  std::vector<png_bytep> rows(height);
  for (int y = 0; y < height; ++y) rows[y] = packed.data() + row_bytes * y;
  // palette is read as RGB triples. A trailing partial triple is dropped by the integer division.
  std::vector<png_color> colors(palette.size() / 3);
  for (std::size_t i = 0; i < colors.size(); ++i) {
    colors[i] = png_color{palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2]};
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by longjmp back to this point. The structs are freed, the test is marked
  // failed and an empty vector is returned. The setjmp must come before any libpng call that can
  // fail.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the test image";
    return {};
  }
  png_set_write_fn(png, &out, WriteToVector, FlushNothing);
  png_set_IHDR(png, info, width, height, bit_depth, color_type,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // PLTE and tRNS are written only when given, so other images carry neither unless a test asks
  // for them.
  if (!colors.empty()) png_set_PLTE(png, info, colors.data(), static_cast<int>(colors.size()));
  if (!alpha.empty()) {
    png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
  }
  // Header chunks first, then every row (libpng runs the Adam7 passes itself when interlaced),
  // then the end chunk.
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<std::uint8_t> EncodeBitmap(const Bitmap& bitmap) {
  std::vector<unsigned> samples;
  for (std::uint32_t p : bitmap.pixels) {
    // Words are 0xAARRGGBB and are emitted as R, G, B, A: 0x80FF0000 gives 255, 0, 0, 128.
    samples.push_back((p >> 16) & 0xff);
    samples.push_back((p >> 8) & 0xff);
    samples.push_back(p & 0xff);
    samples.push_back(p >> 24);
  }
  return EncodePng(bitmap.width, bitmap.height, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, samples);
}

TestSurface::TestSurface(int width, int height, std::uint32_t fill) {
  win::BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  // A negative height makes the DIB top-down, so row 0 is the top of the image, as At assumes.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = win::BI_RGB;
  void* bits = nullptr;
  dc_ = win::CreateCompatibleDC(nullptr);
  bitmap_ = win::CreateDIBSection(nullptr, &info, win::DIB_RGB_COLORS, &bits, nullptr, 0);
  // The DC's previous object is kept so the destructor can put it back.
  old_ = win::SelectObject(dc_, bitmap_);
  auto* words = static_cast<std::uint32_t*>(bits);
  for (int i = 0; i < width * height; ++i) words[i] = fill;
}

TestSurface::~TestSurface() {
  // The bitmap is deselected before the DC and the bitmap are deleted, since GDI does not delete a
  // bitmap still selected into a DC.
  win::SelectObject(dc_, old_);
  win::DeleteDC(dc_);
  win::DeleteObject(bitmap_);
}

std::uint32_t TestSurface::At(int x, int y) const {
  win::DCSurface s;
  // GetDCSurface gives the top row and stride of the selected bitmap. On failure the read gives 0.
  if (!win::GetDCSurface(dc_, &s)) return 0;
  std::uint32_t v;
  std::memcpy(&v, s.top_row + y * s.stride + x * 4, 4);
  return v;
}

std::uint32_t FramePixel(const win::Frame& frame, int x, int y) {
  std::uint32_t v;
  // Frame rows are width * 4 bytes with no padding: x = 2, y = 1, width 10 gives offset 48.
  std::memcpy(&v, frame.pixels.data() + (static_cast<std::size_t>(y) * frame.width + x) * 4, 4);
  return v;
}

}  // namespace skin_test
