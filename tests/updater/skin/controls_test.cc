// The skin controls: the label's picture, text links and frame timer, the
// progress bar's picture and track modes, the vertical scroll bar's parts,
// drag and timers, the container's scroll bar, and the native edit.
#include <chrono>

#include "platform/win/testing.h"
#include "skin_test_support.h"
#include "updater/skin/canvas.h"
#include "updater/skin/dialog_layout_ui.h"
#include "updater/skin/ui_container.h"
#include "updater/skin/ui_label.h"
#include "updater/skin/ui_nedit.h"
#include "updater/skin/ui_paint_manager.h"
#include "updater/skin/ui_progress_bar.h"
#include "updater/skin/ui_render.h"
#include "updater/skin/ui_vscroll_bar.h"

namespace {

using skin_test::TestControl;
using skin_test::TestSurface;
using namespace std::chrono_literals;

// The surfaces start filled with this value, so any other pixel counts as drawn.
constexpr std::uint32_t kBlack = 0xFF000000;

// Packs two 16-bit words into a message's wParam, low word first. A wheel delta of -120 goes in as
// its 16-bit two's complement.
win::WPARAM Wparam(win::WORD low, win::WORD high) {
  return static_cast<win::WPARAM>(low) | (static_cast<win::WPARAM>(high) << 16);
}

// Every pixel distinct and opaque: red = x, green = y, blue = 0x10.
Bitmap Numbered(int width, int height) {
  Bitmap b(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      b.At(x, y) = 0xFF000010u | (static_cast<std::uint32_t>(x & 0xFF) << 16) | (y << 8);
    }
  }
  return b;
}

// Keeps every notification in arrival order; Of returns copies of those of one type.
class RecordingNotifier : public INotifyUI {
 public:
  void OnNotify(TNotifyUI& msg) override { notes.push_back(msg); }
  std::vector<TNotifyUI> Of(std::uint32_t type) const {
    std::vector<TNotifyUI> found;
    for (const auto& note : notes) {
      if (note.Type == type) found.push_back(note);
    }
    return found;
  }
  std::vector<TNotifyUI> notes;
};

// A container that records the events its items hand up.
class RecordingContainer : public CUIContainer {
 public:
  // Each event is recorded before the base class sees it, so the tests see every event an item
  // passes up, however the base handles it.
  void HandleEvent(TEventUI& event) override {
    events.push_back(event);
    CUIContainer::HandleEvent(event);
  }
  std::vector<TEventUI> events;
};

// One window with a paint manager and a recording container as root.
class ControlsTest : public ::testing::Test {
 protected:
  // current_ is set before the window is created because Proc reads it while creation messages
  // arrive. Until manager_ exists, those messages fall through to DefWindowProcW.
  void SetUp() override {
    ASSERT_TRUE(layer_.ok());
    current_ = this;
    win::WNDCLASSEXW wc{};
    wc.lpfnWndProc = &ControlsTest::Proc;
    wc.lpszClassName = L"SkinControlsTest";
    win::RegisterClassExW(&wc);
    hwnd_ = win::CreateWindowExW(0, L"SkinControlsTest", L"", win::WS_POPUP | win::WS_VISIBLE,
                                 kOrigin.x, kOrigin.y, 300, 300, nullptr, nullptr, nullptr,
                                 nullptr);
    ASSERT_TRUE(hwnd_);
    manager_ = std::make_unique<CUIPaintManager>();
    manager_->AttachWindow(hwnd_);
    root_ = new RecordingContainer();
    manager_->AttachRoot(root_);
    manager_->AddNotifier(&notifier_);
  }
  // manager_ is reset first, so Proc's null check sends the destruction messages straight to
  // DefWindowProcW instead of to a manager being torn down.
  void TearDown() override {
    manager_.reset();
    if (hwnd_) win::DestroyWindow(hwnd_);
    current_ = nullptr;
  }

  // Only this fixture's window goes to the manager. A true return from MessageHandler means
  // handled, and result becomes the answer.
  static win::LRESULT Proc(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
    ControlsTest* self = current_;
    if (self && self->manager_ && hwnd == self->hwnd_) {
      win::LRESULT result = 0;
      if (self->manager_->MessageHandler(msg, wp, lp, result)) return result;
    }
    return win::DefWindowProcW(hwnd, msg, wp, lp);
  }

  // Adds `control` to the root at `rect` (the root is never laid out, so
  // it keeps the rectangle).
  template <typename Control>
  Control* Add(Control* control, win::RECT rect) {
    control->SetPos(rect);
    root_->Add(control);
    return control;
  }

  static TEventUI Event(std::uint32_t type, int x = 0, int y = 0, win::WPARAM wparam = 0) {
    TEventUI event;
    event.Type = type;
    event.ptMouse = win::POINT{x, y};
    event.wParam = wparam;
    return event;
  }

