// pagehost on headless Chromium: a page of a folder written as a PNG.
// Skips without the browser program.
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process/spawn.h"
#include "tests/support/temp_dir.h"

namespace {

int RunPagehost(std::vector<std::string> arguments) {
  platform::SpawnRequest request;
  request.program = TAMWICK_PAGEHOST;
  request.arguments = std::move(arguments);
  request.null_standard_streams = true;
  request.environment = {{"DISPLAY", ""}};
  auto child = platform::StartProcess(request);
  if (!child || !child->WaitForExit(std::chrono::seconds(30))) return -1;
  int status = child->wait_status();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PagehostTest : public testing::Test {
 protected:
  void SetUp() override {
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
  ASSERT_EQ(RunPagehost({"--folder", dir_.path().string(), "--size", "100x50", "--png", png,
                         "qzres://zip/index.html"}),
            0);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str()));
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  ASSERT_EQ(image.width, 100u);
  ASSERT_EQ(image.height, 50u);
  auto at = [&](int x, int y) { return &pixels[(y * 100 + x) * 4]; };
  // Straight alpha in the file: full red at half opacity; clear outside.
  EXPECT_GE(at(5, 5)[0], 250);
  EXPECT_EQ(at(5, 5)[1], 0);
  EXPECT_NEAR(at(5, 5)[3], 128, 2);
  EXPECT_EQ(at(80, 40)[3], 0);
}

TEST_F(PagehostTest, FailsOnAMissingPageAndBadArguments) {
  std::string png = (dir_.path() / "out.png").string();
  EXPECT_EQ(RunPagehost({"--folder", dir_.path().string(), "--png", png,
                         "qzres://zip/missing.html"}),
            1);
  EXPECT_EQ(RunPagehost({"--folder", dir_.path().string(), "--size", "0x5", "qzres://zip/x"}), 2);
  EXPECT_EQ(RunPagehost({"--pack", "a.pak", "--folder", "b", "qzres://zip/x"}), 2);
}

}  // namespace
