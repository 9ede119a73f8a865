// "SelectPath" with the real yad folder chooser on the test binary's Xvfb:
// a page's query opens it at the remembered folder, and Escape answers the
// page with an empty folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "browser/client_render_delegate.h"
#include "tests/browser/client_handler_fixture.h"
#include "tests/platform/win_x11/x11_fixture.h"
#include "tests/support/temp_dir.h"

namespace browser_test {
namespace {

constexpr char kTitle[] = "TamwickFolderChooserTest";

// When the file in the user's own data folder (below $HOME) was last
// written; none when it is not there.
std::optional<std::filesystem::file_time_type> HomeDataFileTime(const std::string& name) {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  std::error_code error;
  const auto time =
      std::filesystem::last_write_time(std::filesystem::path(home) / ".local/share" / name, error);
  if (error) return std::nullopt;
  return time;
}

bool InPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    std::error_code error;
    if (!dir.empty() && std::filesystem::exists(std::filesystem::path(dir) / program, error))
      return true;
    if (colon == std::string::npos) break;
    rest = rest.substr(colon + 1);
  }
  return false;
}

class FolderChooserX11Test : public ClientHandlerTest {
 protected:
  void SetUp() override {
    if (x11_test::TestDisplay().empty()) GTEST_SKIP() << "no Xvfb";
    if (!InPath("yad") || !InPath("xdotool")) GTEST_SKIP() << "no yad or xdotool";
    ClientHandlerTest::SetUp();
  }
};

TEST_F(FolderChooserX11Test, APageOpensTheChooserAtTheRememberedFolderAndEscapeAnswersEmpty) {
  test_support::ScopedTempDir start;
  test_support::WriteFile(start.path() / "子目录" / "a.txt", "a");
  // The chooser keeps a list of recently used files: the test's, not the
  // user's.
  const auto recent_before = HomeDataFileTime("recently-used.xbel");
  ASSERT_TRUE(Initialize());
  CefRefPtr<CefBrowser> browser = CreateHandled(kBridgePage);
  ASSERT_TRUE(browser);

  std::mutex mutex;
  std::optional<Answer> answer;
  Document(browser)->Query(
      client_renderer::kQueryFunction, std::string("SelectPath:") + kTitle + "|" +
                                           start.path().string(),
      false,
      [&](const std::u16string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        answer = Answer{true, 0, CefString(text).ToString()};
      },
      [&](int code, const std::u16string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        answer = Answer{false, code, CefString(text).ToString()};
      });
  // The query reaches the handler on the UI thread, so the loop runs while
  // the chooser's window is looked for.
  ASSERT_TRUE(win::testing::RunUntil(
      [] { return x11_test::Xdo({"search", "--onlyvisible", "--name", kTitle}); },
      std::chrono::seconds(20)));
  test_support::ScopedTempDir shots;
  const auto png = shots.path() / "folder_chooser.png";
  // Kept once the chooser has drawn its folder.
  ASSERT_TRUE(x11_test::SettledScreenshot(png, [] { win::testing::RunPending(); }));
  x11_test::KeepScreenshot(png, "folder_chooser.png");
  // The chooser is open and the page still waits.
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_FALSE(answer);
  }
  ASSERT_TRUE(x11_test::Xdo({"search", "--onlyvisible", "--name", kTitle, "windowfocus", "--sync",
                             "key", "Escape"}));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return answer.has_value();
  }));
  EXPECT_TRUE(answer->success);
  EXPECT_EQ(answer->text, "");
  EXPECT_EQ(HomeDataFileTime("recently-used.xbel"), recent_before);
}

}  // namespace
}  // namespace browser_test
