// A skinned test dialog on the null back end: background slot 1, regions,
// the layer window while disabled, keys, modal runs, the root layout's
// stretch modes, and the dialog framework's message loop.
#include <png.h>

#include "platform/win/testing.h"
#include "skin_test_support.h"
#include "updater/skin/dialog_layout_ui.h"
#include "updater/skin/resource_module.h"
#include "updater/skin/skin_dialog.h"
#include "updater/skin/ui_paint_manager.h"
#include "updater/skin/ui_render.h"

namespace {

using skin_test::FramePixel;
using skin_test::TestControl;
using Log = std::vector<std::pair<std::wstring, std::uint32_t>>;

// Resource ids under which SetUp registers the dialog template and the background PNG.
constexpr int kTemplate = 129;
constexpr int kBackground = 139;

// Each pixel is opaque, with x in the red byte and y in the green byte, so any misplaced pixel
// differs; for example (3, 2) gives 0xFF030210.
Bitmap Numbered(int width, int height) {
  Bitmap b(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) b.At(x, y) = 0xFF000010u | (x << 16) | (y << 8);
  }
  return b;
}

class TestDialog : public CSkinDialog {
 public:
  using CSkinDialog::CSkinDialog;
  // The dialogs need no controls of their own; tests add them to the root layout by hand.
  void CreateControls() override {}
  bool ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wparam,
                            win::LPARAM lparam, win::LRESULT& result) override {
    // The base map runs first, so own_map records only the messages it leaves unhandled.
    if (CSkinDialog::ProcessWindowMessage(hwnd, msg, wparam, lparam, result)) return true;
    own_map.push_back(msg);  // what reaches a derived dialog's map
    return false;
  }
  std::vector<win::UINT> own_map;
};

// Fills its rectangle with one colour.
class FillControl : public TestControl {
 public:
  using TestControl::TestControl;
  // Fills its whole rectangle and ignores the paint rectangle, so any limit to the invalid area
  // comes from the window's painting.
  void Paint(win::HDC hdc, const win::RECT&) override {
    FillSolidRect(hdc, m_pManager, m_rcItem.left, m_rcItem.top, m_rcItem.right, m_rcItem.bottom,
                  color);
  }
  win::COLORREF color = win::RGB(0, 0, 255);
};

class SkinDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(layer_.ok());
    ResetResourceInstancesForTesting();
    DialogTemplate t;
    t.style = win::WS_POPUP | win::WS_SYSMENU;
    t.cx = 80;
    t.cy = 40;
    t.font_face = L"MS Shell Dlg";
    t.font_size = 8;
    // The template's 80 by 40 size does not matter, because Open resizes the window with
    // SetWindowPos.
    resources_.AddDialog(kTemplate, t);
    resources_.AddPng(kBackground, skin_test::EncodeBitmap(background_));
    // TearDown removes the loop again, so no test leaves it registered with the app module.
    app_.AddMessageLoop(&loop_);
  }
  void TearDown() override {
    app_.RemoveMessageLoop();
    ResetResourceInstancesForTesting();
  }

  // A shown dialog of the size at (100, 100).
  void Open(TestDialog& dialog, int width, int height, bool background = true) {
    ASSERT_TRUE(dialog.Create(nullptr));
    if (background) dialog.SetBackgroundImages(kBackground, kBackground, 0, 0);
    // The dialog is moved to (100, 100) with the requested size, which is what the background
    // drawing sees.
    win::SetWindowPos(dialog.m_hWnd, nullptr, 100, 100, width, height, win::SWP_NOZORDER);
    win::ShowWindow(dialog.m_hWnd, win::SW_SHOWNORMAL);
    Repaint(dialog);
  }
  void Repaint(TestDialog& dialog) {
    win::InvalidateRect(dialog.m_hWnd, nullptr, win::FALSE);
    win::UpdateWindow(dialog.m_hWnd);
    win::testing::RunPending();
  }
  // A separate visible popup at (600, 600), away from the dialog, used to take the foreground or
  // to own a modal dialog.
  win::HWND OtherWindow() {
    win::WNDCLASSEXW wc{};
    wc.lpfnWndProc = win::DefWindowProcW;
    wc.lpszClassName = L"OtherWindow";
    win::RegisterClassExW(&wc);
    return win::CreateWindowExW(0, L"OtherWindow", L"", win::WS_POPUP | win::WS_VISIBLE, 600,
                                600, 50, 50, nullptr, nullptr, nullptr, nullptr);
  }

  win::testing::ScopedWindowLayer layer_;
  skin_test::ScopedTestFonts fonts_;
  // Declared before resources_ so it exists when SetUp encodes it.
  const Bitmap background_ = Numbered(200, 100);
  ResourceModule resources_;
  // Declared after resources_, so app_ is destroyed first while the module it was given still
  // lives.
  CAppModule app_{&resources_};
  CMessageLoop loop_;
};