  static constexpr win::POINT kOrigin{50, 60};
  win::testing::ScopedWindowLayer layer_;
  skin_test::ScopedTestFonts fonts_;
  win::HWND hwnd_ = nullptr;
  std::unique_ptr<CUIPaintManager> manager_;
  RecordingContainer* root_ = nullptr;
  RecordingNotifier notifier_;
  // The window procedure is a plain function with no instance pointer, so it reaches the fixture
  // through this static; only one fixture may be live at a time.
  static ControlsTest* current_;
};

ControlsTest* ControlsTest::current_ = nullptr;

// Columns of row 5 that changed from black.
int DrawnColumns(const TestSurface& surface, int width) {
  // Only row 5 is sampled; a column counts once if that pixel differs from black.
  int drawn = 0;
  for (int x = 0; x < width; ++x) drawn += surface.At(x, 5) != kBlack;
  return drawn;
}

// With no manager the bar copies the left part of its picture, one to one, at its own left edge (x
// = 10). The width is the value's share times 240, truncated: 99 of 100 gives 237.6, so 237. -1 is
// taken as unsigned, clamps to the maximum and draws all 240. With minimum 20, 20 / (100 - 20)
// gives a quarter, so 60.
TEST(ProgressBarTest, PictureModeDrawsTheValuesShareOfThePictureOneToOne) {
  win::testing::ScopedWindowLayer layer;
  ASSERT_TRUE(layer.ok());
  const Bitmap picture = Numbered(240, 10);
  struct Case {
    int value, minimum, maximum, columns;
  } cases[] = {
      {0, 0, 100, 0},    {50, 0, 100, 120},  {99, 0, 100, 237},
      {100, 0, 100, 240}, {150, 0, 100, 240}, {-1, 0, 100, 240},  // negative: above any maximum
      {20, 20, 100, 60},  // the share is value / (max - min): not empty at the minimum
      {5, 10, 10, 0},     // an empty range draws nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " in " << c.minimum << "-" << c.maximum);
    CUIProgressBar bar;  // no manager: picture mode
    bar.SetPos(win::RECT{10, 0, 250, 10});
    bar.SetImage(&picture);
    bar.SetRange(c.minimum, c.maximum);
    bar.SetValue(c.value);
    TestSurface surface(260, 10, kBlack);
    bar.Paint(surface.dc(), win::RECT{0, 0, 260, 10});
    EXPECT_EQ(DrawnColumns(surface, 260), c.columns);
    for (int x = 0; x < c.columns; ++x) {
      // ASSERT stops the case at the first column that differs from the picture.
      ASSERT_EQ(surface.At(10 + x, 5), picture.At(x, 5)) << x;
    }
  }
}

// The default range clamps 150 to 100. -5 becomes a huge unsigned value and also clamps to 100.
// After SetRange(20, 80), 3 is raised to the minimum, 20.
TEST(ProgressBarTest, ValuesAreClampedAsUnsignedAndTheShortcutFollowsTheAmpersand) {
  CUIProgressBar bar;
  bar.SetValue(150);
  EXPECT_EQ(bar.GetValue(), 100u);
  bar.SetValue(-5);
  EXPECT_EQ(bar.GetValue(), 100u);
  bar.SetRange(20, 80);
  bar.SetValue(3);
  EXPECT_EQ(bar.GetValue(), 20u);
  // The shortcut is the character right after the ampersand.
  bar.SetText(L"Pro&gress");
  EXPECT_EQ(bar.GetShortcut(), L'g');
  EXPECT_STREQ(bar.GetClassName(), L"ProgressBarUI");
}

// Each sampled pixel must be one of the picture's two colours, so the bar draws nothing of its
// own. Green counts the filled part: none at the minimum or for an empty range, some at the
// maximum.
TEST_F(ControlsTest, TrackModeFillsFromTheRightHalfAndNothingForAnEmptyRange) {
  // Left half red (the empty track), right half green (the filled look).
  Bitmap picture(40, 10);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 40; ++x) picture.At(x, y) = x < 20 ? 0xFFFF0000 : 0xFF00FF00;
  }
  // Attached to a manager without a background image: track mode.
  auto* bar = Add(new CUIProgressBar(), win::RECT{0, 0, 120, 10});
  bar->SetImage(&picture);
  auto green_columns = [&] {
    TestSurface surface(120, 10, kBlack);
    bar->Paint(surface.dc(), win::RECT{0, 0, 120, 10});
    int green = 0;
    for (int x = 0; x < 120; ++x) {
      const std::uint32_t px = surface.At(x, 5);
      EXPECT_TRUE(px == 0xFFFF0000 || px == 0xFF00FF00) << std::hex << px;
      green += px == 0xFF00FF00;
    }
    return green;
  };
  bar->SetRange(50, 50);
  bar->SetValue(50);
  EXPECT_EQ(green_columns(), 0);
  bar->SetRange(0, 100);
  bar->SetValue(0);
  EXPECT_EQ(green_columns(), 0);
  bar->SetValue(100);
  EXPECT_GT(green_columns(), 0);
}

