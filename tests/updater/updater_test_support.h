// The updater window's tests: a shown korvel::wMainWindow on the window
// layer, pumped by the dialog framework's loop, with message boxes answered
// and recorded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/win/backend.h"
#include "platform/win/frames.h"
#include "updater/skin/bitmap.h"
#include "updater/skin/dialog_host.h"
#include "updater/w_main_window.h"

namespace updater_test {

// 0xAARRGGBB of a frame's pixel.
std::uint32_t FramePixel(const win::Frame& frame, int x, int y);
// A picture of the updater program.
Bitmap ProgramPicture(int id);
// Straight ARGB `top` over the opaque `bottom`, as the canvas blends.
std::uint32_t Over(std::uint32_t top, std::uint32_t bottom);
// Whether two pixels differ by at most `tolerance` in each channel.
bool Near(std::uint32_t a, std::uint32_t b, int tolerance = 1);
// The folder that keeps pictures of the tests for a person to look at.
std::filesystem::path TestOutputDir();

// The window of the updater, created modeless and shown; boxes are recorded
// and answered with IDOK unless `hold_boxes` is set.
class UpdaterWindow {
 public:
  UpdaterWindow();
  ~UpdaterWindow();
  bool Open(win::HWND parent = nullptr);
  win::HWND hwnd() const { return window_ ? window_->m_hWnd : nullptr; }
  korvel::wMainWindow& window() { return *window_; }
  // Runs the dialog framework's loop until WM_QUIT; its code, or -1 when no
  // quit came within `bound` (scaled, tests/support/wait.h).
  int RunLoopUntilQuit(std::chrono::milliseconds bound = std::chrono::seconds(10));
  void PostStatus(win::WPARAM kind, int value);

  std::vector<win::internal::MessageBoxRequest> boxes;

 private:
  CAppModule app_;
  CMessageLoop loop_;
  std::unique_ptr<korvel::wMainWindow> window_;
};

}  // namespace updater_test
