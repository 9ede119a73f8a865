// The client program as a person uses it, under Xvfb with the x11 back end
// and headless Chromium: xdotool clicks at the points the in-process page
// test checks against the page, and screenshots show each step. The sample
// world runs on a loopback server. Skips without Xvfb or the browser.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <thread>
#include <functional>
#include <vector>

#include "platform/process/spawn.h"
#include "platform/win/testing.h"
#include "tests/platform/win_x11/x11_fixture.h"
#include "tests/support/http_test_server.h"
#include "tests/support/main_page_points.h"
#include "tests/support/sample_world.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb.h"

#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const test_support::MainPagePoint& Point(const std::string& what) {
  for (const auto& point : test_support::kMainPagePoints)
    if (what == point.what) return point;
  ADD_FAILURE() << "no point " << what;
  return test_support::kMainPagePoints[0];
}

class MainPageX11Test : public testing::Test {
 protected:
  void SetUp() override {
    if (x11_test::TestDisplay().empty()) GTEST_SKIP() << "no Xvfb";
    if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "/usr/bin/chromium is missing";
    const auto folder =
        test_support::ServeSampleInstall(server_, temp_.path(), TAMWICK_PROGRAM_DIR,
                                         {{"window_backend", "x11"}, {"browser_engine", "chromium"}});
    ASSERT_TRUE(folder);
    folder_ = *folder;
    // No change log and no question about obsolete add-ons in the way.
    const fs::path document = folder_ / "config_classic" / "VexSetting.ini";
    std::string text = test_support::ReadFile(document);
    for (const auto& [from, to] :
         std::vector<std::pair<std::string, std::string>>{
             {"\"show_changelog\": true", "\"show_changelog\": false"},
             {"\"isolation\": \"notify_isolation\"", "\"isolation\": \"no_isolation\""}}) {
      const size_t at = text.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      text.replace(at, from.size(), to);
    }
    test_support::WriteFile(document, text);
    fs::create_directories(temp_.path() / "tmp");
    output_ = fs::path(TAMWICK_TEST_OUTPUT_DIR);
    fs::create_directories(output_);
  }
  void TearDown() override {
    if (client_ && !client_->WaitForExit(0ms)) {
      ::kill(client_->pid(), SIGTERM);
      if (!client_->WaitForExit(test_support::Scaled(10s))) ::kill(client_->pid(), SIGKILL);
      client_->WaitForExit(test_support::Scaled(10s));
    }
    // The browser's processes end after the client; the folder goes after them.
    EXPECT_TRUE(Until([&] { return !AnyProcessUses(temp_.path()); }, 30s));
  }
  // Whether a process names `folder` on its command line.
  static bool AnyProcessUses(const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string pid = entry.path().filename().string();
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string line = test_support::ReadFile(entry.path() / "cmdline");
      std::replace(line.begin(), line.end(), '\0', ' ');
      if (line.find(folder.string()) != std::string::npos) return true;
    }
    return false;
  }

  // Until `done` holds; false after `bound` (scaled).
  bool Until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + test_support::Scaled(bound);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // A pause between looks, each of which asks the X server again.
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  void Shot(const std::string& name) {
    const fs::path png = output_ / (name + ".png");
    EXPECT_TRUE(x11_test::Screenshot(png)) << name;
  }
  // The main window's position on the screen, as xdotool reports it.
  std::optional<std::pair<int, int>> WindowOrigin() {
    const fs::path out = temp_.path() / "geometry.txt";
    if (!x11_test::RunTool("sh", {"-c", "xdotool search --onlyvisible --name '^Tamwick-WOW$' "
                                        "getwindowgeometry --shell %1 > '" + out.string() + "'"}))
      return std::nullopt;
    const std::string text = test_support::ReadFile(out);
    int x = 0, y = 0;
    const size_t at_x = text.find("X="), at_y = text.find("Y=");
    if (at_x == std::string::npos || at_y == std::string::npos ||
        std::sscanf(text.c_str() + at_x, "X=%d", &x) != 1 ||
        std::sscanf(text.c_str() + at_y, "Y=%d", &y) != 1)
      return std::nullopt;
    return std::make_pair(x, y);
  }
  bool ClickAt(const std::string& what) {
    const auto& p = Point(what);
    // Relative to the main window, found by its title.
    return x11_test::Xdo({"search", "--onlyvisible", "--name", "^Tamwick-WOW$", "mousemove",
                          "--window", "%1", std::to_string(p.x), std::to_string(p.y), "click",
                          "1"});
  }

  // Clicks `points` in turn until `done` holds within `each`, at most
  // `attempts` times: a person whose clicks brought nothing clicks again.
  bool ClickAgainUntil(const std::vector<std::string>& points, const std::function<bool()>& done,
                       std::chrono::milliseconds each, int attempts) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
      for (const std::string& point : points) {
        if (!ClickAt(point)) {
          ADD_FAILURE() << "cannot click " << point;
          return false;
        }
      }
      if (Until(done, each)) return true;
    }
    return false;
  }

  // The screen rectangle of the shown window whose name is `name` exactly.
  std::optional<std::pair<std::pair<int, int>, std::pair<int, int>>> Geometry(
      const std::string& name) {
    const fs::path out = temp_.path() / "geometry.txt";
    if (!x11_test::RunTool("sh", {"-c", "xdotool search --onlyvisible --name '^" + name +
                                            "$' getwindowgeometry --shell %1 > '" +
                                            out.string() + "'"}))
      return std::nullopt;
    const std::string text = test_support::ReadFile(out);
    int x = 0, y = 0, w = 0, h = 0;
    const size_t ax = text.find("X="), ay = text.find("Y="), aw = text.find("WIDTH="),
                 ah = text.find("HEIGHT=");
    if (ax == std::string::npos || ay == std::string::npos || aw == std::string::npos ||
        ah == std::string::npos || std::sscanf(text.c_str() + ax, "X=%d", &x) != 1 ||
        std::sscanf(text.c_str() + ay, "Y=%d", &y) != 1 ||
        std::sscanf(text.c_str() + aw, "WIDTH=%d", &w) != 1 ||
        std::sscanf(text.c_str() + ah, "HEIGHT=%d", &h) != 1)
      return std::nullopt;
    return std::make_pair(std::make_pair(x, y), std::make_pair(w, h));
  }
  void StartClient() {
    platform::SpawnRequest request;
    request.program = folder_ / "Tamwick-WOW-Classic";
    request.working_folder = folder_;
    request.environment = {{"TMPDIR", (temp_.path() / "tmp").string()},
                           {"DISPLAY", x11_test::TestDisplay()}};
    request.null_standard_streams = true;
    client_ = platform::StartProcess(request);
    ASSERT_TRUE(client_);
  }

  test_support::ScopedTempDir temp_;
  test_support::HttpTestServer server_;
  fs::path folder_;
  fs::path output_;
  std::unique_ptr<platform::ChildProcess> client_;
};