TEST_F(SkinDialogTest, BackgroundOfTheDialogsSizeIsDrawnOneToOne) {
  TestDialog dialog(kTemplate, &app_);
  Open(dialog, 200, 100);
  auto frame = win::GetWindowFrame(dialog.m_hWnd);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->width, 200);
  ASSERT_EQ(frame->height, 100);
  int wrong = 0;
  for (int y = 0; y < 100; ++y) {
    // Counting the wrong pixels gives one failure instead of 20000 when the background is
    // misplaced.
    for (int x = 0; x < 200; ++x) wrong += FramePixel(*frame, x, y) != background_.At(x, y);
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(SkinDialogTest, BackgroundOfAnotherSizeIsANineGrid) {
  TestDialog dialog(kTemplate, &app_);
  Open(dialog, 150, 80);
  auto frame = win::GetWindowFrame(dialog.m_hWnd);
  ASSERT_TRUE(frame);
  skin_test::TestSurface expected(150, 80, 0xFF000000);
  // The expected image is drawn with the same nine-grid call onto an opaque black surface of the
  // dialog's size.
  DrawNineGrid(expected.dc(), nullptr, 0, 0, 150, 80, 0, 0, 200, 100, &background_, true);
  int wrong = 0;
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 150; ++x) wrong += FramePixel(*frame, x, y) != expected.At(x, y);
  }
  EXPECT_EQ(wrong, 0);
  // The bottom-right pixel of the 150 by 80 frame is the bitmap's own last pixel, so the corners
  // are copied unscaled.
  EXPECT_EQ(FramePixel(*frame, 149, 79), background_.At(199, 99));
}

TEST_F(SkinDialogTest, WithoutSlotOneOnlyTheControlsPaint) {
  TestDialog dialog(kTemplate, &app_);
  ASSERT_TRUE(dialog.Create(nullptr));
  auto* control = new FillControl();
  control->SetPos(win::RECT{10, 10, 20, 20});
  dialog.GetRootLayout()->Add(control);
  win::SetWindowPos(dialog.m_hWnd, nullptr, 100, 100, 60, 40, win::SWP_NOZORDER);
  win::ShowWindow(dialog.m_hWnd, win::SW_SHOWNORMAL);
  Repaint(dialog);
  auto frame = win::GetWindowFrame(dialog.m_hWnd);
  ASSERT_TRUE(frame);
  // The only item is moved to the layout's corner at the first layout.
  EXPECT_EQ(control->GetPos().left, 0);
  EXPECT_EQ(FramePixel(*frame, 5, 5), 0xFF0000FFu);
  // Without background images, untouched pixels stay opaque black.
  EXPECT_EQ(FramePixel(*frame, 30, 30), 0xFF000000u);

  // Only the paint rectangle reaches the window.
  control->color = win::RGB(255, 0, 0);
  // Only (2, 2)-(4, 4) is invalidated: the red fill appears at (3, 3), while (5, 5) outside that
  // area keeps its earlier blue although the control refills its whole rectangle.
  const win::RECT part{2, 2, 4, 4};
  win::InvalidateRect(dialog.m_hWnd, &part, win::FALSE);
  win::UpdateWindow(dialog.m_hWnd);
  win::testing::RunPending();
  frame = win::GetWindowFrame(dialog.m_hWnd);
  EXPECT_EQ(FramePixel(*frame, 3, 3), 0xFFFF0000u);
  EXPECT_EQ(FramePixel(*frame, 5, 5), 0xFF0000FFu);
}

