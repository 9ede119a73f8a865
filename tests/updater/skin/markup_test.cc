// The markup text renderer with the fixed-metric font (12-pixel fonts draw
// 6 by 12 boxes): where runs land, in which colour, links and measuring.
#include "platform/win/testing.h"
#include "skin_test_support.h"
#include "updater/skin/ui_paint_manager.h"
#include "updater/skin/ui_render.h"

namespace {

using skin_test::TestSurface;

// Surfaces start white, so ink from the fixed-metric font shows against it.
constexpr std::uint32_t kWhite = 0xFFFFFFFF;

class MarkupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a 300 by 200 popup window with the default window procedure, and the paint
    // manager is attached to it. The registration's return value is not checked, so registering
    // the class again in a later test does not stop the setup.
    ASSERT_TRUE(layer_.ok());
    win::WNDCLASSEXW wc{};
    wc.lpfnWndProc = win::DefWindowProcW;
    wc.lpszClassName = L"MarkupTestWindow";
    win::RegisterClassExW(&wc);
    hwnd_ = win::CreateWindowExW(0, L"MarkupTestWindow", L"", win::WS_POPUP, 0, 0, 300, 200,
                                 nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(hwnd_);
    manager_.AttachWindow(hwnd_);
  }

  void MoveMouse(int x, int y) {
    win::LRESULT result = 0;
    // Sends the move through the manager's own message handler, with the coordinates packed by
    // MAKELPARAM, so that its hover state changes the way the link tests need.
    manager_.MessageHandler(win::WM_MOUSEMOVE, 0, win::MAKELPARAM(x, y), result);
  }

  // The drawn runs, blanks left out.
  std::vector<TestFontEngine::Run> Runs() {
    // Only runs that are exactly one blank are dropped. Blanks inside a longer run stay.
    std::vector<TestFontEngine::Run> runs;
    for (auto& run : fonts_.engine().Runs()) {
      if (run.text != L" ") runs.push_back(run);
    }
    return runs;
  }

  // Members are built in declaration order and destroyed in reverse, so manager_ goes before the
  // test fonts and the window layer it depends on.
  win::testing::ScopedWindowLayer layer_;
  skin_test::ScopedTestFonts fonts_;
  win::HWND hwnd_ = nullptr;
  CUIPaintManager manager_;
};

// Expected text of one drawn run and the pen position where it must start.
struct RunAt {
  std::wstring text;
  int x;
  int y;
};

// One layout case: markup text, the rectangle it is drawn in, DT_ format flags, and the runs it
// must produce, with blanks left out.
struct LayoutCase {
  const char* name;
  const wchar_t* text;
  win::RECT rect;
  win::UINT format;
  std::vector<RunAt> runs;
};

