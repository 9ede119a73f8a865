// What programs started by us inherit: their standard streams and what they
// are given, nothing else. A file dialog opened while a download ran kept the
// download's descriptor, and the downloaded installer then failed to start
// with "Text file busy". Shown with the project's own download, dialog and
// start functions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/http_download.h"
#include "platform/base/manual_reset_event.h"
#include "platform/base/settings.h"
#include "platform/process/spawn.h"
#include "platform/shell/yad.h"
#include "tests/support/child_helper.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::HttpResponse;

// Descriptors of this process above the standard streams, but those in
// `before`, that a started program would keep: "<number> -> <target>" each.
std::vector<std::string> InheritableDescriptors(const std::set<int>& before = {}) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    if (fd <= 2 || before.contains(fd)) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || (flags & FD_CLOEXEC)) continue;
    std::error_code ec;
    found.push_back(std::to_string(fd) + " -> " + fs::read_symlink(entry.path(), ec).string());
  }
  return found;
}

class DescriptorInheritanceTest : public testing::Test {
 protected:
  void SetUp() override {
    // What this process got from whoever started it is not ours to judge.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
      inherited_.insert(std::atoi(entry.path().filename().c_str()));
    ASSERT_TRUE(server_.started());
    // A stand-in for yad: lists the descriptors it got, waits until told,
    // then "chooses" a file.
    bin_ = dir_.path() / "bin";
    fs::create_directories(bin_);
    fifo_ = dir_.path() / "dialog.fifo";
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    listing_ = dir_.path() / "dialog-fds.txt";
    test_support::WriteFile(bin_ / "yad",
                            "#!/bin/sh\n"
                            "for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink \"$f\")\"; done"
                            " > \"" + listing_.string() + ".part\"\n"
                            "mv \"" + listing_.string() + ".part\" \"" + listing_.string() + "\"\n"
                            "read line < \"" + fifo_.string() + "\"\n"
                            "echo /chosen\n");
    fs::permissions(bin_ / "yad", fs::perms::owner_all);
  }

  // Lets the dialog end, whatever the test came to. The line is written
  // once the dialog has the pipe open for reading: written before, it would
  // be dropped with the pipe's last writer and the dialog would wait on.
  void EndDialog() {
    if (!ended_) ended_ = test_support::WriteToPipeReader(fifo_, "done\n");
  }

  std::set<int> inherited_;
  test_support::ScopedTempDir dir_;
  test_support::HttpTestServer server_;
  base::ScopedSettingOverride addon_site_{base::kAddonSite, server_.BaseUrl()};
  fs::path bin_, fifo_, listing_;
  bool ended_ = false;
};

TEST_F(DescriptorInheritanceTest, ADialogOpenDuringADownloadLeavesTheInstallerStartable) {
  // The installer's body stalls halfway until the dialog is open.
  const std::string script = "#!/bin/sh\nexit 7\n" + std::string(64 * 1024, '#') + "\n";
  base::ManualResetEvent half_sent, dialog_open;
  HttpResponse installer = HttpResponse::Text(200, script);
  installer.trickle_bytes = script.size() / 2 + 1;
  installer.on_body_sent = [&](size_t sent) {
    if (sent < script.size()) {
      half_sent.Set();
      dialog_open.WaitFor(test_support::Scaled(test_support::kWaitBound));
    }
  };
  server_.SetRoute("/setup/TamwickSetup", installer);
  const fs::path target = dir_.path() / "TamwickSetup";
  auto downloaded = std::async(std::launch::async, [&] {
    return HttpDownloadFile(CefString(server_.Url("/setup/TamwickSetup")),
                            CefString(target.string()));
  });
  ASSERT_TRUE(half_sent.WaitFor(test_support::Scaled(test_support::kWaitBound)));
  // Mid-download, nothing this process holds would pass to a started program.
  EXPECT_EQ(InheritableDescriptors(inherited_), std::vector<std::string>());

  test_support::ScopedEnvironmentVariable path("PATH", bin_.string() + ":/usr/bin:/bin");
  test_support::ScopedEnvironmentVariable display("DISPLAY", ":99");
  auto chosen = std::async(std::launch::async, [] { return platform::RunYad({"--file"}); });
  struct DialogEnder {
    std::function<void()> end;
    ~DialogEnder() { end(); }
  } ender{[this] { EndDialog(); }};
  ASSERT_TRUE(
      test_support::WaitUntil([&] { return fs::exists(listing_); }, test_support::kStartBound));
  dialog_open.Set();
  ASSERT_EQ(downloaded.wait_for(test_support::Scaled(test_support::kWaitBound)),
            std::future_status::ready);
  ASSERT_TRUE(downloaded.get());
  fs::permissions(target, fs::perms::owner_all);

  // The dialog is still open: the installer starts all the same.
  platform::SpawnRequest request;
  request.program = target;
  auto child = platform::StartProcess(request);
  ASSERT_TRUE(child) << "the downloaded installer did not start";
  ASSERT_TRUE(child->WaitForExit(test_support::Scaled(test_support::kStartBound)));
  EXPECT_TRUE(WIFEXITED(child->wait_status()) && WEXITSTATUS(child->wait_status()) == 7);

  // The dialog got its standard streams and nothing of ours besides.
  const std::string listing = test_support::ReadFile(listing_);
  EXPECT_EQ(listing.find(target.string()), std::string::npos) << listing;
  EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;

  EndDialog();
  ASSERT_EQ(chosen.wait_for(test_support::Scaled(test_support::kStartBound)),
            std::future_status::ready);
  EXPECT_EQ(chosen.get(), std::optional<std::string>("/chosen\n"));
}

}  // namespace
