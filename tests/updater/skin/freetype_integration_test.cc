// The real font engine (FreeType and fontconfig with the CJK font), and a
// skinned dialog written out as a PNG by the window layer's frame dump.
#include <cstdlib>
#include <filesystem>

#include "platform/base/settings.h"
#include "platform/win/testing.h"
#include "skin_test_support.h"
#include "tests/support/temp_dir.h"
#include "updater/skin/dialog_layout_ui.h"
#include "updater/skin/resource_module.h"
#include "updater/skin/skin_dialog.h"
#include "updater/skin/ui_paint_manager.h"
#include "updater/skin/ui_render.h"

namespace {

using skin_test::TestSurface;

// Surfaces start white, so any pixel that is not white counts as ink.
constexpr std::uint32_t kWhite = 0xFFFFFFFF;

// Counts the pixels that are not white in columns x0 up to (not including) x1, over rows 0 up to
// height.
int InkIn(const TestSurface& s, int x0, int x1, int height) {
  int ink = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = x0; x < x1; ++x) ink += s.At(x, y) != kWhite;
  }
  return ink;
}

TEST(FreeTypeFontTest, ChineseAndLatinGlyphsInkTheirCellsAndBoldInksMore) {
  SetFontEngine(nullptr);
  CUIPaintManager manager;
  const std::wstring text = L"更新 abc";
  // The array has three entries so that font indexes 1 and 2 can be used directly. Entry 0 is
  // never used.
  int total[3] = {};
  for (int index : {1, 2}) {
    SCOPED_TRACE(index);
    std::shared_ptr<SkinFont> font = manager.GetFont(index);
    ASSERT_TRUE(font);
    const FontMetrics metrics = manager.GetFontMetrics(index);
    EXPECT_GE(metrics.height, 12);
    EXPECT_LE(metrics.height, 24);
    TestSurface surface(200, 30, kWhite);
    win::DCSurface pixels;
    ASSERT_TRUE(win::GetDCSurface(surface.dc(), &pixels));
    font->DrawRun(pixels, 0, 0, text, win::RGB(0, 0, 0));
    // Character i's cell runs from the width of the text before it to the width of the text
    // through it. Every character, including the blank, must advance, and every character except
    // the blank must ink its own cell.
    for (std::size_t i = 0; i < text.size(); ++i) {
      const int x0 = font->MeasureRun(text.substr(0, i));
      const int x1 = font->MeasureRun(text.substr(0, i + 1));
      EXPECT_GT(x1, x0) << "character " << i << " has no advance";
      if (text[i] != L' ') {
        EXPECT_GT(InkIn(surface, x0, x1, 30), 0) << "character " << i;
      }
    }
    total[index] = InkIn(surface, 0, 200, 30);
  }
  // Font 2 must ink more pixels than font 1 for the same text, which is the test's bold check.
  EXPECT_GT(total[2], total[1]);
}

// Draws markup text with links and keeps the link rectangles between paints.
class MarkupControl : public skin_test::TestControl {
 public:
  // The array holds 4 rectangles, so the capacity passed in is 4. DrawMarkupText writes the link
  // rectangles into this member, so they stay there for the test to read after a paint.
  void Paint(win::HDC hdc, const win::RECT&) override {
    win::RECT rect = m_rcItem;
    int count = 4;
    DrawMarkupText(hdc, m_pManager, rect, GetText(), win::RGB(32, 32, 32), kNoColor, links, count,
                   0);
  }
  win::RECT links[4] = {};
};

Bitmap FramedPanel() {
  // A 30 by 30 panel: a dark rim, a lighter band, a soft fill, so that the
  // nine-grid's corners and repeats show.
  Bitmap b(30, 30);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 30; ++x) {
      // edge is the distance to the nearest border. Under 2 pixels is the dark rim, under 6 is the
      // band, and anything deeper is fill, crossed by a lighter diagonal wherever (x + y) is a
      // multiple of 10.
      const int edge = std::min(std::min(x, y), std::min(29 - x, 29 - y));
      std::uint32_t c = edge < 2 ? 0xFF2F4F6F : edge < 6 ? 0xFF6F9FCF : 0xFFE8F0F8;
      if (edge >= 6 && (x + y) % 10 == 0) c = 0xFFD0E0F0;
      b.At(x, y) = c;
    }
  }
  return b;
}

