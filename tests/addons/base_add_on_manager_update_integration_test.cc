// The check and repair of the base pack against a loopback update server
// that serves a generated sample pack, into a game tree below the test's
// folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "addons/base_add_on_manager.h"
#include "foundation/local_info.h"
#include "platform/base/file_replace.h"
#include "platform/base/path_util.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "tests/addons/base_pack_test_fixture.h"
#include "tests/support/client_release_generator.h"
#include "tests/support/pack_generator.h"

namespace {

namespace fs = std::filesystem;
using test_support::GeneratedPack;
using test_support::HttpResponse;
using test_support::PackDescription;
using test_support::PackHostility;
using test_support::ReadFile;
using test_support::WriteFile;

constexpr wchar_t kNoteUpdating[] = L"正在更新基础插件...";
constexpr wchar_t kNoteDownloading[] = L"正在下载基础插件包...";
constexpr wchar_t kNoteUnpacking[] = L"正在解压基础插件包...";
constexpr wchar_t kNoteCopying[] = L"正在拷贝相关文件...";
constexpr char kOptionalAddOn[] = "OptionalAddon";

// Files are fetched over several connections at once, so only the set of
// requests is fixed, not their order.
std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// One add-on of `files` files: a .toc with the pack marker and small Lua
// files whose content names the version.
PackDescription BigPack(const std::string& version, int files) {
  PackDescription description;
  description.version = version;
  test_support::PackAddOn addon;
  addon.name = "BigPack";
  addon.files.push_back(
      {"BigPack.toc", std::string("## Title: BigPack\r\n") + test_support::kPackMarker + "\r\n"});
  for (int i = 1; i < files; ++i) {
    addon.files.push_back({"Data\\file" + std::to_string(i) + ".lua",
                           "-- file " + std::to_string(i) + " of version " + version + "\n"});
  }
  description.addons = {addon};
  return description;
}

class BasePackRepairTest : public test_support::BasePackTest {
 protected:
  ~BasePackRepairTest() override {
    for (CBaseAddOnManager* manager : managers_) manager->Release();
  }

  // Publishes the pack of `description` below the pack URL.
  GeneratedPack Publish(const PackDescription& description) {
    std::optional<GeneratedPack> pack = test_support::GeneratePack(description, published_);
    EXPECT_TRUE(pack.has_value());
    return pack.value_or(GeneratedPack{});
  }

  // A manager that expects the pack's archive MD5 (or none), with its file
  // lists loaded.
  CBaseAddOnManager* LoadedManager(const GeneratedPack& pack, bool expect_pack_md5 = true) {
    auto* manager = new CBaseAddOnManager(
        base::UTF8ToWide(pack.version), expect_pack_md5 ? base::UTF8ToWide(pack.pack_md5) : L"",
        base::WideFromPath(game_exe_), &sink_);
    manager->AddRef();
    managers_.push_back(manager);
    EXPECT_TRUE(manager->CheckFileList());
    return manager;
  }

  fs::path GameFile(const std::string& local_path) const {
    return base::JoinWindowsPath(AddOns(), local_path);
  }
  fs::path QzTemp() const { return TempDataFolder() / "qztemp"; }

  // The request name of one file of the pack (list mode 1 adds the MD5).
  static std::string FileRequest(const FileCheckRecord& record, bool with_md5 = true) {
    return "Interface/AddOns/" + base::WideToUTF8(record.url_path) + ".z" +
           (with_md5 ? "." + record.md5 : "");
  }
  static std::vector<std::string> FileRequests(const std::vector<FileCheckRecord>& records,
                                               bool with_md5 = true) {
    std::vector<std::string> names;
    for (const FileCheckRecord& record : records) names.push_back(FileRequest(record, with_md5));
    return names;
  }

  // Every file of the pack but the optional add-on's holds its content.
  void ExpectInstalled(const GeneratedPack& pack) {
    for (const test_support::ExpectedFile& file : pack.files) {
      if (file.addon == kOptionalAddOn) continue;
      EXPECT_EQ(ReadFile(GameFile(file.local_path)), file.content) << file.local_path;
    }
  }