TEST_F(SkinDialogTest, FindControlByIdNeedsTheRoot) {
  TestDialog dialog(kTemplate, &app_);
  // Before Create there is no root layout, so any id gives null.
  EXPECT_EQ(dialog.FindControlById(1), nullptr);
  ASSERT_TRUE(dialog.Create(nullptr));
  auto* control = new TestControl();
  // The control's id is read from its name, "7".
  control->SetName(L"7");
  dialog.GetRootLayout()->Add(control);
  EXPECT_EQ(dialog.FindControlById(7), control);
  EXPECT_EQ(dialog.FindControlById(8), nullptr);
  EXPECT_EQ(GetResourceInstance(), &resources_);
}

TEST_F(SkinDialogTest, RoundRegionCutsTheCornersAndFourSinglePointsChangeNothing) {
  TestDialog dialog(kTemplate, &app_);
  Open(dialog, 200, 100);
  const std::vector<win::POINT> one{{0, 0}};
  // Four one-point polygons leave the window unchanged: no layer window is made and the corner
  // stays opaque.
  dialog.SetPolygonRegion(one, one, one, one);
  Repaint(dialog);
  EXPECT_EQ(dialog.GetLayerWindow(), nullptr);
  EXPECT_EQ(FramePixel(*win::GetWindowFrame(dialog.m_hWnd), 0, 0) >> 24, 0xFFu);

  // A round region of 40 makes both corners fully transparent, keeps the centre pixel and creates
  // the layer window hidden.
  dialog.SetRoundRegion(40);
  Repaint(dialog);
  auto frame = win::GetWindowFrame(dialog.m_hWnd);
  EXPECT_EQ(FramePixel(*frame, 0, 0) >> 24, 0u);
  EXPECT_EQ(FramePixel(*frame, 199, 99) >> 24, 0u);
  EXPECT_EQ(FramePixel(*frame, 100, 50), background_.At(100, 50));
  ASSERT_NE(dialog.GetLayerWindow(), nullptr);
  EXPECT_FALSE(win::IsWindowVisible(dialog.GetLayerWindow()));

  // Five points: a cut corner (the top-left one at (20, 0) and (0, 20)).
  dialog.SetPolygonRegion({{20, 0}}, {{0, 0}}, {{0, 0}}, {{0, 0}, {0, 20}});
  Repaint(dialog);
  frame = win::GetWindowFrame(dialog.m_hWnd);
  // (2, 2) lies above the line from (20, 0) to (0, 20), since 2 + 2 < 20, so it is cut; the
  // top-right (197, 2) stays opaque.
  EXPECT_EQ(FramePixel(*frame, 2, 2) >> 24, 0u);
  EXPECT_EQ(FramePixel(*frame, 197, 2) >> 24, 0xFFu);
}

