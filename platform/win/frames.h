// Drawing surfaces and composited frames of the window layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/win/win_types.h"

namespace win {

// The pixels behind a DC: 32-bit BGRA, premultiplied by convention.
struct DCSurface {
  BYTE* top_row = nullptr;  // the first byte of the top row
  int width = 0;
  int height = 0;
  // Bytes from one row to the row below it; negative for a bottom-up DIB.
  std::ptrdiff_t stride = 0;
  RECT clip;  // the DC's clip box in surface pixels
};
// The surface of a memory DC's selected bitmap or of a window DC. False when
// the DC is unknown or has no bitmap. The pointer stays valid while the
// bitmap stays selected and alive. Any thread.
bool GetDCSurface(HDC hdc, DCSurface* surface);

// One composited frame of a window: top-down premultiplied BGRA, clipped to
// the window region.
struct Frame {
  int width = 0;
  int height = 0;
  POINT origin;  // the window's screen position when it was composited
  std::vector<BYTE> pixels;  // width * height * 4 bytes
};

// The last frame of the window, or nullptr (dead window, nothing composited
// yet). Any thread.
std::shared_ptr<const Frame> GetWindowFrame(HWND hwnd);
// Writes the last frame as a PNG with straight alpha (through a sibling
// temporary file and a rename). False when there is no frame or the file
// cannot be written. Any thread.
bool WriteWindowFramePng(HWND hwnd, const std::filesystem::path& path);
// The same for a frame.
bool WriteFramePng(const Frame& frame, const std::filesystem::path& path);

}  // namespace win