  // Every regular file below `folder`, relative to it.
  static std::vector<std::string> FilesBelow(const fs::path& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
      if (!it->is_directory()) files.push_back(fs::relative(it->path(), folder).string());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // The progress values sent after each note, in order.
  std::vector<std::pair<std::wstring, std::vector<int32_t>>> ProgressByNote() const {
    const std::vector<std::string> calls = sink_.Calls();
    const std::vector<std::wstring> notes = sink_.Notes();
    const std::vector<int32_t> progress = sink_.ProgressValues();
    std::vector<std::pair<std::wstring, std::vector<int32_t>>> phases(1);
    size_t note = 0, value = 0;
    for (const std::string& call : calls) {
      if (call == "SetUpdateNotes") phases.push_back({notes.at(note++), {}});
      if (call == "SetUpdateProgress") phases.back().second.push_back(progress.at(value++));
    }
    return phases;
  }

  static void ExpectRising(const std::vector<int32_t>& values, const std::string& phase) {
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << phase;
    for (int32_t v : values) {
      EXPECT_TRUE(v >= 0 && v <= 100) << phase << ": " << v;
    }
  }

  // The update button states sent, in order.
  std::vector<bool> ButtonStates() const {
    std::vector<bool> states;
    for (const auto& notice : sink_.NoticesNamed("SetUpdateBtnState")) {
      EXPECT_EQ(notice.type, "update");
      EXPECT_EQ(notice.value_key, "val");
      states.push_back(notice.value.asBool());
    }
    return states;
  }

  std::vector<CBaseAddOnManager*> managers_;
};

TEST_F(BasePackRepairTest, SmallPackIntoAnEmptyGameFileByFile) {
  const GeneratedPack pack = Publish(test_support::SamplePackDescription("1.0"));
  CBaseAddOnManager* manager = LoadedManager(pack);
  ASSERT_EQ(manager->list_mode(), 1);
  TakeRequests();

  EXPECT_TRUE(manager->CheckForUpdates());
  const std::vector<FileCheckRecord> records = manager->check_records();
  EXPECT_EQ(manager->changed_records(), records);
  // Every file but the optional add-on's, add-ons and paths in order.
  ASSERT_EQ(records.size(), 10u);
  EXPECT_EQ(records[0].url_path, L"DBM-Core/DBM-Core.lua");
  EXPECT_EQ(records[2].url_path, L"DBM-Core/Sounds/alert.ogg");
  EXPECT_EQ(records[2].local_path, L"DBM-Core\\Sounds\\alert.ogg");
  EXPECT_EQ(records[2].md5, pack.Md5Of("DBM-Core\\Sounds\\alert.ogg"));
  EXPECT_EQ(records[8].local_path, L"插件 Bags\\图标\\图标 1.blp");  // UTF-16 order
  sink_.Clear();

  EXPECT_TRUE(manager->RunUpdate());
  EXPECT_EQ(Sorted(TakeRequests()), Sorted(FileRequests(records)));
  ExpectInstalled(pack);
  EXPECT_FALSE(fs::exists(AddOns() / kOptionalAddOn));

  // Button off, the notes in order, button on; per-file progress rises.
  EXPECT_EQ(ButtonStates(), (std::vector<bool>{false, true}));
  const std::vector<std::string> calls = sink_.Calls();
  EXPECT_EQ(calls.front(), "IsUpdateCancelled");
  EXPECT_EQ(calls[1], "SendJsMessage");
  EXPECT_EQ(calls.back(), "SendJsMessage");
  std::vector<std::wstring> expected_notes = {kNoteUpdating};
  for (const FileCheckRecord& record : records) {
    expected_notes.push_back(L"正在更新" + record.local_path);
  }
  EXPECT_EQ(sink_.Notes(), expected_notes);
  std::vector<int32_t> file_progress;
  for (const auto& [note, values] : ProgressByNote()) {
    file_progress.insert(file_progress.end(), values.begin(), values.end());
  }
  ExpectRising(file_progress, "files");
  EXPECT_FALSE(file_progress.empty());

  // Nothing is left behind: no archives beside the game files, no staging.
  for (const std::string& file : FilesBelow(AddOns())) {
    EXPECT_EQ(file.find(".z"), std::string::npos) << file;
    EXPECT_EQ(file.find(".tmp"), std::string::npos) << file;
  }
  for (const std::string& file : FilesBelow(TempDataFolder())) {
    EXPECT_EQ(file.find("qzfile"), std::string::npos) << file;
  }

  // A second check finds nothing, and a repair then sends nothing at all.
  EXPECT_FALSE(manager->CheckForUpdates());
  sink_.Clear();
  EXPECT_TRUE(manager->RunUpdate());
  EXPECT_TRUE(sink_.Calls().empty());
  EXPECT_TRUE(TakeRequests().empty());
}

TEST_F(BasePackRepairTest, ListArchiveModeFetchesPlainNamesAndCopiesFromThePack) {
  const GeneratedPack pack = Publish(test_support::SamplePackDescription("2.0"));
  // Without the server list only the list archive is left (list mode 2).
  Withdraw(pack.server_list_name);
  CBaseAddOnManager* manager = LoadedManager(pack);
  ASSERT_EQ(manager->list_mode(), 2);
  // A stale unpacked tree must not survive the next unpacking.
  WriteFile(QzTemp() / "Interface" / "AddOns" / "Stale" / "old.lua", "old");
  TakeRequests();

  ASSERT_TRUE(manager->CheckForUpdates());
  const std::vector<FileCheckRecord> records = manager->changed_records();
  // An old copy of one file is replaced.
  WriteFile(GameFile("TamwickCore\\core.lua"), "-- old\n");

  sink_.Clear();
  ASSERT_TRUE(manager->DownloadAndExtractPack());
  EXPECT_EQ(TakeRequests(), std::vector<std::string>{"Interface.zip"});
  EXPECT_FALSE(fs::exists(QzTemp() / "Interface" / "AddOns" / "Stale"));
  EXPECT_EQ(sink_.Notes(), (std::vector<std::wstring>{kNoteDownloading, kNoteUnpacking}));
  ASSERT_TRUE(manager->CopyChangedFilesFromPack());
  ExpectInstalled(pack);
  // Only the archive is kept.
  EXPECT_EQ(FilesBelow(QzTemp()), std::vector<std::string>{"Interface.zip"});
  const auto phases = ProgressByNote();
  ASSERT_EQ(phases.size(), 4u);
  for (const auto& [note, values] : phases) ExpectRising(values, base::WideToUTF8(note));
  std::vector<int32_t> copy_progress;
  for (size_t i = 0; i < records.size(); ++i) {
    copy_progress.push_back(static_cast<int32_t>(i * 100 / records.size()));
  }
  EXPECT_EQ(phases[3].first, kNoteCopying);
  EXPECT_EQ(phases[3].second, copy_progress);

  // File by file asks for the plain names too.
  fs::remove_all(AddOns());
  ASSERT_TRUE(manager->CheckForUpdates());
  ASSERT_TRUE(manager->RunUpdate());
  EXPECT_EQ(Sorted(TakeRequests()), Sorted(FileRequests(records, /*with_md5=*/false)));
  ExpectInstalled(pack);
}

TEST_F(BasePackRepairTest, ManyChangedFilesComeFromThePackArchive) {
  const GeneratedPack pack = Publish(BigPack("3.0", 1100));
  CBaseAddOnManager* manager = LoadedManager(pack);
  TakeRequests();
  ASSERT_TRUE(manager->CheckForUpdates());
  ASSERT_EQ(manager->changed_records().size(), 1100u);

  sink_.Clear();
  ASSERT_TRUE(manager->RunUpdate());
  EXPECT_EQ(TakeRequests(), std::vector<std::string>{"Interface.zip.3.0"});
  ExpectInstalled(pack);
  EXPECT_EQ(FilesBelow(QzTemp()), std::vector<std::string>{"Interface.zip"});
  EXPECT_EQ(ButtonStates(), (std::vector<bool>{false, true}));
  EXPECT_EQ(sink_.Notes(),
            (std::vector<std::wstring>{kNoteUpdating, kNoteDownloading, kNoteUnpacking,
                                       kNoteCopying}));
  for (const auto& [note, values] : ProgressByNote()) ExpectRising(values, base::WideToUTF8(note));
  EXPECT_FALSE(manager->CheckForUpdates());

  // A few damaged files are fetched one by one.
  for (int i = 1; i <= 5; ++i) fs::remove(GameFile("BigPack\\Data\\file" + std::to_string(i) + ".lua"));
  for (int i = 6; i <= 8; ++i) WriteFile(GameFile("BigPack\\Data\\file" + std::to_string(i) + ".lua"), "x");
  ASSERT_TRUE(manager->CheckForUpdates());
  const std::vector<FileCheckRecord> damaged = manager->changed_records();
  ASSERT_EQ(damaged.size(), 8u);
  ASSERT_TRUE(manager->RunUpdate());
  EXPECT_EQ(Sorted(TakeRequests()), Sorted(FileRequests(damaged)));
  ExpectInstalled(pack);

  // The kept archive has the expected MD5, so it is not fetched again.
  fs::remove_all(AddOns());
  ASSERT_TRUE(manager->CheckForUpdates());
  ASSERT_TRUE(manager->RunUpdate());
  EXPECT_TRUE(TakeRequests().empty());
  ExpectInstalled(pack);

  // Without an expected MD5 it always is.
  CBaseAddOnManager* unsure = LoadedManager(pack, /*expect_pack_md5=*/false);
  fs::remove_all(AddOns());
  TakeRequests();
  ASSERT_TRUE(unsure->CheckForUpdates());
  ASSERT_TRUE(unsure->RunUpdate());
  EXPECT_EQ(TakeRequests(), std::vector<std::string>{"Interface.zip.3.0"});
  ExpectInstalled(pack);
}

int g_syncfs_calls = 0;
int g_syncfs_result = 0;
int CountedSyncFs(int) {
  ++g_syncfs_calls;
  return g_syncfs_result;
}
std::optional<uint64_t> NothingUnwritten() { return 0; }

// New files are flushed with their file system, in batches, both those
// unpacked from the pack archive and those fetched one by one; once that
// reports a failed write (of some file), each file is flushed on its own for
// the rest of the repair, and the repair still completes.
TEST_F(BasePackRepairTest, NewFilesAreFlushedTogetherOrEachAfterAFailedWrite) {
  struct Case {
    const char* name;
    test_support::PackDescription description;
    bool file_by_file;
    int least_flushes;
  };
  const Case cases[] = {
      {"from the pack archive", BigPack("3.1", 1100), false, 2},  // a batch of 256 files each
      {"file by file", test_support::SamplePackDescription("3.2"), true, 1},
  };
  base::SetFileSystemFlushForTesting(&CountedSyncFs, &NothingUnwritten);
  struct Restore {
    ~Restore() { base::SetFileSystemFlushForTesting(nullptr, nullptr); }
  } restore;
  for (const Case& c : cases) {
    const GeneratedPack pack = Publish(c.description);
    CBaseAddOnManager* manager = LoadedManager(pack);
    for (const int result : {0, -1}) {
      SCOPED_TRACE(std::string(c.name) + ", flush result " + std::to_string(result));
      g_syncfs_calls = 0;
      g_syncfs_result = result;
      fs::remove_all(AddOns());
      ASSERT_TRUE(manager->CheckForUpdates());
      TakeRequests();
      EXPECT_TRUE(manager->RunUpdate());
      // The path taken: each file fetched, or the pack archive (fetched
      // once, then kept).
      const std::vector<std::string> requests = TakeRequests();
      EXPECT_EQ(!requests.empty() && requests[0].find("Interface.zip") == std::string::npos,
                c.file_by_file);
      ExpectInstalled(pack);
      if (result == 0) {
        EXPECT_GE(g_syncfs_calls, c.least_flushes);
      } else {
        EXPECT_EQ(g_syncfs_calls, 1);
      }
    }
  }
}

TEST_F(BasePackRepairTest, AWrongPackArchiveFallsBackToSingleFiles) {
  const GeneratedPack pack = Publish(BigPack("4.0", 1002));
  // The archive served holds other bytes for the last file of the list.
  const std::string wrong = "BigPack\\Data\\file999.lua";
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& file : pack.files) {
    std::string path = file.local_path;
    std::replace(path.begin(), path.end(), '\\', '/');
    entries.push_back({"Interface/AddOns/" + path, file.local_path == wrong ? "x" : file.content});
  }
  ASSERT_TRUE(test_support::WriteZip(published_ / "Interface.zip.4.0", entries));
  CBaseAddOnManager* manager = LoadedManager(pack);
  TakeRequests();
  ASSERT_TRUE(manager->CheckForUpdates());
  const std::vector<FileCheckRecord> records = manager->changed_records();
  ASSERT_EQ(base::WideToUTF8(records.back().local_path), wrong);

