// Keys, the wheel, double clicks and leave tracking, typed and clicked with
// xdotool on Xvfb.
#include <string>

#include "platform/win/testing.h"
#include "x11_fixture.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace x11_test {
namespace {

using win::HWND;
using win::RECT;

class InputTest : public X11Test {
 protected:
  // Each test starts with a 300x200 popup at 100,100 holding both the X focus and the layer's
  // focus.
  void SetUp() override {
    X11Test::SetUp();
    // An ASSERT inside the base SetUp returns only from it, so a skip or fatal failure there has
    // to be checked here.
    if (IsSkipped() || HasFatalFailure()) return;
    hwnd_ = Create(RECT{100, 100, 400, 300});
    ASSERT_NE(hwnd_, nullptr);
    // Waiting for the X focus first means the keys xdotool sends next go to this window.
    ASSERT_TRUE(WaitForFocus(hwnd_));
    win::SetFocus(hwnd_);
    // Samples which Shift the layer reports at the moment each key-down is dispatched, for the
    // per-case left-shift check.
    handler_ = [this](HWND, win::UINT msg, win::WPARAM wp, win::LPARAM)
        -> std::optional<win::LRESULT> {
      if (msg == win::WM_KEYDOWN || msg == win::WM_SYSKEYDOWN) {
        left_shift_down_ = win::GetKeyState(win::VK_LSHIFT) < 0;
        right_shift_down_ = win::GetKeyState(win::VK_RSHIFT) < 0;
      }
      return std::nullopt;
    };
  }

  // The characters of the WM_CHAR / WM_SYSCHAR messages recorded.
  std::wstring Typed(win::UINT message) const {
    std::wstring out;
    // Each recorded message contributes its wparam as one character, in arrival order.
    for (const auto& m : Recorded(hwnd_, {message})) out.push_back(static_cast<wchar_t>(m.wparam));
    return out;
  }

  bool AllKeysUp() const {
    for (int vk : {win::VK_SHIFT, win::VK_MENU, win::VK_CONTROL}) {
      // Asks the display rather than the layer's own record, so it is true only once xdotool has
      // really released its modifiers.
      if (win::GetAsyncKeyState(vk) < 0) return false;
    }
    return true;
  }

  std::string Dump() const {
    std::string out;
    char line[80];
    for (const auto& m : record_) {
      // One line per recorded message: message, wparam and lparam in hex, for failure output.
      snprintf(line, sizeof line, "%04x %lx %lx\n", m.message, static_cast<unsigned long>(m.wparam),
               static_cast<unsigned long>(m.lparam));
      out += line;
    }
    return out;
  }

  HWND hwnd_ = nullptr;
  bool left_shift_down_ = false;
  bool right_shift_down_ = false;
};

TEST_F(InputTest, KeysBecomeVirtualKeysWithScanCodesExtendedBitsAndCharacters) {
  constexpr win::UINT kDown = win::WM_KEYDOWN;
  constexpr win::UINT kSysDown = win::WM_SYSKEYDOWN;
  struct Case {
    const char* keys;
    win::UINT message;
    int vk;
    int scan;
    bool extended;
    std::wstring text;  // WM_CHAR, or WM_SYSCHAR for a system key
    bool left_shift;
  } cases[] = {
      {"a", kDown, 'A', 0x1E, false, L"a", false},
      {"shift+a", kDown, 'A', 0x1E, false, L"A", true},
      {"Return", kDown, win::VK_RETURN, 0x1C, false, L"\r", false},
      {"KP_Enter", kDown, win::VK_RETURN, 0x1C, true, L"\r", false},
      {"Up", kDown, win::VK_UP, 0x48, true, L"", false},
      {"KP_Up", kDown, win::VK_UP, 0x48, false, L"", false},
      {"Delete", kDown, win::VK_DELETE, 0x53, true, L"", false},
      {"F5", kDown, win::VK_F1 + 4, 0x3F, false, L"", false},
      {"Escape", kDown, win::VK_ESCAPE, 0x01, false, L"\x1b", false},
      {"BackSpace", kDown, win::VK_BACK, 0x0E, false, L"\b", false},
      {"alt+f", kSysDown, 'F', 0x21, false, L"f", false},
  };
  // Worked case "shift+a": a key-down of 'A' with scan code 0x1E, not extended, left Shift held at
  // that moment, and WM_CHAR "A".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ClearRecord();
    ASSERT_TRUE(Xdo({"key", c.keys}));
    // The key's release is a system key only while Alt is still down.
    ASSERT_TRUE(Run([&] {
      for (const auto& m : Recorded(hwnd_, {win::WM_KEYUP, win::WM_SYSKEYUP})) {
        // Waiting for the modifiers too keeps Shift or Alt from the previous case out of the next
        // one.
        if (static_cast<int>(m.wparam) == c.vk) return AllKeysUp();
      }
      return false;
    })) << Dump();
    const Message* down = nullptr;
    std::vector<Message> downs = Recorded(hwnd_, {c.message});
    for (const auto& m : downs) {
      // Takes the last down of the expected key, skipping downs of modifiers such as Shift.
      if (static_cast<int>(m.wparam) == c.vk) down = &m;
    }
    ASSERT_NE(down, nullptr);
    // lparam bits 16-23 carry the scan code, bit 24 the extended flag and bit 30 the previous key
    // state.
    EXPECT_EQ((down->lparam >> 16) & 0xff, c.scan);
    EXPECT_EQ(((down->lparam >> 24) & 1) != 0, c.extended);
    EXPECT_EQ((down->lparam >> 30) & 1, 0) << "not a repeat";
    EXPECT_EQ(left_shift_down_, c.left_shift);
    EXPECT_FALSE(right_shift_down_);
    EXPECT_EQ(Typed(c.message == kSysDown ? win::WM_SYSCHAR : win::WM_CHAR), c.text);
  }
}

