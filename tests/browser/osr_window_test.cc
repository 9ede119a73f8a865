// The off-screen window: click counting, drag mode, wheel, leave, key and
// mouse modifiers, popups, the DIB and its composite, coalesced repaints,
// cursors and the close on destroy.
#include <filesystem>
#include <thread>

#include "platform/win/frames.h"
#include "tests/browser/osr_window_fixture.h"

namespace browser_test {
namespace {

using win::testing::Button;

// Client point to screen point of the fixture's window at (100, 100).
win::POINT Screen(int x, int y) { return win::POINT{100 + x, 100 + y}; }

// Drives input through the test window layer and runs the pending messages after each event, so
// the window has handled it before the test reads the host log.
class OSRInputTest : public OSRWindowTest {
 protected:
  void Press(Button b, int x, int y) {
    win::testing::MouseDown(b, Screen(x, y));
    win::testing::RunPending();
  }
  void Release(Button b, int x, int y) {
    win::testing::MouseUp(b, Screen(x, y));
    win::testing::RunPending();
  }
  void Move(int x, int y) {
    win::testing::MouseMove(Screen(x, y));
    win::testing::RunPending();
  }
  void Key(int vk, bool down) {
    if (down)
      win::testing::KeyDown(vk);
    else
      win::testing::KeyUp(vk);
    win::testing::RunPending();
  }
  // (button, up, count) of each click sent.
  std::vector<std::tuple<int, bool, int>> Clicks() {
    std::vector<std::tuple<int, bool, int>> out;
    // Only the click calls, in order, as (button, mouse-up flag, click count).
    for (const HostCall& c : host_->calls("click")) out.emplace_back(c.button, c.flag, c.count);
    return out;
  }
};

// One step of a case: either a press and release of a button at (x, y), or a plain move, after the
// clock advances by wait_ms.
struct ClickStep {
  enum Kind { kClick, kMove } kind;
  Button button;
  int x, y;
  int wait_ms;  // before the step
};

struct ClickCase {
  const char* name;
  std::vector<ClickStep> steps;
  std::vector<int> counts;  // the count of each click's press (= its release)
};

// A press 1 px away after 100 ms counts 2, but 3 px away it counts 1. A press 500 ms later counts
// 2 and 501 ms later counts 1. A different button, or a move 10 px away in between, starts again
// at 1.
TEST_F(OSRInputTest, ClickCountsFollowTimeDistanceAndButton) {
  const ClickCase cases[] = {
      {"double", {{ClickStep::kClick, Button::kLeft, 50, 50, 0},
                  {ClickStep::kClick, Button::kLeft, 51, 50, 100}}, {1, 2}},
      {"triple", {{ClickStep::kClick, Button::kLeft, 50, 50, 0},
                  {ClickStep::kClick, Button::kLeft, 50, 51, 100},
                  {ClickStep::kClick, Button::kLeft, 50, 50, 100}}, {1, 2, 3}},
      {"left then right", {{ClickStep::kClick, Button::kLeft, 50, 50, 0},
                           {ClickStep::kClick, Button::kRight, 50, 50, 100}}, {1, 1}},
      {"beyond half the width", {{ClickStep::kClick, Button::kLeft, 50, 50, 0},
                                 {ClickStep::kClick, Button::kLeft, 53, 50, 100}}, {1, 1}},
      {"move away and back", {{ClickStep::kClick, Button::kLeft, 50, 50, 0},
                              {ClickStep::kMove, Button::kLeft, 60, 50, 50},
                              {ClickStep::kClick, Button::kLeft, 50, 50, 50}}, {1, 1}},
      {"late", {{ClickStep::kClick, Button::kLeft, 50, 50, 0},
                {ClickStep::kClick, Button::kLeft, 50, 50, 501}}, {1, 1}},
      {"just in time", {{ClickStep::kClick, Button::kLeft, 50, 50, 0},
                        {ClickStep::kClick, Button::kLeft, 50, 50, 500}}, {1, 2}},
  };
  for (const ClickCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from reset input state and 2000 ms of clock, far past the 500 ms that still
    // chains, so the previous case's clicks cannot pair with this one.
    OSRWindow::ResetInputStateForTesting();
    Advance(2000);
    host_->clear();
    for (const ClickStep& s : c.steps) {
      Advance(s.wait_ms);
      if (s.kind == ClickStep::kMove) {
        Move(s.x, s.y);
        continue;
      }
      Press(s.button, s.x, s.y);
      Release(s.button, s.x, s.y);
    }
    auto clicks = Clicks();
    // Each click step yields exactly two calls, press then release, hence twice the number of
    // counts.
    ASSERT_EQ(clicks.size(), c.counts.size() * 2);
    for (size_t i = 0; i < c.counts.size(); ++i) {
      EXPECT_FALSE(std::get<1>(clicks[2 * i]));
      EXPECT_TRUE(std::get<1>(clicks[2 * i + 1]));
      // The release carries the same count as its press.
      EXPECT_EQ(std::get<2>(clicks[2 * i]), c.counts[i]) << "press " << i;
      EXPECT_EQ(std::get<2>(clicks[2 * i + 1]), c.counts[i]) << "release " << i;
    }
  }
}

TEST_F(OSRInputTest, PressesCarryButtonPositionAndModifiers) {
  Key(win::VK_CONTROL, true);
  Press(Button::kRight, 30, 40);
  Release(Button::kRight, 30, 40);
  Key(win::VK_CONTROL, false);
  auto clicks = host_->calls("click");
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0].button, MBT_RIGHT);
  EXPECT_EQ(clicks[0].mouse.x, 30);
  EXPECT_EQ(clicks[0].mouse.y, 40);
  // The press adds the right button flag and the release does not; control is held for both.
  EXPECT_EQ(clicks[0].mouse.modifiers, uint32(EVENTFLAG_CONTROL_DOWN | EVENTFLAG_RIGHT_MOUSE_BUTTON));
  EXPECT_EQ(clicks[1].mouse.modifiers, uint32(EVENTFLAG_CONTROL_DOWN));
  // After the release there is no capture, and the press has given the window focus.
  EXPECT_EQ(win::GetCapture(), nullptr);
  EXPECT_EQ(win::GetFocus(), window_->hwnd());
}