// Frame 1 of 3 in a 120-wide strip is columns 40 to 79. It is drawn unscaled at the label's
// top-left (10, 5), and the columns just outside stay black.
TEST_F(ControlsTest, LabelDrawsItsFrameOneToOneWithItsAlpha) {
  const Bitmap strip = Numbered(120, 40);
  auto* label = Add(new CUILabel(), win::RECT{10, 5, 50, 45});
  label->SetImage(&strip);
  label->SetFrameCount(3);
  label->SetFrame(1);
  TestSurface surface(60, 50, kBlack);
  label->Paint(surface.dc(), win::RECT{0, 0, 60, 50});
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) ASSERT_EQ(surface.At(10 + x, 5 + y), strip.At(40 + x, y));
  }
  EXPECT_EQ(surface.At(9, 5), kBlack);
  EXPECT_EQ(surface.At(50, 5), kBlack);

  // White at alpha 0.5 over black blends each channel to about 128; the blue channel is checked
  // within 1.
  const Bitmap white(40, 40, 0xFFFFFFFF);
  label->SetImage(&white);
  label->SetFrameCount(1);
  label->SetFrame(0);
  label->SetAlpha(0.5f);
  TestSurface half(60, 50, kBlack);
  label->Paint(half.dc(), win::RECT{0, 0, 60, 50});
  const std::uint32_t px = half.At(20, 20);
  EXPECT_NEAR(static_cast<int>(px & 0xFF), 128, 1) << std::hex << px;
}

// A frame is the picture's width divided by the frame count, by its full height. In the first case
// the 20 by 10 frame fits a 100 by 40 area and is centred: left (100 - 20) / 2 = 40, top (40 - 10)
// / 2 = 15. With no frame count the whole 40 by 10 picture is centred: left 30.
TEST(LabelTest, PictureIsFittedByTheFrameRatioAndCentred) {
  win::testing::ScopedWindowLayer layer;
  const Bitmap picture(40, 10, 0xFFFFFFFF);  // two frames of 20 by 10: ratio 2
  struct Case {
    win::RECT rect;
    int frames;
    int display_width, display_height;
    win::RECT expected;
  } cases[] = {
      {{0, 0, 100, 40}, 2, 0, 0, {40, 15, 60, 25}},     // wide area: the frame's own size
      {{0, 0, 100, 40}, 2, 60, 30, {20, 5, 80, 35}},    // display size, scaled
      {{0, 0, 40, 100}, 2, 0, 0, {10, 45, 30, 55}},     // tall area: height from the width
      {{0, 0, 30, 8}, 2, 0, 0, {5, 0, 25, 8}},          // too tall: the area's height
      {{0, 0, 100, 40}, 0, 0, 0, {30, 15, 70, 25}},     // no frame count: one frame
  };
  for (const Case& c : cases) {
    CUILabel label;
    label.SetPos(c.rect);
    label.SetImage(&picture);
    label.SetFrameCount(c.frames);
    label.SetDisplaySize(c.display_width, c.display_height);
    TestSurface surface(120, 120, kBlack);
    label.Paint(surface.dc(), win::RECT{0, 0, 120, 120});
    const win::RECT r = label.GetPictureRect();
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
    // White corners inside the returned rectangle and black just left of it show that
    // GetPictureRect matches what was painted.
    EXPECT_EQ(surface.At(r.left, r.top), 0xFFFFFFFF);
    EXPECT_EQ(surface.At(r.right - 1, r.bottom - 1), 0xFFFFFFFF);
    if (r.left > 0) {
      EXPECT_EQ(surface.At(r.left - 1, r.top), kBlack);
    }
  }
  // A picture without height shows nothing.
  CUILabel flat;
  flat.SetPos(win::RECT{0, 0, 40, 40});
  const Bitmap empty(40, 0);
  flat.SetImage(&empty);
  TestSurface surface(40, 40, kBlack);
  flat.Paint(surface.dc(), win::RECT{0, 0, 40, 40});
  EXPECT_EQ(surface.At(20, 20), kBlack);
}