TEST_F(SkinDialogTest, LayerCoversTheDisabledDialogOnlyWhileAnotherWindowIsInFront) {
  TestDialog dialog(kTemplate, &app_);
  Open(dialog, 200, 100);
  dialog.SetRoundRegion(10);
  win::testing::RunPending();
  win::HWND layer = dialog.GetLayerWindow();
  ASSERT_TRUE(layer);
  wchar_t name[32] = {};
  win::GetClassNameW(layer, name, 32);
  EXPECT_STREQ(name, L"LayerWnd");

  win::HWND other = OtherWindow();
  ASSERT_TRUE(other);
  // The other window takes the foreground before the dialog is disabled, so the layer is shown
  // over the dialog without taking the foreground.
  win::SetForegroundWindow(other);
  win::EnableWindow(dialog.m_hWnd, win::FALSE);
  win::testing::RunPending();
  EXPECT_TRUE(win::IsWindowVisible(layer));
  EXPECT_EQ(win::GetForegroundWindow(), other);
  win::RECT dialog_rect{}, layer_rect{};
  win::GetWindowRect(dialog.m_hWnd, &dialog_rect);
  win::GetWindowRect(layer, &layer_rect);
  EXPECT_EQ(layer_rect.left, dialog_rect.left);
  EXPECT_EQ(layer_rect.top, dialog_rect.top);
  EXPECT_EQ(layer_rect.right, dialog_rect.right);
  EXPECT_EQ(layer_rect.bottom, dialog_rect.bottom);
  // Placed next to the dialog: an owned window stays in front of its owner.
  EXPECT_EQ(win::GetWindow(layer, win::GW_HWNDNEXT), dialog.m_hWnd);
  auto frame = win::GetWindowFrame(layer);
  ASSERT_TRUE(frame);
  // The layer is drawn with a top byte of 80 at the dialog's centre.
  EXPECT_EQ(FramePixel(*frame, 100, 50) >> 24, 80u);

  win::EnableWindow(dialog.m_hWnd, win::TRUE);
  win::testing::RunPending();
  // Enabling the dialog again hides the layer.
  EXPECT_FALSE(win::IsWindowVisible(layer));
}

TEST_F(SkinDialogTest, DisabledWhileInFrontRetriesOnItsTimer) {
  TestDialog dialog(kTemplate, &app_);
  Open(dialog, 200, 100);
  dialog.SetRoundRegion(10);
  win::HWND other = OtherWindow();
  win::SetForegroundWindow(dialog.m_hWnd);
  // The dialog is disabled while it is itself in front, so the layer stays hidden at first.
  win::EnableWindow(dialog.m_hWnd, win::FALSE);
  win::testing::RunPending();
  win::HWND layer = dialog.GetLayerWindow();
  ASSERT_TRUE(layer);
  EXPECT_FALSE(win::IsWindowVisible(layer));
  win::SetForegroundWindow(other);
  // Once another window is in front, the 10 ms advance fires the dialog's timer, and its retry
  // shows the layer.
  layer_.clock().Advance(std::chrono::milliseconds(10));
  EXPECT_TRUE(win::testing::RunUntil([&] { return win::IsWindowVisible(layer) != 0; }));
}

TEST_F(SkinDialogTest, ArrowKeysStopAtTheDialogAndTabReachesTheFocusControl) {
  TestDialog dialog(kTemplate, &app_);
  Open(dialog, 200, 100);
  Log log;
  auto* control = new TestControl(&log, UIFLAG_TABSTOP);
  control->SetName(L"c");
  dialog.GetRootLayout()->Add(control);
  dialog.GetPaintManager().SetFocusControl(control);
  ASSERT_EQ(win::GetFocus(), dialog.m_hWnd);
  log.clear();
  dialog.own_map.clear();
  // All five keys are queued before any is processed; the arrows are stopped at the dialog and
  // only Tab reaches the focus control as a key-down.
  for (int vk : {win::VK_LEFT, win::VK_UP, win::VK_RIGHT, win::VK_DOWN, win::VK_TAB}) {
    win::testing::KeyDown(vk);
  }
  win::testing::RunPending();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].second, UIEVENT_KEYDOWN);
  EXPECT_EQ(control->events.back().chKey, win::VK_TAB);
  // None of the five key-downs reaches the derived dialog's map.
  EXPECT_EQ(std::count(dialog.own_map.begin(), dialog.own_map.end(), win::WM_KEYDOWN), 0);
}

