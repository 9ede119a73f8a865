/*
 * Implements the font engines: a process-wide engine slot, a fixed-metric engine for tests that
 * draws solid boxes and records each run, and the default engine that resolves faces through
 * fontconfig and renders glyphs with FreeType. A FreeType font holds a primary face and a CJK
 * fallback face and picks, per character, the first that has the glyph. It measures and draws with
 * 26.6 fixed-point advances under the engine's mutex. Each font keeps its engine alive, so that
 * mutex and the FreeType library outlive the font's faces. Drawing blends anti-aliased coverage
 * into a 32-bit BGRA surface through BlendCoverage, cut to the surface's clip box.
 */
#include "updater/skin/font_engine.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "platform/base/log.h"
#include "platform/base/utf.h"

namespace {

// The CJK face that stands in when a face has no glyph for a character.
constexpr char kFallbackFamily[] = "WenQuanYi Micro Hei";
// The pixel height used when a description's height is 0.
constexpr int kDefaultHeight = 16;

std::mutex g_engine_mu;
// Created on first use by GetFontEngine and replaced by SetFontEngine.
std::shared_ptr<FontEngine> g_engine;

int Abs(int v) { return v < 0 ? -v : v; }

}  // namespace

// COLORREF is 0x00BBGGRR while the pixel stores B, G, R, A. Each channel is colour*coverage +
// old*(255-coverage), rounded over 255. Example: red 255 at coverage 128 over opaque black gives R
// = 32767/255 = 128 and alpha 128 + 32512/255 = 255. Zero coverage leaves the pixel untouched.
void BlendCoverage(std::uint8_t* p, win::COLORREF color, unsigned coverage) {
  if (coverage == 0) return;
  const unsigned r = color & 0xff, g = (color >> 8) & 0xff, b = (color >> 16) & 0xff;
  const unsigned keep = 255 - coverage;
  p[0] = static_cast<std::uint8_t>((b * coverage + p[0] * keep + 127) / 255);
  p[1] = static_cast<std::uint8_t>((g * coverage + p[1] * keep + 127) / 255);
  p[2] = static_cast<std::uint8_t>((r * coverage + p[2] * keep + 127) / 255);
  p[3] = static_cast<std::uint8_t>(coverage + (p[3] * keep + 127) / 255);
}

// Hands out a shared_ptr, so a caller keeps its engine even if SetFontEngine swaps it meanwhile.
// After SetFontEngine(nullptr), the next call makes a FreeType engine again.
std::shared_ptr<FontEngine> GetFontEngine() {
  std::lock_guard lock(g_engine_mu);
  if (!g_engine) g_engine = CreateFreeTypeFontEngine();
  return g_engine;
}

void SetFontEngine(std::shared_ptr<FontEngine> engine) {
  std::lock_guard lock(g_engine_mu);
  g_engine = std::move(engine);
}

// ---- The fixed-metric test engine ----

namespace {

class TestFont : public SkinFont {
 public:
  // A height of 0 means 16 and the sign is dropped, so -12 and 12 both give boxes 12 high and 6
  // wide.
  TestFont(const FontDesc& desc, TestFontEngine* engine)
      : SkinFont(desc), engine_(engine), height_(desc.height ? Abs(desc.height) : kDefaultHeight) {}

  FontMetrics GetMetrics() const override {
    FontMetrics m;
    m.height = height_;
    m.ascent = height_;
    m.descent = 0;
    m.ave_char_width = height_ / 2;
    m.max_char_width = height_ / 2;
    return m;
  }
  int MeasureRun(std::wstring_view text) const override {
    return static_cast<int>(text.size()) * (height_ / 2);
  }
  void DrawRun(const win::DCSurface& s, int x, int y, std::wstring_view text,
               win::COLORREF color) override {
    // The run is recorded before drawing, together with the font's whole description.
    engine_->Record({std::wstring(text), x, y, color, desc()});
    const int w = height_ / 2;
    // Character i fills x+i*w to x+(i+1)*w, cut to the clip box: at height 12 and x=10, "ab" fills
    // 10-16 and 16-22. Only L' ' is left blank.
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == L' ') continue;
      const int left = std::max<int>(x + static_cast<int>(i) * w, s.clip.left);
      const int right = std::min<int>(x + static_cast<int>(i + 1) * w, s.clip.right);
      const int top = std::max<int>(y, s.clip.top);
      const int bottom = std::min<int>(y + height_, s.clip.bottom);
      for (int py = top; py < bottom; ++py) {
        for (int px = left; px < right; ++px) {
          BlendCoverage(s.top_row + py * s.stride + px * 4, color, 255);
        }
      }
    }
  }

 private:
  TestFontEngine* engine_;
  int height_;
};

}  // namespace

