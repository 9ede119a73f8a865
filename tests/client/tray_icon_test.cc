// The tray icon on the null back end: its record, animation, timers and
// clicks through a recording tray host; hiding into the tray and back.
#include "client/tray_icon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win/testing.h"
#include "platform/win/tray_host.h"

namespace client {
namespace {

using namespace std::chrono_literals;
using win::HWND;

constexpr wchar_t kClass[] = L"TrayIconTestWindow";

// A 16x16 PNG header: all the icon registry reads.
std::vector<win::BYTE> PngStub(int tag) {
  return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
          0,    0,   0,   16,  0,    0,    0,    16,  8, 6, 0, 0,  0, static_cast<win::BYTE>(tag)};
}

class TrayIconTest : public ::testing::Test, public ITrayIconOwner {
 protected:
  void SetUp() override {
    ASSERT_TRUE(layer_.ok());
    current_ = this;
    win::WNDCLASSEXW wc;
    wc.lpfnWndProc = &TrayIconTest::Proc;
    wc.lpszClassName = kClass;
    ASSERT_NE(win::RegisterClassExW(&wc), 0);
    window_ = win::CreateWindowExW(0, kClass, L"main", win::WS_POPUP, 100, 100, 400, 300,
                                   nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(window_);
    host_ = std::make_shared<win::RecordingTrayHost>();
    win::SetTrayHost(host_);
  }

  void TearDown() override {
    win::SetTrayHost(nullptr);
    current_ = nullptr;
  }

  HWND GetTrayTimerWindow() override { return window_; }
  void ShowTrayMenu() override { ++menus_; }

  // A fresh icon handle (each registered under its own id).
  win::HICON NewIcon() {
    const win::WORD id = next_id_++;
    EXPECT_TRUE(win::RegisterIconResource(id, PngStub(id & 0xff)));
    return win::LoadIconW(reinterpret_cast<win::HINSTANCE>(1), win::MAKEINTRESOURCEW(id));
  }

  // Moves the clock on and dispatches what became due.
  void Advance(std::chrono::milliseconds ms) {
    layer_.clock().Advance(ms);
    win::testing::RunPending();
  }

  int Timers(win::UINT_PTR id) const {
    int n = 0;
    for (win::UINT_PTR t : timers_) n += t == id;
    return n;
  }

  std::vector<win::HICON> ShownIcons() const {
    std::vector<win::HICON> out;
    for (const auto& call : host_->calls()) {
      if (call.message == win::NIM_MODIFY) out.push_back(call.data.hIcon);
    }
    return out;
  }

  static win::LRESULT Proc(HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
    if (msg == win::WM_TIMER && current_) {
      current_->timers_.push_back(wp);
      // As the main window does: timer 2 moves the animation on, timer 3
      // ends with its first firing.
      if (wp == CTrayIcon::kAnimationTimer && current_->tray_) current_->tray_->NextIcon();
      if (wp == CTrayIcon::kClickTimer) win::KillTimer(hwnd, wp);
      return 0;
    }
    if (msg == win::TrayIconLostMessage() && current_ && current_->tray_) {
      current_->tray_->OnTrayLost();
      return 0;
    }
    return win::DefWindowProcW(hwnd, msg, wp, lp);
  }

  win::testing::ScopedWindowLayer layer_;
  std::shared_ptr<win::RecordingTrayHost> host_;
  HWND window_ = nullptr;
  CTrayIcon* tray_ = nullptr;
  std::vector<win::UINT_PTR> timers_;
  int menus_ = 0;
  win::WORD next_id_ = 7001;
  static TrayIconTest* current_;
};

TrayIconTest* TrayIconTest::current_ = nullptr;

TEST_F(TrayIconTest, RecordAndAddReplaceTheWindowsIcon) {
  CTrayIcon tray(this);
  const win::NOTIFYICONDATAW initial = tray.icon_data();
  EXPECT_EQ(initial.uID, 1982u);
  EXPECT_EQ(initial.uFlags, 31u);
  EXPECT_EQ(initial.uCallbackMessage, 0x801u);
  EXPECT_EQ(initial.hWnd, nullptr);
  EXPECT_EQ(initial.hIcon, nullptr);
  EXPECT_EQ(initial.szTip[0], L'\0');
  EXPECT_EQ(initial.dwInfoFlags, 0u);
  EXPECT_EQ(initial.uTimeout, 0u);
  EXPECT_EQ(tray.current_icon(), -1);

  tray.Add(window_);
  HWND other = win::CreateWindowExW(0, kClass, L"other", win::WS_POPUP, 0, 0, 10, 10, nullptr,
                                    nullptr, nullptr, nullptr);
  tray.Add(other);
  const auto calls = host_->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].message, win::NIM_ADD);
  EXPECT_EQ(calls[0].data.hWnd, window_);
  EXPECT_EQ(calls[1].message, win::NIM_DELETE);
  EXPECT_EQ(calls[1].data.hWnd, window_);
  EXPECT_EQ(calls[2].message, win::NIM_ADD);
  EXPECT_EQ(calls[2].data.hWnd, other);