TEST_F(MarkupTest, RunsLandWhereTheTagsAndFlagsPutThem) {
  // Worked numbers with 6 by 12 boxes: a missing image moves the pen 16 + 16 / 8 = 18, and a
  // paragraph starts the next line at 12 + 5 = 17. A 30-pixel width holds 5 characters. The
  // ellipsis begins at 60 - 10 = 50 after 8 characters. Centring puts the text at (100 - 18) / 2 =
  // 41 and (40 - 12) / 2 = 14, and right alignment at 100 - 18 = 82. In a 20-pixel height the line
  // at y = 24 is never reached.
  const std::vector<LayoutCase> cases = {
      {"plain text", L"abc", {0, 0, 200, 40}, 0, {{L"abc", 0, 0}}},
      {"an image tag without an image moves the pen 16 and an eighth", L"<i 7>x",
       {0, 0, 200, 40}, 0, {{L"x", 18, 0}}},
      {"the image indent holds for the next line", L"<i 7>x\ny", {0, 0, 200, 40}, 0,
       {{L"x", 18, 0}, {L"y", 18, 12}}},
      {"a paragraph adds 5 to the line", L"a<p>b", {0, 0, 200, 40}, 0,
       {{L"a", 0, 0}, {L"b", 0, 17}}},
      {"an indent moves the pen", L"<x 20>a", {0, 0, 200, 40}, 0, {{L"a", 20, 0}}},
      {"an ampersand vanishes without keyboard cues", L"a&b", {0, 0, 200, 40}, 0,
       {{L"a", 0, 0}, {L"b", 6, 0}}},
      {"an ampersand is a character with no-prefix", L"a&b", {0, 0, 200, 40}, DT_NOPREFIX,
       {{L"a", 0, 0}, {L"&", 6, 0}, {L"b", 12, 0}}},
      {"word break ends the run at its last blank", L"aaa bbb", {0, 0, 30, 40}, DT_WORDBREAK,
       {{L"aaa", 0, 0}, {L"bbb", 0, 12}}},
      {"without word break the run is cut where it stops fitting", L"aaaaaaa", {0, 0, 30, 40},
       0, {{L"aaaaa", 0, 0}, {L"aa", 0, 12}}},
      {"single-line end ellipsis: '...' 10 pixels before the right edge",
       L"abcdefghijklmnop", {0, 0, 60, 20}, DT_SINGLELINE | DT_END_ELLIPSIS,
       {{L"abcdefgh", 0, 0}, {L"...", 50, 0}}},
      {"single line centred both ways", L"abc", {0, 0, 100, 40},
       DT_SINGLELINE | DT_CENTER | DT_VCENTER, {{L"abc", 41, 14}}},
      {"single line right-aligned", L"abc", {0, 0, 100, 40}, DT_SINGLELINE | DT_RIGHT,
       {{L"abc", 82, 0}}},
      {"a one-pixel-wide rectangle ends the walk", L"abc def", {0, 0, 1, 50}, 0, {}},
      {"nothing below the rectangle is walked", L"a\nb\nc\nd", {0, 0, 50, 20}, 0,
       {{L"a", 0, 0}, {L"b", 0, 12}}},
      {"a '<' that opens no tag is text", L"a<3", {0, 0, 200, 40}, 0,
       {{L"a", 0, 0}, {L"<3", 6, 0}}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    fonts_.engine().ClearRuns();
    TestSurface surface(200, 60, kWhite);
    win::RECT rect = c.rect;
    int links = 0;
    // No link array is passed and the capacity is 0, so link tags here only change the layout.
    DrawMarkupText(surface.dc(), &manager_, rect, c.text, 0, kNoColor, nullptr, links, c.format);
    const auto runs = Runs();
    // ASSERT stops the whole test at the first case whose number of runs is wrong.
    ASSERT_EQ(runs.size(), c.runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].text, c.runs[i].text);
      EXPECT_EQ(runs[i].x, c.runs[i].x) << i;
      EXPECT_EQ(runs[i].y, c.runs[i].y) << i;
    }
  }
}

TEST_F(MarkupTest, InlineImageFrameIsDrawnCentredInTheLine) {
  // Two 20-pixel frames, 10 high: frame 1 is green.
  auto image = std::make_shared<Bitmap>(40, 10, 0xFFFF0000);
  for (int y = 0; y < 10; ++y) {
    for (int x = 20; x < 40; ++x) image->At(x, y) = 0xFF00FF00;
  }
  // The 20 is the frame width, so the 40-pixel image holds two frames, and <i 3 1> below takes its
  // green half.
  InlineImageTable()[3] = InlineImage{20, image};
  TestSurface surface(100, 20, kWhite);
  win::RECT rect{0, 0, 100, 20};
  int links = 0;
  DrawMarkupText(surface.dc(), &manager_, rect, L"<i 3 1>x", 0, kNoColor, nullptr, links, 0);
  // The shared table is cleared before any checks, so the ASSERT below cannot leave image 3 in
  // place for later tests.
  InlineImageTable().clear();
  EXPECT_EQ(surface.At(5, 0), kWhite);
  EXPECT_EQ(surface.At(5, 1), 0xFF00FF00u);  // (12 - 10) / 2 down
  EXPECT_EQ(surface.At(19, 10), 0xFF00FF00u);
  EXPECT_EQ(surface.At(20, 5), kWhite);
  ASSERT_EQ(Runs().size(), 1u);
  // The frame is 20 pixels wide, so the pen moves 20 + 20 / 8 = 22.
  EXPECT_EQ(Runs()[0].x, 22);  // 20 and an eighth
}

