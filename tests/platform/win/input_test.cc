// The input router: hit testing, caption drags, double clicks, capture,
// mouse tracking, disabled windows, activation, key messages and key state.
#include "window_fixture.h"

namespace win_test {
namespace {

using namespace std::chrono_literals;
using win::HWND;
using win::LRESULT;
using win::POINT;
using win::RECT;
using win::UINT;
using win::testing::Button;

// Windows whose top 30 pixels are a caption.
class InputTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Answers WM_NCHITTEST with HTCAPTION when the screen y in lp is within 30 pixels of the
    // window top, and passes other hit tests and all other messages to extra_, or to default
    // handling when extra_ is empty.
    handler_ = [this](HWND h, UINT m, win::WPARAM wp, win::LPARAM lp) -> std::optional<LRESULT> {
      if (m == win::WM_NCHITTEST) {
        RECT r;
        win::GetWindowRect(h, &r);
        if (win::GET_Y_LPARAM(lp) < r.top + 30) return win::HTCAPTION;
        return std::nullopt;
      }
      // extra_ sees every message except hit tests, so tests add behaviour and keep the caption.
      if (extra_) return extra_(h, m, wp, lp);
      return std::nullopt;
    };
  }
  Handler extra_;
};

RECT Rect(HWND hwnd) {
  RECT r;
  win::GetWindowRect(hwnd, &r);
  return r;
}

// press is a screen point; the pointer then moves by (40,50) before release, and client_messages
// lists the client mouse messages the window must get, in order.
struct DragCase {
  const char* name;
  POINT press;
  bool escape;
  RECT expected;
  std::vector<UINT> client_messages;
};

