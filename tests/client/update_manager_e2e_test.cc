// The whole self-update hand-over: a generated release of three files and a
// new updater is staged from the loopback server, the new updater is put in
// place, and it is started with the edition's folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "client/update_manager.h"
#include "tests/client/update_test_fixture.h"
#include "tests/support/child_helper.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class UpdateHandOverTest : public client_test::UpdateFixture {};

TEST_F(UpdateHandOverTest, StagesAReleaseAndStartsTheNewUpdater) {
  // The edition set here fixes the folder argument the updater receives at the end, so it has to
  // be in place before StartUpdater runs.
  base::SetCurrentEdition(base::ClientEdition::kClassic);
  // The record helper's bytes are published as the new updater, so the program StartUpdater
  // launches later is that helper, which writes the record read below.
  const std::string new_updater = test_support::ReadFile(TAMWICK_RECORD_HELPER);
  ASSERT_FALSE(new_updater.empty());
  // Each of these is checked in update_cache after the run; resources-classic.pak has no installed
  // copy, and the others are installed below with different bytes.
  const std::vector<test_support::ClientReleaseFile> files = {
      {"Tamwick-WOW-Classic", "the new client"},
      {"TamwickUpdater-WOW", new_updater},
      {"locales/zh-CN.pak", "\xe4\xb8\xad\xe6\x96\x87"},
      {"resources-classic.pak", std::string(100000, 'r')},
  };
  const auto release = Publish("3.0.1", files);
  // The installed client differs from the published one, which is why CheckForUpdate reports that
  // an update is needed.
  Install("Tamwick-WOW-Classic", "the old client");
  Install("TamwickUpdater-WOW", "#!/bin/false\n");
  Install("locales/zh-CN.pak", "old");

  client_test::RecordingUpdateDelegate delegate;
  UpdateManager manager(&delegate);
  ASSERT_EQ(manager.CheckForUpdate(), UPDATE_STATUS_ERR_NEED_UPDATE);
  ASSERT_TRUE(manager.Start());
  ASSERT_EQ(delegate.WaitForFinish(120s), UPDATE_STATUS_OKAY);
  EXPECT_EQ(delegate.calls().back(), "finished 0");
  // One progress call per listed file plus the finish: four files give five calls.
  EXPECT_EQ(delegate.calls().size(), files.size() + 1);
  for (const auto& file : files) {
    EXPECT_EQ(test_support::ReadFile(program_ / "update_cache" / file.name), file.bytes)
        << file.name;
  }
  // Staging writes only into update_cache, so the client stays old; the updater is the one file
  // put in place at once.
  EXPECT_EQ(test_support::ReadFile(program_ / "Tamwick-WOW-Classic"), "the old client");
  EXPECT_EQ(test_support::ReadFile(program_ / "TamwickUpdater-WOW"), new_updater);

  // The updater just put in place runs, told which build to finish.
  const fs::path record = temp_.path() / "record";
  // Both variables are set before StartUpdater, so the child inherits them: one names the record
  // file, the other the pipe end it signals on.
  test_support::ScopedEnvironmentVariable record_env("TAMWICK_HELPER_RECORD", record.string());
  test_support::ReadyPipe ready;
  test_support::ScopedEnvironmentVariable ready_env("TAMWICK_HELPER_READY_FD",
                                                    std::to_string(ready.child_fd()));
  ASSERT_TRUE(manager.StartUpdater());
  // Waiting for the helper's signal keeps the record from being read before the child has written
  // it.
  ASSERT_TRUE(ready.Wait(30s));
  const auto seen = test_support::ReadHelperRecord(record);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->argv, (std::vector<std::string>{(program_ / "TamwickUpdater-WOW").string(),
                                                  "_classic_"}));

  // Requests and the staged tree are printed for inspection only; nothing here is asserted, and
  // sorting keeps the listing stable.
  std::printf("requests:\n");
  for (const auto& request : server_.Requests()) {
    std::printf("  %s %s\n", request.method.c_str(), request.target.c_str());
  }
  std::printf("update_cache:\n");
  std::vector<std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(program_ / "update_cache")) {
    tree.push_back(fs::relative(entry.path(), program_ / "update_cache").string() +
                   (entry.is_directory() ? "/" : ""));
  }
  std::sort(tree.begin(), tree.end());
  for (const std::string& line : tree) std::printf("  %s\n", line.c_str());
}

}  // namespace