TEST_F(MarkupTest, KeyboardCuesDrawAnUnderscoreInPlace) {
  manager_.SetShowKeyboardCues(true);
  TestSurface surface(100, 20, kWhite);
  win::RECT rect{0, 0, 100, 20};
  int links = 0;
  DrawMarkupText(surface.dc(), &manager_, rect, L"a&b", 0, kNoColor, nullptr, links, 0);
  const auto runs = Runs();
  // With cues on, the ampersand becomes an underscore run at x = 6, and b starts at x = 6 too, so
  // the underscore takes no advance of its own.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1].text, L"_");
  EXPECT_EQ(runs[1].x, 6);
  EXPECT_EQ(runs[2].x, 6);
}

TEST_F(MarkupTest, ColoursAndFontsOfTags) {
  TestSurface surface(200, 20, kWhite);
  win::RECT rect{0, 0, 200, 20};
  int links = 0;
  // The tags cover a hex colour, the return to the text colour, a table index, a hex colour with a
  // non-hex digit, a missing font, font 7, and bold.
  DrawMarkupText(surface.dc(), &manager_, rect,
                 L"<c #FF0000>r</c>t<c 55>i</c><c #F0X>h</c><f 99>o</f><f 7>s</f><b>b</b>",
                 win::RGB(1, 2, 3), kNoColor, nullptr, links, 0);
  const auto runs = Runs();
  ASSERT_EQ(runs.size(), 7u);
  EXPECT_EQ(runs[0].color, win::RGB(255, 0, 0));           // read as RRGGBB
  // Pixel (2, 5) lies inside the first 6 by 12 box, so it shows the run's colour.
  EXPECT_EQ(surface.At(2, 5), 0xFFFF0000u);                 // and drawn red
  EXPECT_EQ(runs[1].color, win::RGB(1, 2, 3));             // the text colour back
  EXPECT_EQ(runs[2].color, manager_.GetColor(55));         // an index of the table
  // Only the two digits F0 are read, which makes the value 0xF0, and that lands in blue.
  EXPECT_EQ(runs[3].color, win::RGB(0, 0, 0xF0));          // stops at the first non-hex digit
  EXPECT_EQ(runs[4].font.height, -12);                     // no font 99: font 1
  EXPECT_EQ(runs[5].font.height, -19);                     // font 7
  EXPECT_EQ(runs[6].font.weight, manager_.GetFont(2)->desc().weight);
  // In the test font set, font 2's weight is 1100.
  EXPECT_EQ(runs[6].font.weight, 1100);
}

