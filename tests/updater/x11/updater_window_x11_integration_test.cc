// The updater window on a real display: at progress 50 a screenshot shows
// the background and the bar's edge where the window is. The screenshot is
// kept in the build's test output folder.
#include <filesystem>

#include "platform/win/testing.h"
#include "platform/win/win_api.h"
#include "tests/support/temp_dir.h"
#include "updater/program_module.h"
#include "updater/skin/bitmap.h"
#include "updater/skin/dialog_host.h"
#include "updater/skin/resource_module.h"
#include "updater/update_status.h"
#include "updater/w_main_window.h"
#include "x11_fixture.h"

namespace {

using x11_test::Image;

class UpdaterWindowX11Test : public x11_test::X11Test {};

Bitmap Picture(int id) {
  std::unique_ptr<Bitmap> bitmap;
  EXPECT_TRUE(LoadPngBitmap(&bitmap, id, korvel::ProgramModule()));
  return bitmap ? *bitmap : Bitmap();
}

// Compares red, green and blue within 2 each and ignores alpha; a screen pixel (100, 50, 10)
// matches 0xFF62340C, which is (98, 52, 12).
bool Same(const Image::Pixel& p, std::uint32_t argb) {
  return std::abs(p.r - static_cast<int>((argb >> 16) & 0xFF)) <= 2 &&
         std::abs(p.g - static_cast<int>((argb >> 8) & 0xFF)) <= 2 &&
         std::abs(p.b - static_cast<int>(argb & 0xFF)) <= 2;
}

TEST_F(UpdaterWindowX11Test, ScreenshotShowsTheBackgroundAndAHalfFullBar) {
  // The resource instances are reset before the module exists and again at the end, so the test
  // starts from none and leaves none.
  ResetResourceInstancesForTesting();
  CAppModule app(korvel::ProgramModule());
  CMessageLoop loop;
  app.AddMessageLoop(&loop);
  {
    korvel::wMainWindow window(&app);
    ASSERT_TRUE(window.Create(nullptr));
    win::ShowWindow(window.m_hWnd, win::SW_SHOWNORMAL);
    // Posted, not sent: progress 50 is handled only when the loop is pumped.
    win::PostMessageW(window.m_hWnd, korvel::WM_UPDATE_STATUS, korvel::kUpdateProgress, 50);
    ASSERT_TRUE(Run([&] { return XMapped(window.m_hWnd); }));
    win::RECT rect{};
    win::GetWindowRect(window.m_hWnd, &rect);
    // The window takes the skin's size, 280 by 160, and every screen offset checked below stays
    // inside it.
    EXPECT_EQ(rect.right - rect.left, 280);
    EXPECT_EQ(rect.bottom - rect.top, 160);

    const Bitmap background = Picture(korvel::kBackgroundPng);
    const Bitmap bar = Picture(korvel::kProgressBarPng);
    test_support::ScopedTempDir dir;
    const std::filesystem::path shot_path = dir.path() / "updater.png";
    std::optional<Image> shot;
    // Each try pumps pending messages, then a fresh screenshot must show the background at two
    // corners, the bar from window column 20 through 139 on row 115, and the background again at
    // column 140, where the half-full bar stops.
    auto shows_window = [&] {
      win::testing::RunPending();
      shot = x11_test::Screenshot(shot_path);
      if (!shot) return false;
      const int x = rect.left, y = rect.top;
      return Same(shot->At(x + 5, y + 5), background.At(5, 5)) &&
             Same(shot->At(x + 270, y + 150), background.At(270, 150)) &&
             Same(shot->At(x + 20, y + 115), bar.At(0, 5)) &&
             Same(shot->At(x + 139, y + 115), bar.At(119, 5)) &&
             Same(shot->At(x + 140, y + 115), background.At(140, 115));
    };
    EXPECT_TRUE(Run(shows_window, std::chrono::seconds(10)));
    std::error_code ec;
    const std::filesystem::path out = TAMWICK_TEST_OUTPUT_DIR;
    std::filesystem::create_directories(out, ec);
    // Copied beside the build's test output as well, because the temporary folder goes away when
    // `dir` does.
    std::filesystem::copy_file(shot_path, out / "updater_window_x11_50.png",
                               std::filesystem::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << ec.message();
    x11_test::KeepScreenshot(shot_path, "updater_window_x11_50.png");
  }
  // Only after the window's scope has closed, so the window is destroyed while its loop is still
  // registered.
  app.RemoveMessageLoop();
  ResetResourceInstancesForTesting();
}

}  // namespace