TEST_F(OSRInputTest, ShiftPressStartsADragThatTheFirstReleaseEnds) {
  CefRefPtr<RecordingHost> other_host = new RecordingHost();
  StubProvider other;
  other.browser = new StubBrowser(other_host.get());
  // A second page window with its own host, where the release that ends the drag is delivered.
  CefRefPtr<OSRWindow> second = MakeWindow(win::RECT{600, 100, 800, 300}, &other, other_host);
  ASSERT_TRUE(second);

  Key(win::VK_SHIFT, true);
  Press(Button::kLeft, 50, 50);
  Key(win::VK_SHIFT, false);
  // During the drag, moves are not sent to the host; only focus and key calls may appear.
  Move(60, 60);
  Move(70, 70);
  // The capture's loss during the drag is not reported either.
  for (const HostCall& c : host_->calls())
    EXPECT_TRUE(c.name == "focus" || c.name == "key") << c.name;
  // A release in another window ends the drag.
  win::SendMessageW(second->hwnd(), win::WM_RBUTTONUP, 0, win::MAKELPARAM(5, 5));
  // Beyond focus and key, only a capture_lost may appear now; there is still no click or move.
  for (const HostCall& c : host_->calls())
    EXPECT_TRUE(c.name == "focus" || c.name == "key" || c.name == "capture_lost") << c.name;
  host_->clear();
  // With the drag over, a release and a move on this window reach the host as one click and one
  // move.
  Release(Button::kLeft, 70, 70);
  Move(80, 80);
  EXPECT_EQ(host_->calls("move").size(), 1u);
  EXPECT_EQ(host_->calls("click").size(), 1u);  // the release, outside drag mode now
  win::DestroyWindow(second->hwnd());
}

TEST_F(OSRInputTest, WheelOnlyOverTheWindowAndHorizontalWithShift) {
  // A delta of 120 over client point (10, 20) goes out as a vertical delta together with that
  // client point.
  win::testing::MouseWheel(120, Screen(10, 20));
  win::testing::RunPending();
  // With shift held, the same wheel becomes horizontal: dx gets the delta and dy is 0.
  Key(win::VK_SHIFT, true);
  win::testing::MouseWheel(-120, Screen(10, 20));
  win::testing::RunPending();
  Key(win::VK_SHIFT, false);
  // A wheel message whose point lies over no part of this window.
  win::SendMessageW(window_->hwnd(), win::WM_MOUSEWHEEL, static_cast<win::WPARAM>(120 << 16),
                    win::MAKELPARAM(700, 700));
  auto wheels = host_->calls("wheel");
  // The wheel at screen point (700, 700) is dropped, which leaves two calls.
  ASSERT_EQ(wheels.size(), 2u);
  EXPECT_EQ(wheels[0].dx, 0);
  EXPECT_EQ(wheels[0].dy, 120);
  EXPECT_EQ(wheels[0].mouse.x, 10);
  EXPECT_EQ(wheels[0].mouse.y, 20);
  EXPECT_EQ(wheels[1].dx, -120);
  EXPECT_EQ(wheels[1].dy, 0);
}

