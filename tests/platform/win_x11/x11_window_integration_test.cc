// Real windows on Xvfb: frames on the screen, caption drags without a window
// manager, activation by clicks, window properties and stacking, and the
// choice of back end.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include <png.h>

#include "platform/base/settings.h"
#include "platform/process/spawn.h"
#include "platform/win/foreign_dialog.h"
#include "platform/win/testing.h"
#include "platform/win/tray_host.h"
#include "platform/win/x11_backend.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "x11_fixture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace x11_test {
namespace {

using win::BYTE;
using win::HWND;
using win::RECT;

bool Near(Image::Pixel p, int r, int g, int b) {
  return std::abs(p.r - r) <= 2 && std::abs(p.g - g) <= 2 && std::abs(p.b - b) <= 2;
}

std::string PixelText(Image::Pixel p) {
  return std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b);
}

TEST_F(X11Test, LayeredFramesShowOnScreenPremultipliedOverBlackAndFollowANewSize) {
  HWND hwnd = Create(RECT{100, 100, 300, 200}, win::WS_POPUP,
                     win::WS_EX_LAYERED | win::WS_EX_TOOLWINDOW);
  ASSERT_NE(hwnd, nullptr);
  Dib dib(400, 100);
  dib.Fill(RECT{0, 0, 100, 100}, 0, 0, 255, 255);       // opaque red
  dib.Fill(RECT{100, 0, 400, 100}, 0, 128, 0, 128);     // green at half alpha
  ASSERT_TRUE(Ulw(hwnd, dib, win::POINT{100, 100}, win::SIZE{200, 100}));
  win::ShowWindow(hwnd, win::SW_SHOWNA);
  ASSERT_TRUE(Run([&] { return XMapped(hwnd); }));
  win::internal::X11Sync();
  test_support::ScopedTempDir dir;
  auto shot = Screenshot(dir.path() / "first.png");
  ASSERT_TRUE(shot);
  EXPECT_TRUE(Near(shot->At(150, 150), 255, 0, 0)) << PixelText(shot->At(150, 150));
  EXPECT_TRUE(Near(shot->At(250, 150), 0, 128, 0)) << PixelText(shot->At(250, 150));
  EXPECT_TRUE(Near(shot->At(350, 150), 0, 0, 0)) << PixelText(shot->At(350, 150));

  ASSERT_TRUE(Ulw(hwnd, dib, win::POINT{100, 300}, win::SIZE{400, 100}));
  ASSERT_TRUE(Run([&] {
    const RECT g = XGeometry(hwnd);
    return g.left == 100 && g.top == 300 && g.right == 500;
  }));
  win::internal::X11Sync();
  shot = Screenshot(dir.path() / "second.png");
  ASSERT_TRUE(shot);
  EXPECT_TRUE(Near(shot->At(150, 350), 255, 0, 0)) << PixelText(shot->At(150, 350));
  EXPECT_TRUE(Near(shot->At(450, 350), 0, 128, 0)) << PixelText(shot->At(450, 350));
  EXPECT_TRUE(Near(shot->At(150, 150), 0, 0, 0)) << PixelText(shot->At(150, 150));
}

// A layered window has nothing to show before its first frame: it is mapped
// with that frame (and then gets the focus it was given), so no empty black
// box is ever on the screen.
TEST_F(X11Test, ALayeredWindowIsMappedWithItsFirstFrame) {
  HWND hwnd = Create(RECT{100, 100, 300, 200}, win::WS_POPUP, win::WS_EX_LAYERED);
  ASSERT_NE(hwnd, nullptr);
  HWND other = Create(RECT{500, 500, 600, 600});
  ASSERT_TRUE(WaitForFocus(other));
  win::ShowWindow(hwnd, win::SW_SHOW);
  EXPECT_TRUE(win::IsWindowVisible(hwnd));
  win::testing::RunPending();
  win::internal::X11Sync();
  EXPECT_FALSE(XMapped(hwnd));

  Dib dib(200, 100);
  dib.Fill(RECT{0, 0, 200, 100}, 0, 0, 255, 255);  // opaque red
  ASSERT_TRUE(Ulw(hwnd, dib, win::POINT{100, 100}, win::SIZE{200, 100}));
  // On the screen with the frame, not black, the moment it is mapped.
  ASSERT_TRUE(XMapped(hwnd));
  win::internal::X11Sync();
  test_support::ScopedTempDir dir;
  auto shot = Screenshot(dir.path() / "mapped.png");
  ASSERT_TRUE(shot);
  EXPECT_TRUE(Near(shot->At(150, 150), 255, 0, 0)) << PixelText(shot->At(150, 150));
  EXPECT_TRUE(WaitForFocus(hwnd));

  // Hidden and shown again, it has its frame: mapped at once.
  win::ShowWindow(hwnd, win::SW_HIDE);
  ASSERT_TRUE(Run([&] { return !XMapped(hwnd); }));
  win::ShowWindow(hwnd, win::SW_SHOWNA);
  EXPECT_TRUE(Run([&] { return XMapped(hwnd); }));
}

