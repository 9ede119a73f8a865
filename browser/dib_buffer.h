// A 32-bit bottom-up DIB section that holds the pixels of a page window's
// newest frame, for compositing into its layered window.
#pragma once

#include <cstdint>

#include "platform/win/win_types.h"

class DibBuffer {
 public:
  DibBuffer() = default;
  ~DibBuffer();
  DibBuffer(const DibBuffer&) = delete;
  DibBuffer& operator=(const DibBuffer&) = delete;

  // Drops the old bitmap and creates one of the new size. False (and no
  // bitmap) when the DIB section cannot be created; the pixels of a new
  // bitmap are undefined until the next copy.
  bool Resize(int width, int height);
  // Copies a whole top-down frame of the bitmap's size (rows flipped into the
  // bottom-up DIB). Nothing without a bitmap.
  void CopyFrame(const void* buffer);
  // Copies a top-down block of `block_width` x `block_height` pixels to
  // (x, y) of the view; what falls outside the bitmap is left out.
  void CopyRect(const void* buffer, int x, int y, int block_width, int block_height);

  win::HBITMAP bitmap() const { return bitmap_; }
  const std::uint8_t* bits() const { return bits_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  void Free();

  win::BITMAPINFOHEADER header_;
  win::HBITMAP bitmap_ = nullptr;
  std::uint8_t* bits_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};