// The defaults are text style 0x24, one frame, a 100 interval, full alpha and no activated link
// (-1). In "Save & &Quit" the first ampersand is followed by a space, so the shortcut is a space.
TEST(LabelTest, ShortcutFieldsAndAttributes) {
  CUILabel label;
  EXPECT_EQ(label.GetTextStyle(), 0x24u);
  EXPECT_EQ(label.GetFrameCount(), 1);
  EXPECT_EQ(label.GetFrameInterval(), 100u);
  EXPECT_EQ(label.GetAlpha(), 1.0f);
  EXPECT_EQ(label.GetActivatedLink(), -1);
  label.SetText(L"&Apply");
  EXPECT_EQ(label.GetShortcut(), L'A');
  label.SetText(L"Save & &Quit");
  EXPECT_EQ(label.GetShortcut(), L' ');  // only the first "&" counts
  label.ApplyAttribute(L"align", L"center right");
  EXPECT_EQ(label.GetTextStyle(), 0x27u);
  // A width attribute fixes the measured width even when no space is offered.
  label.ApplyAttribute(L"width", L"70");
  EXPECT_EQ(label.MeasureSize(win::SIZE{}).cx, 70);
  EXPECT_STREQ(label.GetClassName(), L"LabelPanelUI");
}

// Each case paints before its link is queried, and removes its label so the next case starts with
// an empty root. A label with links reports only UIFLAG_SETCURSOR.
TEST_F(ControlsTest, OneShortLinkTakesTheLabelsWholeWidth) {
  struct Case {
    const wchar_t* text;
    bool full_width;
  } cases[] = {
      {L"<a>x</a>", true},
      {L"<a>a much longer link</a>", false},  // wide enough on its own
      {L"see <a>x</a>", false},               // more than the link
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.text, c.text + std::wcslen(c.text)));
    auto* label = Add(new CUILabel(), win::RECT{10, 0, 290, 20});
    label->SetText(c.text);
    TestSurface surface(300, 20, kBlack);
    label->Paint(surface.dc(), win::RECT{0, 0, 300, 20});
    ASSERT_EQ(label->GetLinkCount(), 1);
    const win::RECT link = label->GetLinkRect(0);
    EXPECT_EQ(link.left == 10 && link.right == 290, c.full_width);
    EXPECT_EQ(label->GetFlags(), UIFLAG_SETCURSOR);
    root_->Remove(label);
  }
}

// The press and release use a point just inside the second link. The press sets the pushed bit;
// the release clears it, records link 1 and sends one UINOTIFY_LINK.
TEST_F(ControlsTest, LinkPressAndReleaseActivateTheLinkUnderThePoint) {
  auto* label = Add(new CUILabel(), win::RECT{0, 0, 200, 20});
  label->SetText(L"<a>one</a> <a>two</a>");
  TestSurface surface(200, 20, kBlack);
  label->Paint(surface.dc(), win::RECT{0, 0, 200, 20});
  ASSERT_EQ(label->GetLinkCount(), 2);
  const win::RECT second = label->GetLinkRect(1);
  TEventUI down = Event(UIEVENT_BUTTONDOWN, second.left + 1, second.top + 1);
  label->HandleEvent(down);
  EXPECT_EQ(label->GetButtonState() & UISTATE_PUSHED, UISTATE_PUSHED);
  TEventUI up = Event(UIEVENT_BUTTONUP, second.left + 1, second.top + 1);
  label->HandleEvent(up);
  EXPECT_EQ(label->GetButtonState() & UISTATE_PUSHED, 0u);
  EXPECT_EQ(label->GetActivatedLink(), 1);
  ASSERT_EQ(notifier_.Of(UINOTIFY_LINK).size(), 1u);
  // Enter, move, leave and context menu each produce exactly one notification of their own type.
  // The label keeps them all, so none are passed up.
  TEventUI enter = Event(UIEVENT_MOUSEENTER), move = Event(UIEVENT_MOUSEMOVE),
           leave = Event(UIEVENT_MOUSELEAVE), menu = Event(UIEVENT_CONTEXTMENU);
  label->HandleEvent(enter);
  label->HandleEvent(move);
  label->HandleEvent(leave);
  label->HandleEvent(menu);
  EXPECT_EQ(notifier_.Of(UINOTIFY_LINK_ENTER).size(), 1u);
  EXPECT_EQ(notifier_.Of(UINOTIFY_LINK_MOVE).size(), 1u);
  EXPECT_EQ(notifier_.Of(UINOTIFY_LINK_LEAVE).size(), 1u);
  EXPECT_EQ(notifier_.Of(UINOTIFY_LABEL_MENU).size(), 1u);
  EXPECT_TRUE(root_->events.empty());  // nothing reaches the parent
}

