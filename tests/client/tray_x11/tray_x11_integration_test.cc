// The main window's tray under Xvfb: the desktop tray host with a system
// tray of the test's own, without a window manager and with one (openbox).
// A window put away into the tray stays within the user's reach when the
// tray goes away, and a minimise nothing could undo leaves it on the screen.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "client/program_icon.h"
#include "client/tray_icon.h"
#include "platform/win/testing.h"
#include "platform/win/tray_host.h"
#include "platform/win/x11_backend.h"
#include "tests/platform/win_x11/x11_fixture.h"
#include "tests/platform/win_x11/x11_tray_manager.h"
#include "tests/support/temp_dir.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace x11_test {
namespace {

using win::HWND;
using win::RECT;

class TrayX11Test : public X11Test, public client::ITrayIconOwner {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    if (!ok_) return;
    host_ = win::GetTrayHost();
    ASSERT_TRUE(host_) << "the X11 back end brings the desktop tray";
    // As the main window does: the icon's news goes to the tray icon.
    handler_ = [this](HWND, win::UINT message, win::WPARAM,
                      win::LPARAM) -> std::optional<win::LRESULT> {
      if (message != win::TrayIconLostMessage() || !icon_) return std::nullopt;
      icon_->OnTrayLost();
      return 0;
    };
  }

  void TearDown() override {
    if (icon_) icon_->Delete();
    icon_.reset();
    host_.reset();
    X11Test::TearDown();
  }

  HWND GetTrayTimerWindow() override { return window_; }
  void ShowTrayMenu() override {}

  // A page-like window: layered, a red frame, shown.
  void ShowRedWindow() {
    window_ = Create(kPlace, win::WS_POPUP, win::WS_EX_LAYERED);
    ASSERT_TRUE(window_);
    dib_ = std::make_unique<Dib>(kPlace.right - kPlace.left, kPlace.bottom - kPlace.top);
    dib_->Fill(RECT{0, 0, dib_->width, dib_->height}, 0, 0, 255, 255);
    ASSERT_TRUE(Ulw(window_, *dib_, win::POINT{kPlace.left, kPlace.top},
                    win::SIZE{dib_->width, dib_->height}));
    win::ShowWindow(window_, win::SW_SHOW);
    ASSERT_TRUE(Run([&] { return XMapped(window_); }));
  }

  // The window's icon in the tray, as the main window adds it.
  void AddIcon() {
    icon_ = std::make_unique<client::CTrayIcon>(this);
    icon_->Add(window_);
    icon_handle_ = client::LoadProgramIcon();
    ASSERT_TRUE(icon_handle_);
    icon_->SetIcons(&icon_handle_, 1, false, false, client::kTrayTitle, L"",
                    client::kTrayTitle);
  }

  // The window on the screen with its frame (red in the middle).
  bool ShowsRed(const std::string& name) {
    const auto png = shots_.path() / name;
    std::optional<Image> shot;
    const bool red = Run([&] {
      shot = Screenshot(png);
      const RECT g = XGeometry(window_);
      if (!shot) return false;
      const Image::Pixel p = shot->At((g.left + g.right) / 2, (g.top + g.bottom) / 2);
      return XMapped(window_) && p.r > 250 && p.g < 5 && p.b < 5;
    });
    KeepScreenshot(png, name);
    return red;
  }

  // In the window manager's task list, off the screen, the layer agreeing.
  bool InTaskList() {
    return Run([&] {
      return WmState(display_, XOf(window_)) == IconicState && Listed(display_, XOf(window_)) &&
             !XMapped(window_) && win::IsIconic(window_);
    });
  }

  static constexpr RECT kPlace{200, 150, 520, 350};
  std::shared_ptr<win::TrayHost> host_;
  HWND window_ = nullptr;
  std::unique_ptr<Dib> dib_;
  std::unique_ptr<client::CTrayIcon> icon_;
  win::HICON icon_handle_ = nullptr;
  test_support::ScopedTempDir shots_;
};

// The tray goes away while the window is in it: without a window manager
// the window is back on the screen; with one it is in the task list, and
// from there back on the screen with its frame. With no tray left, hiding
// into it and minimising do the same, and never lose the window.
TEST_F(TrayX11Test, AWindowInTheTrayStaysWithinReachWhenTheTrayGoesAway) {
  for (const bool manager : {false, true}) {
    SCOPED_TRACE(manager ? "with a window manager" : "without a window manager");
    const std::string suffix = manager ? "_wm.png" : ".png";
    std::optional<ScopedWindowManager> wm;
    if (manager) {
      wm.emplace();
      ASSERT_TRUE(wm->ok()) << "no window manager (openbox) started";
    }
    ASSERT_NO_FATAL_FAILURE(ShowRedWindow());
    auto tray = std::make_unique<TrayManager>(/*offer_argb=*/false);
    ASSERT_TRUE(tray->ok());
    ASSERT_NO_FATAL_FAILURE(AddIcon());
    ASSERT_TRUE(Run([&] { return tray->docked().size() == 1 && host_->ShowsIcon(); }));

    client::HideToTray(window_);
    EXPECT_FALSE(win::IsWindowVisible(window_));
    ASSERT_TRUE(Run([&] { return !XMapped(window_) && !Listed(display_, XOf(window_)); }));

    tray.reset();  // the tray's process ends
    if (manager) {
      EXPECT_TRUE(InTaskList());
      ASSERT_TRUE(Xdo({"windowactivate", std::to_string(XOf(window_))}));
    }
    EXPECT_TRUE(Run([&] { return win::IsWindowVisible(window_) && !win::IsIconic(window_); }));
    EXPECT_TRUE(ShowsRed("back_after_the_tray_went_away" + suffix));

    // No tray now.
    client::HideToTray(window_);
    if (manager) {
      EXPECT_TRUE(InTaskList());
      win::ShowWindow(window_, win::SW_RESTORE);
    }
    client::MinimizeWindow(window_);
    if (manager) {
      EXPECT_TRUE(InTaskList());
      win::ShowWindow(window_, win::SW_RESTORE);
    }
    win::internal::X11Sync();
    EXPECT_TRUE(win::IsWindowVisible(window_));
    EXPECT_FALSE(win::IsIconic(window_));
    EXPECT_TRUE(ShowsRed("no_tray_put_away" + suffix));

    icon_->Delete();
    icon_.reset();
    win::DestroyWindow(window_);
    window_ = nullptr;
  }
}

}  // namespace
}  // namespace x11_test