  // The callback reaches the window the icon was added for.
  ASSERT_TRUE(host_->Click(1982, win::WM_LBUTTONUP));
  tray.Delete();
  EXPECT_FALSE(host_->GetIcon(1982, nullptr));
}

TEST_F(TrayIconTest, OneIconStartsNoAnimation) {
  CTrayIcon tray(this);
  tray_ = &tray;
  tray.Add(window_);
  win::HICON icon = NewIcon();
  tray.SetIcons(&icon, 1, false, false, L"Tamwick", L"", L"");
  EXPECT_EQ(tray.animation_timer(), 0u);
  win::NOTIFYICONDATAW shown;
  ASSERT_TRUE(host_->GetIcon(1982, &shown));
  EXPECT_EQ(shown.hIcon, icon);
  EXPECT_EQ(std::wstring(shown.szTip), L"Tamwick");
  Advance(2000ms);
  EXPECT_EQ(Timers(CTrayIcon::kAnimationTimer), 0);
  EXPECT_EQ(ShownIcons(), std::vector<win::HICON>{icon});
  tray.Clear();
  EXPECT_TRUE(win::DestroyIcon(icon));  // not owned: still there after Clear
  tray_ = nullptr;
}

TEST_F(TrayIconTest, ThreeOwnedIconsCycleUntilClearDestroysThem) {
  CTrayIcon tray(this);
  tray_ = &tray;
  tray.Add(window_);
  auto* icons = static_cast<win::HICON*>(std::malloc(3 * sizeof(win::HICON)));
  for (int i = 0; i < 3; ++i) icons[i] = NewIcon();
  const std::vector<win::HICON> handles(icons, icons + 3);
  tray.SetIcons(icons, 3, true, true, L"Updating", L"", L"");
  EXPECT_EQ(tray.animation_timer(), CTrayIcon::kAnimationTimer);
  EXPECT_EQ(ShownIcons(), std::vector<win::HICON>{handles[0]});
  Advance(399ms);
  EXPECT_EQ(ShownIcons().size(), 1u);
  for (int i = 0; i < 3; ++i) Advance(400ms);
  EXPECT_EQ(ShownIcons(),
            (std::vector<win::HICON>{handles[0], handles[1], handles[2], handles[0]}));

  tray.Clear();
  EXPECT_EQ(tray.animation_timer(), 0u);
  EXPECT_EQ(tray.current_icon(), -1);
  std::vector<win::BYTE> png;
  for (win::HICON icon : handles) EXPECT_FALSE(win::GetIconImage(icon, &png));
  Advance(2000ms);
  EXPECT_EQ(Timers(CTrayIcon::kAnimationTimer), 3);  // none after Clear
  // A timer that was on its way when the icons went changes nothing.
  const std::size_t calls = host_->calls().size();
  tray.NextIcon();
  EXPECT_EQ(host_->calls().size(), calls);
  tray_ = nullptr;
}