TEST_F(InputTest, CaptionDragsMoveAndClientPressesAreClientMessages) {
  // The window spans 100..300. A press at y 110 is within the 30-pixel caption, so the drag moves
  // the window by (40,50) to {140,150,340,350}; a press at y 150 is client area and the window
  // stays put.
  const DragCase cases[] = {
      {"caption drag", {110, 110}, false, {140, 150, 340, 350}, {}},
      // The release after Escape lands on the window's client area.
      {"caption drag, Escape restores", {110, 110}, true, {100, 100, 300, 300},
       {win::WM_LBUTTONUP}},
      {"client press",
       {150, 150},
       false,
       {100, 100, 300, 300},
       {win::WM_LBUTTONDOWN, win::WM_MOUSEMOVE, win::WM_LBUTTONUP}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HWND hwnd = Create({100, 100, 300, 300});
    // Delivers creation and activation first so ClearRecord leaves only this case's messages.
    win::testing::RunPending();
    ClearRecord();
    win::testing::MouseDown(Button::kLeft, c.press);
    win::testing::RunPending();
    win::testing::MouseMove({c.press.x + 40, c.press.y + 50});
    win::testing::RunPending();
    // Escape mid-drag cancels it and puts the window back.
    if (c.escape) {
      win::testing::KeyDown(win::VK_ESCAPE);
      win::testing::KeyUp(win::VK_ESCAPE);
    }
    win::testing::MouseUp(Button::kLeft, {c.press.x + 40, c.press.y + 50});
    win::testing::RunPending();
    EXPECT_EQ(Rect(hwnd), c.expected);
    EXPECT_EQ(RecordedIds(hwnd, {win::WM_LBUTTONDOWN, win::WM_MOUSEMOVE, win::WM_LBUTTONUP}),
              c.client_messages);
    // The client press's lparam is client coordinates, 150-100 = 50 on both axes; drags instead
    // must enter and leave the move-size loop once each.
    if (!c.client_messages.empty() && c.client_messages.front() == win::WM_LBUTTONDOWN) {
      const auto down = Recorded(hwnd, {win::WM_LBUTTONDOWN}).front();
      EXPECT_EQ(down.wparam, win::MK_LBUTTON);
      EXPECT_EQ(down.lparam, win::MAKELPARAM(50, 50));  // client coordinates
    } else {
      EXPECT_EQ(RecordedIds(hwnd, {win::WM_ENTERSIZEMOVE, win::WM_EXITSIZEMOVE}),
                (std::vector<UINT>{win::WM_ENTERSIZEMOVE, win::WM_EXITSIZEMOVE}));
    }
    win::DestroyWindow(hwnd);
  }
}

struct ClickCase {
  const char* name;
  const wchar_t* class_name;
  POINT at;
  std::chrono::milliseconds gap;
  std::vector<UINT> expected;
};

TEST_F(InputTest, DoubleClicksNeedTheClassStyleInTheClientArea) {
  // Two click pairs with a clock gap. A client double click needs CS_DBLCLKS and a short gap (100
  // ms passes, 600 ms does not); a caption click at y 110 gives a non-client double click for
  // either class.
  const ClickCase cases[] = {
      {"CS_DBLCLKS", kDoubleClickClass, {150, 150}, 100ms,
       {win::WM_LBUTTONDOWN, win::WM_LBUTTONDBLCLK}},
      {"no CS_DBLCLKS", kPlainClass, {150, 150}, 100ms,
       {win::WM_LBUTTONDOWN, win::WM_LBUTTONDOWN}},
      {"too slow", kDoubleClickClass, {150, 150}, 600ms,
       {win::WM_LBUTTONDOWN, win::WM_LBUTTONDOWN}},
      {"caption, any class", kPlainClass, {150, 110}, 100ms,
       {win::WM_NCLBUTTONDOWN, win::WM_NCLBUTTONDBLCLK}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HWND hwnd = Create({100, 100, 300, 300}, win::WS_POPUP | win::WS_VISIBLE, 0, nullptr,
                       c.class_name);
    win::testing::RunPending();
    ClearRecord();
    win::testing::MouseDown(Button::kLeft, c.at);
    win::testing::MouseUp(Button::kLeft, c.at);
    win::testing::RunPending();
    // Moves the layer's clock instead of sleeping, so gaps are exact.
    layer_.clock().Advance(c.gap);
    win::testing::MouseDown(Button::kLeft, c.at);
    win::testing::MouseUp(Button::kLeft, c.at);
    win::testing::RunPending();
    EXPECT_EQ(RecordedIds(hwnd, {win::WM_LBUTTONDOWN, win::WM_LBUTTONDBLCLK,
                                 win::WM_NCLBUTTONDOWN, win::WM_NCLBUTTONDBLCLK}),
              c.expected);
    win::DestroyWindow(hwnd);
    // Keeps the next case's first click from pairing with this case's last one.
    layer_.clock().Advance(1s);
  }
}

TEST_F(InputTest, CaptionDoubleClickTogglesMaximizeForMaximizeBoxWindows) {
  HWND hwnd = Create({100, 100, 300, 300}, win::WS_POPUP | win::WS_VISIBLE | win::WS_MAXIMIZEBOX);
  for (bool maximized : {true, false}) {
    // Recomputed each pass because maximizing moves the window.
    const POINT caption{Rect(hwnd).left + 50, Rect(hwnd).top + 10};
    win::testing::MouseDown(Button::kLeft, caption);
    win::testing::MouseUp(Button::kLeft, caption);
    win::testing::MouseDown(Button::kLeft, caption);
    win::testing::MouseUp(Button::kLeft, caption);
    win::testing::RunPending();
    EXPECT_EQ(win::IsZoomed(hwnd) != 0, maximized);
    // Keeps the second pass's clicks from pairing with the first pass's.
    layer_.clock().Advance(1s);
  }
  EXPECT_EQ(Rect(hwnd), (RECT{100, 100, 300, 300}));
}

TEST_F(InputTest, CaptureTakesThePointerAndReportsItsLoss) {
  HWND a = Create({0, 100, 100, 200});
  HWND b = Create({200, 100, 300, 200});
  win::testing::RunPending();
  // Returns the previous capture window, none at first.
  ASSERT_EQ(win::SetCapture(a), nullptr);
  // Over b, yet the move goes to a in a's client coordinates: (250-0, 150-100) = (250,50).
  win::testing::MouseMove({250, 150});
  win::testing::RunPending();
  const auto moves = Recorded(a, {win::WM_MOUSEMOVE});
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].lparam, win::MAKELPARAM(250, 50));
  EXPECT_TRUE(Recorded(b, {win::WM_MOUSEMOVE}).empty());

  // a is told at once by WM_CAPTURECHANGED whose lparam is the new owner b; releasing later tells
  // b with lparam 0.
  EXPECT_EQ(win::SetCapture(b), a);
  auto changed = Recorded(a, {win::WM_CAPTURECHANGED});
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].lparam, reinterpret_cast<win::LPARAM>(b));
  EXPECT_TRUE(win::ReleaseCapture());
  changed = Recorded(b, {win::WM_CAPTURECHANGED});
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].lparam, 0);
  EXPECT_EQ(win::GetCapture(), nullptr);
}

