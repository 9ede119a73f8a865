// pagehost on headless Chromium: a page of a folder written as a PNG.
// Skips without the browser program.
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process/spawn.h"
#include "tests/platform/win_x11/x11_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

// Returns pagehost's exit code, or -1 if it could not start, did not exit within the scaled start
// bound, or ended on a signal.
int RunPagehost(std::vector<std::string> arguments) {
  platform::SpawnRequest request;
  request.program = TAMWICK_PAGEHOST;
  request.arguments = std::move(arguments);
  request.null_standard_streams = true;
  // An empty DISPLAY keeps pagehost off any X server, so these runs take the headless path.
  request.environment = {{"DISPLAY", ""}};
  auto child = platform::StartProcess(request);
  if (!child || !child->WaitForExit(test_support::Scaled(test_support::kStartBound))) return -1;
  int status = child->wait_status();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PagehostTest : public testing::Test {
 protected:
  void SetUp() override {
    // Skips unless the Chromium program is present and executable, then writes a page with a
    // transparent body and one 40 by 20 half-transparent red block at its top left.
    if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "/usr/bin/chromium is missing";
    std::ofstream(dir_.path() / "index.html")
        << "<!DOCTYPE html><meta charset=utf-8><title>t</title>"
           "<body style='margin:0;background:transparent'>"
           "<div style='width:40px;height:20px;background:rgba(255,0,0,0.5)'></div>";
  }
  test_support::ScopedTempDir dir_;
};

TEST_F(PagehostTest, WritesTheLoadedPageAsPng) {
  std::string png = (dir_.path() / "out.png").string();
  // pagehost's own bound on the load, well inside the test's.
  const std::string load_bound =
      std::to_string(test_support::Scaled(test_support::kStartBound).count() / 2000);
  // Renders the folder's index.html at 100 by 50 into out.png and must exit with 0.
  ASSERT_EQ(RunPagehost({"--folder", dir_.path().string(), "--size", "100x50", "--png", png,
                         "--timeout", load_bound, "qzres://zip/index.html"}),
            0);
  png_image image;
  // libpng's simplified API expects a zeroed png_image with its version set before reading.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str()));
  // Requesting RGBA makes each pixel 4 bytes, red first and alpha last, which the at lambda relies
  // on.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  ASSERT_EQ(image.width, 100u);
  ASSERT_EQ(image.height, 50u);
  // Row-major indexing for the 100-pixel width: (5, 5) is at byte (5 * 100 + 5) * 4 = 2020.
  auto at = [&](int x, int y) { return &pixels[(y * 100 + x) * 4]; };
  // Straight alpha in the file: full red at half opacity; clear outside.
  EXPECT_GE(at(5, 5)[0], 250);
  EXPECT_EQ(at(5, 5)[1], 0);
  // Half opacity stored as alpha is about 255 / 2, so 128 with a tolerance of 2.
  EXPECT_NEAR(at(5, 5)[3], 128, 2);
  EXPECT_EQ(at(80, 40)[3], 0);
}

// Exit code 1 marks a page that cannot be loaded; exit code 2 marks bad arguments, here a zero
// width and --pack given together with --folder.
TEST_F(PagehostTest, FailsOnAMissingPageAndBadArguments) {
  std::string png = (dir_.path() / "out.png").string();
  EXPECT_EQ(RunPagehost({"--folder", dir_.path().string(), "--png", png,
                         "qzres://zip/missing.html"}),
            1);
  EXPECT_EQ(RunPagehost({"--folder", dir_.path().string(), "--size", "0x5", "qzres://zip/x"}), 2);
  EXPECT_EQ(RunPagehost({"--pack", "a.pak", "--folder", "b", "qzres://zip/x"}), 2);
}

TEST_F(PagehostTest, ShowsThePageInAWindowOnADisplay) {
  // Skips when no test X display is available.
  if (x11_test::TestDisplay().empty()) GTEST_SKIP() << "no Xvfb";
  platform::SpawnRequest request;
  request.program = TAMWICK_PAGEHOST;
  request.arguments = {"--folder", dir_.path().string(), "--size", "100x50",
                       "qzres://zip/index.html"};
  request.null_standard_streams = true;
  request.environment = {{"DISPLAY", x11_test::TestDisplay()}};
  auto child = platform::StartProcess(request);
  ASSERT_TRUE(child);
  // The window opens at (100, 100): the half-transparent red over the black
  // screen, nothing to its right.
  std::filesystem::path shot = dir_.path() / "screen.png";
  bool shown = false;
  const auto give_up =
      std::chrono::steady_clock::now() + test_support::Scaled(test_support::kStartBound);
  // Polls screenshots until the pixel matches or the scaled start bound runs out.
  while (!shown && std::chrono::steady_clock::now() < give_up) {
    auto image = x11_test::Screenshot(shot);
    if (image) {
      // The window's top left is at (100, 100), so (105, 105) is the page's pixel (5, 5) inside
      // the red block.
      auto inside = image->At(105, 105);
      // Half-transparent full red over a black screen gives a red of about 128, which the bounds
      // 100 to 160 allow for.
      shown = inside.r > 100 && inside.r < 160 && inside.g == 0 && inside.b == 0;
    }
    // A pause between screenshots, ended early should pagehost end.
    if (!shown && child->WaitForExit(std::chrono::milliseconds(250))) break;
  }
  x11_test::KeepScreenshot(shot, "pagehost");
  EXPECT_TRUE(shown);
  // A zero wait only checks that pagehost has not exited yet.
  EXPECT_FALSE(child->WaitForExit(std::chrono::milliseconds(0)));  // still showing
  // A termination request closes it as closing the window does.
  kill(child->pid(), SIGTERM);
  ASSERT_TRUE(child->WaitForExit(test_support::Scaled(test_support::kWaitBound)));
  // A normal exit with code 0 is expected, not death by the signal.
  EXPECT_TRUE(WIFEXITED(child->wait_status()));
  EXPECT_EQ(WEXITSTATUS(child->wait_status()), 0);
}

}  // namespace
