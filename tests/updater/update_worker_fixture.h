// The update worker against the loopback server: a temporary program folder
// with the hosts pointed at the server, a recording progress window on the
// null window back end, and fakes for the client window, the question box,
// the round sleeps and the client start.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/paths.h"
#include "platform/base/platform_thread.h"
#include "platform/base/settings.h"
#include "platform/win/testing.h"
#include "platform/win/win_api.h"
#include "tests/support/client_release_generator.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"
#include "updater/application.h"

namespace updater_test {

namespace fs = std::filesystem;
using Status = std::pair<win::WPARAM, win::LPARAM>;

// Each test gets its own program folder, server folder and recorder window. The fakes installed in
// app_ run on the worker thread and record into the fields below under mutex_, which the test
// reads once RunWorker has returned.
class UpdateWorkerTest : public testing::Test {
 protected:
  static constexpr wchar_t kRecorderClass[] = L"UpdaterStatusRecorder";

  void SetUp() override {
    ASSERT_TRUE(layer_.ok());
    ASSERT_TRUE(server_.started());
    // The static window procedure reaches the running fixture through current_.
    current_ = this;
    // The program folder override in force before the test is kept so TearDown can restore it.
    saved_folder_ = base::ProgramFolderOverrideForTesting();
    program_ = temp_.path() / "program";
    server_root_ = temp_.path() / "server";
    fs::create_directories(program_);
    fs::create_directories(server_root_);
    base::SetProgramFolderForTesting(program_);
    server_.ServeFolder("/", server_root_);
    // Both host settings point at the loopback server. They are optional so TearDown can drop them
    // before restoring the program folder.
    product_site_.emplace(base::kProductSite, server_.BaseUrl());
    update_server_.emplace(base::kUpdateServer, server_.BaseUrl());

    win::WNDCLASSEXW wc;
    wc.lpfnWndProc = &UpdateWorkerTest::Proc;
    wc.lpszClassName = kRecorderClass;
    ASSERT_NE(win::RegisterClassExW(&wc), 0);
    // Every status the worker posts to this window ends up in Proc.
    window_ = win::CreateWindowExW(0, kRecorderClass, L"progress", win::WS_POPUP, 0, 0, 100, 100,
                                   nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);

    app_.set_window(window_);
    // Every pause must be the client round pause. sleeps_ counts rounds and is atomic because the
    // message box fake reads it.
    app_.sleep_for = [this](std::chrono::milliseconds pause) {
      EXPECT_EQ(pause, korvel::kClientRoundPause);
      ++sleeps_;
    };
    // client_rounds_ sets how many lookups find the fake client: 0 never, 3 the first three and
    // then nullptr, -1 every lookup.
    app_.find_window = [this](const wchar_t* class_name, const wchar_t* title) -> win::HWND {
      EXPECT_EQ(std::wstring(class_name), korvel::kClientWindowClass);
      EXPECT_EQ(std::wstring(title), korvel::kClientWindowTitle);
      std::lock_guard<std::mutex> lock(mutex_);
      if (client_rounds_ == 0) return nullptr;
      if (client_rounds_ > 0) --client_rounds_;
      return kFakeClient;
    };
    app_.post_message = [this](win::HWND hwnd, win::UINT message, win::WPARAM wparam,
                               win::LPARAM lparam) -> win::BOOL {
      std::lock_guard<std::mutex> lock(mutex_);
      client_posts_.push_back({hwnd, message, wparam, lparam});
      return 1;
    };
    // Each box is recorded with the number of sleeps before it. Answers are taken in order, and
    // once none are left every box answers IDCANCEL.
    app_.message_box = [this](win::HWND owner, const wchar_t* text, const wchar_t* caption,
                              win::UINT type) {
      std::lock_guard<std::mutex> lock(mutex_);
      boxes_.push_back({owner, text, caption, type, sleeps_.load()});
      if (answers_.empty()) return win::IDCANCEL;
      const int answer = answers_.front();
      answers_.erase(answers_.begin());
      return answer;
    };
    app_.start_client = [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      ++starts_;
      // Marks the start in the window's record, after what the worker posted.
      win::PostMessageW(window_, kStartMarker, 0, 0);
    };
  }

  void TearDown() override {
    if (window_) win::DestroyWindow(window_);
    current_ = nullptr;
    server_.Stop();
    update_server_.reset();
    product_site_.reset();
    base::SetProgramFolderForTesting(saved_folder_);
  }

  // Runs the worker to its end on its own thread while this thread
  // dispatches the window's messages; the statuses it received.
  std::vector<Status> RunWorker() {
    // done turns true only after ThreadMain returns. Until then this thread keeps dispatching
    // messages for at most 120 seconds, so statuses arrive while the worker runs.
    struct Runner : base::PlatformThread::Delegate {
      korvel::Application* app;
      std::atomic<bool> done{false};
      void ThreadMain() override {
        app->ThreadMain();
        done = true;
      }
    } runner;
    runner.app = &app_;
    base::PlatformThreadHandle handle;
    EXPECT_TRUE(base::PlatformThread::Create(&runner, &handle));
    EXPECT_TRUE(win::testing::RunUntil([&] { return runner.done.load(); },
                                       std::chrono::seconds(120)));
    base::PlatformThread::Join(&handle);
    // After the join, anything posted at the very end, such as the last status or the start
    // marker, is dispatched. statuses_ accumulates across runs, so tests that run twice clear it.
    win::testing::RunPending();
    return statuses_;
  }

