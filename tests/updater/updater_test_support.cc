/*
 * Gives the updater window tests pixel helpers, picture loading, an output folder and
 * UpdaterWindow, which owns the app module, its one registered message loop and the main window.
 * Its constructor installs a message-box answerer that records each request in `boxes`. A test
 * then calls Open, may queue messages with PostStatus, and pumps them with RunLoopUntilQuit, whose
 * watchdog thread bounds the wait.
 */
#include "updater_test_support.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/win/testing.h"
#include "platform/win/win_api.h"
#include "tests/support/wait.h"
#include "updater/program_module.h"
#include "updater/skin/resource_module.h"
#include "updater/update_status.h"

namespace updater_test {

std::uint32_t FramePixel(const win::Frame& frame, int x, int y) {
  std::uint32_t v;
  // Pixels are 4 bytes each in row order, so (x=2, y=1) in a 10-wide frame starts at byte
  // (1*10+2)*4 = 48; memcpy reads the word without needing an aligned load.
  std::memcpy(&v, frame.pixels.data() + (static_cast<std::size_t>(y) * frame.width + x) * 4, 4);
  return v;
}

Bitmap ProgramPicture(int id) {
  std::unique_ptr<Bitmap> bitmap;
  EXPECT_TRUE(LoadPngBitmap(&bitmap, id, korvel::ProgramModule()));
  return bitmap ? *bitmap : Bitmap();
}

std::uint32_t Over(std::uint32_t top, std::uint32_t bottom) {
  const unsigned a = top >> 24;
  std::uint32_t out = 0xFF000000;
  for (int shift = 0; shift < 24; shift += 8) {
    const unsigned t = (top >> shift) & 0xFF, b = (bottom >> shift) & 0xFF;
    // Rounded blend per colour channel, with the result alpha always opaque: top 0x80FF0000 over
    // 0xFF0000FF gives red (255*128+127)/255 = 128 and blue (255*127+127)/255 = 127.
    out |= ((t * a + b * (255 - a) + 127) / 255) << shift;
  }
  return out;
}

bool Near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(d) > tolerance) return false;
  }
  return true;
}

std::filesystem::path TestOutputDir() {
  const std::filesystem::path dir = TAMWICK_TEST_OUTPUT_DIR;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

UpdaterWindow::UpdaterWindow() : app_(korvel::ProgramModule()) {
  ResetResourceInstancesForTesting();
  app_.AddMessageLoop(&loop_);
  win::testing::SetMessageBoxAnswerer([this](const win::internal::MessageBoxRequest& request) {
    boxes.push_back(request);
    return std::optional<int>(win::IDOK);
  });
}

UpdaterWindow::~UpdaterWindow() {
  // Cleared first, since the answerer captures `this`.
  win::testing::SetMessageBoxAnswerer(nullptr);
  window_.reset();
  app_.RemoveMessageLoop();
  ResetResourceInstancesForTesting();
}

bool UpdaterWindow::Open(win::HWND parent) {
  window_ = std::make_unique<korvel::wMainWindow>(&app_);
  if (!window_->Create(parent)) return false;
  win::ShowWindow(window_->m_hWnd, win::SW_SHOWNORMAL);
  win::testing::RunPending();
  return true;
}

void UpdaterWindow::PostStatus(win::WPARAM kind, int value) {
  win::PostMessageW(hwnd(), korvel::WM_UPDATE_STATUS, kind, static_cast<win::LPARAM>(value));
}

int UpdaterWindow::RunLoopUntilQuit(std::chrono::milliseconds bound) {
  // A quit the window never posts is posted by the watchdog, with a code of
  // its own.
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, test_support::Scaled(bound), [&] { return finished; }))
      win::PostQuitMessage(-1);
  });
  const int code = loop_.Run();
  {
    std::lock_guard lock(mu);
    // Set under the mutex so the watchdog's predicate cannot miss it between its check and its
    // wait; the join below keeps the thread from outliving these locals.
    finished = true;
  }
  cv.notify_all();
  watchdog.join();
  return code;
}

}  // namespace updater_test