// A timer id other than kLabelFrameTimer is ignored. Each frame tick advances the frame modulo the
// count of 3 and raises alpha by 0.2, capped at 1.0: 0.5, 0.7, 0.9, 1.0, 1.0.
TEST_F(ControlsTest, FrameTimerEventsAdvanceFrameAndAlpha) {
  auto* label = Add(new CUILabel(), win::RECT{0, 0, 40, 40});
  label->SetFrameCount(3);
  label->SetAlpha(0.5f);
  TEventUI other = Event(UIEVENT_TIMER, 0, 0, 2007);
  label->HandleEvent(other);
  EXPECT_EQ(label->GetFrame(), 0);
  struct Step {
    int frame;
    float alpha;
  } steps[] = {{1, 0.7f}, {2, 0.9f}, {0, 1.0f}, {1, 1.0f}};
  for (const Step& s : steps) {
    TEventUI tick = Event(UIEVENT_TIMER, 0, 0, kLabelFrameTimer);
    label->HandleEvent(tick);
    EXPECT_EQ(label->GetFrame(), s.frame);
    EXPECT_NEAR(label->GetAlpha(), s.alpha, 1e-5);
  }
  // The ticks at frame 0 (re)started the timer.
  EXPECT_TRUE(manager_->StopControlTimer(label, kLabelFrameTimer));
  // A hidden label ignores ticks, so the frame stays at 1.
  label->SetVisible(false);
  TEventUI tick = Event(UIEVENT_TIMER, 0, 0, kLabelFrameTimer);
  label->HandleEvent(tick);
  EXPECT_EQ(label->GetFrame(), 1);  // hidden: ignored
}

// A 16 by 16 part sheet; the bar at (0, 10)-(16, 210): track 26 to 194
// (168 long), range 0-100, page 20: the thumb is 33.6 long and travels
// 134.4 pixels for positions 0 to 80.
class ScrollBarTest : public ControlsTest {
 protected:
  // The track is the bar minus a 16-pixel button at each end: 10 + 16 = 26 and 210 - 16 = 194.
  // CalcGeometry must run after the range and page are set before the thumb rectangle is read.
  void SetUp() override {
    ControlsTest::SetUp();
    const Bitmap sheet = Numbered(64, 96);
    bar_ = Add(new CUIVScrollBar(), win::RECT{0, 10, 16, 210});
    bar_->SetImage(&sheet);
    bar_->SetRange(0, 100);
    bar_->SetPage(20);
    bar_->SetLineSize(10);
    bar_->SetPagingStep(20);
    bar_->CalcGeometry();
  }
  void Send(std::uint32_t type, int x, int y, win::WPARAM wparam = 0) {
    TEventUI event = Event(type, x, y, wparam);
    bar_->HandleEvent(event);
  }
  // Collects the wParam of each UIEVENT_VSCROLL the root received: one per press, naming the part
  // pressed.
  std::vector<win::WPARAM> ScrollEventsToParent() const {
    std::vector<win::WPARAM> parts;
    for (const TEventUI& e : root_->events) {
      if (e.Type == UIEVENT_VSCROLL) parts.push_back(e.wParam);
    }
    return parts;
  }
  CUIVScrollBar* bar_ = nullptr;
};

TEST_F(ScrollBarTest, PartsSheetAndGeometry) {
  EXPECT_EQ(bar_->GetPartWidth(), 16);
  EXPECT_EQ(bar_->GetPartHeight(), 16);
  EXPECT_EQ(bar_->GetFlags(), UIFLAG_TABSTOP | UIFLAG_SETCURSOR);
  EXPECT_EQ(bar_->GetThumbRect().top, 26);
  EXPECT_EQ(bar_->GetThumbRect().bottom, 26 + 33);
  bar_->SetScrollPos(80);
  bar_->CalcGeometry();
  EXPECT_EQ(bar_->GetThumbRect().top, 160);  // 26 + 134.4
  // A page larger than the range keeps the thumb at least two parts long.
  bar_->SetPage(5);
  bar_->CalcGeometry();
  EXPECT_EQ(bar_->GetThumbRect().bottom - bar_->GetThumbRect().top, 32);
  // Nothing to scroll: the position stays and the thumb covers the track.
  bar_->SetRange(0, 0);
  bar_->SetPage(0);
  bar_->SetScrollPos(0);
  bar_->CalcGeometry();
  EXPECT_EQ(bar_->GetScrollPos(), 0);
  EXPECT_EQ(bar_->GetThumbRect().top, 26);
  EXPECT_EQ(bar_->GetThumbRect().bottom, 194);
  // The up button's normal and pressed cells.
  TestSurface surface(16, 220, kBlack);
  bar_->Paint(surface.dc(), win::RECT{0, 0, 16, 220});
  const Bitmap sheet = Numbered(64, 96);
  EXPECT_EQ(surface.At(3, 13), sheet.At(3, 3));
  Send(UIEVENT_BUTTONDOWN, 8, 12);
  bar_->Paint(surface.dc(), win::RECT{0, 0, 16, 220});
  EXPECT_EQ(surface.At(3, 13), sheet.At(32 + 3, 3));
}