TEST_F(OSRInputTest, LeavingSendsOneLeaveMoveAtTheOrigin) {
  Move(10, 10);
  Move(20, 10);
  win::testing::MouseMove(win::POINT{50, 50});  // outside the window
  win::testing::RunPending();
  auto moves = host_->calls("move");
  // Two moves inside plus one leave; only the leave has the flag set, and it reports (0, 0).
  ASSERT_EQ(moves.size(), 3u);
  EXPECT_FALSE(moves[1].flag);
  EXPECT_TRUE(moves[2].flag);
  EXPECT_EQ(moves[2].mouse.x, 0);
  EXPECT_EQ(moves[2].mouse.y, 0);
  // Tracking starts again on the way back in.
  Move(10, 10);
  win::testing::MouseMove(win::POINT{50, 50});
  win::testing::RunPending();
  // One more move and one more leave: 3 + 2 = 5.
  EXPECT_EQ(host_->calls("move").size(), 5u);
}

struct KeyModifierCase {
  const char* name;
  int vk;
  // Whether bit 24 of lParam is set.
  bool extended;
  // Keys held down while the modifiers are read.
  std::vector<int> held;
  uint32 expected;
};

// Return counts as keypad only with the extended bit, while home and left arrow count only without
// it. Numpad 5 without the bit and numpad plus with it both count. Left or right comes from which
// side's key is held, or from the key code itself for the win keys, and a held shift adds no side
// to a letter.
TEST_F(OSRInputTest, KeyboardModifiersByKeyCodeExtendedBitAndHeldKeys) {
  const KeyModifierCase cases[] = {
      {"enter", win::VK_RETURN, false, {}, 0},
      {"keypad enter", win::VK_RETURN, true, {}, EVENTFLAG_IS_KEY_PAD},
      {"keypad home", win::VK_HOME, false, {}, EVENTFLAG_IS_KEY_PAD},
      {"home", win::VK_HOME, true, {}, 0},
      {"keypad arrow", win::VK_LEFT, false, {}, EVENTFLAG_IS_KEY_PAD},
      {"numpad 5", win::VK_NUMPAD0 + 5, false, {}, EVENTFLAG_IS_KEY_PAD},
      {"numpad plus", win::VK_ADD, true, {}, EVENTFLAG_IS_KEY_PAD},
      {"letter", 'A', false, {}, 0},
      {"left shift", win::VK_SHIFT, false, {win::VK_LSHIFT},
       EVENTFLAG_SHIFT_DOWN | EVENTFLAG_IS_LEFT},
      {"right shift", win::VK_SHIFT, false, {win::VK_RSHIFT},
       EVENTFLAG_SHIFT_DOWN | EVENTFLAG_IS_RIGHT},
      {"right control", win::VK_CONTROL, true, {win::VK_RCONTROL},
       EVENTFLAG_CONTROL_DOWN | EVENTFLAG_IS_RIGHT},
      {"left alt", win::VK_MENU, false, {win::VK_LMENU}, EVENTFLAG_ALT_DOWN | EVENTFLAG_IS_LEFT},
      {"left win", win::VK_LWIN, true, {}, EVENTFLAG_IS_LEFT},
      {"right win", win::VK_RWIN, true, {}, EVENTFLAG_IS_RIGHT},
      {"shifted letter", 'A', false, {win::VK_LSHIFT}, EVENTFLAG_SHIFT_DOWN},
  };
  for (const KeyModifierCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (int vk : c.held) Key(vk, true);
    // Bit 24 of a Windows key message's lParam is its extended-key flag.
    const win::LPARAM lparam = c.extended ? (1 << 24) : 0;
    EXPECT_EQ(OSRWindow::GetCefKeyboardModifiers(c.vk, lparam), c.expected);
    for (int vk : c.held) Key(vk, false);
  }
  // Toggled locks.
  Key(win::VK_NUMLOCK, true);
  Key(win::VK_NUMLOCK, false);
  Key(win::VK_CAPITAL, true);
  Key(win::VK_CAPITAL, false);
  EXPECT_EQ(OSRWindow::GetCefKeyboardModifiers('A', 0),
            uint32(EVENTFLAG_NUM_LOCK_ON | EVENTFLAG_CAPS_LOCK_ON));
  EXPECT_EQ(OSRWindow::GetCefMouseModifiers(0),
            uint32(EVENTFLAG_NUM_LOCK_ON | EVENTFLAG_CAPS_LOCK_ON));
}