std::shared_ptr<SkinFont> TestFontEngine::CreateFont(const FontDesc& desc) {
  return std::make_shared<TestFont>(desc, this);
}

std::vector<TestFontEngine::Run> TestFontEngine::Runs() const {
  // Returns a copy taken under the lock.
  std::lock_guard lock(mu_);
  return runs_;
}

void TestFontEngine::ClearRuns() {
  std::lock_guard lock(mu_);
  runs_.clear();
}

void TestFontEngine::Record(Run run) {
  std::lock_guard lock(mu_);
  runs_.push_back(std::move(run));
}

// ---- FreeType and fontconfig ----

namespace {

struct FaceFile {
  std::string path;
  int index = 0;
  int weight = FC_WEIGHT_REGULAR;
  bool embolden = false;  // fontconfig asks for synthetic bold
};

// Resolves a family through fontconfig, preferring faces that cover Chinese
// so that faces missing here ("微软雅黑") land on the CJK font.
bool MatchFace(const std::string& family, int weight, FaceFile* out) {
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return false;
  if (!family.empty()) {
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  }
  // Listed after the requested family, the fallback family ranks below it; the zh-cn language
  // favours faces that cover Chinese.
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(kFallbackFamily));
  FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("zh-cn"));
  // Weights arrive as OpenType values (400 regular, 700 bold) and are converted to fontconfig's
  // scale.
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  // The pattern is freed once matched; the match is freed at the end, after its file path has been
  // copied into `out`.
  FcPatternDestroy(pattern);
  if (!match) return false;
  FcChar8* file = nullptr;
  // A match without a file returns false and leaves `out` as it was, so its empty path makes
  // CreateFont skip opening that face.
  bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file;
  if (ok) {
    out->path = reinterpret_cast<const char*>(file);
    FcPatternGetInteger(match, FC_INDEX, 0, &out->index);
    FcPatternGetInteger(match, FC_WEIGHT, 0, &out->weight);
    FcBool embolden = FcFalse;
    FcPatternGetBool(match, FC_EMBOLDEN, 0, &embolden);
    out->embolden = embolden == FcTrue;
  }
  FcPatternDestroy(match);
  return ok;
}

class FreeTypeEngine;

class FreeTypeFont : public SkinFont {
 public:
  FreeTypeFont(const FontDesc& desc, std::shared_ptr<FreeTypeEngine> engine, FT_Face primary,
               FT_Face fallback, bool embolden);
  ~FreeTypeFont() override;
  FontMetrics GetMetrics() const override { return metrics_; }
  int MeasureRun(std::wstring_view text) const override;
  void DrawRun(const win::DCSurface& s, int x, int y, std::wstring_view text,
               win::COLORREF color) override;

 private:
  // Loads the glyph of `ch` from the face that has it; nullptr when neither.
  FT_Face LoadGlyph(wchar_t ch, FT_Int32 flags) const;
  // With the engine's lock held.
  int MeasureLocked(std::wstring_view text) const;

  std::shared_ptr<FreeTypeEngine> engine_;
  FT_Face primary_;
  FT_Face fallback_;
  bool embolden_;
  FontMetrics metrics_;
};

class FreeTypeEngine : public FontEngine, public std::enable_shared_from_this<FreeTypeEngine> {
 public:
  FreeTypeEngine() {
    // A failed start leaves library_ null, so OpenFace opens nothing and fonts fall back to
    // nominal metrics.
    if (FT_Init_FreeType(&library_) != 0) {
      LOG(ERROR) << "FreeType did not start";
      library_ = nullptr;
    }
    FcInit();
  }
  ~FreeTypeEngine() override {
    if (library_) FT_Done_FreeType(library_);
  }

  std::shared_ptr<SkinFont> CreateFont(const FontDesc& desc) override;

  std::mutex mu;  // FreeType objects are not shared across threads

