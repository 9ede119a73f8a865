// Fonts of the skin library: a description (face, height as a LOGFONT
// height, weight, underline) gives a font that measures and draws runs of
// text. One engine serves the process: FreeType with fontconfig by default,
// or the fixed-metric engine tests install.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/frames.h"
#include "platform/win/win_types.h"

struct FontDesc {
  std::wstring face;
  // Negative: the character height in pixels; positive: the cell height;
  // 0: the engine's default size.
  int height = 0;
  int weight = 400;
  bool underline = false;
  bool operator==(const FontDesc&) const = default;
};

// The text metrics the library uses.
struct FontMetrics {
  int height = 0;
  int ascent = 0;
  int descent = 0;
  int ave_char_width = 0;
  int max_char_width = 0;
};

class SkinFont {
 public:
  explicit SkinFont(FontDesc desc) : desc_(std::move(desc)) {}
  virtual ~SkinFont() = default;
  const FontDesc& desc() const { return desc_; }
  virtual FontMetrics GetMetrics() const = 0;
  // The advance width of the run in pixels.
  virtual int MeasureRun(std::wstring_view text) const = 0;
  // Draws the run with its cell's top-left corner at (x, y), anti-aliased
  // in `color` (0x00BBGGRR), inside the surface's clip box.
  virtual void DrawRun(const win::DCSurface& surface, int x, int y, std::wstring_view text,
                       win::COLORREF color) = 0;

 private:
  FontDesc desc_;
};

class FontEngine {
 public:
  virtual ~FontEngine() = default;
  virtual std::shared_ptr<SkinFont> CreateFont(const FontDesc& desc) = 0;
};

// The engine in use (FreeType unless one was set).
std::shared_ptr<FontEngine> GetFontEngine();
// Installs an engine; null goes back to FreeType. Fonts made by the old
// engine are remade on their next use.
void SetFontEngine(std::shared_ptr<FontEngine> engine);

std::shared_ptr<FontEngine> CreateFreeTypeFontEngine();

// The fixed-metric engine for tests: a character is a solid box |height|/2
// wide and |height| high (16 for the default size), a blank is empty; the
// ascent is the whole height. Every drawn run is recorded.
class TestFontEngine : public FontEngine {
 public:
  struct Run {
    std::wstring text;
    int x = 0;
    int y = 0;
    win::COLORREF color = 0;
    FontDesc font;
  };
  std::shared_ptr<SkinFont> CreateFont(const FontDesc& desc) override;
  std::vector<Run> Runs() const;
  void ClearRuns();
  void Record(Run run);

 private:
  mutable std::mutex mu_;
  std::vector<Run> runs_;
};

// Source-over of one pixel of `color` at `coverage` (0-255) onto a
// premultiplied BGRA pixel.
void BlendCoverage(std::uint8_t* pixel, win::COLORREF color, unsigned coverage);
