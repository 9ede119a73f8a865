/*
 * Backs the X11 test fixture. A gtest environment starts one Xvfb for the whole binary and points
 * DISPLAY at it, and every helper here reaches that server either through DISPLAY or through
 * TestDisplay(). X11Test brings the window layer up on the x11 back end for each test and
 * registers two window classes whose procedure routes through the static current_ pointer into the
 * running test's record and handler. It reads results back over its own Xlib connection.
 * Screenshots read the root window straight from the server and also write a PNG, and
 * ScopedWindowManager runs openbox for a scope, waiting until it frames a probe window.
 */
#include "x11_fixture.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>

#include <png.h>

#include "platform/base/settings.h"
#include "platform/process/spawn.h"
#include "platform/win/testing.h"
#include "platform/win/x11_backend.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace x11_test {
namespace {

std::string& DisplayName() {
  // Allocated once and never destroyed, so the reference stays usable even while other statics are
  // being torn down.
  static auto* name = new std::string;
  return *name;
}

}  // namespace

namespace {

// Starts the binary's Xvfb and stops it at the end of the binary.
class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    xvfb_ = test_support::StartXvfb(&DisplayName());
    if (!xvfb_) {
      fprintf(stderr, "no Xvfb could be started: the X11 tests skip\n");
      return;
    }
    // Overwrites any inherited DISPLAY, so child tools such as xdotool and openbox, and
    // XOpenDisplay(nullptr) in Screenshot, all reach this Xvfb.
    setenv("DISPLAY", DisplayName().c_str(), 1);
  }

  void TearDown() override {
    if (!xvfb_) return;
    // Asks politely first and waits up to 5 s; SIGKILL only if Xvfb is still running after that.
    kill(xvfb_->pid(), SIGTERM);
    if (!xvfb_->WaitForExit(std::chrono::seconds(5))) {
      kill(xvfb_->pid(), SIGKILL);
      xvfb_->WaitForExit(std::chrono::seconds(5));
    }
    xvfb_.reset();
  }

 private:
  std::unique_ptr<platform::ChildProcess> xvfb_;
};

// Registration happens during static initialisation, before main runs the tests; the variable
// exists only for that side effect.
[[maybe_unused]] ::testing::Environment* const kXvfb =
    ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

}  // namespace

const std::string& TestDisplay() { return DisplayName(); }

Image::Pixel Image::At(int x, int y) const {
  // Out-of-range coordinates give {-1,-1,-1}, which no real channel value can equal, so a
  // comparison with a colour simply fails.
  if (x < 0 || y < 0 || x >= width || y >= height) return Pixel{-1, -1, -1};
  // Rows are packed with no padding, four bytes per pixel: for width 300, pixel (2,1) starts at
  // (1*300+2)*4 = 1208.
  const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
  return Pixel{rgba[i], rgba[i + 1], rgba[i + 2]};
}

bool RunTool(const std::string& program, const std::vector<std::string>& arguments,
             std::chrono::milliseconds bound) {
  platform::SpawnRequest request;
  request.program = program;
  request.search_path = true;
  request.arguments = arguments;
  request.null_standard_streams = true;
  auto child = platform::StartProcess(request);
  if (!child) return false;
  // A run past the bound is killed and waited on for up to 5 s more, and it counts as failure.
  if (!child->WaitForExit(test_support::Scaled(bound))) {
    kill(child->pid(), SIGKILL);
    child->WaitForExit(std::chrono::seconds(5));
    return false;
  }
  const int status = child->wait_status();
  // Only a normal exit with status 0 is success; a death by signal is false even when the wait
  // succeeded.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Xdo(const std::vector<std::string>& arguments) { return RunTool("xdotool", arguments); }

std::optional<Image> Screenshot(const std::filesystem::path& png) {
  // Read straight from the X server, as a screenshot program would, without
  // starting one and encoding and decoding its file for every look.
  Display* d = XOpenDisplay(nullptr);
  // XOpenDisplay(nullptr) takes DISPLAY, which the environment set to the binary's Xvfb.
  if (!d) return std::nullopt;
  const Window root = DefaultRootWindow(d);
  XWindowAttributes attributes;
  XImage* shot = nullptr;
  if (XGetWindowAttributes(d, root, &attributes))
    shot = XGetImage(d, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!shot) {
    XCloseDisplay(d);
    return std::nullopt;
  }
  // A channel of the server's pixels: where it lies and how many bits it has.
  struct Channel {
    unsigned long mask;
    int shift;
    unsigned long top;
    // shift is the channel's lowest set bit and top its largest value; a zero mask gives top 1 to
    // avoid dividing by zero.
    explicit Channel(unsigned long m)
        : mask(m), shift(m ? __builtin_ctzl(m) : 0), top(m ? (m >> shift) : 1) {}
    std::uint8_t Of(unsigned long pixel) const {
      // Scales the channel to 0..255: with mask 0xF800, shift is 11 and top 31, so a channel value
      // of 16 gives 16*255/31 = 131; an 8-bit mask such as 0xFF0000 gives top 255 and passes
      // values through unchanged.
      return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / top);
    }
  };
  const Channel red(shot->red_mask), green(shot->green_mask), blue(shot->blue_mask);
  Image out;
  out.width = shot->width;
  out.height = shot->height;
  out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  std::uint8_t* p = out.rgba.data();
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x, p += 4) {
      const unsigned long pixel = XGetPixel(shot, x, y);
      p[0] = red.Of(pixel);
      p[1] = green.Of(pixel);
      p[2] = blue.Of(pixel);
      // The root has no alpha, so every pixel is opaque.
      p[3] = 255;
    }
  }
  XDestroyImage(shot);
  XCloseDisplay(d);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(out.width);
  image.height = static_cast<png_uint_32>(out.height);
  image.format = PNG_FORMAT_RGBA;
  // A row stride of 0 lets libpng derive it from width and format; if the file cannot be written
  // the whole result is nullopt even though the pixels were read.
  if (!png_image_write_to_file(&image, png.c_str(), 0, out.rgba.data(), 0, nullptr))
    return std::nullopt;
  return out;
}