TEST_F(InputTest, LeaveAndHoverComeOncePerRequest) {
  HWND a = Create({0, 100, 100, 200});
  Create({200, 100, 300, 200});
  win::testing::MouseMove({50, 150});
  win::testing::RunPending();
  // One request gives one hover after dwHoverTime: none at 99 ms, one at 100, none more 500 ms
  // later.
  win::TRACKMOUSEEVENT tme;
  tme.dwFlags = win::TME_LEAVE | win::TME_HOVER;
  tme.hwndTrack = a;
  tme.dwHoverTime = 100;
  ASSERT_TRUE(win::TrackMouseEvent(&tme));
  layer_.clock().Advance(99ms);
  win::testing::RunPending();
  EXPECT_TRUE(Recorded(a, {win::WM_MOUSEHOVER}).empty());
  layer_.clock().Advance(1ms);
  win::testing::RunPending();
  layer_.clock().Advance(500ms);
  win::testing::RunPending();
  const auto hover = Recorded(a, {win::WM_MOUSEHOVER});
  ASSERT_EQ(hover.size(), 1u);
  // Client coordinates: (50-0, 150-100).
  EXPECT_EQ(hover[0].lparam, win::MAKELPARAM(50, 50));

  // Leave, return, leave yields one WM_MOUSELEAVE, since the first leave used up the TME_LEAVE
  // request.
  win::testing::MouseMove({250, 150});
  win::testing::MouseMove({50, 150});
  win::testing::MouseMove({250, 150});
  win::testing::RunPending();
  EXPECT_EQ(Recorded(a, {win::WM_MOUSELEAVE}).size(), 1u);
}

TEST_F(InputTest, DisabledWindowsGetNoInputAndNoActivation) {
  HWND a = Create({0, 100, 100, 200});
  HWND b = Create({200, 100, 300, 200});
  // b was created last, so it is active.
  ASSERT_EQ(win::GetActiveWindow(), b);
  ClearRecord();
  // WM_ENABLE is sent at once, without RunPending.
  win::EnableWindow(a, win::FALSE);
  EXPECT_EQ(RecordedIds(a, {win::WM_ENABLE}), (std::vector<UINT>{win::WM_ENABLE}));
  win::testing::MouseDown(Button::kLeft, {50, 150});
  win::testing::MouseUp(Button::kLeft, {50, 150});
  win::testing::MouseWheel(120, {50, 150});
  win::testing::RunPending();
  // Press, release and wheel over disabled a reach it in no form, and b stays active.
  EXPECT_TRUE(Recorded(a, {win::WM_LBUTTONDOWN, win::WM_LBUTTONUP, win::WM_MOUSEACTIVATE,
                           win::WM_MOUSEWHEEL, win::WM_ACTIVATE})
                  .empty());
  EXPECT_EQ(win::GetActiveWindow(), b);
  // A disabled window cannot take focus; the call returns nullptr.
  EXPECT_EQ(win::SetFocus(a), nullptr);
  EXPECT_NE(win::GetFocus(), a);
}