// A line up at 0 sends no notification but still tells the parent its part. Line down adds the
// line size of 10, and the area below the thumb adds the paging step of 20. The five further line
// downs go 40, 50, 60, 70, 80 and stop at maximum minus page. That makes 7 notifications and 8
// parent events.
TEST_F(ScrollBarTest, ButtonsPagesAndWheelMoveWithinTheRange) {
  Send(UIEVENT_BUTTONDOWN, 8, 12);  // line up at 0
  Send(UIEVENT_BUTTONUP, 8, 12);
  EXPECT_EQ(bar_->GetScrollPos(), 0);
  EXPECT_TRUE(notifier_.Of(UINOTIFY_SCROLL).empty());
  Send(UIEVENT_BUTTONDOWN, 8, 205);  // line down
  Send(UIEVENT_BUTTONUP, 8, 205);
  EXPECT_EQ(bar_->GetScrollPos(), 10);
  Send(UIEVENT_BUTTONDOWN, 8, 180);  // page down area
  Send(UIEVENT_BUTTONUP, 8, 180);
  EXPECT_EQ(bar_->GetScrollPos(), 30);
  for (int i = 0; i < 5; ++i) {
    Send(UIEVENT_BUTTONDOWN, 8, 205);
    Send(UIEVENT_BUTTONUP, 8, 205);
  }
  EXPECT_EQ(bar_->GetScrollPos(), 80);  // maximum - page
  const auto notes = notifier_.Of(UINOTIFY_SCROLL);
  ASSERT_EQ(notes.size(), 7u);  // only the presses that moved
  EXPECT_EQ(notes[0].wParam, 1u);
  EXPECT_EQ(notes[1].wParam, 3u);
  // Every press tells the parent which part it was on.
  const std::vector<win::WPARAM> parts = ScrollEventsToParent();
  ASSERT_EQ(parts.size(), 8u);
  EXPECT_EQ(parts[0], 0u);
  EXPECT_EQ(parts[1], 1u);
  EXPECT_EQ(parts[2], 3u);

  // One wheel notch through the manager over the focused bar: half a line.
  bar_->SetScrollPos(40);
  manager_->SetFocusControl(bar_);
  EXPECT_EQ(bar_->GetScrollPos(), 40);
  win::LRESULT result = 0;
  manager_->MessageHandler(win::WM_MOUSEWHEEL, Wparam(0, static_cast<win::WORD>(-120)),
                           0, result);
  EXPECT_EQ(bar_->GetScrollPos(), 45);
  manager_->MessageHandler(win::WM_MOUSEWHEEL, Wparam(0, 120), 0, result);
  EXPECT_EQ(bar_->GetScrollPos(), 40);
}

// Positions 0 to 80 map over 134.4 pixels of travel, truncated: 67 gives 39.9, so 39, and 134
// gives 79.8, so 79. Drags past either end clamp to 0 or 80, and every drag notification carries
// 4.
TEST_F(ScrollBarTest, DraggingTheThumbFollowsTheMouse) {
  struct Case {
    int dy;
    int pos;
  } cases[] = {{0, 0}, {67, 39}, {134, 79}, {135, 80}, {300, 80}, {-20, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dy);
    bar_->SetScrollPos(0);
    Send(UIEVENT_BUTTONDOWN, 8, 30);  // on the thumb (26 to 59)
    EXPECT_TRUE(bar_->GetPartState(CUIVScrollBar::kThumb) & UISTATE_DRAGGING);
    Send(UIEVENT_MOUSEMOVE, 8, 30 + c.dy);
    EXPECT_EQ(bar_->GetScrollPos(), c.pos);
    Send(UIEVENT_BUTTONUP, 8, 30 + c.dy);
    EXPECT_FALSE(bar_->GetPartState(CUIVScrollBar::kThumb) & UISTATE_DRAGGING);
  }
  const auto notes = notifier_.Of(UINOTIFY_SCROLL);
  ASSERT_FALSE(notes.empty());
  for (const auto& note : notes) EXPECT_EQ(note.wParam, 4u);
  // A thumb filling its track does not move.
  bar_->SetPage(100);
  bar_->SetScrollPos(0);
  Send(UIEVENT_BUTTONDOWN, 8, 30);
  Send(UIEVENT_MOUSEMOVE, 8, 90);
  EXPECT_EQ(bar_->GetScrollPos(), 0);
}