TEST_F(TrayIconTest, SettingIconsAgainReleasesTheFormerOnes) {
  CTrayIcon tray(this);
  tray.Add(window_);
  auto* first = static_cast<win::HICON*>(std::malloc(2 * sizeof(win::HICON)));
  first[0] = NewIcon();
  first[1] = NewIcon();
  const win::HICON a = first[0], b = first[1];
  tray.SetIcons(first, 2, true, true, L"", L"", L"");
  win::HICON single = NewIcon();
  tray.SetIcons(&single, 1, false, false, L"Tamwick", L"Upload done", L"Cloud copy");
  std::vector<win::BYTE> png;
  EXPECT_FALSE(win::GetIconImage(a, &png));
  EXPECT_FALSE(win::GetIconImage(b, &png));
  EXPECT_EQ(tray.animation_timer(), 0u);
  win::NOTIFYICONDATAW shown;
  ASSERT_TRUE(host_->GetIcon(1982, &shown));
  EXPECT_EQ(shown.hIcon, single);
  EXPECT_EQ(std::wstring(shown.szInfo), L"Upload done");
  EXPECT_EQ(std::wstring(shown.szInfoTitle), L"Cloud copy");
  Advance(2000ms);
  EXPECT_EQ(Timers(CTrayIcon::kAnimationTimer), 0);  // the former animation stopped
}

TEST_F(TrayIconTest, TextsAreCutWithoutSplittingAPair) {
  const std::wstring a126(126, L'a');
  struct Case {
    std::wstring text;
    std::size_t units;
    std::wstring expected;
  } cases[] = {
      {std::wstring(200, L'x'), 127, std::wstring(127, L'x')},
      {std::wstring(127, L'x'), 127, std::wstring(127, L'x')},
      {std::wstring(300, L'y'), 255, std::wstring(255, L'y')},
      {std::wstring(64, L'z'), 63, std::wstring(63, L'z')},
      // One character outside the basic plane needs two units.
      {a126 + L"\U0001F600b", 127, a126},
      {a126.substr(1) + L"\U0001F600b", 127, a126.substr(1) + L"\U0001F600"},
      // The same character given as a pair of units.
      {a126 + L"\xD83D\xDE00", 127, a126},
      {a126.substr(1) + L"\xD83D\xDE00", 127, a126.substr(1) + L"\xD83D\xDE00"},
      {L"", 127, L""},
  };
  for (const Case& c : cases) {
    std::vector<wchar_t> out(c.units + 1, L'#');
    CTrayIcon::CopyCut(c.text.c_str(), c.units, out.data());
    EXPECT_EQ(std::wstring(out.data()), c.expected) << c.text.size() << " into " << c.units;
  }

  // Through the record: every field keeps its terminating zero.
  CTrayIcon tray(this);
  tray.Add(window_);
  win::HICON icon = NewIcon();
  const std::wstring long_text(400, L'\x4E2D');
  tray.SetIcons(&icon, 1, false, true, long_text.c_str(), long_text.c_str(), long_text.c_str());
  win::NOTIFYICONDATAW shown;
  ASSERT_TRUE(host_->GetIcon(1982, &shown));
  EXPECT_EQ(std::wstring(shown.szTip), long_text.substr(0, 127));
  EXPECT_EQ(std::wstring(shown.szInfo), long_text.substr(0, 255));
  EXPECT_EQ(std::wstring(shown.szInfoTitle), long_text.substr(0, 63));
}

TEST_F(TrayIconTest, PressStartsTheClickTimerForTheDoubleClickTime) {
  CTrayIcon tray(this);
  tray.Add(window_);
  tray.OnLButtonDown();
  EXPECT_EQ(tray.click_mark(), 1);
  Advance(std::chrono::milliseconds(win::GetDoubleClickTime() - 1));
  EXPECT_EQ(Timers(CTrayIcon::kClickTimer), 0);
  Advance(1ms);
  EXPECT_EQ(Timers(CTrayIcon::kClickTimer), 1);
  Advance(2000ms);
  EXPECT_EQ(Timers(CTrayIcon::kClickTimer), 1);
  tray.OnDoubleClick();
  EXPECT_EQ(tray.click_mark(), 0);
}