// The MK_ flags give the button, shift and control flags; alt has no MK_ flag, so it comes from
// the held menu key.
TEST_F(OSRInputTest, MouseModifiersFromMkFlagsAndAlt) {
  EXPECT_EQ(OSRWindow::GetCefMouseModifiers(win::MK_LBUTTON | win::MK_SHIFT),
            uint32(EVENTFLAG_LEFT_MOUSE_BUTTON | EVENTFLAG_SHIFT_DOWN));
  EXPECT_EQ(OSRWindow::GetCefMouseModifiers(win::MK_MBUTTON | win::MK_CONTROL),
            uint32(EVENTFLAG_MIDDLE_MOUSE_BUTTON | EVENTFLAG_CONTROL_DOWN));
  Key(win::VK_MENU, true);
  EXPECT_EQ(OSRWindow::GetCefMouseModifiers(win::MK_RBUTTON),
            uint32(EVENTFLAG_RIGHT_MOUSE_BUTTON | EVENTFLAG_ALT_DOWN));
  Key(win::VK_MENU, false);
}

TEST_F(OSRInputTest, KeyMessagesBecomeKeyEvents) {
  struct Case {
    win::UINT message;
    int type;
    bool system;
  } cases[] = {
      {win::WM_KEYDOWN, KEYEVENT_RAWKEYDOWN, false}, {win::WM_KEYUP, KEYEVENT_KEYUP, false},
      {win::WM_CHAR, KEYEVENT_CHAR, false},          {win::WM_SYSKEYDOWN, KEYEVENT_RAWKEYDOWN, true},
      {win::WM_SYSKEYUP, KEYEVENT_KEYUP, true},      {win::WM_SYSCHAR, KEYEVENT_CHAR, true},
  };
  for (const Case& c : cases) {
    host_->clear();
    // The same wParam and lParam go with every message and must come back unchanged as the Windows
    // and native key codes.
    win::SendMessageW(window_->hwnd(), c.message, 0x4E2D, 0x00210001);
    auto keys = host_->calls("key");
    ASSERT_EQ(keys.size(), 1u) << c.message;
    EXPECT_EQ(keys[0].key.type, c.type);
    // The SYS variants set is_system_key, and the event type follows down, up or char.
    EXPECT_EQ(keys[0].key.is_system_key, c.system ? 1 : 0);
    EXPECT_EQ(keys[0].key.windows_key_code, 0x4E2D);
    EXPECT_EQ(keys[0].key.native_key_code, 0x00210001);
  }
}

TEST_F(OSRInputTest, FocusSizeCaptureAndPaintReachTheHost) {
  win::SendMessageW(window_->hwnd(), win::WM_KILLFOCUS, 0, 0);
  win::SendMessageW(window_->hwnd(), win::WM_SETFOCUS, 0, 0);
  // WM_CANCELMODE reports one capture loss to the host.
  win::SendMessageW(window_->hwnd(), win::WM_CANCELMODE, 0, 0);
  // Resizes to 300x200 in the same place; the view rect is then in client space from (0, 0), while
  // the root rect is in screen space.
  win::MoveWindow(window_->hwnd(), 100, 100, 300, 200, win::FALSE);
  auto focus = host_->calls("focus");
  ASSERT_EQ(focus.size(), 2u);
  EXPECT_FALSE(focus[0].flag);
  EXPECT_TRUE(focus[1].flag);
  EXPECT_EQ(host_->calls("capture_lost").size(), 1u);
  EXPECT_GE(host_->calls("resized").size(), 1u);
  CefRect view;
  EXPECT_TRUE(window_->GetViewRect(nullptr, view));
  EXPECT_EQ(view, CefRect(0, 0, 300, 200));
  int sx = 0, sy = 0;
  // The screen point is the client point plus the window origin: 5 + 100 = 105 and 6 + 100 = 106.
  EXPECT_TRUE(window_->GetScreenPoint(nullptr, 5, 6, sx, sy));
  EXPECT_EQ(sx, 105);
  EXPECT_EQ(sy, 106);
  CefRect root;
  EXPECT_TRUE(window_->GetRootScreenRect(nullptr, root));
  EXPECT_EQ(root, CefRect(100, 100, 300, 200));
}

// With no browser, the first click sends nothing but still counts, so the press 100 ms later at
// the same spot goes out with count 2.
TEST_F(OSRInputTest, WithoutABrowserNothingIsSentAndClicksStillCount) {
  provider_.browser = nullptr;
  Press(Button::kLeft, 50, 50);
  Release(Button::kLeft, 50, 50);
  provider_.browser = new StubBrowser(host_.get());
  Advance(100);
  Press(Button::kLeft, 50, 50);
  auto clicks = host_->calls("click");
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].count, 2);
}