TEST_F(SkinDialogTest, ModalDialogReturnsTheEndDialogCode) {
  win::HWND owner = OtherWindow();
  TestDialog dialog(kTemplate, &app_);
  bool owner_disabled_inside = false;
  // The posted task runs inside DoModal's own loop, which is where the owner can be seen disabled.
  win::PostTask([&] {
    owner_disabled_inside = !win::IsWindowEnabled(owner);
    dialog.Close(42);
  });
  EXPECT_EQ(dialog.DoModal(owner), 42);
  EXPECT_TRUE(owner_disabled_inside);
  EXPECT_TRUE(win::IsWindowEnabled(owner));
  // After the modal run the owner is enabled again and the dialog has no window.
  EXPECT_EQ(dialog.m_hWnd, nullptr);

  // A modeless dialog's Close destroys its window.
  TestDialog modeless(kTemplate, &app_);
  ASSERT_TRUE(modeless.Create(nullptr));
  // The handle is saved first, because the check must use it after Close.
  win::HWND hwnd = modeless.m_hWnd;
  modeless.Close(1);
  EXPECT_FALSE(win::IsWindow(hwnd));
}

TEST_F(SkinDialogTest, FiltersAndIdleHandlersComeAndGoWithTheDialog) {
  struct Filter : CMessageFilter {
    bool PreTranslateMessage(win::MSG* msg) override {
      seen.push_back(msg->message);
      // Returning true for WM_USER + 1 consumes it before dispatch; WM_USER + 2 passes on to the
      // dialog.
      return msg->message == win::WM_USER + 1;
    }
    std::vector<win::UINT> seen;
  } filter;
  struct Idle : CIdleHandler {
    // The queue ran dry: time to stop.
    bool OnIdle() override {
      // The first idle call posts quit 7, which Run returns once it reaches that message.
      if (++calls == 1) win::PostQuitMessage(7);
      return true;
    }
    int calls = 0;
  } idle;
  loop_.AddMessageFilter(&filter);
  loop_.AddIdleHandler(&idle);
  TestDialog dialog(kTemplate, &app_);
  ASSERT_TRUE(dialog.Create(nullptr));
  win::PostMessageW(dialog.m_hWnd, win::WM_USER + 1, 0, 0);
  win::PostMessageW(dialog.m_hWnd, win::WM_USER + 2, 0, 0);
  EXPECT_EQ(loop_.Run(), 7);
  EXPECT_EQ(idle.calls, 1);
  EXPECT_EQ(std::count(dialog.own_map.begin(), dialog.own_map.end(), win::WM_USER + 1), 0);
  EXPECT_EQ(std::count(dialog.own_map.begin(), dialog.own_map.end(), win::WM_USER + 2), 1);
  win::DestroyWindow(dialog.m_hWnd);
  // Destroying the window unregisters the dialog as a filter and as an idle handler, so removing
  // it again returns false.
  EXPECT_FALSE(loop_.RemoveMessageFilter(&dialog));
  EXPECT_FALSE(loop_.RemoveIdleHandler(&dialog));

  // A dialog object going while its window lives takes both along.
  {
    // The object is destroyed at the end of this block while its window still exists, and it takes
    // the window and its registrations with it.
    TestDialog short_lived(kTemplate, &app_);
    ASSERT_TRUE(short_lived.Create(nullptr));
  }
  loop_.RemoveMessageFilter(&filter);
  loop_.RemoveIdleHandler(&idle);
  win::PostQuitMessage(3);
  // Only the quit message remains, so Run returns 3 without calling into the dead dialog.
  EXPECT_EQ(loop_.Run(), 3);  // no handler of a dead dialog is called
}

struct StretchCase {
  const char* name;
  win::UINT mode_a;
  win::UINT mode_b;
  win::RECT a;
  win::RECT b;
};