std::optional<Image> SettledScreenshot(const std::filesystem::path& png,
                                       const std::function<void()>& between, int tries) {
  std::optional<Image> image, previous;
  // With tries of 0 or less nothing is taken and nullopt comes back; otherwise the result is
  // either the second of two identical shots or the last shot after tries attempts.
  for (int i = 0; i < tries; ++i) {
    image = Screenshot(png);
    if (!image) return std::nullopt;
    // Compares whole pixel buffers, so any single differing pixel counts as not settled.
    if (previous && previous->rgba == image->rgba) break;
    previous = image;
    // The next shot a moment later: two alike in quick succession may both
    // show a window before its next frame came.
    const auto next = std::chrono::steady_clock::now() + kSettleGap;
    do {
      // Runs between about every 10 ms until the gap has passed, so a caller can keep its own
      // message loop going while waiting.
      if (between) between();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < next);
  }
  return image;
}

void KeepScreenshot(const std::filesystem::path& png, const std::string& name) {
  const char* dir = getenv("TAMWICK_KEEP_SCREENSHOTS");
  // An unset or empty variable turns keeping off.
  if (!dir || !*dir) return;
  std::error_code ec;
  // Copy errors land in ec and are ignored, so a screenshot that cannot be kept never fails the
  // test.
  std::filesystem::copy_file(png, std::filesystem::path(dir) / name,
                             std::filesystem::copy_options::overwrite_existing, ec);
}

Dib::Dib(int width, int height) : width(width), height(height) {
  win::BITMAPINFO info;
  info.bmiHeader.biWidth = width;
  // A negative height makes the DIB top-down, so row 0 is the top row, matching Fill's y*width
  // indexing.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biBitCount = 32;
  dc = win::CreateCompatibleDC(nullptr);
  bitmap = win::CreateDIBSection(dc, &info, win::DIB_RGB_COLORS, &bits, nullptr, 0);
  // The old object is kept so the destructor can select it back before deleting the bitmap.
  old = win::SelectObject(dc, bitmap);
}

Dib::~Dib() {
  // Restores the DC's original object first, so the bitmap is no longer selected when it is
  // deleted.
  win::SelectObject(dc, old);
  win::DeleteObject(bitmap);
  win::DeleteDC(dc);
}

void Dib::Fill(win::RECT r, win::BYTE b, win::BYTE g, win::BYTE red, win::BYTE a) {
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      // Nothing is clipped: r must lie within 0..width and 0..height of this DIB.
      win::BYTE* p = static_cast<win::BYTE*>(bits) + (static_cast<std::size_t>(y) * width + x) * 4;
      p[0] = b;
      p[1] = g;
      p[2] = red;
      p[3] = a;
    }
  }
}

win::BOOL Ulw(win::HWND hwnd, Dib& dib, win::POINT at, win::SIZE size) {
  win::POINT src{0, 0};
  // Constant alpha 255 with AC_SRC_ALPHA leaves the blend entirely to each pixel's own alpha from
  // the DIB.
  win::BLENDFUNCTION blend{win::AC_SRC_OVER, 0, 255, win::AC_SRC_ALPHA};
  return win::UpdateLayeredWindow(hwnd, nullptr, &at, &size, dib.dc, &src, 0, &blend,
                                  win::ULW_ALPHA);
}