TEST(FreeTypeFontTest, SkinnedDialogFrameIsWrittenAsPng) {
  test_support::ScopedTempDir temp;
  const char* keep = std::getenv("TAMWICK_FRAME_DUMP_DIR");
  // When the environment variable is set and not empty, the frames go to a directory that outlives
  // the test. Otherwise they go to a temporary directory.
  const std::filesystem::path dump = keep && *keep ? std::filesystem::path(keep) : temp.path();
  std::filesystem::create_directories(dump);
  // The dump directory setting is overridden before the window layer is created.
  base::ScopedSettingOverride setting(base::kFrameDumpDir, dump.string());
  win::testing::ScopedWindowLayer layer;
  ASSERT_TRUE(layer.ok());
  SetFontEngine(nullptr);
  // The resource instances are reset here and again at the end, so state from other tests neither
  // leaks in nor stays behind.
  ResetResourceInstancesForTesting();

  ResourceModule resources;
  DialogTemplate t;
  t.style = win::WS_POPUP;
  t.cx = 100;
  t.cy = 50;
  resources.AddDialog(1, t);
  resources.AddPng(2, skin_test::EncodeBitmap(FramedPanel()));
  CAppModule app(&resources);
  // A dialog subclass that creates no controls, so the only control painted is the markup control
  // added below.
  struct Dialog : CSkinDialog {
    using CSkinDialog::CSkinDialog;
    void CreateControls() override {}
  } dialog(1, &app);
  ASSERT_TRUE(dialog.Create(nullptr));
  // PNG resource 2 is the framed panel, used as the dialog background.
  dialog.SetBackgroundImages(2, 0, 0, 0);
  win::SetWindowPos(dialog.m_hWnd, nullptr, 200, 200, 300, 160, win::SWP_NOZORDER);
  auto* text = new MarkupControl();
  text->SetPos(win::RECT{20, 30, 280, 130});
  text->SetText(L"<b>更新程序</b> 正在下载\n<a>查看详情 details</a>  <c #C02020>red</c> text");
  win::ShowWindow(dialog.m_hWnd, win::SW_SHOWNORMAL);
  dialog.SetRoundRegion(24);
  win::UpdateWindow(dialog.m_hWnd);
  win::testing::RunPending();
  // Added after the first layout, it keeps its own rectangle.
  dialog.GetRootLayout()->Add(text);
  win::UpdateWindow(dialog.m_hWnd);
  win::testing::RunPending();
  // The mouse over the link: it is drawn underlined.
  const win::RECT link = text->links[0];
  ASSERT_GT(link.right, link.left);
  win::LRESULT result = 0;
  // A mouse move 2 pixels inside the link, followed by invalidating and repainting the whole
  // window, so the link is drawn in its hovered state.
  dialog.GetPaintManager().MessageHandler(
      win::WM_MOUSEMOVE, 0, win::MAKELPARAM(link.left + 2, link.top + 2), result);
  win::InvalidateRect(dialog.m_hWnd, nullptr, win::FALSE);
  win::UpdateWindow(dialog.m_hWnd);
  win::testing::RunPending();

  auto frame = win::GetWindowFrame(dialog.m_hWnd);
  ASSERT_TRUE(frame);
  // The round region leaves the top-left corner fully transparent.
  EXPECT_EQ(skin_test::FramePixel(*frame, 0, 0) >> 24, 0u);  // outside the round region
  const std::filesystem::path written = dump / "skinned-dialog.png";
  ASSERT_TRUE(win::WriteWindowFramePng(dialog.m_hWnd, written));
  // The layer's own writer keeps the newest frame of each window too.
  bool dumped = false;
  // Waits until the dump directory holds a file whose name contains the standard dialog class
  // number, 32770.
  EXPECT_TRUE(win::testing::RunUntil([&] {
    for (const auto& entry : std::filesystem::directory_iterator(dump)) {
      if (entry.path().filename().string().find("32770") != std::string::npos) dumped = true;
    }
    return dumped;
  }));
  const std::string png = test_support::ReadFile(written);
  Bitmap decoded;
  ASSERT_TRUE(DecodePngBitmap(reinterpret_cast<const std::uint8_t*>(png.data()), png.size(),
                              &decoded));
  // The written PNG has the 300 by 160 size that SetWindowPos gave the window.
  EXPECT_EQ(decoded.width, 300);
  EXPECT_EQ(decoded.height, 160);
  ResetResourceInstancesForTesting();
}

}  // namespace
