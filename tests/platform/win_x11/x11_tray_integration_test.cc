// The desktop tray host under Xvfb, with a small system tray of the test's
// own: docking, the icon's pixels and name, clicks as callback messages,
// balloons, a tray that starts late or comes back, and undocking.
#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include "platform/win/testing.h"
#include "platform/win/tray_host.h"
#include "x11_fixture.h"
#include "x11_tray_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace x11_test {
namespace {

using win::HWND;

constexpr win::UINT kCallback = 0x801;

// A 16x16 icon: red, its top two rows transparent.
std::vector<win::BYTE> RedIconPng() {
  std::vector<std::uint8_t> rgba(16 * 16 * 4, 0);
  for (int y = 2; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      std::uint8_t* p = &rgba[(y * 16 + x) * 4];
      p[0] = 255;
      p[3] = 255;
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 16;
  image.height = 16;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) return {};
  std::vector<win::BYTE> png(size);
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgba.data(), 0, nullptr)) {
    return {};
  }
  png.resize(size);
  return png;
}

class TrayHostTest : public X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    if (!ok_) return;
    host_ = win::GetTrayHost();
    ASSERT_TRUE(host_) << "the X11 back end brings the desktop tray";
    window_ = Create({10, 10, 110, 110}, win::WS_POPUP);
    ASSERT_TRUE(win::RegisterIconResource(128, RedIconPng()));
    icon_ = win::LoadIconW(reinterpret_cast<win::HINSTANCE>(1), win::MAKEINTRESOURCEW(128));
    ASSERT_TRUE(icon_);
  }

  void TearDown() override {
    host_.reset();
    X11Test::TearDown();
  }

  win::NOTIFYICONDATAW Data(const wchar_t* tip) {
    win::NOTIFYICONDATAW nid;
    nid.hWnd = window_;
    nid.uID = 1;
    nid.uFlags = win::NIF_MESSAGE | win::NIF_ICON | win::NIF_TIP;
    nid.uCallbackMessage = kCallback;
    nid.hIcon = icon_;
    wcsncpy(nid.szTip, tip, 127);
    return nid;
  }

  bool WaitDocked(const TrayManager& tray, std::size_t count) {
    return Run([&] { return tray.docked().size() == count; });
  }

  std::vector<win::LPARAM> Clicks() const {
    std::vector<win::LPARAM> out;
    for (const auto& m : Recorded(window_, {kCallback})) {
      EXPECT_EQ(m.wparam, 1u);
      out.push_back(m.lparam);
    }
    return out;
  }

  std::string Name(::Window w, const char* property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(display_, w, XInternAtom(display_, property, False), 0, 1024, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data && format == 8) {
      out.assign(reinterpret_cast<char*>(data), count);
    }
    if (data) XFree(data);
    return out;
  }

  unsigned long PixelOf(::Window w, int x, int y) {
    XImage* image = XGetImage(display_, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return ~0ul;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return pixel;
  }

  std::shared_ptr<win::TrayHost> host_;
  HWND window_ = nullptr;
  win::HICON icon_ = nullptr;
};