// The shape's rectangles of the window as the server has them.
std::vector<XRectangle> ShapeOf(Display* d, unsigned long window) {
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, window, ShapeBounding, &count, &ordering);
  std::vector<XRectangle> out(rects, rects + count);
  if (rects) XFree(rects);
  return out;
}

// Paints the root window (what shows where no window is) for the scope;
// black again after it.
class RootColour {
 public:
  RootColour(Display* d, unsigned long rgb) : d_(d) { Paint(rgb); }
  ~RootColour() { Paint(BlackPixel(d_, DefaultScreen(d_))); }

 private:
  void Paint(unsigned long rgb) {
    XSetWindowBackground(d_, DefaultRootWindow(d_), rgb);
    XClearWindow(d_, DefaultRootWindow(d_));
    XSync(d_, False);
  }
  Display* d_;
};

// With no compositing manager nothing blends a layered window with what is
// below it: its clear pixels, and the nearly clear ones of a shadow, are cut
// from its shape, so the desktop shows there instead of black. With a
// compositor the window keeps its whole rectangle (and its alpha).
TEST_F(X11Test, WithoutACompositorClearPixelsAreCutFromTheShape) {
  RootColour desktop(display_, 0x336699);
  HWND hwnd = Create(RECT{100, 100, 300, 200}, win::WS_POPUP,
                     win::WS_EX_LAYERED | win::WS_EX_TOOLWINDOW);
  ASSERT_NE(hwnd, nullptr);
  // Clear corners 20 pixels square, a shadow of a quarter's alpha below;
  // half-clear green beside the red.
  Dib dib(200, 100);
  dib.Fill(RECT{0, 0, 200, 80}, 0, 0, 255, 255);
  dib.Fill(RECT{150, 20, 200, 80}, 0, 128, 0, 128);
  dib.Fill(RECT{0, 0, 20, 20}, 0, 0, 0, 0);
  dib.Fill(RECT{180, 0, 200, 20}, 0, 0, 0, 0);
  dib.Fill(RECT{0, 80, 200, 100}, 0, 0, 0, 64);
  ASSERT_TRUE(Ulw(hwnd, dib, win::POINT{100, 100}, win::SIZE{200, 100}));
  win::ShowWindow(hwnd, win::SW_SHOWNA);
  ASSERT_TRUE(Run([&] { return XMapped(hwnd); }));
  win::internal::X11Sync();
  test_support::ScopedTempDir dir;
  auto shot = Screenshot(dir.path() / "shaped.png");
  ASSERT_TRUE(shot);
  KeepScreenshot(dir.path() / "shaped.png", "layered_shaped.png");
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{105, 105}, {295, 105}, {200, 195}}) {
    EXPECT_TRUE(Near(shot->At(x, y), 0x33, 0x66, 0x99)) << x << "," << y << ": "
                                                         << PixelText(shot->At(x, y));
  }
  EXPECT_TRUE(Near(shot->At(150, 150), 255, 0, 0)) << PixelText(shot->At(150, 150));
  EXPECT_TRUE(Near(shot->At(270, 150), 0, 128, 0)) << PixelText(shot->At(270, 150));
  EXPECT_GT(ShapeOf(display_, XOf(hwnd)).size(), 1u);

  // A compositing manager comes: new frames keep the whole rectangle.
  const ::Window owner = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1,
                                             0, 0, 0);
  XSetSelectionOwner(display_, XInternAtom(display_, "_NET_WM_CM_S0", False), owner,
                     CurrentTime);
  XSync(display_, False);
  EXPECT_TRUE(Run([&] {
    Ulw(hwnd, dib, win::POINT{100, 100}, win::SIZE{200, 100});
    win::internal::X11Sync();
    const auto rects = ShapeOf(display_, XOf(hwnd));
    return rects.size() == 1 && rects[0].width == 200 && rects[0].height == 100;
  }));
  XDestroyWindow(display_, owner);  // the selection goes with it
}