// ---- Popups ----

struct ClampCase {
  // The popup rect as the browser asks for it.
  CefRect in;
  // Where it must end up inside the 400x300 view.
  CefRect out;
};

TEST_F(OSRWindowTest, PopupRectsAreClampedIntoTheView) {
  std::vector<uint8_t> frame(400 * 300 * 4, 0);
  // A 400x300 view frame sets the size that popup rects are clamped into.
  window_->OnPaint(nullptr, PET_VIEW, {}, frame.data(), 400, 300);
  // Clamping moves a rect into the view without shrinking it. (350, 280, 100, 50) moves 50 left
  // and 30 up to (300, 250), and a rect larger than the view is pinned at (0, 0) with its size
  // kept.
  const ClampCase cases[] = {
      {{10, 20, 100, 50}, {10, 20, 100, 50}},
      {{-5, -7, 100, 50}, {0, 0, 100, 50}},
      {{350, 280, 100, 50}, {300, 250, 100, 50}},   // bottom right edge
      {{10, 20, 500, 400}, {0, 0, 500, 400}},       // larger than the view
      {{390, -10, 20, 320}, {380, 0, 20, 320}},
  };
  for (const ClampCase& c : cases) {
    window_->OnPopupSize(nullptr, c.in);
    EXPECT_EQ(window_->renderer().popup_rect(), c.out);
    // The requested rect is kept alongside the clamped one.
    EXPECT_EQ(window_->renderer().original_popup_rect(), c.in);
  }
  // An empty rectangle changes nothing.
  window_->OnPopupSize(nullptr, CefRect(1, 1, 0, 5));
  // A zero width leaves the last requested rect in place.
  EXPECT_EQ(window_->renderer().original_popup_rect(), cases[4].in);
}

TEST_F(OSRWindowTest, ClicksOnAShiftedPopupGoWhereTheBrowserWantsIt) {
  // Opaque: fully transparent pixels let clicks through.
  std::vector<uint8_t> frame(400 * 300 * 4, 0xFF);
  window_->OnPaint(nullptr, PET_VIEW, {}, frame.data(), 400, 300);
  // A select list wanted at y 260, drawn at y 200 to fit the view.
  window_->OnPopupSize(nullptr, CefRect(20, 260, 100, 100));
  // 260 + 100 exceeds the height of 300, so the popup is drawn 60 px higher.
  ASSERT_EQ(window_->renderer().popup_rect(), CefRect(20, 200, 100, 100));
  win::testing::MouseDown(Button::kLeft, Screen(30, 210));
  win::testing::MouseUp(Button::kLeft, Screen(30, 210));
  win::testing::RunPending();
  auto clicks = host_->calls("click");
  ASSERT_EQ(clicks.size(), 2u);
  // A click inside the drawn popup is shifted back by the same 60 px: 210 + 60 = 270.
  EXPECT_EQ(clicks[0].mouse.x, 30);
  EXPECT_EQ(clicks[0].mouse.y, 270);
  EXPECT_EQ(clicks[1].mouse.y, 270);
  // Outside the popup a point stays.
  host_->clear();
  win::testing::RunPending();
  layer_.clock().Advance(std::chrono::seconds(1));
  win::testing::MouseDown(Button::kLeft, Screen(200, 50));
  win::testing::RunPending();
  ASSERT_EQ(host_->calls("click").size(), 1u);
  // At (200, 50), outside the popup, y is not shifted.
  EXPECT_EQ(host_->calls("click")[0].mouse.y, 50);
  // Its release on the shifted popup is suppressed.
  win::testing::MouseUp(Button::kLeft, Screen(30, 210));
  win::testing::RunPending();
  EXPECT_EQ(host_->calls("click").size(), 1u);
}

TEST_F(OSRWindowTest, HidingThePopupRepaintsWhereItWas) {
  std::vector<uint8_t> frame(400 * 300 * 4, 0);
  window_->OnPaint(nullptr, PET_VIEW, {}, frame.data(), 400, 300);
  window_->OnPopupSize(nullptr, CefRect(20, 30, 50, 60));
  host_->clear();
  // Hiding invalidates the popup's last rect in the view and clears both stored rects.
  window_->OnPopupShow(provider_.browser, false);
  auto inv = host_->calls("invalidate");
  ASSERT_EQ(inv.size(), 1u);
  EXPECT_EQ(inv[0].rect, CefRect(20, 30, 50, 60));
  EXPECT_EQ(inv[0].element, PET_VIEW);
  EXPECT_EQ(window_->renderer().popup_rect(), CefRect());
  EXPECT_EQ(window_->renderer().original_popup_rect(), CefRect());
}

