/*
 * Owns one 32-bit DIB section and copies top-down page frames into its bottom-up rows. Resize
 * replaces the section and records its size. CopyFrame and CopyRect write through the bits pointer
 * returned by CreateDIBSection. Free deletes the bitmap and nulls both pointers, so each copy
 * checks bits_ first.
 */
#include "browser/dib_buffer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/base/log.h"
#include "platform/win/win_api.h"

DibBuffer::~DibBuffer() { Free(); }

void DibBuffer::Free() {
  if (bitmap_) win::DeleteObject(bitmap_);
  bitmap_ = nullptr;
  bits_ = nullptr;
}

bool DibBuffer::Resize(int width, int height) {
  header_ = win::BITMAPINFOHEADER();
  header_.biSize = sizeof(win::BITMAPINFOHEADER);
  header_.biWidth = width;
  header_.biHeight = height;  // positive: bottom-up rows
  header_.biPlanes = 1;
  header_.biBitCount = 32;
  header_.biCompression = win::BI_RGB;
  Free();
  // The size is recorded even if creation fails, so width() and height() report the requested size
  // while bitmap() is null.
  width_ = width;
  height_ = height;
  win::BITMAPINFO info;
  info.bmiHeader = header_;
  void* bits = nullptr;
  bitmap_ = win::CreateDIBSection(nullptr, &info, win::DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap_ || !bits) {
    LOG(ERROR) << "DibBuffer: no DIB section of " << width << "x" << height;
    Free();
    return false;
  }
  bits_ = static_cast<std::uint8_t*>(bits);
  return true;
}

void DibBuffer::CopyFrame(const void* buffer) {
  if (!bits_ || !buffer || width_ <= 0 || height_ <= 0) return;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  // The stride is width * 4 bytes with no padding, because 32-bit rows are already DWORD-aligned.
  const std::size_t row = static_cast<std::size_t>(width_) * 4;
  for (int r = 0; r < height_; ++r)
    std::memcpy(bits_ + static_cast<std::size_t>(height_ - 1 - r) * row, in + r * row, row);
}

void DibBuffer::CopyRect(const void* buffer, int x, int y, int block_width, int block_height) {
  if (!bits_ || !buffer || block_width <= 0 || block_height <= 0) return;
  // The columns of the block that land inside the bitmap.
  const int first_col = std::max(0, -x);
  const int last_col = std::min(block_width, width_ - x);  // exclusive
  if (first_col >= last_col) return;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  const std::size_t dib_row = static_cast<std::size_t>(width_) * 4;
  const std::size_t block_row = static_cast<std::size_t>(block_width) * 4;
  const std::size_t bytes = static_cast<std::size_t>(last_col - first_col) * 4;
  for (int r = 0; r < block_height; ++r) {
    const int view_row = y + r;
    // Rows above or below the view are skipped one by one, so a block partly outside still copies
    // its visible rows.
    if (view_row < 0 || view_row >= height_) continue;
    std::memcpy(bits_ + static_cast<std::size_t>(height_ - 1 - view_row) * dib_row +
                    static_cast<std::size_t>(x + first_col) * 4,
                in + r * block_row + static_cast<std::size_t>(first_col) * 4, bytes);
  }
}