  ASSERT_TRUE(manager->RunUpdate());
  // The files copied before the wrong one are not fetched again.
  EXPECT_EQ(TakeRequests(),
            (std::vector<std::string>{"Interface.zip.4.0", FileRequest(records.back())}));
  ExpectInstalled(pack);
  // The archive stays for the next run; its unpacked files do not.
  EXPECT_EQ(FilesBelow(QzTemp()), std::vector<std::string>{"Interface.zip"});
}

TEST_F(BasePackRepairTest, AFaultOnTheThirdFileStopsTheRepair) {
  const GeneratedPack pack = Publish(test_support::SamplePackDescription("5.0"));
  CBaseAddOnManager* manager = LoadedManager(pack);
  const std::string third = "DBM-Core\\Sounds\\alert.ogg";
  const std::string third_request =
      "Interface/AddOns/DBM-Core/Sounds/alert.ogg.z." + pack.Md5Of(third);
  const std::string good = ReadFile(published_ / third_request);
  ASSERT_FALSE(good.empty());
  const fs::path other_zip = root_.path() / "other.zip";
  ASSERT_TRUE(test_support::WriteZip(other_zip, {{"alert.ogg", "other bytes"}}));
  // The archive bridge unpacks any format it detects, so a file archive made
  // with 7-Zip is as good as a ZIP one.
  const auto third_file = std::find_if(pack.files.begin(), pack.files.end(),
                                       [&](const auto& file) { return file.local_path == third; });
  ASSERT_NE(third_file, pack.files.end());
  const fs::path seven_zip = root_.path() / "alert.7z";
  ASSERT_TRUE(test_support::Make7zPackage(seven_zip, "alert.ogg", third_file->content));

  struct Fault {
    const char* name;
    HttpResponse response;
    bool repaired;
  };
  HttpResponse truncated = HttpResponse::Text(200, good.substr(0, good.size() / 2));
  truncated.content_length = good.size();
  const Fault faults[] = {
      {"404", HttpResponse::Text(404, "not here"), false},
      {"error page with 200", HttpResponse::Text(200, "<html>busy</html>"), false},
      {"archive with other content", HttpResponse::Text(200, ReadFile(other_zip)), false},
      {"truncated body", truncated, false},
      {"206 with the file", HttpResponse::Text(206, good), true},
      {"7z archive of the file", HttpResponse::Text(200, ReadFile(seven_zip)), true},
  };
  // One connection fetches nothing past the fault; several fetch ahead,
  // but put nothing in place past it either.
  for (const char* connections : {"1", "4"}) {
  base::ScopedSettingOverride setting(base::kRepairConnections, connections);
  for (const Fault& fault : faults) {
    SCOPED_TRACE(std::string(fault.name) + ", connections " + connections);
    fs::remove_all(AddOns());
    WriteFile(GameFile(third), "old sound");
    server_.SetRoute(test_support::kPackUrlPath + third_request, fault.response);
    ASSERT_TRUE(manager->CheckForUpdates());
    const std::vector<FileCheckRecord> records = manager->changed_records();
    ASSERT_EQ(base::WideToUTF8(records[2].local_path), third);
    TakeRequests();
    sink_.Clear();

    EXPECT_EQ(manager->RunUpdate(), fault.repaired);
    EXPECT_EQ(ButtonStates(), (std::vector<bool>{false, true}));
    if (fault.repaired) {
      ExpectInstalled(pack);
      continue;
    }
    const std::vector<std::string> all = FileRequests(records);
    const std::vector<std::string> requests = TakeRequests();
    if (std::string(connections) == "1") {
      EXPECT_EQ(requests, std::vector<std::string>(all.begin(), all.begin() + 3));
    } else {
      for (size_t i = 0; i < 3; ++i)
        EXPECT_NE(std::find(requests.begin(), requests.end(), all[i]), requests.end()) << i;
      for (const std::string& request : requests)
        EXPECT_NE(std::find(all.begin(), all.end(), request), all.end()) << request;
    }
    for (size_t i = 0; i < 2; ++i) {
      const std::string local = base::WideToUTF8(records[i].local_path);
      EXPECT_EQ(test_support::Md5Hex(ReadFile(GameFile(local))), records[i].md5) << local;
    }
    EXPECT_EQ(ReadFile(GameFile(third)), "old sound");
    for (size_t i = 3; i < records.size(); ++i) {
      EXPECT_FALSE(fs::exists(GameFile(base::WideToUTF8(records[i].local_path))));
    }
    // Nothing else: no temporary sibling of a file fetched ahead stays.
    EXPECT_EQ(FilesBelow(AddOns()).size(), 3u);
  }
  }
}

TEST_F(BasePackRepairTest, CancelDuringThePackDownloadLeavesNoPartialArchive) {
  const GeneratedPack pack = Publish(BigPack("6.0", 1500));
  const std::string archive = ReadFile(published_ / "Interface.zip.6.0");
  HttpResponse slow = HttpResponse::Text(200, archive);
  slow.trickle_bytes = 4096;
  slow.trickle_interval = std::chrono::milliseconds(2);
  slow.on_body_sent = [this](size_t sent) {
    if (sent >= 4096 * 4) sink_.SetCancelled(true);
  };
  server_.SetRoute(std::string(test_support::kPackUrlPath) + "Interface.zip.6.0", slow);
  CBaseAddOnManager* manager = LoadedManager(pack);
  ASSERT_TRUE(manager->CheckForUpdates());
  TakeRequests();
  sink_.Clear();

  EXPECT_FALSE(manager->RunUpdate());
  EXPECT_EQ(TakeRequests(), std::vector<std::string>{"Interface.zip.6.0"});
  EXPECT_EQ(ButtonStates(), (std::vector<bool>{false, true}));
  EXPECT_TRUE(FilesBelow(QzTemp()).empty());
  EXPECT_TRUE(FilesBelow(AddOns()).empty());
}

TEST_F(BasePackRepairTest, CancelDuringTheFileLoopKeepsWhatWasRepaired) {
  // One connection: nothing is fetched past the cancel.
  base::ScopedSettingOverride setting(base::kRepairConnections, "1");
  const GeneratedPack pack = Publish(test_support::SamplePackDescription("7.0"));
  CBaseAddOnManager* manager = LoadedManager(pack);
  ASSERT_TRUE(manager->CheckForUpdates());
  const std::vector<FileCheckRecord> records = manager->changed_records();
  // The page cancels while the third file is being answered.
  const std::string third_path =
      test_support::kPackUrlPath + FileRequest(records[2]);
  const std::string third_body = ReadFile(published_ / FileRequest(records[2]));
  server_.SetHandler(third_path, [this, third_body](const test_support::RecordedRequest&) {
    sink_.SetCancelled(true);
    return HttpResponse::Text(200, third_body);
  });
  const std::string third = base::WideToUTF8(records[2].local_path);
  WriteFile(GameFile(third), "old");
  TakeRequests();
  sink_.Clear();

  EXPECT_FALSE(manager->RunUpdate());
  const std::vector<std::string> all = FileRequests(records);
  EXPECT_EQ(TakeRequests(), std::vector<std::string>(all.begin(), all.begin() + 3));
  EXPECT_EQ(ButtonStates(), (std::vector<bool>{false, true}));
  EXPECT_EQ(ReadFile(GameFile(third)), "old");
  EXPECT_EQ(FilesBelow(AddOns()).size(), 3u);

  // A cancel before the repair starts leaves the button alone.
  sink_.Clear();
  EXPECT_FALSE(manager->RunUpdate());
  EXPECT_TRUE(ButtonStates().empty());
  EXPECT_TRUE(sink_.Notes().empty());
}

// Over several connections a cancel stops the transfers under way at once:
// the files before the cancel stay repaired, none is left half written, and
// nothing fetched ahead is put in place.
TEST_F(BasePackRepairTest, CancelWithSeveralConnectionsReturnsPromptlyWithoutPartialFiles) {
  base::ScopedSettingOverride setting(base::kRepairConnections, "4");
  const GeneratedPack pack = Publish(BigPack("7.1", 40));
  CBaseAddOnManager* manager = LoadedManager(pack);
  ASSERT_TRUE(manager->CheckForUpdates());
  const std::vector<FileCheckRecord> records = manager->changed_records();
  ASSERT_EQ(records.size(), 40u);
  // The tenth file never ends: its body trickles; the page cancels once it
  // has begun.
  const std::string tenth = FileRequest(records[9]);
  HttpResponse stalled = HttpResponse::Text(200, ReadFile(published_ / tenth));
  stalled.trickle_bytes = 1;
  stalled.trickle_interval = std::chrono::seconds(30);
  stalled.on_body_sent = [this](size_t) { sink_.SetCancelled(true); };
  server_.SetRoute(test_support::kPackUrlPath + tenth, stalled);
  WriteFile(GameFile(base::WideToUTF8(records[9].local_path)), "old");
  sink_.Clear();

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(manager->RunUpdate());
  // A bound for a loaded machine, far below the stalled body's 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(ButtonStates(), (std::vector<bool>{false, true}));
  // The files ahead of the cancel (those put in place before the page's
  // flag was seen) are whole and repaired; every later one is untouched.
  size_t repaired = 0;
  while (repaired < 9 &&
         test_support::Md5Hex(ReadFile(GameFile(base::WideToUTF8(records[repaired].local_path)))) ==
             records[repaired].md5) {
    ++repaired;
  }
  for (size_t i = repaired; i < records.size(); ++i) {
    const fs::path file = GameFile(base::WideToUTF8(records[i].local_path));
    if (i == 9) {
      EXPECT_EQ(ReadFile(file), "old");
    } else {
      EXPECT_FALSE(fs::exists(file)) << i;
    }
  }
  for (const std::string& file : FilesBelow(AddOns()))
    EXPECT_EQ(file.find(".tmp"), std::string::npos) << file;
  for (const std::string& file : FilesBelow(TempDataFolder()))
    EXPECT_EQ(file.find("qzfile"), std::string::npos) << file;
  // One note per file put in place, in order, and at most one more.
  const std::vector<std::wstring> notes = sink_.Notes();
  ASSERT_GE(notes.size(), repaired + 1);
  EXPECT_LE(notes.size(), repaired + 2);
  for (size_t i = 1; i < notes.size(); ++i)
    EXPECT_EQ(notes[i], L"正在更新" + records[i - 1].local_path);
}

// Archives too large to keep in memory go through a file in the staging
// folder, with the same result, and the file goes afterwards.
TEST_F(BasePackRepairTest, ArchivesOverTheMemoryCapGoThroughAFile) {
  const GeneratedPack pack = Publish(test_support::SamplePackDescription("7.2"));
  CBaseAddOnManager* manager = LoadedManager(pack);
  // A cap that some archives of the sample pack pass and some do not.
  std::vector<uintmax_t> sizes;
  for (const auto& entry : fs::recursive_directory_iterator(published_ / "Interface")) {
    if (entry.is_regular_file()) sizes.push_back(entry.file_size());
  }
  ASSERT_FALSE(sizes.empty());
  std::sort(sizes.begin(), sizes.end());
  struct CapReset {
    ~CapReset() { addons::SetRepairMemoryCapForTesting(0); }
  } reset;
  for (const size_t cap : {size_t{1}, static_cast<size_t>(sizes[sizes.size() / 2])}) {
    SCOPED_TRACE(cap);
    addons::SetRepairMemoryCapForTesting(cap);
    fs::remove_all(AddOns());
    ASSERT_TRUE(manager->CheckForUpdates());
    EXPECT_TRUE(manager->RunUpdate());
    ExpectInstalled(pack);
    for (const std::string& file : FilesBelow(TempDataFolder()))
      EXPECT_EQ(file.find("qzfile"), std::string::npos) << file;
  }
}

TEST_F(BasePackRepairTest, SkippedAddOnsUncheckedEntriesAndCaseOfTheGame) {
  const std::string right = "print('a')\n";
  const std::string md5 = test_support::Md5Hex(right);
  std::string upper = md5;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  auto addon = [](const std::string& name, const std::string& files) {
    return "<AddOn name=\"" + name + "\" md5=\"0\">" + files + "</AddOn>";
  };
  auto file = [](const std::string& path, const std::string& checksum) {
    return "<File path=\"" + path + "\" checksum=\"" + checksum + "\" />";
  };
  WriteFile(MergedDocument(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AddOns>" +
                addon("Plain", file("a.lua", md5) + file("Sub/b.lua", md5) +
                                   file("Sub\\c.lua", upper) + file("bad.lua", "xyz")) +
                addon("Single", file("s.lua", md5)) + addon("Off", file("o.lua", md5)) +
                "</AddOns>");
  WriteFile(AddOns() / "Single" / "tamwick.info", "<AddOn />");
  ASSERT_TRUE(SetLocalInfoInt(CBaseAddOnManager::kInstallSection, L"Off", 0));
  // The game spells one folder and one file in other letter cases.
  WriteFile(AddOns() / "plain" / "SUB" / "B.LUA", right);
  // The one file archive names its entry in upper case, as Windows may.
  ASSERT_TRUE(test_support::WriteZip(
      published_ / "Interface" / "AddOns" / "Plain" / "a.lua.z", {{"A.LUA", right}}));
  ASSERT_TRUE(test_support::WriteZip(
      published_ / "Interface" / "AddOns" / "Plain" / "Sub" / "c.lua.z", {{"c.lua", right}}));

  CBaseAddOnManager* manager = MakeManager();
  ASSERT_TRUE(manager->LoadFileList());
  ASSERT_TRUE(manager->CheckForUpdates());
  const std::vector<FileCheckRecord> expected_checks = {
      {L"Plain/Sub/b.lua", L"Plain\\Sub\\b.lua", md5},
      {L"Plain/Sub/c.lua", L"Plain\\Sub\\c.lua", upper},
      {L"Plain/a.lua", L"Plain\\a.lua", md5},
  };
  EXPECT_EQ(manager->check_records(), expected_checks);
  EXPECT_EQ(manager->changed_records(),
            (std::vector<FileCheckRecord>{expected_checks[1], expected_checks[2]}));

  // The list mode is 0 (no list check ran): plain names. An upper-case
  // checksum is repaired once, and then matches.
  TakeRequests();
  ASSERT_TRUE(manager->RunUpdate());
  EXPECT_EQ(Sorted(TakeRequests()),
            (std::vector<std::string>{"Interface/AddOns/Plain/Sub/c.lua.z",
                                      "Interface/AddOns/Plain/a.lua.z"}));
  EXPECT_EQ(ReadFile(AddOns() / "plain" / "SUB" / "c.lua"), right);
  EXPECT_EQ(ReadFile(AddOns() / "plain" / "a.lua"), right);
  EXPECT_FALSE(manager->CheckForUpdates());
}

// Names that a URL could misread, and a path longer than the system takes,
// each published as a plain archive (list archive mode).
TEST_F(BasePackRepairTest, OddNamesAreRequestedAsTheyAreAndAnOverlongPathBlocksNothing) {
  std::string overlong;
  while (overlong.size() < base::kMaxPathBytes) overlong += std::string(200, 'x') + "\\";
  overlong += "f.lua";
  const std::vector<std::string> names = {"100%41.lua", "a#b.lua", "q?x.lua", "sp ace.lua",
                                          "z.lua"};
  std::string files;
  for (const std::string& name : names) {
    files += "<File path=\"" + name + "\" checksum=\"" + test_support::Md5Hex(name) + "\" />";
    ASSERT_TRUE(test_support::WriteZip(
        published_ / "Interface" / "AddOns" / "Odd" / (name + ".z"), {{name, name}}));
  }
  files += "<File path=\"" + overlong + "\" checksum=\"" + test_support::Md5Hex("x") + "\" />";
  WriteFile(MergedDocument(), "<?xml version=\"1.0\"?>\n<AddOns><AddOn name=\"Odd\" md5=\"0\">" +
                                  files + "</AddOn></AddOns>");
  CBaseAddOnManager* manager = MakeManager();
  ASSERT_TRUE(manager->LoadFileList());
  ASSERT_TRUE(manager->CheckForUpdates());
  EXPECT_EQ(manager->changed_records().size(), names.size());

  EXPECT_TRUE(manager->RunUpdate());
  for (const std::string& name : names) EXPECT_EQ(ReadFile(AddOns() / "Odd" / name), name);
  EXPECT_FALSE(manager->CheckForUpdates());
}

// What the folder scan leaves alone the repair never writes into: a linked
// add-on folder (the user's own tree), a linked folder inside an add-on, the
// game's own add-ons, a folder the user keeps, a single add-on's folder.
TEST_F(BasePackRepairTest, TheRepairWritesNothingTheScanLeavesAlone) {
  const std::string right = "print('right')\n";
  const std::string md5 = test_support::Md5Hex(right);
  std::string addons_xml;
  for (const char* name : {"Linked", "Inner", "Blizzard_UI", "Kept", "Single", "Plain"}) {
    addons_xml += std::string("<AddOn name=\"") + name + "\" md5=\"0\">" +
                  "<File path=\"Sub\\f.lua\" checksum=\"" + md5 + "\" /></AddOn>";
    ASSERT_TRUE(test_support::WriteZip(
        published_ / "Interface" / "AddOns" / name / "Sub" / "f.lua.z", {{"f.lua", right}}));
  }
  WriteFile(MergedDocument(), "<?xml version=\"1.0\"?>\n<AddOns>" + addons_xml + "</AddOns>");

  const fs::path own_tree = root_.path() / "own";
  WriteFile(own_tree / "linked" / "Sub" / "f.lua", "the user's own");
  WriteFile(own_tree / "inner" / "f.lua", "the user's own");
  fs::create_directories(AddOns() / "Inner");
  fs::create_directory_symlink(own_tree / "linked", AddOns() / "Linked");
  fs::create_directory_symlink(own_tree / "inner", AddOns() / "Inner" / "Sub");
  WriteFile(AddOns() / "Blizzard_UI" / "Sub" / "f.lua", "the game's own");
  WriteFile(AddOns() / "Kept" / "Ignore.info", "");
  WriteFile(AddOns() / "Single" / "tamwick.info", "<AddOn />");

  CBaseAddOnManager* manager = MakeManager();
  ASSERT_TRUE(manager->LoadFileList());
  manager->CheckForUpdates();
  EXPECT_TRUE(manager->RunUpdate());

  EXPECT_EQ(ReadFile(own_tree / "linked" / "Sub" / "f.lua"), "the user's own");
  EXPECT_EQ(ReadFile(own_tree / "inner" / "f.lua"), "the user's own");
  EXPECT_EQ(ReadFile(AddOns() / "Blizzard_UI" / "Sub" / "f.lua"), "the game's own");
  EXPECT_FALSE(fs::exists(AddOns() / "Kept" / "Sub"));
  EXPECT_FALSE(fs::exists(AddOns() / "Single" / "Sub"));
  EXPECT_EQ(ReadFile(AddOns() / "Plain" / "Sub" / "f.lua"), right);
}

// A folder that becomes the user's (marked to be kept, or taken over by a
// single add-on) while the repair runs gets none of the pack's files, also
// those already fetched ahead; the other add-ons are repaired.
TEST_F(BasePackRepairTest, AFolderMarkedDuringTheRepairGetsNothing) {
  constexpr int kFiles = 12;
  for (const char* marker : {"Ignore.info", "tamwick.info"}) {
    SCOPED_TRACE(marker);
    fs::remove_all(AddOns());
    std::string addons_xml;
    for (const char* name : {"Marked", "Plain"}) {
      addons_xml += std::string("<AddOn name=\"") + name + "\" md5=\"0\">";
      for (int i = 0; i < kFiles; ++i) {
        const std::string file = "f" + std::to_string(i) + ".lua";
        const std::string content = std::string(name) + " " + file + "\n";
        addons_xml += "<File path=\"Sub\\" + file + "\" checksum=\"" +
                      test_support::Md5Hex(content) + "\" />";
        const fs::path archive = published_ / "Interface" / "AddOns" / name / "Sub" / (file + ".z");
        ASSERT_TRUE(test_support::WriteZip(archive, {{file, content}}));
        if (std::string(name) != "Marked") continue;
        // The marker appears while the folder's first files are fetched.
        server_.SetHandler(
            std::string(test_support::kPackUrlPath) + "Interface/AddOns/Marked/Sub/" + file + ".z",
            [this, archive, marker](const test_support::RecordedRequest&) {
              WriteFile(AddOns() / "Marked" / marker, "");
              HttpResponse response = HttpResponse::Text(200, ReadFile(archive));
              response.headers.emplace_back("Content-Type", "application/octet-stream");
              return response;
            });
      }
      addons_xml += "</AddOn>";
    }
    WriteFile(MergedDocument(), "<?xml version=\"1.0\"?>\n<AddOns>" + addons_xml + "</AddOns>");
    fs::create_directories(AddOns() / "Marked");

    CBaseAddOnManager* manager = MakeManager();
    ASSERT_TRUE(manager->LoadFileList());
    ASSERT_TRUE(manager->CheckForUpdates());
    EXPECT_TRUE(manager->RunUpdate());
    EXPECT_EQ(FilesBelow(AddOns() / "Marked"), std::vector<std::string>{marker});
    for (int i = 0; i < kFiles; ++i) {
      const std::string file = "f" + std::to_string(i) + ".lua";
      EXPECT_EQ(ReadFile(AddOns() / "Plain" / "Sub" / file), "Plain " + file + "\n");
    }
  }
}

// Entries that name one file of the game (they differ only in letter case)
// are one entry, the first: a repair settles, and the next check finds
// nothing to do.
TEST_F(BasePackRepairTest, CaseTwinsAreOneEntryAndTheRepairSettles) {
  const std::string one = "one\n";
  const std::string two = "two\n";
  auto addon = [](const std::string& name, const std::string& files) {
    return "<AddOn name=\"" + name + "\" md5=\"0\">" + files + "</AddOn>";
  };
  auto file = [](const std::string& path, const std::string& content) {
    return "<File path=\"" + path + "\" checksum=\"" + test_support::Md5Hex(content) + "\" />";
  };
  // In one add-on the first of two case twins is kept.
  WriteFile(MergedDocument(), "<?xml version=\"1.0\"?>\n<AddOns>" +
                                  addon("Twin", file("Data\\F.lua", one) + file("data\\f.lua", two)) +
                                  "</AddOns>");
  CBaseAddOnManager* manager = MakeManager();
  ASSERT_TRUE(manager->LoadFileList());
  const CBaseAddOn::StringMap twin_files = manager->GetPackMap().at(CefString("Twin")).files;
  ASSERT_EQ(twin_files.size(), 1u);
  EXPECT_EQ(twin_files.begin()->first.ToString(), "Data\\F.lua");

  // Two add-ons whose names differ only in case share one game folder, and
  // their files' names differ in case too.
  WriteFile(MergedDocument(), "<?xml version=\"1.0\"?>\n<AddOns>" +
                                  addon("Beta Tools", file("dup.lua", one)) +
                                  addon("beta tools", file("DUP.lua", two)) + "</AddOns>");
  for (const auto& [name, path, content] :
       {std::tuple{"Beta Tools", "dup.lua", one}, std::tuple{"beta tools", "DUP.lua", two}}) {
    ASSERT_TRUE(test_support::WriteZip(
        published_ / "Interface" / "AddOns" / name / (std::string(path) + ".z"),
        {{path, content}}));
  }
  fs::create_directories(AddOns() / "Beta Tools");
  manager = MakeManager();
  ASSERT_TRUE(manager->LoadFileList());
  const CBaseAddOnManager::PackMap pack_map = manager->GetPackMap();
  ASSERT_EQ(pack_map.size(), 1u);
  EXPECT_EQ(pack_map.begin()->first.ToString(), "Beta Tools");
  ASSERT_TRUE(manager->CheckForUpdates());
  EXPECT_TRUE(manager->RunUpdate());
  EXPECT_FALSE(manager->CheckForUpdates());
  EXPECT_EQ(ReadFile(AddOns() / "Beta Tools" / "dup.lua"), one);
}

// What a crashed run left (its staging folders, the archive work file, the
// temporary siblings of a replace) is removed by the next run, and the scan
// never takes a temporary sibling for a retired file of the pack.
TEST_F(BasePackRepairTest, ACrashedRunsLeftoversAreRemovedByTheNextRun) {
  const GeneratedPack pack = Publish(test_support::SamplePackDescription("1.0"));
  CBaseAddOnManager* manager = LoadedManager(pack);
  ASSERT_TRUE(manager->CheckForUpdates());
  ASSERT_TRUE(manager->RunUpdate());
  WriteFile(TempDataFolder() / "qzfile-Ab12Cd" / "file.z", "half an archive");
  WriteFile(TempDataFolder() / "TEMP.zip", "half a copy");
  const fs::path sibling = GameFile("TamwickCore\\.TamwickCore.toc.tmp-1-7");
  WriteFile(sibling, "half a file");

  EXPECT_FALSE(manager->ScanInstalledAddOns());
  EXPECT_FALSE(fs::exists(sibling));
  EXPECT_FALSE(fs::exists(Obsoleted() / "TamwickCore"));

  WriteFile(GameFile("TamwickCore\\TamwickCore.toc"), "changed");
  ASSERT_TRUE(manager->CheckForUpdates());
  EXPECT_TRUE(manager->RunUpdate());
  EXPECT_FALSE(fs::exists(TempDataFolder() / "qzfile-Ab12Cd"));
  EXPECT_FALSE(fs::exists(TempDataFolder() / "TEMP.zip"));
  ExpectInstalled(pack);
}

TEST_F(BasePackRepairTest, AGamePathChangeAfterTheCheckRepairsNoGame) {
  const std::string right = "print('a')\n";
  WriteFile(MergedDocument(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AddOns><AddOn name=\"Plain\" "
            "md5=\"0\"><File path=\"a.lua\" checksum=\"" +
                test_support::Md5Hex(right) + "\" /></AddOn></AddOns>");
  ASSERT_TRUE(test_support::WriteZip(
      published_ / "Interface" / "AddOns" / "Plain" / "a.lua.z", {{"a.lua", right}}));
  CBaseAddOnManager* manager = MakeManager();
  ASSERT_TRUE(manager->LoadFileList());
  ASSERT_TRUE(manager->CheckForUpdates());

  // While the page is asked, the user picks another game in which a single
  // add-on has taken the name over.
  const fs::path other = root_.path() / "other" / "_classic_";
  WriteFile(other / "Wow.exe", "exe");
  WriteFile(other / "Interface" / "AddOns" / "Plain" / "tamwick.info", "<AddOn />");
  WriteFile(other / "Interface" / "AddOns" / "Plain" / "a.lua", "the single add-on's own");
  manager->OnGamePathChanged(base::UTF8ToWide((other / "Wow.exe").string()));

  // Neither game is touched: the records belong to the game the user left.
  sink_.Clear();
  TakeRequests();
  EXPECT_FALSE(manager->RunUpdate());
  EXPECT_TRUE(TakeRequests().empty());
  EXPECT_TRUE(ButtonStates().empty());
  EXPECT_FALSE(fs::exists(AddOns() / "Plain" / "a.lua"));
  EXPECT_EQ(ReadFile(other / "Interface" / "AddOns" / "Plain" / "a.lua"),
            "the single add-on's own");

  // A check of the new game skips the single add-on's folder.
  EXPECT_FALSE(manager->CheckForUpdates());
  EXPECT_TRUE(manager->RunUpdate());
}

TEST_F(BasePackRepairTest, HostilePacksTouchNothingOutsideTheirFolders) {
  // One connection: nothing is fetched past the refused archive.
  base::ScopedSettingOverride setting(base::kRepairConnections, "1");
  const std::set<PackHostility> variants[] = {
      {PackHostility::kParentPaths, PackHostility::kAbsolutePaths, PackHostility::kZipSlip},
      {PackHostility::kErrorPages},
  };
  // Files where escaping entries would land.
  WriteFile(game_exe_.parent_path() / "Interface" / "escape.lua", "mine");
  WriteFile(root_.path() / "escape.lua", "mine");
  WriteFile(TempDataFolder() / "zipslip.txt", "mine");
  int run = 0;
  for (const auto& hostilities : variants) {
    SCOPED_TRACE(run);
    fs::remove_all(published_);
    fs::remove_all(AddOns());
    PackDescription description = BigPack("8." + std::to_string(run++), 1001);
    const auto sample = test_support::SamplePackDescription(description.version);
    // The big add-on comes first, so the hostile file is the first one fetched.
    description.addons.insert(description.addons.end(), sample.addons.begin(),
                              sample.addons.end());
    description.hostilities = hostilities;
    const GeneratedPack pack = Publish(description);
    std::vector<fs::path> outside_before = FilesOutsideClientFolders();
    std::sort(outside_before.begin(), outside_before.end());
    std::map<fs::path, std::string> contents;
    for (const fs::path& path : outside_before) contents[path] = ReadFile(path);

    CBaseAddOnManager* manager = LoadedManager(pack);
    ASSERT_TRUE(manager->CheckForUpdates());
    TakeRequests();
    // The pack archive is refused, and so is the first file's archive.
    EXPECT_FALSE(manager->RunUpdate());
    const std::vector<std::string> requests = TakeRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].starts_with("Interface.zip"));

    std::vector<fs::path> outside_after;
    for (const fs::path& path : FilesOutsideClientFolders()) {
      if (!base::IsPathBelow(AddOns(), path)) outside_after.push_back(path);
    }
    std::sort(outside_after.begin(), outside_after.end());
    EXPECT_EQ(outside_after, outside_before);
    EXPECT_EQ(ReadFile(TempDataFolder() / "zipslip.txt"), "mine");
    for (const auto& [path, content] : contents) EXPECT_EQ(ReadFile(path), content) << path;
    EXPECT_TRUE(FilesBelow(AddOns()).empty());
    EXPECT_EQ(FilesBelow(QzTemp()), std::vector<std::string>{"Interface.zip"});
  }
}

}  // namespace