TEST_F(MainPageX11Test, APersonOpensTheAddOnsViewAndInstallsTheSampleAddOn) {
  StartClient();
  // The main window, found by its title.
  ASSERT_TRUE(Until(
      [] { return x11_test::Xdo({"search", "--onlyvisible", "--name", "^Tamwick-WOW$"}); },
      60s));
  // The splash goes once the start-up load is done.
  ASSERT_TRUE(Until(
      [] { return !x11_test::Xdo({"search", "--onlyvisible", "--name", "^启动$"}); }, 60s));
  Shot("x11_home");
  // The add-ons view; the first add-on's install, clicked again while the
  // list was still on its way.
  const fs::path addons =
      folder_ / "game" / "World of Warcraft" / "_classic_" / "Interface" / "AddOns";
  const fs::path installed = addons / "Details" / "Details.toc";
  ASSERT_TRUE(ClickAgainUntil(
      {"single add-ons tab", "install of the first add-on (single add-ons)"},
      [&] { return fs::exists(installed); }, 10s, 6));
  // The row shows the add-on installed: its switch, green, where the
  // install button was.
  const auto origin = WindowOrigin();
  ASSERT_TRUE(origin);
  const auto& install = Point("install of the first add-on (single add-ons)");
  const fs::path shot = output_ / "x11_single_installed.png";
  EXPECT_TRUE(Until(
      [&] {
        auto image = x11_test::Screenshot(shot);
        if (!image) return false;
        const auto pixel = image->At(origin->first + install.x - 10, origin->second + install.y);
        return pixel.g > 120 && pixel.r < 100 && pixel.b < 120;
      },
      30s));
}

bool Near(const x11_test::Image::Pixel& p, int r, int g, int b) {
  return std::abs(p.r - r) <= 3 && std::abs(p.g - g) <= 3 && std::abs(p.b - b) <= 3;
}
bool Dark(const x11_test::Image::Pixel& p) { return p.r < 24 && p.g < 24 && p.b < 24; }