// A window whose top 20 pixels are its caption.
class DragTest : public X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    handler_ = [](HWND hwnd, win::UINT msg, win::WPARAM, win::LPARAM lp)
        -> std::optional<win::LRESULT> {
      if (msg != win::WM_NCHITTEST) return std::nullopt;
      RECT r;
      win::GetWindowRect(hwnd, &r);
      return win::GET_Y_LPARAM(lp) - r.top < 20 ? win::HTCAPTION : win::HTCLIENT;
    };
    hwnd_ = Create(RECT{200, 200, 400, 350});
    ASSERT_NE(hwnd_, nullptr);
    ASSERT_TRUE(WaitForFocus(hwnd_));
  }
  bool At(int left, int top) {
    return Run([&] {
      RECT r, g = XGeometry(hwnd_);
      win::GetWindowRect(hwnd_, &r);
      return r.left == left && r.top == top && g.left == left && g.top == top;
    });
  }
  HWND hwnd_ = nullptr;
};

TEST_F(DragTest, CaptionDragMovesTheWindowByThePointersDelta) {
  ASSERT_TRUE(Xdo({"mousemove", "250", "210", "mousedown", "1"}));
  ASSERT_TRUE(Run([&] { return Received(hwnd_, win::WM_ENTERSIZEMOVE); }));
  ASSERT_TRUE(Xdo({"mousemove", "300", "240"}));
  EXPECT_TRUE(At(250, 230));
  ASSERT_TRUE(Xdo({"mousemove", "330", "260", "mouseup", "1"}));
  EXPECT_TRUE(At(280, 250));
  EXPECT_TRUE(Run([&] { return Received(hwnd_, win::WM_EXITSIZEMOVE); }));
  EXPECT_TRUE(Received(hwnd_, win::WM_MOVE));
  // The pointer is free again: a click lands as a client click.
  ClearRecord();
  ASSERT_TRUE(Xdo({"mousemove", "300", "300", "click", "1"}));
  EXPECT_TRUE(Run([&] { return Received(hwnd_, win::WM_LBUTTONUP); }));
}

TEST_F(DragTest, ClientPressGivesClientCoordinatesAndNoMove) {
  ASSERT_TRUE(Xdo({"mousemove", "250", "260", "mousedown", "1", "mousemove", "300", "290",
                   "mouseup", "1"}));
  ASSERT_TRUE(Run([&] { return Received(hwnd_, win::WM_LBUTTONUP); }));
  const auto downs = Recorded(hwnd_, {win::WM_LBUTTONDOWN});
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(win::GET_X_LPARAM(downs[0].lparam), 50);
  EXPECT_EQ(win::GET_Y_LPARAM(downs[0].lparam), 60);
  EXPECT_FALSE(Received(hwnd_, win::WM_ENTERSIZEMOVE));
  EXPECT_TRUE(At(200, 200));
}

TEST_F(DragTest, EscapeDuringACaptionDragPutsTheWindowBack) {
  ASSERT_TRUE(Xdo({"mousemove", "250", "210", "mousedown", "1"}));
  ASSERT_TRUE(Run([&] { return Received(hwnd_, win::WM_ENTERSIZEMOVE); }));
  ASSERT_TRUE(Xdo({"mousemove", "320", "260"}));
  ASSERT_TRUE(At(270, 250));
  ASSERT_TRUE(Xdo({"key", "Escape"}));
  EXPECT_TRUE(At(200, 200));
  ASSERT_TRUE(Xdo({"mouseup", "1"}));
  EXPECT_TRUE(Run([&] { return Received(hwnd_, win::WM_EXITSIZEMOVE); }));
  EXPECT_TRUE(At(200, 200));
}

TEST_F(X11Test, AClickActivatesItsWindowAndAPopupClosesWhenItLosesActivation) {
  HWND a = Create(RECT{100, 100, 300, 300});
  HWND b = Create(RECT{400, 100, 600, 300});
  ASSERT_TRUE(WaitForFocus(b));
  ClearRecord();
  ASSERT_TRUE(Xdo({"mousemove", "150", "150", "click", "1"}));
  ASSERT_TRUE(Run([&] { return win::GetActiveWindow() == a; }));
  auto activations = Recorded(a, {win::WM_ACTIVATE});
  ASSERT_FALSE(activations.empty());
  EXPECT_EQ(win::LOWORD(activations.back().wparam), win::WA_CLICKACTIVE);
  activations = Recorded(b, {win::WM_ACTIVATE});
  ASSERT_FALSE(activations.empty());
  EXPECT_EQ(win::LOWORD(activations.back().wparam), win::WA_INACTIVE);
  EXPECT_TRUE(WaitForFocus(a));

  // A popup that closes itself once another window is activated.
  HWND popup = Create(RECT{450, 350, 550, 450}, win::WS_POPUP | win::WS_VISIBLE,
                      win::WS_EX_TOOLWINDOW | win::WS_EX_TOPMOST);
  handler_ = [popup](HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM)
      -> std::optional<win::LRESULT> {
    if (hwnd == popup && msg == win::WM_ACTIVATE && win::LOWORD(wp) == win::WA_INACTIVE) {
      win::PostMessageW(hwnd, win::WM_CLOSE, 0, 0);
    }
    return std::nullopt;
  };
  ASSERT_TRUE(WaitForFocus(popup));
  const unsigned long popup_x = XOf(popup);
  ASSERT_TRUE(Xdo({"mousemove", "500", "150", "click", "1"}));
  EXPECT_TRUE(Run([&] { return !win::IsWindow(popup); }));
  EXPECT_EQ(win::GetActiveWindow(), b);
  win::internal::X11Sync();
  XWindowAttributes attrs;
  EXPECT_EQ(XGetWindowAttributes(display_, popup_x, &attrs), 0) << "the X window is gone";
}

