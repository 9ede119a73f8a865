// A temporary program folder and a loopback server standing in for the
// product site and the update server, for the self-update tests; and a
// delegate that records a staging run.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/update_manager.h"
#include "platform/base/edition.h"
#include "platform/base/log.h"
#include "platform/base/manual_reset_event.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "tests/support/client_release_generator.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace client_test {

namespace fs = std::filesystem;

// Records every delegate callback as one text line under a single mutex, so a test thread can read
// the calls while the update thread is still adding them. The finished event lets a test block
// until a run ends.
class RecordingUpdateDelegate : public UpdateManagerDelegate {
 public:
  void OnUpdateProgress(int32_t done, int32_t total) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each call is kept as text, such as "progress 3/10", so a test can compare the whole call
    // sequence as one vector of strings.
    calls_.push_back("progress " + std::to_string(done) + "/" + std::to_string(total));
  }
  void OnUpdateFinished(int32_t status) override {
    // The callback is copied under the lock and run after the lock is released, so a callback that
    // calls calls() or SetOnFinished does not block on this same mutex.
    std::function<void()> on_finished;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back("finished " + std::to_string(status));
      status_ = status;
      on_finished = on_finished_;
    }
    if (on_finished) on_finished();
    // The event is set only after the callback has returned, so a test that wakes in WaitForFinish
    // already sees everything the callback did.
    finished_.Set();
  }

  // Runs inside OnUpdateFinished, on the update thread.
  void SetOnFinished(std::function<void()> callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    on_finished_ = std::move(callback);
  }
  // The status, once the run finished within `timeout`.
  std::optional<int32_t> WaitForFinish(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    // The wait is scaled through test_support::Scaled. On timeout nothing is returned, so a test
    // cannot mistake the initial 0 for a real status.
    if (!finished_.WaitFor(test_support::Scaled(timeout))) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
  }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // Clears the recorded calls and re-arms the finished event so a second run can be awaited;
  // status_ and the callback stay as they are.
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
    finished_.Reset();
  }

 private:
  // Declared mutable so the const calls() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  int32_t status_ = 0;
  std::function<void()> on_finished_;
  base::ManualResetEvent finished_;
};

class UpdateFixture : public testing::Test {
 protected:
  void SetUp() override {
    // Stops the test here if the loopback server did not start, before any process-wide folder,
    // edition or setting is changed.
    ASSERT_TRUE(server_.started());
    // The folder override and the edition are process-wide, so they are saved here for TearDown to
    // put back for the next test.
    saved_folder_ = base::ProgramFolderOverrideForTesting();
    saved_edition_ = base::CurrentEdition();
    program_ = temp_.path() / "program";
    server_root_ = temp_.path() / "server";
    fs::create_directories(program_);
    fs::create_directories(server_root_);
    base::SetProgramFolderForTesting(program_);
    // The whole server root is served at "/", so files that Publish writes under server_root_ can
    // be fetched at once.
    server_.ServeFolder("/", server_root_);
    // Both settings point at the same loopback server, so product-site and update-server requests
    // both appear in server_.Requests(). The overrides sit in optionals so TearDown can end them
    // at a chosen point rather than at destruction.
    product_site_.emplace(base::kProductSite, server_.BaseUrl());
    update_server_.emplace(base::kUpdateServer, server_.BaseUrl());
  }
  void TearDown() override {
    // The server is stopped first, then the two setting overrides are ended, then the folder and
    // edition are restored, roughly undoing SetUp in reverse.
    server_.Stop();
    update_server_.reset();
    product_site_.reset();
    base::SetProgramFolderForTesting(saved_folder_);
    base::SetCurrentEdition(saved_edition_);
  }

  // Publishes a release and installs `installed` (name -> bytes).
  test_support::GeneratedClientRelease Publish(
      const std::string& version, const std::vector<test_support::ClientReleaseFile>& files,
      const std::set<test_support::ClientReleaseHostility>& hostilities = {}) {
    // The generator writes the packages under server_root_, which the server already serves. If it
    // fails, EXPECT_TRUE records a failure but the test goes on with an empty release.
    auto release = test_support::GenerateClientRelease(server_root_, version, files, hostilities);
    EXPECT_TRUE(release) << "7z could not make the packages";
    return release ? *release : test_support::GeneratedClientRelease{};
  }
  // Writes the bytes straight into the temporary program folder as if that file were already
  // installed.
  void Install(const std::string& name, const std::string& bytes) {
    test_support::WriteFile(program_ / name, bytes);
  }

  // Request targets whose path starts with `prefix`.
  std::vector<std::string> RequestsUnder(const std::string& prefix) const {
    std::vector<std::string> paths;
    for (const auto& request : server_.Requests()) {
      // rfind with position 0 matches only at the start, so this is a prefix test: "/a" matches
      // "/a/b" but not "/x/a".
      if (request.path.rfind(prefix, 0) == 0) paths.push_back(request.path);
    }
    return paths;
  }
  size_t PackageRequests() const {
    size_t count = 0;
    for (const auto& request : server_.Requests()) {
      // The length check leaves out a path that is exactly ".7z" (3 characters), so only named
      // packages such as "/p.7z" are counted.
      if (request.path.size() > 3 && request.path.ends_with(".7z")) ++count;
    }
    return count;
  }
  // Reads the whole log file again on each call, so the text includes lines logged up to that
  // moment.
  std::string LogText() const { return test_support::ReadFile(base::LogFilePath()); }

  test_support::ScopedTempDir temp_;
  test_support::HttpTestServer server_;
  fs::path program_;
  fs::path server_root_;

 private:
  fs::path saved_folder_;
  base::ClientEdition saved_edition_ = base::ClientEdition::kClassic;
  std::optional<base::ScopedSettingOverride> product_site_;
  std::optional<base::ScopedSettingOverride> update_server_;
};

}  // namespace client_test

namespace client_test {
// Both editions as a fixed array, so a test can repeat its checks once per edition with a
// range-for loop.
inline constexpr base::ClientEdition kUpdateEditions[] = {base::ClientEdition::kClassic,
                                                          base::ClientEdition::kRetail};
}  // namespace client_test