// On a desktop without a compositor (the root painted grey): the splash is
// on the screen only with its page (no black box first) and its clear
// margin shows the desktop; the drop-down menu's clear corners and the room
// below its items show the main window, not black. Screenshots of the
// splash, the menu and the settings dialog over the main window are kept.
TEST_F(MainPageX11Test, NoBlackBoxesWithoutACompositor) {
  Display* d = XOpenDisplay(x11_test::TestDisplay().c_str());
  ASSERT_NE(d, nullptr);
  constexpr unsigned long kDesktop = 0x808080;
  XSetWindowBackground(d, DefaultRootWindow(d), kDesktop);
  XClearWindow(d, DefaultRootWindow(d));
  XSync(d, False);
  // The info package comes late: the splash stays long enough to be seen.
  test_support::HttpResponse late = test_support::HttpResponse::Text(
      200, test_support::ReadFile(temp_.path() / "world" / "info" / "Info_classic.z"));
  late.delay = 4s;
  server_.SetRoute("/Tamwick/Info_classic.z", late);
  StartClient();
  // The splash, from the moment its window is there: the first thing it
  // shows is its page, the panel inside a clear margin of 10 pixels.
  std::optional<std::pair<std::pair<int, int>, std::pair<int, int>>> splash;
  ASSERT_TRUE(Until([&] { return (splash = Geometry("启动")).has_value(); }, 60s));
  const auto [at, size] = *splash;
  const fs::path splash_png = output_ / "x11_splash_first.png";
  std::optional<x11_test::Image> shot;
  x11_test::Image::Pixel middle{0x80, 0x80, 0x80};
  ASSERT_TRUE(Until(
      [&] {
        shot = x11_test::Screenshot(splash_png);
        if (shot) middle = shot->At(at.first + size.first / 2, at.second + size.second / 2);
        return shot && !Near(middle, 0x80, 0x80, 0x80);
      },
      30s));
  EXPECT_FALSE(Dark(middle)) << "a black box before the page";
  EXPECT_GT(middle.b, middle.r) << "the panel is blue";
  EXPECT_TRUE(Near(shot->At(at.first + 2, at.second + 2), 0x80, 0x80, 0x80))
      << "the clear margin shows the desktop";

  // The main window, then its drop-down menu. The window is on the screen
  // with its first frame, which may come a moment after the splash went.
  ASSERT_TRUE(Until(
      [] { return !x11_test::Xdo({"search", "--onlyvisible", "--name", "^启动$"}); }, 60s));
  std::optional<std::pair<int, int>> origin;
  ASSERT_TRUE(Until([&] { return (origin = WindowOrigin()).has_value(); }, 60s));
  // Painted (its title bar is where the desktop was) and settled: the part
  // the menu will cover is the same in two pictures in a row, so no overlay
  // of the start is still fading out of what the menu is compared with.
  std::optional<x11_test::Image> before, previous;
  const auto under_the_menu = [&](const x11_test::Image& image) {
    std::vector<int> pixels;
    for (int y = origin->second + 40; y < origin->second + 300; y += 4)
      for (int x = origin->first + 900; x < origin->first + 1150; x += 4) {
        const auto p = image.At(x, y);
        pixels.insert(pixels.end(), {p.r, p.g, p.b});
      }
    return pixels;
  };
  ASSERT_TRUE(Until(
      [&] {
        // Two pictures a moment apart, not two of the same instant.
        if (before) std::this_thread::sleep_for(x11_test::kSettleGap);
        previous = std::move(before);
        before = x11_test::Screenshot(output_ / "x11_before_menu.png");
        return before && previous &&
               !Near(before->At(origin->first + 1078, origin->second + 40), 0x80, 0x80, 0x80) &&
               under_the_menu(*before) == under_the_menu(*previous);
      },
      60s));
  // The menu's window shows with its page's first frame, which on a crowded
  // machine may take as long as a window's start. One click: the start-up's
  // automatic repair puts no question over the page that could catch it.
  ASSERT_TRUE(ClickAt("menu"));
  std::optional<std::pair<std::pair<int, int>, std::pair<int, int>>> menu;
  ASSERT_TRUE(Until([&] { return (menu = Geometry("菜单")).has_value(); }, 60s));
  const fs::path menu_png = output_ / "x11_menu.png";
  ASSERT_TRUE(Until(
      [&] {
        shot = x11_test::Screenshot(menu_png);
        // Drawn: the first item's row is white.
        return shot && Near(shot->At(menu->first.first + 60, menu->first.second + 26), 255, 255,
                            255);
      },
      30s));
  const auto [menu_at, menu_size] = *menu;
  // The top-left corner is cut round, and the window's lower part is clear:
  // both show the main window as it was.
  for (const auto& [x, y] :
       std::vector<std::pair<int, int>>{{menu_at.first + 4, menu_at.second + 4},
                                        {menu_at.first + menu_size.first / 2,
                                         menu_at.second + menu_size.second - 8}}) {
    const auto now = shot->At(x, y), was = before->At(x, y);
    EXPECT_TRUE(Near(now, was.r, was.g, was.b))
        << x << "," << y << ": " << now.r << "," << now.g << "," << now.b << " over " << was.r
        << "," << was.g << "," << was.b;
  }
  // 设置 in the menu: the settings dialog over the main window.
  ASSERT_TRUE(x11_test::Xdo({"mousemove", std::to_string(menu_at.first + 40),
                             std::to_string(menu_at.second + 26), "click", "1"}));
  EXPECT_TRUE(Until(
      [] { return !x11_test::Xdo({"search", "--onlyvisible", "--name", "^菜单$"}); }, 30s));
  EXPECT_TRUE(Until([&] {
    auto image = x11_test::Screenshot(output_ / "x11_settings_dialog.png");
    // The dialog's title bar, blue, in the middle of the window's top third.
    return image &&
           image->At(origin->first + 605, origin->second + 200).b > 150;
  }, 30s));
  XSetWindowBackground(d, DefaultRootWindow(d), BlackPixel(d, DefaultScreen(d)));
  XClearWindow(d, DefaultRootWindow(d));
  XCloseDisplay(d);
}