std::vector<unsigned long> Property(Display* d, unsigned long window, const char* name,
                                   Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, window, XInternAtom(d, name, False), 0, 64, False, type, &actual,
                         &format, &count, &after, &data) == Success &&
      format == 32) {
    const long* v = reinterpret_cast<long*>(data);
    for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<unsigned long>(v[i]));
  }
  if (data) XFree(data);
  return out;
}

std::string StringProperty(Display* d, unsigned long window, Atom property) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, window, property, 0, 1024, False, AnyPropertyType, &actual, &format,
                         &count, &after, &data) == Success &&
      format == 8) {
    out.assign(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  return out;
}

bool Has(const std::vector<unsigned long>& values, Display* d, const char* atom) {
  const Atom a = XInternAtom(d, atom, False);
  return std::find(values.begin(), values.end(), a) != values.end();
}

TEST_F(X11Test, WindowPropertiesTellWhatTheWindowIs) {
  HWND owner = Create(RECT{100, 100, 300, 300}, win::WS_POPUP, 0, nullptr, kPlainClass,
                      L"中文标题");
  HWND owned = Create(RECT{150, 150, 250, 250}, win::WS_POPUP,
                      win::WS_EX_TOPMOST | win::WS_EX_TOOLWINDOW, owner);
  ASSERT_NE(owned, nullptr);
  win::internal::X11Sync();
  ::Window transient = 0;
  ASSERT_TRUE(XGetTransientForHint(display_, XOf(owned), &transient));
  EXPECT_EQ(transient, XOf(owner));

  const auto state = Property(display_, XOf(owned), "_NET_WM_STATE", XA_ATOM);
  EXPECT_TRUE(Has(state, display_, "_NET_WM_STATE_ABOVE"));
  EXPECT_TRUE(Has(state, display_, "_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_TRUE(Has(Property(display_, XOf(owned), "_NET_WM_WINDOW_TYPE", XA_ATOM), display_,
                  "_NET_WM_WINDOW_TYPE_UTILITY"));
  EXPECT_FALSE(Has(Property(display_, XOf(owner), "_NET_WM_STATE", XA_ATOM), display_,
                   "_NET_WM_STATE_ABOVE"));
  EXPECT_TRUE(Has(Property(display_, XOf(owner), "_NET_WM_WINDOW_TYPE", XA_ATOM), display_,
                  "_NET_WM_WINDOW_TYPE_NORMAL"));

  const auto motif = Property(display_, XOf(owner), "_MOTIF_WM_HINTS", AnyPropertyType);
  ASSERT_EQ(motif.size(), 5u);
  EXPECT_TRUE(motif[0] & 2) << "decorations are set";
  EXPECT_EQ(motif[2], 0u) << "and none are wanted";

  EXPECT_EQ(StringProperty(display_, XOf(owner), XInternAtom(display_, "_NET_WM_NAME", False)),
            "中文标题");
  EXPECT_EQ(StringProperty(display_, XOf(owner), XA_WM_NAME), "中文标题");
  win::SetWindowTextW(owner, L"新的");
  win::internal::X11Sync();
  EXPECT_EQ(StringProperty(display_, XOf(owner), XInternAtom(display_, "_NET_WM_NAME", False)),
            "新的");
  XClassHint cls{};
  ASSERT_TRUE(XGetClassHint(display_, XOf(owner), &cls));
  EXPECT_STREQ(cls.res_class, "X11TestWindow");
  XFree(cls.res_name);
  XFree(cls.res_class);
  const auto pid = Property(display_, XOf(owner), "_NET_WM_PID", XA_CARDINAL);
  ASSERT_EQ(pid.size(), 1u);
  EXPECT_EQ(pid[0], static_cast<unsigned long>(getpid()));
  const auto protocols = Property(display_, XOf(owner), "WM_PROTOCOLS", XA_ATOM);
  EXPECT_TRUE(Has(protocols, display_, "WM_DELETE_WINDOW"));

  // Later changes go to the same properties.
  win::SetWindowPos(owned, win::HWND_NOTOPMOST, 0, 0, 0, 0,
                    win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_NOACTIVATE);
  win::internal::X11Sync();
  EXPECT_FALSE(Has(Property(display_, XOf(owned), "_NET_WM_STATE", XA_ATOM), display_,
                   "_NET_WM_STATE_ABOVE"));
}

// A 16x16 PNG: opaque red, its top-left pixel half-transparent blue.
std::vector<BYTE> IconPng() {
  std::vector<BYTE> rgba(16 * 16 * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = 255;
    rgba[i + 3] = 255;
  }
  rgba[0] = 0;
  rgba[2] = 255;
  rgba[3] = 128;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 16;
  image.height = 16;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) return {};
  std::vector<BYTE> png(size);
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgba.data(), 0, nullptr)) return {};
  png.resize(size);
  return png;
}