TEST_F(InputTest, ClickActivatesItsTopLevelWindow) {
  HWND a = Create({0, 100, 100, 200});
  HWND b = Create({200, 100, 300, 200});
  ASSERT_EQ(win::GetActiveWindow(), b);
  ClearRecord();
  // One press on inactive a activates and focuses it; each side gets one WM_ACTIVATE naming the
  // other in lparam.
  win::testing::MouseDown(Button::kLeft, {50, 150});
  win::testing::RunPending();
  EXPECT_EQ(win::GetActiveWindow(), a);
  EXPECT_EQ(win::GetFocus(), a);
  const auto to_a = Recorded(a, {win::WM_ACTIVATE});
  const auto to_b = Recorded(b, {win::WM_ACTIVATE});
  ASSERT_EQ(to_a.size(), 1u);
  ASSERT_EQ(to_b.size(), 1u);
  EXPECT_EQ(win::LOWORD(to_a[0].wparam), win::WA_CLICKACTIVE);
  EXPECT_EQ(to_a[0].lparam, reinterpret_cast<win::LPARAM>(b));
  EXPECT_EQ(win::LOWORD(to_b[0].wparam), win::WA_INACTIVE);
  EXPECT_EQ(to_b[0].lparam, reinterpret_cast<win::LPARAM>(a));
  EXPECT_EQ(RecordedIds(b, {win::WM_KILLFOCUS}), (std::vector<UINT>{win::WM_KILLFOCUS}));

  // An activating show activates; SW_SHOWNA does not.
  HWND c = Create({400, 100, 500, 200}, win::WS_POPUP);
  // SW_SHOWNA shows c without activating; after hiding, a plain SW_SHOW activates it.
  win::ShowWindow(c, win::SW_SHOWNA);
  EXPECT_EQ(win::GetActiveWindow(), a);
  win::ShowWindow(c, win::SW_HIDE);
  win::ShowWindow(c, win::SW_SHOW);
  EXPECT_EQ(win::GetActiveWindow(), c);
  const auto to_c = Recorded(c, {win::WM_ACTIVATE});
  ASSERT_FALSE(to_c.empty());
  // The activation came from ShowWindow, so the last code is WA_ACTIVE, not WA_CLICKACTIVE.
  EXPECT_EQ(win::LOWORD(to_c.back().wparam), win::WA_ACTIVE);
}

// vk, scan and extended describe the injected key; message, wparam and lparam are what the focus
// window must receive.
struct KeyCase {
  const char* name;
  std::vector<std::pair<int, bool>> before;  // keys pressed (true) or released first
  int vk;
  int scan;
  bool extended;
  bool down;
  UINT message;
  win::WPARAM wparam;
  std::uint32_t lparam;
};

TEST_F(InputTest, KeyMessagesCarryTheWin32LParamBits) {
  // lparam holds repeat count 1 in bits 0-15, scan code in 16-23, bit 24 for extended keys, bit 29
  // with Alt, bit 30 if already down and bit 31 on release: releasing A gives 0xC0000000 |
  // 0x1E<<16 | 1 = 0xC01E0001. Alt or F10 makes WM_SYSKEYDOWN, and left shift arrives as VK_SHIFT.
  const KeyCase cases[] = {
      {"press", {}, 'A', 0x1E, false, true, win::WM_KEYDOWN, 'A', 0x001E0001},
      {"repeat", {{'A', true}}, 'A', 0x1E, false, true, win::WM_KEYDOWN, 'A', 0x401E0001},
      {"release", {{'A', true}}, 'A', 0x1E, false, false, win::WM_KEYUP, 'A', 0xC01E0001},
      {"extended", {}, win::VK_RIGHT, 0x4D, true, true, win::WM_KEYDOWN, win::VK_RIGHT,
       0x014D0001},
      {"with Alt", {{win::VK_LMENU, true}}, 'F', 0x21, false, true, win::WM_SYSKEYDOWN, 'F',
       0x20210001},
      {"left shift as VK_SHIFT", {}, win::VK_LSHIFT, 0x2A, false, true, win::WM_KEYDOWN,
       win::VK_SHIFT, 0x002A0001},
      {"F10", {}, win::VK_F10, 0x44, false, true, win::WM_SYSKEYDOWN, win::VK_F10, 0x00440001},
  };
  HWND hwnd = Create({0, 0, 100, 100});
  win::SetFocus(hwnd);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // before sets up held keys, such as A so the next press is a repeat.
    for (const auto& [vk, down] : c.before) {
      if (down) win::testing::KeyDown(vk);
      if (!down) win::testing::KeyUp(vk);
    }
    win::testing::RunPending();
    // Clearing after the before keys leaves only the tested key's message.
    ClearRecord();
    if (c.down) {
      win::testing::KeyDown(c.vk, c.scan, c.extended);
    } else {
      win::testing::KeyUp(c.vk, c.scan, c.extended);
    }
    win::testing::RunPending();
    const auto got = Recorded(hwnd, {win::WM_KEYDOWN, win::WM_KEYUP, win::WM_SYSKEYDOWN,
                                     win::WM_SYSKEYUP});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, c.message);
    EXPECT_EQ(got[0].wparam, c.wparam);
    EXPECT_EQ(static_cast<std::uint32_t>(got[0].lparam), c.lparam);
    // Release everything for the next case.
    for (int vk : {c.vk, static_cast<int>('A'), static_cast<int>(win::VK_LMENU)}) {
      if (win::GetAsyncKeyState(vk) < 0) win::testing::KeyUp(vk);
    }
    win::testing::RunPending();
  }
}