TEST_F(OSRWindowTest, AViewFrameWithAPopupAsksForThePopupFrame) {
  std::vector<uint8_t> frame(400 * 300 * 4, 0);
  window_->OnPaint(nullptr, PET_VIEW, {}, frame.data(), 400, 300);
  window_->OnPopupSize(nullptr, CefRect(20, 30, 50, 60));
  host_->clear();
  // This view frame comes with the browser, and the host gets one PET_POPUP invalidate sized to
  // the popup, 50x60, at its own origin.
  window_->OnPaint(provider_.browser, PET_VIEW, {}, frame.data(), 400, 300);
  auto inv = host_->calls("invalidate");
  ASSERT_EQ(inv.size(), 1u);
  EXPECT_EQ(inv[0].rect, CefRect(0, 0, 50, 60));
  EXPECT_EQ(inv[0].element, PET_POPUP);
}

// ---- Frames, the DIB and the composite ----

uint32_t Pixel(const win::Frame& f, int x, int y) {
  // Reads the pixel's four bytes in top-down row-major order and packs byte 0 lowest, so it
  // compares against a uint32 stored in memory order.
  const uint8_t* p = &f.pixels[(static_cast<size_t>(y) * f.width + x) * 4];
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

TEST(DibBufferTest, CopyFrameFlipsTopDownRowsIntoTheBottomUpDib) {
  win::testing::ScopedWindowLayer layer;
  DibBuffer dib;
  ASSERT_TRUE(dib.Resize(3, 4));
  uint32_t frame[12];
  // Each pixel holds its own index with full alpha, so any pixel in the wrong place shows up as a
  // wrong value.
  for (int i = 0; i < 12; ++i) frame[i] = 0xFF000000u | i;
  dib.CopyFrame(frame);
  const auto* bits = reinterpret_cast<const uint32_t*>(dib.bits());
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(bits[(3 - r) * 3 + c], frame[r * 3 + c]) << r << "," << c;
}

struct RectCase {
  const char* name;
  int x, y, w, h;
};

TEST(DibBufferTest, CopyRectClipsAtEveryEdge) {
  win::testing::ScopedWindowLayer layer;
  // The cases push a block past each edge of a 5x5 DIB, past all four at once, or wholly outside
  // it.
  const RectCase cases[] = {
      {"inside", 1, 1, 2, 2},      {"left", -1, 1, 3, 2},      {"top", 1, -2, 2, 3},
      {"right", 3, 0, 3, 2},       {"bottom", 0, 4, 2, 3},     {"all sides", -2, -2, 9, 9},
      {"outside left", -5, 0, 3, 2}, {"outside below", 0, 6, 2, 2},
  };
  for (const RectCase& c : cases) {
    SCOPED_TRACE(c.name);
    DibBuffer dib;
    ASSERT_TRUE(dib.Resize(5, 5));
    std::vector<uint32_t> zero(25, 0);
    // The DIB is zeroed first, so every pixel outside the block must stay 0.
    dib.CopyFrame(zero.data());
    std::vector<uint32_t> block(static_cast<size_t>(c.w) * c.h);
    for (size_t i = 0; i < block.size(); ++i) block[i] = 0x80000000u | uint32_t(i + 1);
    dib.CopyRect(block.data(), c.x, c.y, c.w, c.h);
    const auto* bits = reinterpret_cast<const uint32_t*>(dib.bits());
    for (int vy = 0; vy < 5; ++vy) {
      for (int vx = 0; vx < 5; ++vx) {
        // The view pixel's place inside the block; in the left case, x of -1 puts view column 0 at
        // block column 1.
        const int bx = vx - c.x, by = vy - c.y;
        const uint32_t want = (bx >= 0 && bx < c.w && by >= 0 && by < c.h)
                                  ? block[static_cast<size_t>(by) * c.w + bx]
                                  : 0;
        // DIB rows are bottom-up, so view row vy is DIB row 4 - vy.
        EXPECT_EQ(bits[(4 - vy) * 5 + vx], want) << vx << "," << vy;
      }
    }
  }
}

TEST_F(OSRWindowTest, FramesCompositeWithAlphaAndResizeTheWindow) {
  // Premultiplied: a transparent pixel and a half-transparent red.
  std::vector<uint32_t> frame(400 * 300, 0x80800000u);
  frame[0] = 0;
  window_->OnPaint(nullptr, PET_VIEW, {}, frame.data(), 400, 300);
  auto shown = win::GetWindowFrame(window_->hwnd());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->width, 400);
  EXPECT_EQ(Pixel(*shown, 0, 0), 0u);
  EXPECT_EQ(Pixel(*shown, 10, 10), 0x80800000u);
  // Saved to check that a frame of the same size reuses the DIB.
  const win::HBITMAP first = window_->renderer().buffer().bitmap();
  window_->OnPaint(nullptr, PET_VIEW, {}, frame.data(), 400, 300);
  EXPECT_EQ(window_->renderer().buffer().bitmap(), first);  // same size, same DIB

  // A frame of another size: a new DIB, and the window follows.
  std::vector<uint32_t> small(200 * 100, 0xFF00FF00u);
  window_->OnPaint(nullptr, PET_VIEW, {}, small.data(), 200, 100);
  win::RECT r;
  win::GetWindowRect(window_->hwnd(), &r);
  EXPECT_EQ(r.right - r.left, 200);
  EXPECT_EQ(r.bottom - r.top, 100);
  // The window keeps its left edge at 100 while taking the frame's size.
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(window_->renderer().buffer().width(), 200);
  shown = win::GetWindowFrame(window_->hwnd());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->width, 200);
  EXPECT_EQ(Pixel(*shown, 199, 99), 0xFF00FF00u);
}