TEST_F(X11Test, TheClassIconBecomesTheWindowIcon) {
  ASSERT_TRUE(win::RegisterIconResource(301, IconPng()));
  auto instance = reinterpret_cast<win::HINSTANCE>(1);
  win::WNDCLASSEXW wc;
  wc.lpfnWndProc = [](HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
    return win::DefWindowProcW(h, m, w, l);
  };
  wc.lpszClassName = L"X11IconWindow";
  wc.hIconSm = win::LoadIconW(instance, win::MAKEINTRESOURCEW(301));
  ASSERT_TRUE(wc.hIconSm);
  ASSERT_NE(win::RegisterClassExW(&wc), 0);
  HWND hwnd = Create(RECT{100, 100, 200, 200}, win::WS_POPUP, 0, nullptr, L"X11IconWindow");
  win::internal::X11Sync();
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(display_, XOf(hwnd), XInternAtom(display_, "_NET_WM_ICON", False),
                               0, 1024, False, XA_CARDINAL, &actual, &format, &count, &after,
                               &data),
            Success);
  std::vector<unsigned long> icon;
  for (unsigned long i = 0; i < count; ++i) {
    // 32-bit values, each in a long.
    icon.push_back(static_cast<unsigned long>(reinterpret_cast<long*>(data)[i]) & 0xffffffffu);
  }
  if (data) XFree(data);
  ASSERT_EQ(icon.size(), 2u + 16 * 16);
  EXPECT_EQ(icon[0], 16u);
  EXPECT_EQ(icon[1], 16u);
  EXPECT_EQ(icon[2], 0x800000ffu) << "straight ARGB";
  EXPECT_EQ(icon[3], 0xffff0000u);
}

// The index of each window among the root's children, bottom first.
int StackIndex(Display* d, unsigned long window) {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  int index = -1;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      if (children[i] == window) index = static_cast<int>(i);
    }
    XFree(children);
  }
  return index;
}

TEST_F(X11Test, WithoutAWindowManagerTheBackEndKeepsTheStackingAndMinimizes) {
  HWND top = Create(RECT{100, 100, 300, 300}, win::WS_POPUP | win::WS_VISIBLE,
                    win::WS_EX_TOPMOST);
  HWND normal = Create(RECT{150, 150, 350, 350});
  HWND other = Create(RECT{200, 200, 400, 400});
  ASSERT_TRUE(WaitForFocus(other));
  win::SetActiveWindow(normal);
  win::SetWindowPos(normal, win::HWND_TOP, 0, 0, 0, 0, win::SWP_NOMOVE | win::SWP_NOSIZE);
  ASSERT_TRUE(Run([&] {
    return StackIndex(display_, XOf(normal)) > StackIndex(display_, XOf(other));
  }));
  win::internal::X11Sync();
  EXPECT_GT(StackIndex(display_, XOf(top)), StackIndex(display_, XOf(normal)));
  EXPECT_EQ(win::WindowFromPoint(win::POINT{160, 160}), top);

  win::ShowWindow(normal, win::SW_MINIMIZE);
  EXPECT_TRUE(Run([&] { return !XMapped(normal); }));
  EXPECT_TRUE(win::IsIconic(normal));
  win::ShowWindow(normal, win::SW_RESTORE);
  EXPECT_TRUE(Run([&] { return XMapped(normal); }));
  win::internal::X11Sync();
  EXPECT_GT(StackIndex(display_, XOf(top)), StackIndex(display_, XOf(normal)));
}