// Time comes from the layer's clock. Holding line down for 500 ms yields at least one
// UINOTIFY_TIMER for kScrollBarPressTimer; after the release, 1500 ms more yield none.
TEST_F(ScrollBarTest, PressStartsTheRepeatTimerAndReleaseStopsIt) {
  auto timer_notes = [&] {
    int n = 0;
    for (const auto& note : notifier_.Of(UINOTIFY_TIMER)) n += note.wParam == kScrollBarPressTimer;
    return n;
  };
  Send(UIEVENT_BUTTONDOWN, 8, 205);
  layer_.clock().Advance(500ms);
  ASSERT_TRUE(win::testing::RunUntil([&] { return timer_notes() >= 1; }));
  Send(UIEVENT_BUTTONUP, 8, 205);
  const int seen = timer_notes();
  layer_.clock().Advance(1500ms);
  win::testing::RunPending();
  EXPECT_EQ(timer_notes(), seen);
  // Hover bits follow the mouse and go on leaving.
  Send(UIEVENT_MOUSEMOVE, 8, 12);
  EXPECT_TRUE(bar_->GetPartState(CUIVScrollBar::kLineUp) & UISTATE_HOT);
  Send(UIEVENT_MOUSELEAVE, 0, 0);
  EXPECT_FALSE(bar_->GetPartState(CUIVScrollBar::kLineUp) & UISTATE_HOT);
}

TEST_F(ControlsTest, ContainerGetsABarWhenItsContentOutgrowsItAndLosesItWhenItFits) {
  auto* layout = new CDialogLayoutUI();
  layout->ApplyAttribute(L"scrollbar", L"TRUE");
  layout->SetScrollBarImage(nullptr, 12);
  auto* top = new TestControl();
  top->SetPos(win::RECT{0, 0, 100, 150});
  auto* bottom = new TestControl();
  bottom->SetPos(win::RECT{0, 150, 100, 300});
  layout->Add(top);
  layout->Add(bottom);
  root_->Add(layout);
  layout->SetPos(win::RECT{0, 0, 200, 200});
  CUIVScrollBar* bar = layout->GetScrollBar();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->GetPos().left, 188);
  EXPECT_EQ(bar->GetPos().right, 200);
  EXPECT_EQ(layout->GetScrollRange().cy, 300);
  EXPECT_EQ(layout->GetScrollPage(), 200);
  EXPECT_EQ(layout->GetScrollLine(), 20);

  struct Key {
    int vk;
    int pos;
  } keys[] = {{win::VK_DOWN, 20}, {win::VK_NEXT, 100}, {win::VK_UP, 80},
              {win::VK_HOME, 0},  {win::VK_END, 100},  {win::VK_PRIOR, 0}};
  for (const Key& k : keys) {
    TEventUI key = Event(UIEVENT_KEYDOWN);
    key.chKey = static_cast<wchar_t>(k.vk);
    layout->HandleEvent(key);
    EXPECT_EQ(layout->GetScrollPos(), k.pos) << k.vk;
    EXPECT_EQ(bottom->GetPos().top, 150 - k.pos);
  }
  // The bar's own moves reach the container as scroll events.
  layout->SetScrollPos(0);
  // (190, 195) lies in the bar's down button. The press moves the container one line, 20, through
  // the scroll event the bar passes up.
  TEventUI down = Event(UIEVENT_BUTTONDOWN, 190, 195);  // the bar's down button
  bar->HandleEvent(down);
  EXPECT_EQ(layout->GetScrollPos(), 20);
  EXPECT_EQ(top->GetPos().top, -20);

  // Once the content fits, the bar is removed and the position and range drop to 0.
  layout->SetPos(win::RECT{0, 0, 200, 400});
  EXPECT_EQ(layout->GetScrollBar(), nullptr);
  EXPECT_EQ(layout->GetScrollPos(), 0);
  EXPECT_EQ(layout->GetScrollRange().cy, 0);
}

// Only the first item is laid out, into the rectangle less the inset: right 100 - 7 = 93, bottom
// 50 - 8 = 42. The second keeps the position it was given.
TEST_F(ControlsTest, ContainerLaysOutOnlyItsFirstItem) {
  auto* container = new CUIContainer();
  auto* first = new TestControl();
  auto* second = new TestControl();
  second->SetPos(win::RECT{1, 2, 3, 4});
  container->Add(first);
  container->Add(second);
  container->SetInset(5, 6, 7, 8);
  root_->Add(container);
  container->SetPos(win::RECT{0, 0, 100, 50});
  EXPECT_EQ(first->GetPos().left, 5);
  EXPECT_EQ(first->GetPos().top, 6);
  EXPECT_EQ(first->GetPos().right, 93);
  EXPECT_EQ(first->GetPos().bottom, 42);
  EXPECT_EQ(second->GetPos().right, 3);
  EXPECT_EQ(container->GetScrollPage(), 40);
  EXPECT_EQ(container->GetScrollLine(), 1);
}