TEST_F(OSRWindowTest, ThePngOfAFrameKeepsTransparentCornersAndAnOpaquePanel) {
  // A panel with rounded-off corners on a transparent view.
  std::vector<uint32_t> frame(400 * 300, 0);
  for (int y = 20; y < 280; ++y)
    for (int x = 20; x < 380; ++x) frame[static_cast<size_t>(y) * 400 + x] = 0xFF2D5A8Cu;
  for (int y = 20; y < 60; ++y)  // a half-transparent title band
    for (int x = 20; x < 380; ++x) frame[static_cast<size_t>(y) * 400 + x] = 0x80101010u;
  window_->OnPaint(nullptr, PET_VIEW, {}, frame.data(), 400, 300);
  const std::filesystem::path png =
      std::filesystem::path(testing::TempDir()) / "osr_window_frame.png";
  // Only checks that a non-empty file appears; the alpha checks below read the shown frame.
  ASSERT_TRUE(win::WriteWindowFramePng(window_->hwnd(), png));
  EXPECT_GT(std::filesystem::file_size(png), 0u);
  auto shown = win::GetWindowFrame(window_->hwnd());
  // Alpha is the top byte: 0 at the corner outside the panel, 255 inside the panel and 0x80 in the
  // title band at y 30.
  EXPECT_EQ(Pixel(*shown, 0, 0) >> 24, 0u);
  EXPECT_EQ(Pixel(*shown, 200, 200) >> 24, 255u);
  EXPECT_EQ(Pixel(*shown, 200, 30) >> 24, 0x80u);
}

TEST_F(OSRWindowTest, PopupFramesAreCopiedAtThePopupsPlace) {
  std::vector<uint32_t> frame(400 * 300, 0xFF000000u);
  window_->OnPaint(nullptr, PET_VIEW, {}, frame.data(), 400, 300);
  std::vector<uint32_t> popup(50 * 40, 0xFFFFFFFFu);
  // No popup shown yet: ignored.
  window_->OnPaint(nullptr, PET_POPUP, {}, popup.data(), 50, 40);
  EXPECT_EQ(Pixel(*win::GetWindowFrame(window_->hwnd()), 20, 30), 0xFF000000u);
  window_->OnPopupSize(nullptr, CefRect(20, 30, 50, 40));
  window_->OnPaint(nullptr, PET_POPUP, {}, popup.data(), 50, 40);
  auto shown = win::GetWindowFrame(window_->hwnd());
  EXPECT_EQ(Pixel(*shown, 20, 30), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(*shown, 69, 69), 0xFFFFFFFFu);
  // The popup covers x 20 to 69 and y 30 to 69, so (70, 70) shows the view again.
  EXPECT_EQ(Pixel(*shown, 70, 70), 0xFF000000u);
}