long WmState(Display* d, unsigned long window) {
  const Atom atom = XInternAtom(d, "WM_STATE", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long state = -1;
  // Asks for at most two 32-bit items of type WM_STATE; the first is the state, and anything else
  // gives -1.
  if (XGetWindowProperty(d, window, atom, 0, 2, False, atom, &type, &format, &count, &after,
                         &data) == Success &&
      type == atom && format == 32 && count >= 1) {
    // Xlib hands back format-32 property data as an array of long, whatever the server's word
    // size.
    state = reinterpret_cast<long*>(data)[0];
  }
  if (data) XFree(data);
  return state;
}

bool Listed(Display* d, unsigned long window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  // Only the first 4096 entries of the root's client list are searched.
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0,
                         4096, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      type == XA_WINDOW && format == 32) {
    const auto* windows = reinterpret_cast<::Window*>(data);
    found = std::find(windows, windows + count, window) != windows + count;
  }
  if (data) XFree(data);
  return found;
}

namespace {

bool HasProperty(Display* d, ::Window window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // One item of any type is enough; a missing property comes back with type None.
  const bool has = XGetWindowProperty(d, window, XInternAtom(d, name, False), 0, 1, False,
                                      AnyPropertyType, &type, &format, &count, &after,
                                      &data) == Success &&
                   type != None;
  if (data) XFree(data);
  return has;
}

// Whether a window manager runs and manages windows: a probe window mapped
// at a position of its own gets the manager's frame there.
bool WindowManagerManages(Display* d, ::Window probe) {
  // Both the manager's check window on the root and frame extents on the probe must be present
  // before the position is looked at.
  if (!HasProperty(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK")) return false;
  if (!HasProperty(d, probe, "_NET_FRAME_EXTENTS")) return false;
  int x = 0, y = 0;
  ::Window child = 0;
  XTranslateCoordinates(d, probe, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  // The probe asked for 200,200; its origin in root coordinates at or beyond that means the
  // manager placed its frame where the window asked instead of somewhere of its own choosing.
  return x >= 200 && y >= 200;
}

}  // namespace

ScopedWindowManager::ScopedWindowManager() {
  // Without the binary's Xvfb there is nothing to manage, and ok_ stays false.
  if (TestDisplay().empty()) return;
  platform::SpawnRequest request;
  request.program = "openbox";
  request.search_path = true;
  // The manager is started with session management turned off.
  request.arguments = {"--sm-disable"};
  request.null_standard_streams = true;
  process_ = platform::StartProcess(request);
  if (!process_) return;
  Display* d = XOpenDisplay(TestDisplay().c_str());
  // If openbox could not start or the connection failed, ok_ stays false and the destructor still
  // stops any process started.
  if (!d) return;
  // Ready once it has framed a window where the window asked to be.
  const ::Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 200, 200, 50, 50, 0, 0, 0);
  XSizeHints* hints = XAllocSizeHints();
  // User- and program-specified position flags make the manager honour 200,200, which
  // WindowManagerManages then checks.
  hints->flags = USPosition | PPosition;
  hints->x = hints->y = 200;
  XSetWMNormalHints(d, probe, hints);
  XFree(hints);
  XMapWindow(d, probe);
  // XSync makes sure the map request has reached the server before the first look.
  XSync(d, False);
  const auto give_up =
      std::chrono::steady_clock::now() + test_support::Scaled(test_support::kWaitBound);
  // ok_ is assigned on every pass, so after the loop it holds the result of the last look; running
  // out of time leaves it false.
  while (!(ok_ = WindowManagerManages(d, probe)) && std::chrono::steady_clock::now() < give_up) {
    // Each look asks the server again.
    RunTool("true", {}, std::chrono::seconds(1));
  }
  XDestroyWindow(d, probe);
  XCloseDisplay(d);
}

ScopedWindowManager::~ScopedWindowManager() {
  if (!process_) return;
  // A stopped process does not act on SIGTERM until it is continued, so a Pause left in force is
  // undone first.
  Resume();
  kill(process_->pid(), SIGTERM);
  if (!process_->WaitForExit(std::chrono::seconds(10))) {
    kill(process_->pid(), SIGKILL);
    process_->WaitForExit(std::chrono::seconds(5));
  }
}

void ScopedWindowManager::Pause() {
  // SIGSTOP freezes the manager until Resume or the destructor sends SIGCONT.
  if (process_) kill(process_->pid(), SIGSTOP);
}

void ScopedWindowManager::Resume() {
  if (process_) kill(process_->pid(), SIGCONT);
}

X11Test* X11Test::current_ = nullptr;

void X11Test::SetUp() {
  // The same empty display that XvfbEnvironment leaves on failure makes every X11Test skip.
  if (TestDisplay().empty()) GTEST_SKIP() << "no Xvfb";
  display_ = XOpenDisplay(TestDisplay().c_str());
  ASSERT_NE(display_, nullptr);
  {
    // The override lasts only for Initialize, which is where the back end is chosen.
    base::ScopedSettingOverride backend("window_backend", "x11");
    ASSERT_TRUE(win::Initialize());
  }
  // Set only after Initialize succeeded, so TearDown calls Shutdown only for a layer that came up.
  ok_ = true;
  // Set before classes are registered, so Proc routes every message of this test's windows to this
  // fixture.
  current_ = this;
  for (const wchar_t* name : {kPlainClass, kDoubleClickClass}) {
    win::WNDCLASSEXW wc;
    wc.lpfnWndProc = &X11Test::Proc;
    wc.lpszClassName = name;
    wc.hCursor = win::LoadCursorW(nullptr, win::IDC_ARROW);
    // name is compared by pointer, which matches because the loop iterates over the constants
    // themselves; only the double-click class gets CS_DBLCLKS.
    wc.style = name == kDoubleClickClass ? win::CS_DBLCLKS : 0;
    ASSERT_NE(win::RegisterClassExW(&wc), 0);
  }
}

void X11Test::TearDown() {
  // Cleared before Shutdown, since destroying windows during Shutdown still runs Proc and the
  // handler must not touch locals that are already gone.
  handler_ = nullptr;  // it may refer to the test body's locals
  if (ok_) win::Shutdown();
  current_ = nullptr;
  if (display_) XCloseDisplay(display_);
  display_ = nullptr;
}

win::HWND X11Test::Create(win::RECT r, win::DWORD style, win::DWORD ex_style, win::HWND owner,
                          const wchar_t* class_name, const wchar_t* title) {
  return win::CreateWindowExW(ex_style, class_name, title, style, r.left, r.top,
                              r.right - r.left, r.bottom - r.top, owner, nullptr, nullptr,
                              nullptr);
}

bool X11Test::Run(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  return win::testing::RunUntil(done, bound);
}

unsigned long X11Test::XOf(win::HWND hwnd) const { return win::internal::X11WindowOf(hwnd); }

bool X11Test::WaitForFocus(win::HWND hwnd) {
  const ::Window want = XOf(hwnd);
  return Run([&] {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    // A window with no X window gives want 0, which never matches, so the wait then runs out and
    // returns false.
    return want != 0 && focus == want;
  });
}

win::RECT X11Test::XGeometry(win::HWND hwnd) const {
  XWindowAttributes a{};
  // An empty RECT when the server cannot describe the window.
  if (!XGetWindowAttributes(display_, XOf(hwnd), &a)) return win::RECT{};
  int x = 0, y = 0;
  ::Window child = 0;
  XTranslateCoordinates(display_, XOf(hwnd), DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  // The origin is in root coordinates, so under a manager frame this is where the client area
  // sits: at 110,130 with size 300x200 it gives {110,130,410,330}.
  return win::RECT{x, y, x + a.width, y + a.height};
}

bool X11Test::XMapped(win::HWND hwnd) const {
  XWindowAttributes a{};
  // IsViewable needs the window and every ancestor mapped, so a window whose frame is unmapped
  // counts as not mapped.
  return XGetWindowAttributes(display_, XOf(hwnd), &a) && a.map_state == IsViewable;
}

std::vector<Message> X11Test::Recorded(win::HWND hwnd, std::vector<win::UINT> wanted) const {
  std::vector<Message> out;
  for (const auto& m : record_) {
    // A null hwnd matches every window and an empty wanted list every message; order of arrival is
    // kept.
    if (hwnd && m.hwnd != hwnd) continue;
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), m.message) == wanted.end()) {
      continue;
    }
    out.push_back(m);
  }
  return out;
}

bool X11Test::Received(win::HWND hwnd, win::UINT message) const {
  return !Recorded(hwnd, {message}).empty();
}

win::LRESULT X11Test::Proc(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
  X11Test* self = current_;
  if (!self) return win::DefWindowProcW(hwnd, msg, wp, lp);
  // Recorded before the handler runs, so messages the handler answers are still in the record.
  self->record_.push_back(Message{hwnd, msg, wp, lp});
  if (self->handler_) {
    // A handler returning nullopt falls through to the default procedure.
    if (auto result = self->handler_(hwnd, msg, wp, lp)) return *result;
  }
  return win::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace x11_test