TEST_F(TrayHostTest, IconDocksShowsItsPixelsAndTurnsClicksIntoCallbacks) {
  TrayManager tray(/*offer_argb=*/false);
  ASSERT_TRUE(tray.ok());
  win::NOTIFYICONDATAW nid = Data(L"Tamwick \x6258\x76D8");
  ASSERT_TRUE(win::Shell_NotifyIconW(win::NIM_ADD, &nid));
  EXPECT_FALSE(win::Shell_NotifyIconW(win::NIM_ADD, &nid));  // once only
  ASSERT_TRUE(WaitDocked(tray, 1));
  const ::Window icon = tray.docked()[0];
  EXPECT_EQ(Name(icon, "_NET_WM_NAME"), "Tamwick \xE6\x89\x98\xE7\x9B\x98");

  // Placed by the tray, drawn scaled to its 32x32 over the tray's colour.
  std::optional<win::RECT> rect;
  ASSERT_TRUE(Run([&] { return (rect = host_->IconRect()).has_value(); }));
  EXPECT_EQ(*rect, (win::RECT{kTrayX + 4, kTrayY + 4, kTrayX + 36, kTrayY + 36}));
  ASSERT_TRUE(Run([&] { return PixelOf(icon, 16, 16) == 0xff0000; }));
  EXPECT_EQ(PixelOf(icon, 16, 1), kTrayColour);  // the transparent rows
  EXPECT_EQ(PixelOf(icon, 31, 31), 0xff0000u);
  const auto shot = Screenshot(::testing::TempDir() + "tray_docked.png");
  ASSERT_TRUE(shot);
  KeepScreenshot(::testing::TempDir() + "tray_docked.png", "tray_docked.png");
  const Image::Pixel centre = shot->At(kTrayX + 20, kTrayY + 20);
  EXPECT_EQ(centre.r, 255);
  EXPECT_EQ(centre.g, 0);
  const Image::Pixel beside = shot->At(kTrayX + 100, kTrayY + 20);
  EXPECT_EQ(beside.r, 0x20);
  EXPECT_EQ(beside.b, 0x40);

  // The taskbar is the screen edge nearest the icon (the top one here).
  win::APPBARDATA bar;
  ASSERT_TRUE(win::SHAppBarMessage(win::ABM_GETTASKBARPOS, &bar));
  EXPECT_EQ(bar.uEdge, win::ABE_TOP);
  EXPECT_EQ(bar.rc, (win::RECT{0, 0, 1280, kTrayY + 36}));

  const std::string x = std::to_string(kTrayX + 20), y = std::to_string(kTrayY + 20);
  ASSERT_TRUE(Xdo({"mousemove", x, y}));
  // Three quick presses: a press, a double click, then a press again.
  ASSERT_TRUE(Xdo({"click", "--repeat", "3", "--delay", "60", "1"}));
  using V = std::vector<win::LPARAM>;
  const V triple{win::WM_LBUTTONDOWN, win::WM_LBUTTONUP, win::WM_LBUTTONDBLCLK,
                 win::WM_LBUTTONUP,   win::WM_LBUTTONDOWN, win::WM_LBUTTONUP};
  ASSERT_TRUE(Run([&] { return Clicks().size() >= triple.size(); }));
  EXPECT_EQ(Clicks(), triple);
  ClearRecord();
  // Another button between presses parts them, as do presses further apart
  // than the double-click time.
  ASSERT_TRUE(Xdo({"click", "3"}));
  ASSERT_TRUE(Run([&] { return Clicks().size() >= 2; }));
  EXPECT_EQ(Clicks(), (V{win::WM_RBUTTONDOWN, win::WM_RBUTTONUP}));
  ClearRecord();
  const std::string apart = std::to_string(win::GetDoubleClickTime() + 200);
  ASSERT_TRUE(Xdo({"click", "--repeat", "2", "--delay", apart, "1"}));
  const V two{win::WM_LBUTTONDOWN, win::WM_LBUTTONUP, win::WM_LBUTTONDOWN, win::WM_LBUTTONUP};
  ASSERT_TRUE(Run([&] { return Clicks().size() >= two.size(); }));
  EXPECT_EQ(Clicks(), two);

  // A new tip renames the window; Delete undocks.
  win::NOTIFYICONDATAW tip = Data(L"Updating");
  tip.uFlags = win::NIF_TIP;
  ASSERT_TRUE(win::Shell_NotifyIconW(win::NIM_MODIFY, &tip));
  ASSERT_TRUE(Run([&] { return Name(icon, "WM_NAME") == "Updating"; }));
  ASSERT_TRUE(win::Shell_NotifyIconW(win::NIM_DELETE, &nid));
  EXPECT_FALSE(win::Shell_NotifyIconW(win::NIM_DELETE, &nid));
  ASSERT_TRUE(WaitDocked(tray, 0));
  EXPECT_FALSE(host_->IconRect());
}