// A spare key code typing 中, as a keyboard layout of that language would
// give one.
class ChineseKey {
 public:
  explicit ChineseKey(Display* display) : display_(display) {
    int min = 0, max = 0;
    XDisplayKeycodes(display_, &min, &max);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(display_, min, max - min + 1, &per);
    // Searches from the highest key code down and takes the first one whose keysym slots are all
    // NoSymbol.
    for (int code = max; code >= min && map; --code) {
      bool empty = true;
      // The mapping is laid out per key code, per slots: map[(code - min) * per + i].
      for (int i = 0; i < per; ++i) empty = empty && map[(code - min) * per + i] == NoSymbol;
      if (empty) {
        keycode_ = code;
        break;
      }
    }
    if (map) XFree(map);
    // No free key code, or no mapping at all, leaves keycode_ at 0, and the test asserts against
    // that.
    if (!keycode_) return;
    KeySym sym = 0x1004E2D;
    // One keysym on one key code; XSync makes the change reach the server before xdotool presses
    // the key.
    XChangeKeyboardMapping(display_, keycode_, 1, &sym, 1);
    XSync(display_, False);
  }
  ~ChineseKey() {
    if (!keycode_) return;
    KeySym none = NoSymbol;
    // The destructor puts the key code back to NoSymbol, so later tests see the mapping as it was.
    XChangeKeyboardMapping(display_, keycode_, 1, &none, 1);
    XSync(display_, False);
  }
  int keycode() const { return keycode_; }

 private:
  Display* display_;
  int keycode_ = 0;
};

TEST_F(InputTest, ACharacterWithoutAKeyOfItsOwnArrivesAsWmChar) {
  ChineseKey key(display_);
  ASSERT_NE(key.keycode(), 0);
  // The key is given to xdotool by its number, since the character has no key name of its own.
  ASSERT_TRUE(Xdo({"key", std::to_string(key.keycode())}));
  ASSERT_TRUE(Run([&] { return Received(hwnd_, win::WM_KEYUP); })) << Dump();
  EXPECT_EQ(Typed(win::WM_CHAR), L"\x4E2D");
  // It comes as a key of its own that goes up again.
  const auto downs = Recorded(hwnd_, {win::WM_KEYDOWN});
  const auto ups = Recorded(hwnd_, {win::WM_KEYUP});
  ASSERT_EQ(downs.size(), 1u);
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(downs[0].wparam, ups[0].wparam);
  // The layer must not think the made-up key is still held afterwards.
  EXPECT_FALSE(win::GetAsyncKeyState(static_cast<int>(downs[0].wparam)) < 0);
}