// With a window manager a minimised window is in its task list; brought
// back from there (or minimised there) the layer follows, and the window
// shows its frame, not a black box. A window shown while minimised goes
// straight into the list.
TEST_F(X11Test, WithAWindowManagerAMinimisedWindowIsListedAndComesBackWithItsFrame) {
  ScopedWindowManager wm;
  ASSERT_TRUE(wm.ok()) << "no window manager (openbox) started";
  HWND hwnd = Create(RECT{100, 100, 300, 200}, win::WS_POPUP, win::WS_EX_LAYERED);
  ASSERT_NE(hwnd, nullptr);
  Dib dib(200, 100);
  dib.Fill(RECT{0, 0, 200, 100}, 0, 0, 255, 255);  // opaque red
  ASSERT_TRUE(Ulw(hwnd, dib, win::POINT{100, 100}, win::SIZE{200, 100}));
  win::ShowWindow(hwnd, win::SW_SHOW);
  ASSERT_TRUE(Run([&] { return XMapped(hwnd) && WmState(display_, XOf(hwnd)) == NormalState; }));
  test_support::ScopedTempDir dir;
  auto red_at_window = [&](const char* name) {
    std::optional<Image> shot;
    const bool red = Run([&] {
      shot = Screenshot(dir.path() / name);
      const RECT g = XGeometry(hwnd);
      return shot && Near(shot->At(g.left + 100, g.top + 50), 255, 0, 0);
    });
    KeepScreenshot(dir.path() / name, name);
    return red;
  };

  // Minimised by the program, brought back from the task list.
  win::ShowWindow(hwnd, win::SW_MINIMIZE);
  ASSERT_TRUE(Run([&] { return WmState(display_, XOf(hwnd)) == IconicState; }));
  EXPECT_TRUE(Listed(display_, XOf(hwnd)));
  ASSERT_TRUE(Xdo({"windowactivate", std::to_string(XOf(hwnd))}));
  EXPECT_TRUE(Run([&] { return XMapped(hwnd) && !win::IsIconic(hwnd); }));
  EXPECT_TRUE(red_at_window("restored_from_task_list.png"));

  // Minimised in the window manager: the layer knows; the program brings
  // it back.
  ASSERT_TRUE(Xdo({"windowminimize", std::to_string(XOf(hwnd))}));
  EXPECT_TRUE(Run([&] { return win::IsIconic(hwnd) != win::FALSE; }));
  win::ShowWindow(hwnd, win::SW_RESTORE);
  EXPECT_TRUE(Run([&] { return XMapped(hwnd) && WmState(display_, XOf(hwnd)) == NormalState; }));
  EXPECT_TRUE(red_at_window("restored_by_the_program.png"));

  // Hidden while minimised, then shown minimised: in the task list, and
  // from there back on the screen.
  win::ShowWindow(hwnd, win::SW_MINIMIZE);
  ASSERT_TRUE(Run([&] { return WmState(display_, XOf(hwnd)) == IconicState; }));
  win::ShowWindow(hwnd, win::SW_HIDE);
  ASSERT_TRUE(Run([&] { return !Listed(display_, XOf(hwnd)); }));
  win::ShowWindow(hwnd, win::SW_SHOWMINNOACTIVE);
  EXPECT_TRUE(Run([&] {
    return WmState(display_, XOf(hwnd)) == IconicState && Listed(display_, XOf(hwnd));
  }));
  ASSERT_TRUE(Xdo({"windowactivate", std::to_string(XOf(hwnd))}));
  EXPECT_TRUE(Run([&] { return XMapped(hwnd) && !win::IsIconic(hwnd); }));
  EXPECT_TRUE(red_at_window("shown_minimised_then_restored.png"));
}