 private:
  FT_Face OpenFace(const FaceFile& file, int pixel_height, bool cell_height);

  FT_Library library_ = nullptr;
};

FT_Face FreeTypeEngine::OpenFace(const FaceFile& file, int pixel_height, bool cell_height) {
  FT_Face face = nullptr;
  if (!library_ || FT_New_Face(library_, file.path.c_str(), file.index, &face) != 0) {
    return nullptr;
  }
  int em = pixel_height;
  // A positive description height is the whole cell, so the em is scaled by units_per_EM over
  // ascender minus descender. Example: 16 pixels, 1000 units per em, ascender 900 and descender
  // -300 give 16*1000/1200 = 13. Non-scalable faces and negative heights use the pixel height as
  // the em.
  if (cell_height && FT_IS_SCALABLE(face) && face->ascender - face->descender > 0) {
    // A positive height is the cell (ascent plus descent).
    em = static_cast<int>(std::lround(static_cast<double>(pixel_height) * face->units_per_EM /
                                      (face->ascender - face->descender)));
  }
  // Never below 1 pixel.
  FT_Set_Pixel_Sizes(face, 0, std::max(1, em));
  return face;
}

std::shared_ptr<SkinFont> FreeTypeEngine::CreateFont(const FontDesc& desc) {
  std::lock_guard lock(mu);
  // Zero or negative weight means 400; anything else is clamped to 1..1000.
  const int weight = std::clamp(desc.weight > 0 ? desc.weight : 400, 1, 1000);
  const bool cell = desc.height > 0;
  const int pixels = desc.height ? Abs(desc.height) : kDefaultHeight;
  FaceFile primary_file, fallback_file;
  MatchFace(base::WideToUTF8(desc.face), weight, &primary_file);
  MatchFace(kFallbackFamily, weight, &fallback_file);
  FT_Face primary = primary_file.path.empty() ? nullptr : OpenFace(primary_file, pixels, cell);
  // No separate fallback when fontconfig picks the primary's own file, so glyph lookup never
  // retries the same face.
  FT_Face fallback = fallback_file.path.empty() || fallback_file.path == primary_file.path
                         ? nullptr
                         : OpenFace(fallback_file, pixels, cell);
  // Bold asked for but the face is not bold: draw it bolder ourselves.
  const bool embolden =
      weight >= 600 && (primary_file.embolden || primary_file.weight < FC_WEIGHT_DEMIBOLD);
  // shared_from_this needs the engine to be owned by a shared_ptr, as CreateFreeTypeFontEngine
  // makes it. The font is built while the lock is still held.
  return std::make_shared<FreeTypeFont>(desc, shared_from_this(), primary, fallback, embolden);
}

FreeTypeFont::FreeTypeFont(const FontDesc& desc, std::shared_ptr<FreeTypeEngine> engine,
                           FT_Face primary, FT_Face fallback, bool embolden)
    : SkinFont(desc), engine_(std::move(engine)), primary_(primary), fallback_(fallback),
      embolden_(embolden) {
  const int pixels = desc.height ? Abs(desc.height) : kDefaultHeight;
  if (primary_) {
    const FT_Size_Metrics& m = primary_->size->metrics;
    // Size metrics are 26.6 fixed point and +63 >> 6 rounds up: an ascender of 1000 units (15.625
    // px) becomes 16.
    metrics_.ascent = static_cast<int>((m.ascender + 63) >> 6);
    metrics_.descent = static_cast<int>((-m.descender + 63) >> 6);
    metrics_.height = metrics_.ascent + metrics_.descent;
    metrics_.max_char_width = static_cast<int>((m.max_advance + 63) >> 6);
    // MeasureRun would lock the non-recursive mutex CreateFont already holds. The width of "x"
    // stands for the average, or half the pixel height when it measures 0.
    metrics_.ave_char_width = MeasureLocked(L"x");  // made under the engine's lock
    if (metrics_.ave_char_width <= 0) metrics_.ave_char_width = pixels / 2;
  } else {
    // Without a primary face the metrics are nominal: height and ascent are the pixel size,
    // descent 0, and both widths half of it.
    metrics_.height = metrics_.ascent = pixels;
    metrics_.ave_char_width = metrics_.max_char_width = pixels / 2;
  }
}