TEST_F(TrayIconTest, ClicksBringTheWindowBackAndOpenTheMenu) {
  CTrayIcon tray(this);
  tray.Add(window_);
  win::testing::SetAnimation(true);
  host_->SetIconRect(win::RECT{1800, 1050, 1824, 1074});

  // Hidden: back from the tray with the animation, active and in front.
  tray.ShowMain();
  EXPECT_TRUE(win::IsWindowVisible(window_));
  EXPECT_EQ(win::GetActiveWindow(), window_);
  auto animated = win::testing::AnimatedRects();
  ASSERT_EQ(animated.size(), 1u);
  EXPECT_EQ(animated[0].first, (win::RECT{1800, 1050, 1824, 1074}));
  EXPECT_EQ(animated[0].second, (win::RECT{100, 100, 500, 400}));

  // Visible but minimised: restored.
  win::ShowWindow(window_, win::SW_MINIMIZE);
  ASSERT_TRUE(win::IsIconic(window_));
  tray.ShowMain();
  EXPECT_FALSE(win::IsIconic(window_));
  EXPECT_TRUE(win::IsWindowVisible(window_));

  // Into the tray and back by a double click.
  HideToTray(window_);
  EXPECT_FALSE(win::IsWindowVisible(window_));
  animated = win::testing::AnimatedRects();
  ASSERT_EQ(animated.size(), 2u);
  EXPECT_EQ(animated[1].first, (win::RECT{100, 100, 500, 400}));
  EXPECT_EQ(animated[1].second, (win::RECT{1800, 1050, 1824, 1074}));
  tray.OnDoubleClick();
  EXPECT_TRUE(win::IsWindowVisible(window_));
  EXPECT_EQ(win::testing::AnimatedRects().size(), 3u);

  // Without the animation nothing is drawn.
  win::testing::SetAnimation(false);
  HideToTray(window_);
  tray.ShowMain();
  EXPECT_TRUE(win::IsWindowVisible(window_));
  EXPECT_EQ(win::testing::AnimatedRects().size(), 3u);

  EXPECT_EQ(menus_, 0);
  tray.ShowMenu();
  EXPECT_EQ(menus_, 1);
}