// A window manager kept waiting (a busy machine) carries out what the
// program asked for late: the state it reports meanwhile is not taken for
// the user's doing. And what the user does in the task list while the
// program is busy is still followed.
TEST_F(X11Test, ASlowWindowManagerLeavesTheMinimiseTheProgramAskedFor) {
  ScopedWindowManager wm;
  ASSERT_TRUE(wm.ok()) << "no window manager (openbox) started";
  HWND hwnd = Create(RECT{100, 100, 300, 200});
  ASSERT_TRUE(Run([&] { return XMapped(hwnd) && WmState(display_, XOf(hwnd)) == NormalState; }));
  // Waits for the server to show `state` while the program does nothing,
  // so that the news of the change is still unread by the program.
  auto server_shows = [&](long state) {
    return test_support::WaitUntil([&] { return WmState(display_, XOf(hwnd)) == state; });
  };
  auto in_task_list = [&] {
    return WmState(display_, XOf(hwnd)) == IconicState && !XMapped(hwnd) && win::IsIconic(hwnd);
  };

  win::ShowWindow(hwnd, win::SW_MINIMIZE);
  ASSERT_TRUE(Run(in_task_list));
  // Restored; the manager stops before the program has read that it is
  // back, and the program minimises the window again. The news of the
  // restore, read late, shows a state other than the one now asked for,
  // for longer than the back end waits for a step on the way.
  win::ShowWindow(hwnd, win::SW_RESTORE);
  ASSERT_TRUE(server_shows(NormalState));
  wm.Pause();
  win::ShowWindow(hwnd, win::SW_MINIMIZE);
  EXPECT_FALSE(Run([&] { return !win::IsIconic(hwnd); }, std::chrono::seconds(3)));
  wm.Resume();
  EXPECT_TRUE(Run(in_task_list));
  EXPECT_FALSE(Run([&] { return XMapped(hwnd) || !win::IsIconic(hwnd); }, std::chrono::seconds(2)))
      << "the window came back on its own";

  // Brought back from the task list before the program read the minimise.
  win::ShowWindow(hwnd, win::SW_RESTORE);
  ASSERT_TRUE(Run([&] { return XMapped(hwnd) && WmState(display_, XOf(hwnd)) == NormalState; }));
  win::ShowWindow(hwnd, win::SW_MINIMIZE);
  ASSERT_TRUE(server_shows(IconicState));
  ASSERT_TRUE(Xdo({"windowactivate", std::to_string(XOf(hwnd))}));
  ASSERT_TRUE(server_shows(NormalState));
  EXPECT_TRUE(Run([&] { return XMapped(hwnd) && !win::IsIconic(hwnd); }));
}

TEST_F(X11Test, AWindowOfAnotherProgramOnTopHidesOursUntilItGoes) {
  HWND hwnd = Create(RECT{100, 100, 300, 300});
  ASSERT_TRUE(WaitForFocus(hwnd));
  // Another client's window over part of ours.
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  const ::Window other = XCreateWindow(display_, DefaultRootWindow(display_), 200, 200, 100, 100,
                                       0, CopyFromParent, InputOutput, CopyFromParent,
                                       CWOverrideRedirect, &attrs);
  XMapRaised(display_, other);
  XSync(display_, False);
  EXPECT_EQ(win::WindowFromPoint(win::POINT{150, 150}), hwnd);
  EXPECT_EQ(win::WindowFromPoint(win::POINT{250, 250}), nullptr);
  // Uncovered, the window repaints.
  win::testing::RunPending();
  ClearRecord();
  XDestroyWindow(display_, other);
  XSync(display_, False);
  EXPECT_TRUE(Run([&] { return Received(hwnd, win::WM_PAINT); }));
  EXPECT_EQ(win::WindowFromPoint(win::POINT{250, 250}), hwnd);
}

// Another program's dialog (a file chooser) for one of our windows is kept
// in front of it and gets the keyboard however late its window comes while
// its program runs: on a busy machine a toolkit's first window can take well
// over fifteen seconds.
TEST_F(X11Test, ADialogOfAnotherProgramIsTakenHoweverLateItsWindowComes) {
  HWND hwnd = Create(RECT{100, 100, 300, 300});
  ASSERT_TRUE(WaitForFocus(hwnd));
  // The dialog's program; its window is made here, in its name.
  platform::SpawnRequest request;
  request.program = "sleep";
  request.search_path = true;
  request.arguments = {"600"};
  request.null_standard_streams = true;
  auto program = platform::StartProcess(request);
  ASSERT_TRUE(program);
  win::AdoptForeignDialog(program->pid(), hwnd);
  const auto late = std::chrono::steady_clock::now() + std::chrono::seconds(17);
  EXPECT_TRUE(Run([&] { return std::chrono::steady_clock::now() >= late; },
                  std::chrono::seconds(20)));
  const ::Window dialog = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 120, 120,
                                              100, 100, 0, 0, 0);
  const long pid = program->pid();
  XChangeProperty(display_, dialog, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL,
                  32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapWindow(display_, dialog);
  XSync(display_, False);
  ::Window owner = 0;
  EXPECT_TRUE(Run([&] {
    return XGetTransientForHint(display_, dialog, &owner) && owner == XOf(hwnd);
  })) << owner;
  ::Window focus = 0;
  EXPECT_TRUE(Run([&] {
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus == dialog;
  })) << std::hex << focus << " " << dialog;
  ::kill(program->pid(), SIGKILL);
  program->WaitForExit(test_support::Scaled(std::chrono::seconds(10)));
  XDestroyWindow(display_, dialog);
  XSync(display_, False);
}