FreeTypeFont::~FreeTypeFont() {
  // Faces are freed under the engine's mutex, and the engine is still alive here because engine_
  // holds it.
  std::lock_guard lock(engine_->mu);
  if (primary_) FT_Done_Face(primary_);
  if (fallback_) FT_Done_Face(fallback_);
}

FT_Face FreeTypeFont::LoadGlyph(wchar_t ch, FT_Int32 flags) const {
  // Primary first: when the primary has no such character (index 0) and a fallback exists, the
  // fallback is tried. The last face tried loads its glyph 0 when the character is missing there
  // too. A load error returns nullptr without trying the other face.
  for (FT_Face face : {primary_, fallback_}) {
    if (!face) continue;
    const FT_UInt index = FT_Get_Char_Index(face, static_cast<FT_ULong>(ch));
    if (index == 0 && face != fallback_ && fallback_) continue;
    if (FT_Load_Glyph(face, index, flags) != 0) return nullptr;
    // Only outline glyphs are emboldened; bitmap glyphs stay as they are.
    if (embolden_ && face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
      FT_GlyphSlot_Embolden(face->glyph);
    }
    return face;
  }
  return nullptr;
}

int FreeTypeFont::MeasureRun(std::wstring_view text) const {
  std::lock_guard lock(engine_->mu);
  return MeasureLocked(text);
}

int FreeTypeFont::MeasureLocked(std::wstring_view text) const {
  long total = 0;
  for (wchar_t ch : text) {
    // 26.6 advances are summed unrounded and rounded once with +32 >> 6; characters whose glyph
    // cannot be loaded add nothing.
    if (FT_Face face = LoadGlyph(ch, FT_LOAD_DEFAULT)) total += face->glyph->advance.x;
  }
  return static_cast<int>((total + 32) >> 6);
}

void FreeTypeFont::DrawRun(const win::DCSurface& s, int x, int y, std::wstring_view text,
                           win::COLORREF color) {
  std::lock_guard lock(engine_->mu);
  // The pen stays in 26.6 units so fractional advances accumulate exactly; each glyph's left edge
  // is rounded from it.
  long pen = static_cast<long>(x) << 6;
  const int baseline = y + metrics_.ascent;
  for (wchar_t ch : text) {
    FT_Face face = LoadGlyph(ch, FT_LOAD_DEFAULT);
    if (!face) continue;
    FT_GlyphSlot slot = face->glyph;
    // Only 8-bit grey bitmaps are blended. A failed render or any other pixel mode draws nothing,
    // but the pen still advances.
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0 &&
        slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
      const FT_Bitmap& bm = slot->bitmap;
      const int gx = static_cast<int>((pen + 32) >> 6) + slot->bitmap_left;
      // bitmap_top is the glyph's height above the baseline, which lies ascent pixels below y.
      const int gy = baseline - slot->bitmap_top;
      for (unsigned row = 0; row < bm.rows; ++row) {
        const int py = gy + static_cast<int>(row);
        // Each row and column is checked against the clip box before the surface, at 4 bytes per
        // pixel, is touched.
        if (py < s.clip.top || py >= s.clip.bottom) continue;
        const unsigned char* src = bm.buffer + static_cast<long>(row) * bm.pitch;
        for (unsigned col = 0; col < bm.width; ++col) {
          const int px = gx + static_cast<int>(col);
          if (px < s.clip.left || px >= s.clip.right) continue;
          BlendCoverage(s.top_row + py * s.stride + px * 4, color, src[col]);
        }
      }
    }
    pen += slot->advance.x;
  }
  if (desc().underline) {
    // Our own underline: one pixel below the baseline, under the whole run.
    const int uy = std::min(baseline + 1, y + metrics_.height - 1);
    // The underline spans from x to the rounded final pen position, so it includes the advances of
    // glyphs that drew nothing.
    const int right = static_cast<int>((pen + 32) >> 6);
    if (uy >= s.clip.top && uy < s.clip.bottom) {
      for (int px = std::max<int>(x, s.clip.left); px < std::min<int>(right, s.clip.right); ++px) {
        BlendCoverage(s.top_row + uy * s.stride + px * 4, color, 255);
      }
    }
  }
}

}  // namespace

std::shared_ptr<FontEngine> CreateFreeTypeFontEngine() { return std::make_shared<FreeTypeEngine>(); }