TEST_F(MarkupTest, LinkIsUnderlinedOnlyWhileTheMouseIsOverIt) {
  // The blank inside the link has no glyph: only an underline inks it.
  TestSurface surface(200, 40, kWhite);
  // Text colour 0 is black as a COLORREF, and on the surface it reads as opaque black.
  const std::uint32_t kTextArgb = 0xFF000000;
  win::RECT links[2] = {};
  int count = 2;
  // The mouse starts well away from the link, so this first draw is not hovered.
  MoveMouse(150, 30);
  win::RECT rect{10, 5, 200, 40};
  DrawMarkupText(surface.dc(), &manager_, rect, L"<a>a b</a> c", 0, kNoColor, links, count, 0);
  ASSERT_EQ(count, 1);
  // The link "a b" is 3 * 6 = 18 wide starting at 10, so it ends at 28. It starts at top 5 and
  // ends at 5 + 12 = 17. links[1] stays zeroed because there is only one link.
  EXPECT_EQ(links[0].left, 10);
  EXPECT_EQ(links[0].top, 5);
  EXPECT_EQ(links[0].right, 28);
  EXPECT_EQ(links[0].bottom, 17);
  EXPECT_EQ(links[1].right, 0);
  // Row 16 is the bottom row of the line, under the link's blank, so it can only be inked by an
  // underline.
  EXPECT_EQ(surface.At(19, 16), kWhite);

  // The mouse moves inside the link. count is reset to the capacity because the previous call
  // overwrote it with the number of links found.
  MoveMouse(12, 8);
  count = 2;
  rect = win::RECT{10, 5, 200, 40};
  DrawMarkupText(surface.dc(), &manager_, rect, L"<a>a b</a> c", 0, kNoColor, links, count, 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(surface.At(19, 16), kTextArgb);
  EXPECT_EQ(surface.At(19, 15), kWhite);
  EXPECT_EQ(Runs().back().color, 0u);  // the link keeps the text colour
}

TEST_F(MarkupTest, LinksNeverPassTheCallersCapacity) {
  TestSurface surface(300, 40, kWhite);
  std::wstring text;
  // There are twelve links, each "x " wide, which is 12 pixels, so link i starts at i * 12. The -7
  // sentinels show which slots the drawing wrote.
  for (int i = 0; i < 12; ++i) text += L"<a>x</a> ";
  win::RECT links[12];
  for (auto& r : links) r = win::RECT{-7, -7, -7, -7};
  int count = 10;
  win::RECT rect{0, 0, 300, 40};
  DrawMarkupText(surface.dc(), &manager_, rect, text.c_str(), 0, kNoColor, links, count, 0);
  // Only 10 links fit, so count stays at the capacity, and slots 10 and 11 keep their sentinels.
  EXPECT_EQ(count, 10);
  EXPECT_EQ(links[9].left, 9 * 12);
  EXPECT_EQ(links[10].left, -7);
  EXPECT_EQ(links[11].left, -7);
}

TEST_F(MarkupTest, MeasuringGivesTheExtent) {
  struct {
    const wchar_t* text;
    win::UINT format;
    int right;
    int bottom;
  } cases[] = {
      {L"abc", 0, 18, 12},
      {L"ab\ncd", DT_SINGLELINE, 12 + 3, 12},  // text left over
      {L"ab\ncdef", 0, 24, 24},
      {L"a<p>b", 0, 6, 29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.right << "," << c.bottom);
    TestSurface surface(10, 10, kWhite);
    win::RECT rect{0, 0, 9999, 100};
    int links = 0;
    DrawMarkupText(surface.dc(), &manager_, rect, c.text, 0, kNoColor, nullptr, links,
                   c.format | DT_CALCRECT);
    EXPECT_EQ(rect.right, c.right);
    EXPECT_EQ(rect.bottom, c.bottom);
    // DT_CALCRECT only measures: no run is drawn, and the rectangle is changed in place.
    EXPECT_TRUE(fonts_.engine().Runs().empty());
  }
}

TEST_F(MarkupTest, SpacedLinesAndTheirExtent) {
  TestSurface surface(100, 60, kWhite);
  win::RECT rect{0, 3, 100, 60};
  win::RECT extent{};
  int links = 0;
  DrawMarkupTextSpaced(surface.dc(), &manager_, rect, L"a\nb", 0, kNoColor, nullptr, links, 0,
                       4, &extent);
  const auto runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  // A spacing of 4 makes the line pitch 12 + 4 = 16. The extent spans the full rectangle width,
  // and its two lines of 16 give a bottom of 3 + 32.
  EXPECT_EQ(runs[1].y, 3 + 16);
  EXPECT_EQ(extent.left, 0);
  EXPECT_EQ(extent.top, 3);
  EXPECT_EQ(extent.right, 100);
  EXPECT_EQ(extent.bottom, 3 + 32);
}

TEST_F(MarkupTest, ByIndexTakesTableColoursAndIndex65HasNoBackground) {
  TestSurface surface(40, 20, kWhite);
  win::RECT rect{0, 0, 40, 20};
  int links = 0;
  DrawMarkupTextByIndex(surface.dc(), &manager_, rect, L" ", 55, kNoBackgroundIndex, nullptr,
                        links, 0);
  // A lone blank with no background index leaves the surface white.
  EXPECT_EQ(surface.At(30, 15), kWhite);
  rect = win::RECT{0, 0, 40, 20};
  // Background index 44 fills the rectangle, so (30, 15), which has no glyph on it, takes that
  // colour.
  DrawMarkupTextByIndex(surface.dc(), &manager_, rect, L"a", 55, 44, nullptr, links, 0);
  EXPECT_EQ(surface.At(30, 15), 0xFF815119u);  // colour 44, 0x195181 as BGR
  // The text colour comes from table entry 55.
  EXPECT_EQ(Runs().back().color, manager_.GetColor(55));
}

}  // namespace