// With no tray to show the icon, hiding into it would lose the window: it is
// minimised (it stays in the task list) and comes back restored; once a tray
// shows the icon, hiding goes into the tray again.
TEST_F(TrayIconTest, WithoutATrayHidingMinimisesUntilATrayShowsTheIcon) {
  CTrayIcon tray(this);
  win::ShowWindow(window_, win::SW_SHOW);
  struct Case {
    const char* what;
    bool icon_added;
    bool tray_present;
    bool host;
  } cases[] = {
      {"no tray on the desktop", true, false, true},
      {"the icon not added yet", false, true, true},
      {"no tray host at all", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_ = std::make_shared<win::RecordingTrayHost>();
    host_->SetTrayPresent(c.tray_present);
    win::SetTrayHost(c.host ? host_ : nullptr);
    if (c.icon_added) tray.Add(window_);
    HideToTray(window_);
    EXPECT_TRUE(win::IsWindowVisible(window_));
    EXPECT_TRUE(win::IsIconic(window_));
    RestoreFromTray(window_);
    EXPECT_TRUE(win::IsWindowVisible(window_));
    EXPECT_FALSE(win::IsIconic(window_));
    EXPECT_EQ(win::GetActiveWindow(), window_);
  }
  // A tray came: into it again, and back by a click on the icon.
  host_->SetTrayPresent(true);
  win::SetTrayHost(host_);
  tray.Add(window_);
  HideToTray(window_);
  EXPECT_FALSE(win::IsWindowVisible(window_));
  tray.ShowMain();
  EXPECT_TRUE(win::IsWindowVisible(window_));
  EXPECT_FALSE(win::IsIconic(window_));
}

// With neither a tray that shows the icon nor a desktop that lists
// minimised windows (no window manager), nothing could bring a minimised
// window back: hiding into the tray and minimising leave it on the screen.
TEST_F(TrayIconTest, AMinimiseNothingCouldUndoLeavesTheWindowOnTheScreen) {
  CTrayIcon tray(this);
  tray.Add(window_);
  win::ShowWindow(window_, win::SW_SHOW);
  win::testing::SetMinimizedWindowsListed(false);
  host_->SetTrayPresent(false);
  HideToTray(window_);
  EXPECT_TRUE(win::IsWindowVisible(window_));
  EXPECT_FALSE(win::IsIconic(window_));
  MinimizeWindow(window_);
  EXPECT_TRUE(win::IsWindowVisible(window_));
  EXPECT_FALSE(win::IsIconic(window_));

  // The tray's icon brings a minimised window back.
  host_->SetTrayPresent(true);
  MinimizeWindow(window_);
  EXPECT_TRUE(win::IsIconic(window_));
  tray.ShowMain();
  EXPECT_FALSE(win::IsIconic(window_));
  HideToTray(window_);
  EXPECT_FALSE(win::IsWindowVisible(window_));
  tray.ShowMain();

  // So does a desktop's task list.
  host_->SetTrayPresent(false);
  win::testing::SetMinimizedWindowsListed(true);
  MinimizeWindow(window_);
  EXPECT_TRUE(win::IsIconic(window_));
}

// The tray goes away while the window is put away into it: the window comes
// back as it would have gone with no tray there, minimised where the desktop
// lists it, else on the screen; a window the user can reach stays as it is.
TEST_F(TrayIconTest, WhenTheTrayGoesAwayAWindowInItComesBackWhereTheUserCanReachIt) {
  CTrayIcon tray(this);
  tray_ = &tray;
  enum class Away { kNot, kHidden, kMinimised, kMinimisedThenHidden };
  struct Case {
    const char* what;
    bool listed;
    Away away;
    bool visible;
    bool iconic;
  } cases[] = {
      {"hidden, the desktop lists it minimised", true, Away::kHidden, true, true},
      {"hidden, no window manager: shown", false, Away::kHidden, true, false},
      {"minimised, then hidden: minimised", true, Away::kMinimisedThenHidden, true, true},
      {"minimised, then hidden, no window manager: shown", false, Away::kMinimisedThenHidden,
       true, false},
      {"minimised, only the tray could restore it: shown", false, Away::kMinimised, true, false},
      {"minimised in the task list: stays", true, Away::kMinimised, true, true},
      {"on the screen: stays", false, Away::kNot, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_ = std::make_shared<win::RecordingTrayHost>();
    win::SetTrayHost(host_);
    tray.Add(window_);
    win::ShowWindow(window_, win::SW_RESTORE);
    win::ShowWindow(window_, win::SW_SHOW);
    win::testing::SetMinimizedWindowsListed(c.listed);
    if (c.away == Away::kMinimised || c.away == Away::kMinimisedThenHidden) {
      MinimizeWindow(window_);
      ASSERT_TRUE(win::IsIconic(window_));
    }
    if (c.away == Away::kHidden || c.away == Away::kMinimisedThenHidden) {
      HideToTray(window_);
      ASSERT_FALSE(win::IsWindowVisible(window_));
    }
    host_->SetTrayPresent(false);
    win::testing::RunPending();
    EXPECT_EQ(win::IsWindowVisible(window_) != win::FALSE, c.visible);
    EXPECT_EQ(win::IsIconic(window_) != win::FALSE, c.iconic);
  }

  // Another tray took the icon in before the news came: the window stays in
  // the tray.
  host_->SetTrayPresent(true);
  win::ShowWindow(window_, win::SW_RESTORE);
  HideToTray(window_);
  ASSERT_FALSE(win::IsWindowVisible(window_));
  host_->SetTrayPresent(false);
  host_->SetTrayPresent(true);
  win::testing::RunPending();
  EXPECT_FALSE(win::IsWindowVisible(window_));
  tray_ = nullptr;
}

// The tray menu (128 x 246) opens by the taskbar's edge next to the cursor,
// never over the icon, and wholly inside the work area.
TEST(TrayMenuPlacementTest, NextToTheIconByTheEdgeAndInsideTheWorkArea) {
  const win::SIZE menu{128, 246};
  const struct Case {
    const char* what;
    win::POINT cursor;
    std::optional<win::UINT> edge;
    win::RECT work;
    std::optional<win::RECT> icon;
    win::POINT at;
  } cases[] = {
      // Mid-screen the placement by the edge stands.
      {"left, room", {500, 500}, win::ABE_LEFT, {0, 0, 1920, 1040}, std::nullopt, {500, 495}},
      {"top, room", {500, 500}, win::ABE_TOP, {0, 0, 1920, 1040}, std::nullopt, {500, 495}},
      {"right, room", {500, 500}, win::ABE_RIGHT, {0, 0, 1920, 1040}, std::nullopt, {372, 495}},
      {"bottom, room", {500, 500}, win::ABE_BOTTOM, {0, 0, 1920, 1040}, std::nullopt, {500, 277}},
      // A panel at each edge with the icon in it: the menu stays off the panel.
      {"bottom panel", {1810, 1060}, win::ABE_BOTTOM, {0, 0, 1920, 1040},
       win::RECT{1800, 1048, 1824, 1072}, {1792, 794}},
      {"top panel", {1810, 20}, win::ABE_TOP, {0, 40, 1920, 1080}, win::RECT{1800, 8, 1824, 32},
       {1792, 40}},
      {"right panel", {1880, 1010}, win::ABE_RIGHT, {0, 0, 1860, 1080},
       win::RECT{1870, 1000, 1894, 1024}, {1732, 834}},
      {"left panel", {30, 1010}, win::ABE_LEFT, {60, 0, 1920, 1080},
       win::RECT{20, 1000, 44, 1024}, {60, 834}},
      // A tray that reserves no room: the menu goes beside the icon.
      {"tray on the screen, top side", {610, 410}, win::ABE_TOP, {0, 0, 1280, 1024},
       win::RECT{600, 400, 632, 432}, {610, 432}},
      {"tray on the screen, bottom side", {1810, 1060}, win::ABE_BOTTOM, {0, 0, 1920, 1080},
       win::RECT{1800, 1050, 1824, 1074}, {1792, 804}},
      {"tray on the screen, left side", {10, 500}, win::ABE_LEFT, {0, 0, 1920, 1080},
       win::RECT{0, 490, 24, 514}, {24, 495}},
      {"tray on the screen, right side", {1910, 500}, win::ABE_RIGHT, {0, 0, 1920, 1080},
       win::RECT{1896, 490, 1920, 514}, {1768, 495}},
      // No edge to go by: at the cursor, inside the work area.
      {"no edge", {1500, 900}, std::nullopt, {0, 0, 1920, 1040}, std::nullopt, {1500, 794}},
  };
  for (const Case& c : cases) {
    const win::POINT at = PlaceTrayMenu(c.cursor, menu, c.edge, c.work, c.icon);
    EXPECT_EQ(at.x, c.at.x) << c.what;
    EXPECT_EQ(at.y, c.at.y) << c.what;
    EXPECT_GE(at.x, c.work.left) << c.what;
    EXPECT_GE(at.y, c.work.top) << c.what;
    EXPECT_LE(at.x + menu.cx, c.work.right) << c.what;
    EXPECT_LE(at.y + menu.cy, c.work.bottom) << c.what;
    if (c.icon) {
      const bool covers = at.x < c.icon->right && at.x + menu.cx > c.icon->left &&
                          at.y < c.icon->bottom && at.y + menu.cy > c.icon->top;
      EXPECT_FALSE(covers) << c.what;
    }
  }
}

TEST_F(TrayIconTest, TrayRectangleByTheFirstRuleThatApplies) {
  // The icon's own rectangle first.
  host_->SetIconRect(win::RECT{10, 20, 34, 44});
  win::RECT rect;
  GetTrayRect(&rect);
  EXPECT_EQ(rect, (win::RECT{10, 20, 34, 44}));
  host_->SetIconRect(std::nullopt);

  // Then the taskbar's corner by its edge.
  struct Case {
    win::RECT bar;
    win::UINT edge;
    win::RECT expected;
  } cases[] = {
      {{0, 1040, 1920, 1080}, win::ABE_BOTTOM, {1820, 1040, 1904, 1080}},
      {{0, 0, 1920, 40}, win::ABE_TOP, {1820, 0, 1904, 40}},
      {{0, 0, 60, 1080}, win::ABE_LEFT, {0, 980, 60, 1064}},
      {{1860, 0, 1920, 1080}, win::ABE_RIGHT, {1860, 980, 1920, 1064}},
      {{0, 0, 60, 1080}, 7, {1, 2, 3, 4}},  // no such edge: left as it was
  };
  for (const Case& c : cases) {
    win::testing::SetTaskbar(c.bar, c.edge);
    rect = win::RECT{1, 2, 3, 4};
    GetTrayRect(&rect);
    EXPECT_EQ(rect, c.expected) << "edge " << c.edge;
  }
}

}  // namespace
}  // namespace client