  // Publishes a release below the server's folder.
  test_support::GeneratedClientRelease Publish(
      const std::string& version, const std::vector<test_support::ClientReleaseFile>& files,
      const std::set<test_support::ClientReleaseHostility>& hostilities = {}) {
    auto release = test_support::GenerateClientRelease(server_root_, version, files, hostilities);
    EXPECT_TRUE(release) << "7z could not make the packages";
    // When generation fails, an empty release lets the test go on and report its own failures.
    return release ? *release : test_support::GeneratedClientRelease{};
  }
  // Replaces the published file list with `text`.
  void ServeList(const test_support::GeneratedClientRelease& release, std::string text) {
    server_.SetRoute(release.FileListPath(), test_support::HttpResponse::Text(200, std::move(text)));
  }
  void Install(const std::string& name, const std::string& bytes) {
    test_support::WriteFile(program_ / name, bytes);
  }
  void Stage(const std::string& name, const std::string& bytes) {
    test_support::WriteFile(program_ / korvel::kUpdateCacheFolder / name, bytes);
  }
  std::string Installed(const std::string& name) const {
    // "<missing>" lets equality checks name an absent file.
    return fs::exists(program_ / name) ? test_support::ReadFile(program_ / name) : "<missing>";
  }
  size_t RequestsFor(const std::string& path) const {
    size_t count = 0;
    // Counts every request for exactly this path since the server started.
    for (const auto& request : server_.Requests()) count += request.path == path;
    return count;
  }
  size_t PackageRequests() const {
    size_t count = 0;
    for (const auto& request : server_.Requests()) count += request.path.ends_with(".7z");
    return count;
  }

  // The progress values a successful run of `packages` fetches and `copies`
  // copied files sends.
  static std::vector<Status> SuccessStatuses(int packages, int copies) {
    // Worked: SuccessStatuses(3, 0) gives 5, 10, 11, 12, 13, 14, 100 and then (kStarted, 0).
    // Progress rises by one per item from 11 and is capped at 99.
    std::vector<Status> out = {{0, 5}, {0, 10}, {0, 11}};
    int progress = 11;
    for (int i = 0; i < packages + copies; ++i) {
      progress = std::min(progress + 1, 99);
      out.push_back({0, progress});
    }
    out.push_back({0, 100});
    out.push_back({kStarted, 0});
    return out;
  }
  // A failure is (1, code) after the last progress status reached.
  static std::vector<Status> FailureStatuses(std::vector<Status> before, int code) {
    before.push_back({1, code});
    return before;
  }

  struct Post {
    win::HWND hwnd;
    win::UINT message;
    win::WPARAM wparam;
    win::LPARAM lparam;
  };
  struct Box {
    win::HWND owner;
    std::wstring text;
    std::wstring caption;
    win::UINT type;
    int sleeps_before;
  };
  // Recorded as (kStarted, 0) among the statuses.
  static constexpr win::UINT kStartMarker = 0x8123;
  static constexpr win::WPARAM kStarted = 99;

  // Only compared and passed back to the worker, never used as a real window.
  inline static const win::HWND kFakeClient = reinterpret_cast<win::HWND>(0x7777);

  win::testing::ScopedWindowLayer layer_;
  test_support::ScopedTempDir temp_;
  test_support::HttpTestServer server_;
  fs::path program_;
  fs::path server_root_;
  korvel::Application app_;
  win::HWND window_ = nullptr;

  std::mutex mutex_;
  // Rounds the client window is still found; -1: for ever.
  int client_rounds_ = 0;
  // Answers given to the message box fake, first one first.
  std::vector<int> answers_;
  std::vector<Post> client_posts_;
  std::vector<Box> boxes_;
  int starts_ = 0;
  std::atomic<int> sleeps_{0};
  std::vector<Status> statuses_;

 private:
  static win::LRESULT Proc(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
    // Only update statuses and the start marker are recorded. Every other message goes to
    // DefWindowProcW.
    if (msg == korvel::WM_UPDATE_STATUS && current_) {
      current_->statuses_.push_back({wp, lp});
    }
    if (msg == kStartMarker && current_) current_->statuses_.push_back({kStarted, 0});
    return win::DefWindowProcW(hwnd, msg, wp, lp);
  }

  inline static UpdateWorkerTest* current_ = nullptr;
  fs::path saved_folder_;
  std::optional<base::ScopedSettingOverride> product_site_;
  std::optional<base::ScopedSettingOverride> update_server_;
};

}  // namespace updater_test