// The edit's parent records the library's messages.
class EditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(layer_.ok());
    current_ = this;
    win::WNDCLASSEXW wc{};
    wc.lpfnWndProc = &EditTest::Proc;
    wc.lpszClassName = L"SkinEditParent";
    win::RegisterClassExW(&wc);
    parent_ = win::CreateWindowExW(0, L"SkinEditParent", L"", win::WS_POPUP | win::WS_VISIBLE, 0,
                                   0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(parent_);
    edit_ = std::make_unique<CUINEdit>();
    // The id 77 is passed through the menu-handle argument and comes back as the wParam of each
    // message to the parent.
    ASSERT_TRUE(edit_->Create(parent_, L"", win::WS_CHILD | win::WS_VISIBLE, 0, 10, 10, 110, 30,
                              reinterpret_cast<win::HMENU>(static_cast<win::UINT_PTR>(77))));
  }
  void TearDown() override {
    if (parent_) win::DestroyWindow(parent_);
    edit_.reset();
    current_ = nullptr;
  }
  static win::LRESULT Proc(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
    // Only messages from kEditKillFocusMessage to kEditChangeMessage are recorded; the focus test
    // expects kEditSetFocusMessage to fall in that range too.
    if (current_ && msg >= kEditKillFocusMessage && msg <= kEditChangeMessage) {
      current_->seen_.emplace_back(msg, wp);
    }
    return win::DefWindowProcW(hwnd, msg, wp, lp);
  }
  std::wstring Text() {
    wchar_t buffer[64] = {};
    win::GetWindowTextW(edit_->GetHWND(), buffer, 64);
    return buffer;
  }

  win::testing::ScopedWindowLayer layer_;
  win::HWND parent_ = nullptr;
  std::unique_ptr<CUINEdit> edit_;
  std::vector<std::pair<win::UINT, win::WPARAM>> seen_;
  static EditTest* current_;
};

EditTest* EditTest::current_ = nullptr;

// Before SetDigitsOnly any character is accepted. After it, only '2' and '3' stay; the letter, the
// dash, the space and the non-ASCII digit are dropped.
TEST_F(EditTest, DigitsOnlyDropsEveryOtherCharacter) {
  const win::HWND edit = edit_->GetHWND();
  for (wchar_t ch : std::wstring(L"1a")) win::SendMessageW(edit, win::WM_CHAR, ch, 0);
  EXPECT_EQ(Text(), L"1a");
  edit_->SetDigitsOnly(true);
  for (wchar_t ch : std::wstring(L"2b-3 ９")) win::SendMessageW(edit, win::WM_CHAR, ch, 0);
  EXPECT_EQ(Text(), L"1a23");
}

// The set-focus message is posted, so it needs RunUntil. The kill-focus message is sent and is
// seen as soon as SetFocus returns.
TEST_F(EditTest, FocusAndChangesReachTheParentWithTheId) {
  const win::HWND edit = edit_->GetHWND();
  win::SetFocus(edit);
  ASSERT_TRUE(win::testing::RunUntil([&] { return !seen_.empty(); }));  // posted
  EXPECT_EQ(seen_[0], std::make_pair(kEditSetFocusMessage, win::WPARAM{77}));
  win::SetFocus(parent_);
  ASSERT_EQ(seen_.size(), 2u);  // sent
  EXPECT_EQ(seen_[1], std::make_pair(kEditKillFocusMessage, win::WPARAM{77}));
  // A reflected WM_COMMAND carrying EN_CHANGE reaches the parent as kEditChangeMessage with the
  // id.
  win::SendMessageW(edit, kReflectBase + win::WM_COMMAND, Wparam(77, EN_CHANGE),
                    reinterpret_cast<win::LPARAM>(edit));
  ASSERT_EQ(seen_.size(), 3u);
  EXPECT_EQ(seen_[2], std::make_pair(kEditChangeMessage, win::WPARAM{77}));
}

// Each answer returns a brush of the back colour and sets that colour as the DC's background. The
// text colour follows the state: normal, then the highlight colour while highlighted, and the
// disabled colour once the window is disabled, even with highlight still set.
TEST_F(EditTest, ColourAnswersFollowTheState) {
  const win::HWND edit = edit_->GetHWND();
  edit_->SetTextColor(0x112233);
  edit_->SetHighlightColor(0x0000FF);
  edit_->SetDisabledColor(0x808080);
  edit_->SetBackColor(0xEEEEEE);
  skin_test::TestSurface surface(4, 4);
  const auto hdc = reinterpret_cast<win::WPARAM>(surface.dc());
  auto answer = [&] {
    const win::LRESULT brush = win::SendMessageW(edit, win::WM_CTLCOLOREDIT, hdc, 0);
    EXPECT_NE(brush, 0);
    if (brush) {
      EXPECT_EQ(reinterpret_cast<const SkinBrush*>(brush)->color, 0xEEEEEEu);
    }
    EXPECT_EQ(GetDCBkColor(surface.dc()), 0xEEEEEEu);
    return GetDCTextColor(surface.dc());
  };
  EXPECT_EQ(answer(), 0x112233u);
  edit_->SetHighlight(true);
  EXPECT_EQ(answer(), 0x0000FFu);
  win::EnableWindow(edit, win::FALSE);
  EXPECT_EQ(answer(), 0x808080u);
}

}  // namespace
