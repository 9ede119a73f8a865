// Helpers of the skin library's tests: PNG files made in the test, memory
// DCs to draw on, pixel reads, and a small control that records its events.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/frames.h"
#include "platform/win/win_api.h"
#include "updater/skin/bitmap.h"
#include "updater/skin/font_engine.h"
#include "updater/skin/ui_control.h"

namespace skin_test {

// A PNG of the given libpng colour type, bit depth and interlace. `samples`
// holds each row's samples (channels per pixel by the colour type), values
// at the bit depth. For a palette image, `palette` is RGB triples and
// `alpha` the tRNS entries.
std::vector<std::uint8_t> EncodePng(int width, int height, int color_type, int bit_depth,
                                    bool interlaced, const std::vector<unsigned>& samples,
                                    const std::vector<std::uint8_t>& palette = {},
                                    const std::vector<std::uint8_t>& alpha = {});
// An 8-bit RGBA PNG of the bitmap.
std::vector<std::uint8_t> EncodeBitmap(const Bitmap& bitmap);

// A memory DC with a top-down 32-bit DIB of the size, filled with `fill`
// (BGRA bytes as 0xAARRGGBB); released at the end.
class TestSurface {
 public:
  TestSurface(int width, int height, std::uint32_t fill = 0xFF000000);
  ~TestSurface();
  win::HDC dc() const { return dc_; }
  // 0xAARRGGBB of the (premultiplied) pixel.
  std::uint32_t At(int x, int y) const;

 private:
  win::HDC dc_ = nullptr;
  win::HBITMAP bitmap_ = nullptr;
  win::HGDIOBJ old_ = nullptr;
};

// 0xAARRGGBB of a frame's pixel.
std::uint32_t FramePixel(const win::Frame& frame, int x, int y);

// A leaf control that records the events it gets and can be a tab stop.
class TestControl : public CUIControl {
 public:
  explicit TestControl(std::vector<std::pair<std::wstring, std::uint32_t>>* log = nullptr,
                       win::UINT flags = 0)
      : log_(log), flags_(flags) {}
  ~TestControl() override {
    if (destroyed_) *destroyed_ = true;
  }
  const wchar_t* GetClassName() const override { return L"TestControl"; }
  win::SIZE MeasureSize(win::SIZE) override { return win::SIZE{10, 10}; }
  void Paint(win::HDC, const win::RECT&) override { ++paints; }
  win::UINT GetFlags() const override { return flags_; }
  void HandleEvent(TEventUI& event) override {
    if (log_) log_->emplace_back(GetName().str(), event.Type);
    events.push_back(event);
    CUIControl::HandleEvent(event);
  }
  void SetDestroyedFlag(bool* flag) { destroyed_ = flag; }
  void SetFlags(win::UINT flags) { flags_ = flags; }

  std::vector<TEventUI> events;
  int paints = 0;

 private:
  std::vector<std::pair<std::wstring, std::uint32_t>>* log_;
  win::UINT flags_;
  bool* destroyed_ = nullptr;
};

// Installs the fixed-metric font engine for the test's lifetime.
class ScopedTestFonts {
 public:
  ScopedTestFonts() : engine_(std::make_shared<TestFontEngine>()) { SetFontEngine(engine_); }
  ~ScopedTestFonts() { SetFontEngine(nullptr); }
  TestFontEngine& engine() { return *engine_; }

 private:
  std::shared_ptr<TestFontEngine> engine_;
};

}  // namespace skin_test