TEST_F(X11Test, TheWindowManagersCloseRequestBecomesWmClose) {
  HWND hwnd = Create(RECT{100, 100, 300, 300});
  ASSERT_TRUE(WaitForFocus(hwnd));
  auto send = [&](const char* type, long first) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = XOf(hwnd);
    e.xclient.message_type = XInternAtom(display_, type, False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = first;
    XSendEvent(display_, XOf(hwnd), False, NoEventMask, &e);
    XSync(display_, False);
  };
  // Other client messages reach no window procedure.
  send("_TAMWICK_ANYTHING", 0x0010);
  send("WM_PROTOCOLS", static_cast<long>(XInternAtom(display_, "WM_TAKE_FOCUS", False)));
  send("WM_PROTOCOLS", static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False)));
  ASSERT_TRUE(Run([&] { return !win::IsWindow(hwnd); }));
  EXPECT_EQ(Recorded(hwnd, {win::WM_CLOSE}).size(), 1u);
}

// A window manager takes a window in (a frame, the window moved into it) as
// it is mapped; what the layer sees meanwhile never moves the window: each
// menu-like popup, put at its place and shown, is there once the manager has
// it, for the layer and on the screen. Many popups, since a stale place
// showed up only now and then.
TEST_F(X11Test, UnderAWindowManagerAPopupShowsWhereItWasPut) {
  ScopedWindowManager manager;
  if (!manager.ok()) GTEST_SKIP() << "no window manager";
  HWND owner = Create(RECT{300, 200, 1100, 700});
  ASSERT_TRUE(Run([&] { return XMapped(owner); }));
  for (int i = 0; i < 24; ++i) {
    SCOPED_TRACE("popup " + std::to_string(i));
    // Made hidden with its frame, as a prepared menu is, then put and shown.
    HWND popup = Create(RECT{896, 417, 1024, 663}, win::WS_POPUP,
                        win::WS_EX_LAYERED | win::WS_EX_TOOLWINDOW | win::WS_EX_TOPMOST, owner);
    ASSERT_NE(popup, nullptr);
    Dib dib(128, 246);
    dib.Fill(RECT{0, 0, 128, 246}, 255, 255, 255, 255);
    ASSERT_TRUE(Ulw(popup, dib, win::POINT{896, 417}, win::SIZE{128, 246}));
    const int x = 1000 + 7 * i, y = 254 + 3 * i;
    win::SetWindowPos(popup, nullptr, x, y, 0, 0, win::SWP_NOSIZE | win::SWP_SHOWWINDOW);
    ASSERT_TRUE(Run([&] {
      return XMapped(popup) &&
             !Property(display_, XOf(popup), "_NET_FRAME_EXTENTS", XA_CARDINAL).empty();
    }));
    // Whatever the manager's taking in sent is with the layer now.
    for (int round = 0; round < 3; ++round) {
      win::internal::X11Sync();
      win::testing::RunPending();
    }
    RECT layer{};
    win::GetWindowRect(popup, &layer);
    EXPECT_EQ(layer.left, x);
    EXPECT_EQ(layer.top, y);
    const RECT on_screen = XGeometry(popup);
    EXPECT_EQ(on_screen.left, x);
    EXPECT_EQ(on_screen.top, y);
    win::DestroyWindow(popup);
  }
}

win::LRESULT PlainProc(HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
  return win::DefWindowProcW(h, m, w, l);
}

// Whether the layer started, and whether its windows are X windows.
std::pair<bool, bool> StartLayer(const char* choice) {
  base::ScopedSettingOverride backend("window_backend", choice);
  if (!win::Initialize()) return {false, false};
  win::WNDCLASSEXW wc;
  wc.lpfnWndProc = &PlainProc;
  wc.lpszClassName = L"ChoiceTest";
  win::RegisterClassExW(&wc);
  HWND hwnd = win::CreateWindowExW(0, L"ChoiceTest", L"", win::WS_POPUP, 0, 0, 10, 10, nullptr,
                                   nullptr, nullptr, nullptr);
  const bool x11 = win::internal::X11WindowOf(hwnd) != 0;
  win::Shutdown();
  return {true, x11};
}

TEST(X11BackendChoice, AutoUsesTheDisplayWhenThereIsOneAndX11NeedsOne) {
  if (TestDisplay().empty()) GTEST_SKIP() << "no Xvfb";
  struct Case {
    const char* choice;
    bool display;
    bool started;
    bool x11;
  } cases[] = {
      {"auto", true, true, true},  {"auto", false, true, false}, {"x11", true, true, true},
      {"x11", false, false, false}, {"null", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.choice) + (c.display ? " with" : " without") + " a display");
    if (c.display) {
      setenv("DISPLAY", TestDisplay().c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
    const auto [started, x11] = StartLayer(c.choice);
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(x11, c.x11);
  }
  setenv("DISPLAY", TestDisplay().c_str(), 1);
}

}  // namespace
}  // namespace x11_test