TEST_F(TrayHostTest, BalloonsGoToTheTrayAsItsMessages) {
  TrayManager tray(/*offer_argb=*/false);
  ASSERT_TRUE(tray.ok());
  // A balloon given with the icon comes once it docks.
  win::NOTIFYICONDATAW nid = Data(L"Tamwick");
  nid.uFlags |= win::NIF_INFO;
  wcscpy(nid.szInfo, L"Started");
  ASSERT_TRUE(win::Shell_NotifyIconW(win::NIM_ADD, &nid));
  ASSERT_TRUE(WaitDocked(tray, 1));
  ASSERT_TRUE(Run([&] { return tray.balloons().size() == 1; }));
  EXPECT_EQ(tray.balloons()[0].text, "Started");
  win::NOTIFYICONDATAW balloon = Data(L"Tamwick");
  balloon.uFlags = win::NIF_INFO;
  wcscpy(balloon.szInfoTitle, L"\x4E91\x5907\x4EFD");
  wcscpy(balloon.szInfo, L"The game settings were saved to the cloud copy.");
  ASSERT_TRUE(win::Shell_NotifyIconW(win::NIM_MODIFY, &balloon));
  ASSERT_TRUE(Run([&] { return tray.balloons().size() == 2; }));
  const auto got = tray.balloons();
  EXPECT_EQ(got[1].icon, tray.docked()[0]);
  EXPECT_EQ(got[1].text,
            "\xE4\xBA\x91\xE5\xA4\x87\xE4\xBB\xBD\nThe game settings were saved to the cloud copy.");

  // A new icon frame with the same texts is no new balloon; the same texts
  // set again are.
  win::NOTIFYICONDATAW frame = balloon;
  frame.uFlags = win::NIF_ICON | win::NIF_INFO;
  ASSERT_TRUE(win::RegisterIconResource(129, RedIconPng()));
  frame.hIcon = win::LoadIconW(reinterpret_cast<win::HINSTANCE>(1), win::MAKEINTRESOURCEW(129));
  ASSERT_TRUE(win::Shell_NotifyIconW(win::NIM_MODIFY, &frame));
  frame.hIcon = icon_;
  ASSERT_TRUE(win::Shell_NotifyIconW(win::NIM_MODIFY, &frame));  // and back
  ASSERT_TRUE(win::Shell_NotifyIconW(win::NIM_MODIFY, &balloon));
  ASSERT_TRUE(Run([&] { return tray.balloons().size() == 3; }));
  win::NOTIFYICONDATAW plain = Data(L"Tamwick");
  plain.uFlags = win::NIF_INFO;  // empty text: no balloon
  ASSERT_TRUE(win::Shell_NotifyIconW(win::NIM_MODIFY, &plain));
  wcscpy(plain.szInfo, L"done");
  ASSERT_TRUE(win::Shell_NotifyIconW(win::NIM_MODIFY, &plain));
  ASSERT_TRUE(Run([&] { return tray.balloons().size() == 4; }));
  EXPECT_EQ(tray.balloons()[3].text, "done");
}

TEST_F(TrayHostTest, IconWaitsForATrayAndFollowsItWhenItComesBack) {
  win::NOTIFYICONDATAW nid = Data(L"Tamwick");
  nid.uFlags |= win::NIF_INFO;
  wcscpy(nid.szInfo, L"Waiting");
  ASSERT_TRUE(win::Shell_NotifyIconW(win::NIM_ADD, &nid));
  EXPECT_FALSE(host_->IconRect());
  // No tray shows the icon: a window hidden into it would be lost.
  EXPECT_FALSE(host_->ShowsIcon());
  win::APPBARDATA bar;
  EXPECT_FALSE(win::SHAppBarMessage(win::ABM_GETTASKBARPOS, &bar));  // nothing to tell
  {
    TrayManager late(/*offer_argb=*/false);
    ASSERT_TRUE(late.ok());
    ASSERT_TRUE(WaitDocked(late, 1));
    ASSERT_TRUE(Run([&] { return host_->IconRect().has_value(); }));
    EXPECT_TRUE(host_->ShowsIcon());
    ASSERT_TRUE(Run([&] { return late.balloons().size() == 1; }));  // kept for the tray
    EXPECT_EQ(late.balloons()[0].text, "Waiting");
  }
  ASSERT_TRUE(Run([&] { return !host_->ShowsIcon(); }));
  // The tray went away: the icon's window hears it once (a window hidden
  // into the tray would be lost); waiting for the first tray it heard
  // nothing.
  ASSERT_TRUE(Run([&] { return Received(window_, win::TrayIconLostMessage()); }));
  auto lost = Recorded(window_, {win::TrayIconLostMessage()});
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].wparam, 1u);
  // Another tray gets the icon, at 32 bits when it offers them.
  TrayManager again(/*offer_argb=*/true);
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(WaitDocked(again, 1));
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(display_, again.docked()[0], &a));
  EXPECT_EQ(a.depth, 32);
  ASSERT_TRUE(Run([&] { return PixelOf(again.docked()[0], 16, 16) == 0xff0000; }));

  // Clicks reach the window through the new icon too.
  ASSERT_TRUE(Run([&] { return host_->IconRect().has_value(); }));
  const win::RECT r = *host_->IconRect();
  ASSERT_TRUE(Xdo({"mousemove", std::to_string(r.left + 10), std::to_string(r.top + 10), "click",
                   "3"}));
  ASSERT_TRUE(Run([&] { return Clicks().size() >= 2; }));
  EXPECT_EQ(Clicks().back(), static_cast<win::LPARAM>(win::WM_RBUTTONUP));
  ASSERT_TRUE(win::Shell_NotifyIconW(win::NIM_DELETE, &nid));
  ASSERT_TRUE(WaitDocked(again, 0));
  win::testing::RunPending();
  EXPECT_EQ(Recorded(window_, {win::TrayIconLostMessage()}).size(), 1u);
}

}  // namespace
}  // namespace x11_test