TEST_F(InputTest, NumLockTurnsTheKeypadIntoDigits) {
  bool num_lock_on = false;
  handler_ = [&](HWND, win::UINT msg, win::WPARAM wp, win::LPARAM)
      -> std::optional<win::LRESULT> {
    if (msg == win::WM_KEYDOWN && wp == win::VK_NUMPAD0 + 8) {
      // The low bit of GetKeyState is the toggle state, sampled while the keypad key is being
      // dispatched.
      num_lock_on = win::GetKeyState(win::VK_NUMLOCK) & 1;
    }
    return std::nullopt;
  };
  // The keypad's 8 by its key code: xdotool would press Num Lock itself to
  // reach KP_8.
  const std::string keypad_8 = std::to_string(XKeysymToKeycode(display_, XK_KP_Up));
  std::size_t ups = 0;
  // Num Lock on, keypad 8, Num Lock off; each press waits for its own release, so the three never
  // overlap.
  for (const std::string& key : {std::string("Num_Lock"), keypad_8, std::string("Num_Lock")}) {
    ASSERT_TRUE(Xdo({"key", key}));
    ++ups;
    ASSERT_TRUE(Run([&] { return Recorded(hwnd_, {win::WM_KEYUP}).size() >= ups; })) << Dump();
  }
  const auto downs = Recorded(hwnd_, {win::WM_KEYDOWN});
  ASSERT_EQ(downs.size(), 3u) << Dump();
  EXPECT_EQ(downs[0].wparam, static_cast<win::WPARAM>(win::VK_NUMLOCK));
  // Num Lock is expected with the extended bit, while the keypad 8 below is expected without it.
  EXPECT_TRUE((downs[0].lparam >> 24) & 1);
  EXPECT_EQ(downs[1].wparam, static_cast<win::WPARAM>(win::VK_NUMPAD0 + 8)) << Dump();
  EXPECT_FALSE((downs[1].lparam >> 24) & 1);
  EXPECT_TRUE(num_lock_on);
  EXPECT_EQ(Typed(win::WM_CHAR), L"8");
  // Toggled twice, Num Lock ends off.
  EXPECT_FALSE(win::GetKeyState(win::VK_NUMLOCK) & 1);
}

TEST_F(InputTest, AHeldKeyRepeatsAsPressesWithTheRepeatBitAndOneRelease) {
  ASSERT_TRUE(Xdo({"keydown", "x"}));
  const bool repeated = Run([&] { return Recorded(hwnd_, {win::WM_KEYDOWN}).size() >= 3; });
  // The key is released before anything is asserted, so a failed wait never leaves it held for
  // later tests.
  ASSERT_TRUE(Xdo({"keyup", "x"}));
  ASSERT_TRUE(repeated) << "the display repeats held keys";
  ASSERT_TRUE(Run([&] { return Received(hwnd_, win::WM_KEYUP); }));
  const auto keys = Recorded(hwnd_, {win::WM_KEYDOWN, win::WM_KEYUP});
  ASSERT_GE(keys.size(), 4u);
  EXPECT_EQ((keys[0].lparam >> 30) & 1, 0);
  // Every message between the first and the last must be a repeated key-down with bit 30 set.
  for (std::size_t i = 1; i + 1 < keys.size(); ++i) {
    EXPECT_EQ(keys[i].message, win::WM_KEYDOWN);
    EXPECT_EQ((keys[i].lparam >> 30) & 1, 1) << "a repeat";
  }
  EXPECT_EQ(keys.back().message, win::WM_KEYUP);
  // Each down, repeats included, types one character: five messages mean four downs and "xxxx".
  EXPECT_EQ(Typed(win::WM_CHAR), std::wstring(keys.size() - 1, L'x'));
}

TEST_F(InputTest, GetAsyncKeyStateAsksTheDisplay) {
  // Held down without the layer seeing an event of it yet.
  ASSERT_TRUE(Xdo({"keydown", "shift", "mousemove", "200", "200", "mousedown", "1"}));
  // Asked right after xdotool returns, with no loop run, so the answers have to come from the
  // display itself.
  EXPECT_LT(win::GetAsyncKeyState(win::VK_SHIFT), 0);
  EXPECT_LT(win::GetAsyncKeyState(win::VK_LSHIFT), 0);
  EXPECT_EQ(win::GetAsyncKeyState(win::VK_RSHIFT), 0);
  EXPECT_LT(win::GetAsyncKeyState(win::VK_LBUTTON), 0);
  EXPECT_EQ(win::GetAsyncKeyState(win::VK_RBUTTON), 0);
  EXPECT_EQ(win::GetAsyncKeyState('A'), 0);
  ASSERT_TRUE(Xdo({"keyup", "shift", "mouseup", "1"}));
  EXPECT_EQ(win::GetAsyncKeyState(win::VK_SHIFT), 0);
  EXPECT_EQ(win::GetAsyncKeyState(win::VK_LBUTTON), 0);
}

