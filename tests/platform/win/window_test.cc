// Windows: creation and destruction order, maximize, z-order and hit
// testing, window data.
#include "window_fixture.h"

namespace win_test {
namespace {

using win::HWND;
using win::LRESULT;
using win::RECT;
using win::UINT;

RECT Rect(HWND hwnd) {
  RECT r;
  win::GetWindowRect(hwnd, &r);
  return r;
}

// Creation sends WM_NCCREATE, WM_CREATE, then WM_MOVE before WM_SIZE. Showing adds WM_SHOWWINDOW
// and WM_ACTIVATE. The filter's own order does not matter, because Recorded keeps record order.
TEST_F(WindowTest, CreateSendsCreationMessagesAndShowActivates) {
  HWND hwnd = Create({10, 20, 110, 220});
  ASSERT_TRUE(hwnd);
  const auto ids = RecordedIds(hwnd, {win::WM_NCCREATE, win::WM_CREATE, win::WM_SIZE,
                                      win::WM_MOVE, win::WM_SHOWWINDOW, win::WM_ACTIVATE});
  EXPECT_EQ(ids, (std::vector<UINT>{win::WM_NCCREATE, win::WM_CREATE, win::WM_MOVE, win::WM_SIZE,
                                    win::WM_SHOWWINDOW, win::WM_ACTIVATE}));
  EXPECT_TRUE(win::IsWindowVisible(hwnd));
  EXPECT_EQ(win::GetActiveWindow(), hwnd);
  EXPECT_EQ(Rect(hwnd), (RECT{10, 20, 110, 220}));
  // The popup's client rect is its full 100 by 200 size at origin 0, 0.
  RECT client;
  win::GetClientRect(hwnd, &client);
  EXPECT_EQ(client, (RECT{0, 0, 100, 200}));

  // WM_CREATE returning -1 leaves no window.
  handler_ = [](HWND, UINT m, win::WPARAM, win::LPARAM) -> std::optional<LRESULT> {
    if (m == win::WM_CREATE) return -1;
    return std::nullopt;
  };
  EXPECT_EQ(Create({0, 0, 10, 10}), nullptr);
}

// Destroying the owner first destroys the owned window completely, then sends the owner's
// WM_DESTROY, then destroys the child. The owner's WM_NCDESTROY comes last.
TEST_F(WindowTest, DestroyTakesOwnedWindowsFirstThenChildren) {
  HWND owner = Create({0, 0, 300, 300});
  HWND owned = Create({50, 50, 100, 100}, win::WS_POPUP | win::WS_VISIBLE, 0, owner);
  HWND child = Create({10, 10, 50, 50}, win::WS_CHILD | win::WS_VISIBLE, 0, owner);
  ASSERT_TRUE(owned && child);
  EXPECT_EQ(win::GetWindow(owned, win::GW_OWNER), owner);
  EXPECT_EQ(win::GetParent(child), owner);
  EXPECT_EQ(win::GetAncestor(child, win::GA_ROOT), owner);
  ClearRecord();
  ASSERT_TRUE(win::DestroyWindow(owner));
  std::vector<std::pair<HWND, UINT>> seen;
  for (const auto& m : Recorded(nullptr, {win::WM_DESTROY, win::WM_NCDESTROY})) {
    seen.emplace_back(m.hwnd, m.message);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<HWND, UINT>>{{owned, win::WM_DESTROY},
                                                       {owned, win::WM_NCDESTROY},
                                                       {owner, win::WM_DESTROY},
                                                       {child, win::WM_DESTROY},
                                                       {child, win::WM_NCDESTROY},
                                                       {owner, win::WM_NCDESTROY}}));
  for (HWND h : {owner, owned, child}) EXPECT_FALSE(win::IsWindow(h));
  // With every window gone, none is active.
  EXPECT_EQ(win::GetActiveWindow(), nullptr);
}

// Each case maximizes a window created without WS_VISIBLE. With no WM_GETMINMAXINFO answer it
// fills the 1600 by 860 work area. A handler lowering ptMaxTrackSize to 1000 by 700 caps it at
// that size.
TEST_F(WindowTest, MaximizeFillsTheWorkAreaWithinTheTrackSizes) {
  win::testing::SetWorkArea({0, 0, 1600, 860});
  struct Case {
    const char* name;
    std::optional<win::POINT> max_track;
    RECT expected;
  };
  const Case cases[] = {
      {"work area", std::nullopt, {0, 0, 1600, 860}},
      {"track size", win::POINT{1000, 700}, {0, 0, 1000, 700}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    handler_ = [&](HWND, UINT m, win::WPARAM, win::LPARAM lp) -> std::optional<LRESULT> {
      if (m == win::WM_GETMINMAXINFO && c.max_track) {
        // Returning 0 makes Proc skip DefWindowProcW for this message.
        reinterpret_cast<win::MINMAXINFO*>(lp)->ptMaxTrackSize = *c.max_track;
        return 0;
      }
      return std::nullopt;
    };
    HWND hwnd = Create({100, 100, 500, 400}, win::WS_POPUP | win::WS_MAXIMIZEBOX);
    ClearRecord();
    win::ShowWindow(hwnd, win::SW_MAXIMIZE);
    EXPECT_TRUE(win::IsZoomed(hwnd));
    EXPECT_EQ(Rect(hwnd), c.expected);
    const auto sizes = Recorded(hwnd, {win::WM_SIZE});
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back().wparam, win::SIZE_MAXIMIZED);
    // SW_RESTORE brings back the rect from before maximizing, and the last WM_SIZE reports
    // SIZE_RESTORED.
    win::ShowWindow(hwnd, win::SW_RESTORE);
    EXPECT_FALSE(win::IsZoomed(hwnd));
    EXPECT_EQ(Rect(hwnd), (RECT{100, 100, 500, 400}));
    EXPECT_EQ(Recorded(hwnd, {win::WM_SIZE}).back().wparam, win::SIZE_RESTORED);
    win::DestroyWindow(hwnd);
  }
}

TEST_F(WindowTest, WindowFromPointHonoursTopmostOwnersChildrenAndRegions) {
  HWND topmost = Create({0, 0, 100, 100}, win::WS_POPUP | win::WS_VISIBLE, win::WS_EX_TOPMOST);
  HWND normal = Create({0, 0, 200, 200});
  HWND owned = Create({150, 150, 250, 250}, win::WS_POPUP | win::WS_VISIBLE, 0, normal);
  win::SetActiveWindow(normal);  // raises the owner, the owned window stays above it
  // The topmost window wins at 50, 50 even though normal was activated. Point 120, 120 lies inside
  // normal but before owned, which starts at 150.
  EXPECT_EQ(win::WindowFromPoint({50, 50}), topmost);
  EXPECT_EQ(win::WindowFromPoint({160, 160}), owned);
  EXPECT_EQ(win::WindowFromPoint({120, 120}), normal);
  EXPECT_EQ(win::WindowFromPoint({1000, 1000}), nullptr);

  HWND child = Create({110, 0, 190, 50}, win::WS_CHILD | win::WS_VISIBLE, 0, normal);
  EXPECT_EQ(win::WindowFromPoint({120, 10}), child);
  // A disabled child is skipped, and the point falls to its parent.
  win::EnableWindow(child, win::FALSE);
  EXPECT_EQ(win::WindowFromPoint({120, 10}), normal);

  // Outside the window region the window is not there.
  win::SetWindowRgn(owned, win::CreateRectRgn(50, 50, 100, 100), win::FALSE);
  // The region is relative to the window: owned starts at 150, so 50..100 covers screen 200..250.
  // Point 160, 160 falls outside it and 210, 210 inside.
  EXPECT_EQ(win::WindowFromPoint({160, 160}), normal);
  EXPECT_EQ(win::WindowFromPoint({210, 210}), owned);

  // HWND_NOTOPMOST clears WS_EX_TOPMOST. Raising normal to the top then puts it above the former
  // topmost window at 50, 50.
  win::SetWindowPos(topmost, win::HWND_NOTOPMOST, 0, 0, 0, 0,
                    win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_NOACTIVATE);
  win::SetWindowPos(normal, win::HWND_TOP, 0, 0, 0, 0,
                    win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_NOACTIVATE);
  EXPECT_EQ(win::WindowFromPoint({50, 50}), normal);
  EXPECT_FALSE(win::GetWindowLongPtrW(topmost, win::GWL_EXSTYLE) & win::WS_EX_TOPMOST);
}

TEST_F(WindowTest, WindowDataPropertiesTextAndClasses) {
  HWND hwnd = Create({0, 0, 10, 10});
  // SetWindowLongPtrW returns the previous value, 0 for fresh user data.
  EXPECT_EQ(win::SetWindowLongPtrW(hwnd, win::GWLP_USERDATA, 1234), 0);
  EXPECT_EQ(win::GetWindowLongPtrW(hwnd, win::GWLP_USERDATA), 1234);
  EXPECT_TRUE(win::SetPropW(hwnd, L"key", reinterpret_cast<win::HANDLE>(7)));
  EXPECT_EQ(win::GetPropW(hwnd, L"key"), reinterpret_cast<win::HANDLE>(7));
  EXPECT_EQ(win::RemovePropW(hwnd, L"key"), reinterpret_cast<win::HANDLE>(7));
  EXPECT_EQ(win::GetPropW(hwnd, L"key"), nullptr);

  ASSERT_TRUE(win::SetWindowTextW(hwnd, L"标题 title"));
  wchar_t text[64];
  // The title has 8 units: two characters, a space and five letters.
  EXPECT_EQ(win::GetWindowTextW(hwnd, text, 64), 8);
  EXPECT_EQ(std::wstring(text), L"标题 title");
  EXPECT_EQ(win::GetWindowTextW(hwnd, text, 3), 2);  // cut to fit, NUL included
  EXPECT_EQ(std::wstring(text), L"标题");
  // TestWindow has 10 characters. FindWindowW matches the class name regardless of case.
  EXPECT_EQ(win::GetClassNameW(hwnd, text, 64), 10);
  EXPECT_EQ(win::FindWindowW(L"testwindow", L"标题 title"), hwnd);
  EXPECT_EQ(win::FindWindowW(kPlainClass, L"other"), nullptr);

  win::WNDCLASSEXW info;
  EXPECT_TRUE(win::GetClassInfoExW(nullptr, kDoubleClickClass, &info));
  EXPECT_EQ(info.style, win::CS_DBLCLKS);
  win::WNDCLASSEXW again;
  again.lpfnWndProc = win::DefWindowProcW;
  again.lpszClassName = kPlainClass;
  EXPECT_EQ(win::RegisterClassExW(&again), 0);  // registered already

  // Subclassing through GWLP_WNDPROC and CallWindowProcW.
  static win::WNDPROC previous = nullptr;
  // These are static because the unary plus turns the capture-less lambda into a plain function
  // pointer, which can reach only statics.
  static int subclassed = 0;
  previous = reinterpret_cast<win::WNDPROC>(win::SetWindowLongPtrW(
      hwnd, win::GWLP_WNDPROC,
      reinterpret_cast<win::LONG_PTR>(+[](HWND h, UINT m, win::WPARAM w, win::LPARAM l) {
        if (m == win::WM_APP) ++subclassed;
        return win::CallWindowProcW(previous, h, m, w, l);
      })));
  // The message passes through the new procedure, which counts it. CallWindowProcW then hands it
  // to the fixture's procedure, which records it once.
  win::SendMessageW(hwnd, win::WM_APP, 0, 0);
  EXPECT_EQ(subclassed, 1);
  EXPECT_EQ(Recorded(hwnd, {win::WM_APP}).size(), 1u);

  // subclassed is reused as a counter: going from 1 to 2 means EnumWindows visited exactly one
  // window.
  EXPECT_EQ(win::EnumWindows(+[](HWND, win::LPARAM count) {
              ++*reinterpret_cast<int*>(count);
              return win::TRUE;
            }, reinterpret_cast<win::LPARAM>(&subclassed)), win::TRUE);
  EXPECT_EQ(subclassed, 2);
}

TEST_F(WindowTest, TooltipWindowsKeepTheirToolsAndDelays) {
  HWND owner = Create({0, 0, 100, 100});
  HWND tip = win::CreateWindowExW(win::WS_EX_TOPMOST, win::TOOLTIPS_CLASSW, nullptr,
                                  win::WS_POPUP | win::TTS_NOPREFIX | win::TTS_ALWAYSTIP, 0, 0, 0,
                                  0, owner, nullptr, nullptr, nullptr);
  ASSERT_TRUE(tip);
  // A new tooltip's initial delay reads 500 until TTM_SETDELAYTIME sets 300.
  EXPECT_EQ(win::SendMessageW(tip, win::TTM_GETDELAYTIME, win::TTDT_INITIAL, 0), 500);
  win::SendMessageW(tip, win::TTM_SETDELAYTIME, win::TTDT_INITIAL, 300);
  EXPECT_EQ(win::SendMessageW(tip, win::TTM_GETDELAYTIME, win::TTDT_INITIAL, 0), 300);

  std::wstring text = L"Start the game";
  win::TOOLINFOW tool;
  tool.uFlags = win::TTF_TRACK | win::TTF_ABSOLUTE;
  tool.hwnd = owner;
  tool.uId = 1;
  tool.rect = {10, 10, 50, 30};
  tool.lpszText = text.data();
  EXPECT_TRUE(win::SendMessageW(tip, win::TTM_ADDTOOLW, 0, reinterpret_cast<win::LPARAM>(&tool)));
  text = L"changed by the caller";  // the tooltip keeps its own copy
  EXPECT_EQ(win::SendMessageW(tip, win::TTM_GETTOOLCOUNT, 0, 0), 1);
  wchar_t buffer[80] = {};
  win::TOOLINFOW got;
  got.hwnd = owner;
  // TTM_GETTOOLINFOW finds the tool by its hwnd and uId and copies its text into the caller's
  // buffer.
  got.uId = 1;
  got.lpszText = buffer;
  ASSERT_TRUE(win::SendMessageW(tip, win::TTM_GETTOOLINFOW, 0, reinterpret_cast<win::LPARAM>(&got)));
  EXPECT_EQ(std::wstring(buffer), L"Start the game");
  EXPECT_EQ(got.rect, (RECT{10, 10, 50, 30}));
  win::SendMessageW(tip, win::TTM_DELTOOLW, 0, reinterpret_cast<win::LPARAM>(&tool));
  EXPECT_EQ(win::SendMessageW(tip, win::TTM_GETTOOLCOUNT, 0, 0), 0);
  // The window given as the parent argument to CreateWindowExW is reported as the tooltip's owner.
  EXPECT_EQ(win::GetWindow(tip, win::GW_OWNER), owner);
}

// With no handler answering, WM_CLOSE reaches DefWindowProcW, and the window is destroyed once
// RunPending dispatches it.
TEST_F(WindowTest, CloseDestroysByDefault) {
  HWND hwnd = Create({0, 0, 10, 10});
  win::PostMessageW(hwnd, win::WM_CLOSE, 0, 0);
  win::testing::RunPending();
  EXPECT_FALSE(win::IsWindow(hwnd));
}

}  // namespace
}  // namespace win_test