TEST_F(InputTest, KeyStateFollowsTheMessageAsyncStateFollowsTheInput) {
  HWND hwnd = Create({0, 0, 100, 100});
  win::SetFocus(hwnd);
  std::vector<std::pair<short, short>> shift_in_a;  // GetKeyState, GetAsyncKeyState
  extra_ = [&](HWND, UINT m, win::WPARAM wp, win::LPARAM) -> std::optional<LRESULT> {
    if (m == win::WM_KEYDOWN && wp == 'A') {
      shift_in_a.emplace_back(win::GetKeyState(win::VK_SHIFT),
                              win::GetAsyncKeyState(win::VK_SHIFT));
    }
    return std::nullopt;
  };
  // Shift down, A down and shift up are all injected before any message is handled.
  win::testing::KeyDown(win::VK_LSHIFT, 0x2A);
  win::testing::KeyDown('A', 0x1E, false, L"A");
  win::testing::KeyUp(win::VK_LSHIFT, 0x2A);
  // Queued, not handled: the async state moved, the message state did not.
  EXPECT_LT(win::GetAsyncKeyState('A'), 0);
  EXPECT_GE(win::GetAsyncKeyState(win::VK_SHIFT), 0);
  EXPECT_GE(win::GetKeyState('A'), 0);
  win::testing::RunPending();
  ASSERT_EQ(shift_in_a.size(), 1u);
  // GetKeyState inside the handler reflects input up to that message, so shift still reads down.
  EXPECT_LT(shift_in_a[0].first, 0);    // down as of the 'A' message
  EXPECT_GE(shift_in_a[0].second, 0);   // already released now
  EXPECT_GE(win::GetKeyState(win::VK_SHIFT), 0);

  // Toggle keys keep their toggle bit.
  win::testing::KeyDown(win::VK_CAPITAL);
  win::testing::KeyUp(win::VK_CAPITAL);
  win::testing::RunPending();
  EXPECT_EQ(win::GetKeyState(win::VK_CAPITAL) & 1, 1);
  win::testing::KeyDown(win::VK_CAPITAL);
  win::testing::KeyUp(win::VK_CAPITAL);
  win::testing::RunPending();
  EXPECT_EQ(win::GetKeyState(win::VK_CAPITAL) & 1, 0);
}

TEST_F(InputTest, WheelGoesToTheFocusWindow) {
  HWND a = Create({0, 100, 100, 200});
  HWND b = Create({200, 100, 300, 200});
  win::SetFocus(a);
  // The pointer is over b, but the wheel goes to focus window a with lparam in screen coordinates
  // (250,150).
  win::testing::MouseWheel(-120, {250, 150});
  win::testing::RunPending();
  const auto wheel = Recorded(a, {win::WM_MOUSEWHEEL});
  ASSERT_EQ(wheel.size(), 1u);
  EXPECT_EQ(win::GET_WHEEL_DELTA_WPARAM(wheel[0].wparam), -120);
  EXPECT_EQ(wheel[0].lparam, win::MAKELPARAM(250, 150));
  EXPECT_TRUE(Recorded(b, {win::WM_MOUSEWHEEL}).empty());
}

TEST_F(InputTest, SetCursorUsesTheClassCursor) {
  Create({0, 100, 100, 200});
  win::testing::MouseMove({50, 150});
  win::testing::RunPending();
  // No handler answers WM_SETCURSOR, so default handling sets the class cursor, which the test
  // expects to be the standard arrow.
  EXPECT_EQ(win::testing::CurrentCursor(), win::LoadCursorW(nullptr, win::IDC_ARROW));
}

}  // namespace
}  // namespace win_test