// The X display goes away under a running client (its server ends): the
// window layer and the tray host both lose their connections at once, and
// the client ends through its normal close, with 0, no crash and no window
// record left. Repeated, since the two connections race to notice.
TEST(ClientDisplayLossTest, TheDisplayGoingAwayEndsTheClientInOrder) {
  test_support::ScopedTempDir temp;
  test_support::HttpTestServer server;
  const auto install = test_support::ServeSampleInstall(server, temp.path(), TAMWICK_PROGRAM_DIR,
                                                        {{"window_backend", "x11"}, {"browser_engine", "scripted"}});
  ASSERT_TRUE(install);
  const fs::path folder = *install;
  const fs::path runtime = temp.path() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  fs::create_directories(temp.path() / "tmp");

  constexpr int kRounds = 5;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string display;
    std::unique_ptr<platform::ChildProcess> xvfb = test_support::StartXvfb(&display);
    if (!xvfb) GTEST_SKIP() << "no Xvfb";
    platform::SpawnRequest request;
    request.program = folder / "Tamwick-WOW-Classic";
    request.working_folder = folder;
    request.environment = {{"TMPDIR", (temp.path() / "tmp").string()},
                           {"XDG_RUNTIME_DIR", runtime.string()},
                           {"DISPLAY", display}};
    request.null_standard_streams = true;
    std::unique_ptr<platform::ChildProcess> client = platform::StartProcess(request);
    ASSERT_TRUE(client);
    const auto up = [&] {
      return test_support::CountInFile(folder / "debug.log", "the main window is up") >= round;
    };
    test_support::WaitUntil([&] { return up() || client->WaitForExit(0ms); },
                            test_support::kStartBound);
    ASSERT_TRUE(up()) << test_support::ReadFile(folder / "debug.log");

    ::kill(xvfb->pid(), SIGKILL);
    ASSERT_TRUE(xvfb->WaitForExit(test_support::Scaled(test_support::kStartBound)));
    const bool ended = client->WaitForExit(test_support::Scaled(test_support::kStartBound));
    if (!ended) ::kill(client->pid(), SIGKILL);
    ASSERT_TRUE(ended) << "the client did not end\n"
                       << test_support::ReadFile(folder / "debug.log");
    const int status = client->wait_status();
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status)
                                   << (WCOREDUMP(status) ? " with a core" : "");
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(runtime / "tamwick-windows", ec))
      EXPECT_FALSE(e.path().filename().string().starts_with(std::to_string(client->pid()) + "-"))
          << e.path();
    if (HasFailure()) break;
  }
}

}  // namespace