TEST_F(InputTest, LockStatesComeFromTheDisplay) {
  // Caps Lock turned on without a key press the layer could count.
  std::optional<bool> caps_at_click;
  handler_ = [&](HWND, win::UINT msg, win::WPARAM, win::LPARAM) -> std::optional<win::LRESULT> {
    if (msg == win::WM_LBUTTONDOWN) caps_at_click = win::GetKeyState(win::VK_CAPITAL) & 1;
    return std::nullopt;
  };
  // Caps Lock is locked on the server directly, so no key event reaches the layer.
  ASSERT_TRUE(XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, LockMask));
  XSync(display_, False);
  // The click at 200,200 lands in the window, where the handler reads the toggle bit at the moment
  // of the button-down.
  ASSERT_TRUE(Xdo({"mousemove", "200", "200", "click", "1"}));
  ASSERT_TRUE(Run([&] { return caps_at_click.has_value(); }));
  EXPECT_TRUE(*caps_at_click);
  XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, 0);
  XSync(display_, False);
  caps_at_click.reset();
  // The pointer is still over the window, so a click alone is enough for the second reading.
  ASSERT_TRUE(Xdo({"click", "1"}));
  ASSERT_TRUE(Run([&] { return caps_at_click.has_value(); }));
  EXPECT_FALSE(*caps_at_click);
}

TEST_F(InputTest, TheWheelGoesToTheFocusWindowInNotches) {
  // The second window is what lies under the pointer at 600,200, but it never takes activation, so
  // the focus stays on hwnd_.
  HWND other = Create(RECT{500, 100, 700, 300}, win::WS_POPUP | win::WS_VISIBLE,
                      win::WS_EX_NOACTIVATE);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(Xdo({"mousemove", "600", "200", "click", "4", "click", "5", "click", "6",
                   "click", "4"}));
  ASSERT_TRUE(Run([&] { return Recorded(hwnd_, {win::WM_MOUSEWHEEL}).size() >= 3; }));
  const auto wheel = Recorded(hwnd_, {win::WM_MOUSEWHEEL});
  ASSERT_EQ(wheel.size(), 3u);
  EXPECT_EQ(win::GET_WHEEL_DELTA_WPARAM(wheel[0].wparam), 120);
  EXPECT_EQ(win::GET_WHEEL_DELTA_WPARAM(wheel[1].wparam), -120);
  EXPECT_EQ(win::GET_WHEEL_DELTA_WPARAM(wheel[2].wparam), 120);
  EXPECT_TRUE(Recorded(other, {win::WM_MOUSEWHEEL}).empty());
}

TEST_F(InputTest, DoubleClicksOnlyForClassesThatAskForThem) {
  HWND dbl = Create(RECT{500, 100, 700, 300}, win::WS_POPUP | win::WS_VISIBLE, 0, nullptr,
                    kDoubleClickClass);
  ASSERT_NE(dbl, nullptr);
  struct Case {
    HWND hwnd;
    const char* x;
    size_t downs;
    size_t double_clicks;
  } cases[] = {{dbl, "600", 1, 1}, {hwnd_, "200", 2, 0}};
  for (const Case& c : cases) {
    ClearRecord();
    ASSERT_TRUE(Xdo({"mousemove", c.x, "200", "click", "--repeat", "2", "--delay", "60", "1"}));
    // Both button releases are waited for before counting the downs.
    ASSERT_TRUE(Run([&] { return Recorded(c.hwnd, {win::WM_LBUTTONUP}).size() == 2; }));
    EXPECT_EQ(Recorded(c.hwnd, {win::WM_LBUTTONDOWN}).size(), c.downs);
    EXPECT_EQ(Recorded(c.hwnd, {win::WM_LBUTTONDBLCLK}).size(), c.double_clicks);
  }
}

TEST_F(InputTest, LeavingATrackedWindowGivesOneMouseLeave) {
  // A first move inside gets the pointer into the window before tracking starts.
  ASSERT_TRUE(Xdo({"mousemove", "200", "200"}));
  ASSERT_TRUE(Run([&] { return Received(hwnd_, win::WM_MOUSEMOVE); }));
  win::TRACKMOUSEEVENT track{sizeof(win::TRACKMOUSEEVENT), win::TME_LEAVE, hwnd_, 0};
  ASSERT_TRUE(win::TrackMouseEvent(&track));
  ASSERT_TRUE(Xdo({"mousemove", "250", "220"}));
  ASSERT_TRUE(Run([&] { return Recorded(hwnd_, {win::WM_MOUSEMOVE}).size() >= 2; }));
  // Moving within the window must not give a leave.
  EXPECT_FALSE(Received(hwnd_, win::WM_MOUSELEAVE));
  ASSERT_TRUE(Xdo({"mousemove", "1000", "900"}));
  EXPECT_TRUE(Run([&] { return Received(hwnd_, win::WM_MOUSELEAVE); }));
  ASSERT_TRUE(Xdo({"mousemove", "1010", "910"}));
  // Dispatches what is already queued, so a second leave, if one came, would be counted.
  win::testing::RunPending();
  EXPECT_EQ(Recorded(hwnd_, {win::WM_MOUSELEAVE}).size(), 1u);
}

}  // namespace
}  // namespace x11_test