TEST_F(OSRWindowTest, AFailedDibSectionDrawsNothingUntilAFrameFits) {
  // Wider than any DIB section can be.
  const int wide = 20000;
  std::vector<uint32_t> huge(static_cast<size_t>(wide), 0xFFFFFFFFu);
  window_->OnPaint(nullptr, PET_VIEW, {}, huge.data(), wide, 1);
  // The failed DIB leaves no bitmap, and nothing is shown.
  EXPECT_EQ(window_->renderer().buffer().bitmap(), nullptr);
  EXPECT_FALSE(win::GetWindowFrame(window_->hwnd()));
  window_->OnPaint(nullptr, PET_VIEW, {}, huge.data(), wide, 1);  // tried again, no crash
  // Render without a DIB shows nothing either.
  window_->Render();
  EXPECT_FALSE(win::GetWindowFrame(window_->hwnd()));
  std::vector<uint32_t> frame(40 * 30, 0xFF0000FFu);
  // A frame that fits creates a DIB, and the frame is shown.
  window_->OnPaint(nullptr, PET_VIEW, {}, frame.data(), 40, 30);
  auto shown = win::GetWindowFrame(window_->hwnd());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->width, 40);
  EXPECT_EQ(Pixel(*shown, 5, 5), 0xFF0000FFu);
}

// ---- Repaints, cursor, destroy ----

TEST_F(OSRWindowTest, InvalidateFromThreadsCompositesOncePer33Ms) {
  std::vector<uint32_t> frame(400 * 300, 0xFF000000u);
  // The first composite, which later frames are compared against by identity.
  window_->OnPaint(nullptr, PET_VIEW, {}, frame.data(), 400, 300);
  auto first = win::GetWindowFrame(window_->hwnd());
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([this] {
      // Three threads of 34 calls each make 102 invalidates, all before any time passes.
      for (int i = 0; i < 34; ++i) window_->Invalidate();
    });
  for (auto& t : threads) t.join();
  win::testing::RunPending();
  EXPECT_EQ(win::GetWindowFrame(window_->hwnd()), first);
  // At 32 ms nothing is composited yet; at 33 ms the single scheduled composite runs.
  Advance(32);
  win::testing::RunPending();
  EXPECT_EQ(win::GetWindowFrame(window_->hwnd()), first);
  Advance(1);
  ASSERT_TRUE(win::testing::RunUntil([&] { return win::GetWindowFrame(window_->hwnd()) != first; }));
  auto second = win::GetWindowFrame(window_->hwnd());
  // All calls were absorbed by that one composite.
  Advance(100);
  win::testing::RunPending();
  EXPECT_EQ(win::GetWindowFrame(window_->hwnd()), second);
  // The next call schedules the next one.
  window_->Invalidate();
  // Another 33 ms after the new call.
  Advance(33);
  ASSERT_TRUE(win::testing::RunUntil([&] { return win::GetWindowFrame(window_->hwnd()) != second; }));
}

TEST_F(OSRWindowTest, ACursorBecomesEveryPageWindowsClassCursor) {
  StubProvider other;
  // A second window whose provider gives no browser.
  CefRefPtr<OSRWindow> second = MakeWindow(win::RECT{600, 100, 700, 200}, &other, nullptr);
  ASSERT_TRUE(second);
  const win::HCURSOR hand = win::LoadCursorW(nullptr, win::IDC_HAND);
  // One cursor change sets the current cursor and also the class cursor, which the other window of
  // the class shows.
  window_->OnCursorChange(nullptr, hand);
  EXPECT_EQ(win::testing::CurrentCursor(), hand);
  EXPECT_EQ(win::GetClassLongW(second->hwnd(), win::GCL_HCURSOR),
            reinterpret_cast<win::LONG_PTR>(hand));
  win::DestroyWindow(second->hwnd());
}

TEST_F(OSRWindowTest, DestroyAsksForAnUnforcedCloseAndForgetsTheWindow) {
  const win::HWND hwnd = window_->hwnd();
  EXPECT_FALSE(window_->HasOneRef());  // the native window holds one
  win::DestroyWindow(hwnd);
  // The close goes through the provider, exactly once.
  EXPECT_EQ(provider_.close_calls, 1);
  EXPECT_EQ(window_->hwnd(), nullptr);
  // The window pointer stored on the native window is cleared.
  EXPECT_EQ(win::GetWindowLongPtrW(hwnd, win::GWLP_USERDATA), 0);
  CefRect rect;
  EXPECT_FALSE(window_->GetViewRect(nullptr, rect));
  int x, y;
  EXPECT_FALSE(window_->GetScreenPoint(nullptr, 0, 0, x, y));
  // Frames are still taken, without a window to show them.
  std::vector<uint32_t> frame(4 * 3, 0);
  window_->OnPaint(nullptr, PET_VIEW, {}, frame.data(), 4, 3);
  // The fixture and its list hold the rest.
  windows_.clear();
  EXPECT_TRUE(window_->HasOneRef());
}

TEST_F(OSRWindowTest, CreateWithoutAProviderGivesNothing) {
  EXPECT_FALSE(OSRWindow::Create(nullptr));
}

}  // namespace
}  // namespace browser_test