TEST(DialogLayoutTest, StretchModesPlaceTheItems) {
  // Items at (10,10)-(30,20) and (40,10)-(60,20): a 50 by 10 box in a 100 by
  // 50 layout at (100, 100) leaves 50 across and 40 down to share.
  const StretchCase cases[] = {
      {"groups of one keep the box at the corner", 1, 1, {100, 100, 120, 110},
       {130, 100, 150, 110}},
      {"a widened item pushes a moving one", 1 | 0x10, 4, {100, 100, 170, 110},
       {180, 100, 200, 110}},
      {"two widened items share the space", 1 | 0x10, 0x10, {100, 100, 145, 110},
       {130, 100, 175, 110}},
      {"a new group keeps the offsets", 1 | 0x20, 1 | 8, {100, 100, 120, 150},
       {130, 140, 150, 150}},
      {"a new line resets them", 1 | 0x20, 1 | 2 | 8, {100, 100, 120, 150},
       {130, 100, 150, 110}},
  };
  for (const StretchCase& c : cases) {
    SCOPED_TRACE(c.name);
    CDialogLayoutUI layout;
    auto* a = new TestControl();
    auto* b = new TestControl();
    a->SetPos(win::RECT{10, 10, 30, 20});
    b->SetPos(win::RECT{40, 10, 60, 20});
    layout.Add(a);
    layout.Add(b);
    layout.SetStretchMode(a, c.mode_a);
    layout.SetStretchMode(b, c.mode_b);
    layout.SetPos(win::RECT{100, 100, 200, 150});
    const win::RECT ra = a->GetPos(), rb = b->GetPos();
    EXPECT_EQ(std::vector<int>({ra.left, ra.top, ra.right, ra.bottom}),
              std::vector<int>({c.a.left, c.a.top, c.a.right, c.a.bottom}));
    EXPECT_EQ(std::vector<int>({rb.left, rb.top, rb.right, rb.bottom}),
              std::vector<int>({c.b.left, c.b.top, c.b.right, c.b.bottom}));
    // The measured width is the items' box, 50, whatever size is offered.
    EXPECT_EQ(layout.MeasureSize(win::SIZE{}).cx, 50);
    // An item added after the first layout keeps its own rectangle.
    auto* late = new TestControl();
    late->SetPos(win::RECT{1, 2, 3, 4});
    layout.Add(late);
    // The late item keeps its rectangle; only the items present at the first layout are placed.
    layout.SetPos(win::RECT{0, 0, 300, 300});
    EXPECT_EQ(late->GetPos().left, 1);
    EXPECT_EQ(late->GetPos().bottom, 4);
  }
}

TEST(DialogLayoutTest, ContainerLaysOutOnlyItsFirstItem) {
  CUIContainer container;
  auto* first = new TestControl();
  auto* second = new TestControl();
  second->SetPos(win::RECT{1, 1, 2, 2});
  container.Add(first);
  container.Add(second);
  container.SetInset(2, 3, 4, 5);
  // Insets of left 2, top 3, right 4 and bottom 5 in a 50 by 60 rectangle give the first item (2,
  // 3)-(46, 55).
  container.SetPos(win::RECT{0, 0, 50, 60});
  EXPECT_EQ(first->GetPos().left, 2);
  EXPECT_EQ(first->GetPos().top, 3);
  EXPECT_EQ(first->GetPos().right, 46);
  EXPECT_EQ(first->GetPos().bottom, 55);
  // The second item keeps its own rectangle.
  EXPECT_EQ(second->GetPos().right, 2);
  EXPECT_EQ(container.GetScrollPage(), 40);
  EXPECT_EQ(container.GetScrollLine(), 1);
  EXPECT_EQ(container.GetScrollRange().cy, 0);
  // With a scroll range of 0, setting position 30 leaves the position at 0.
  container.SetScrollPos(30);
  EXPECT_EQ(container.GetScrollPos(), 0);
}

}  // namespace
