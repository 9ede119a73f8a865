/*
 * Integration tests for the WTF configuration manager against a real folder tree, real ZIP
 * archives and a loopback HTTP server that stands in for the passport server setting. The fixture
 * builds a game folder with Config.wtf and two accounts holding kept and left-out files, then
 * creates a manager for its Wow.exe. Helpers read archives and folders back into name-to-content
 * maps, so results compare as whole trees. Export and Import are checked for which files travel
 * and for refusals that leave the disk unchanged. Upload and Download are checked for the exact
 * requests they send, the answers they accept and how a fetched archive merges.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/wow_wtf_config_manager.h"
#include "foundation/archive_bridge.h"
#include "foundation/file_util.h"
#include "platform/base/edition.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "tests/support/http_test_server.h"
#include "tests/support/pack_generator.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::HttpResponse;
using test_support::ReadFile;
using test_support::WriteFile;
using Tree = std::map<std::string, std::string>;

// Deleter that drops the reference MakeManager took, so a ManagerRef ends the manager's life
// through Release and not through delete.
struct ReleaseManager {
  void operator()(CWowWTFConfigManager* manager) const { manager->Release(); }
};
using ManagerRef = std::unique_ptr<CWowWTFConfigManager, ReleaseManager>;

// The one AddRef here is balanced by ReleaseManager when the returned ManagerRef is destroyed.
ManagerRef MakeManager(const fs::path& game_executable) {
  auto* manager = new CWowWTFConfigManager(base::WideFromPath(game_executable));
  manager->AddRef();
  return ManagerRef(manager);
}

// Every file entry of a ZIP archive (name -> content); folder entries are
// left out. Empty when the archive cannot be read.
Tree ReadZip(const fs::path& path) {
  Tree entries;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  // An unreadable archive gives an empty map, which fails equality against any expected tree.
  if (archive == nullptr) return entries;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive, i, 0, &stat) != 0) continue;
    const std::string name = stat.name;
    if (!name.empty() && name.back() == '/') continue;
    // The buffer is sized from the stat before reading. An entry that cannot be opened is skipped,
    // so the other entries of a partly readable archive still come back.
    std::string content(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, i, 0);
    if (file == nullptr) continue;
    zip_fread(file, content.data(), stat.size);
    zip_fclose(file);
    entries[name] = content;
  }
  zip_close(archive);
  return entries;
}

// Every regular file below `root` (relative path -> content), and every
// folder as "name/" -> "".
Tree ReadTree(const fs::path& root) {
  Tree tree;
  std::error_code ec;
  // Errors end the walk without failing. The folder markers let a comparison catch an added or
  // removed empty folder, not only changed files.
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // generic_string uses '/' separators, matching the ZIP entry names in expected trees.
    const std::string relative = fs::relative(it->path(), root).generic_string();
    if (it->is_directory()) {
      tree[relative + "/"] = "";
    } else {
      tree[relative] = ReadFile(it->path());
    }
  }
  return tree;
}

std::set<std::string> Names(const Tree& tree) {
  std::set<std::string> names;
  for (const auto& [name, content] : tree) names.insert(name);
  return names;
}

// When the data folder cannot be found, this records a test failure but still returns an empty
// path.
fs::path TempDataDir() {
  fs::path path;
  EXPECT_TRUE(GetTempDataDir(&path));
  return path;
}

// A game below a temporary folder: …/World of Warcraft/<edition>/Wow.exe with
// WTF/Config.wtf and two accounts; the loopback server is the passport
// server.
class WtfConfigTest : public testing::Test {
 protected:
  // Kept and left-out files: ACC1's .bak and ACC2's .jpg are not exported, notes.TXT checks that
  // the type matches in any letter case, and Config.wtf lives in WTF, outside every account.
  WtfConfigTest()
      : edition_(dir_.path() / "World of Warcraft" /
                 std::string(base::CurrentEditionTable().edition_folder)),
        wtf_(edition_ / "WTF"),
        accounts_(wtf_ / "Account"),
        passport_(base::kPassportServer, server_.BaseUrl()) {
    WriteFile(edition_ / "Wow.exe", "MZ");
    WriteFile(wtf_ / "Config.wtf", "SET gxWindow \"1\"\n");
    WriteFile(accounts_ / "ACC1" / "bindings-cache.wtf", "bind 1");
    WriteFile(accounts_ / "ACC1" / "macros-cache.txt", "macro 1");
    WriteFile(accounts_ / "ACC1" / "SavedVariables" / "Foo.lua", "Foo = 1");
    WriteFile(accounts_ / "ACC1" / "SavedVariables" / "Foo.lua.bak", "Foo = 0");
    WriteFile(accounts_ / "ACC2" / "Realm" / "Hero" / "layout-local.txt", "layout");
    WriteFile(accounts_ / "ACC2" / "notes.TXT", "upper case type");
    WriteFile(accounts_ / "ACC2" / "screenshot.jpg", "not kept");
    manager_ = MakeManager(edition_ / "Wow.exe");
  }

  // The archive the upload packed.
  fs::path UploadArchive() const {
    // Upload leaves its archive under this fixed name in the temp data folder, which lets a test
    // read back what was posted.
    return TempDataDir() / CWowWTFConfigManager::kUploadArchiveName;
  }

  // Members are built in declaration order, which the initializer list relies on: dir_ before the
  // paths, server_ before passport_. manager_ comes last, so it is released first.
  test_support::ScopedTempDir dir_;
  const fs::path edition_;
  const fs::path wtf_;
  const fs::path accounts_;
  test_support::HttpTestServer server_;
  base::ScopedSettingOverride passport_;
  ManagerRef manager_;
};

// Only kept files go in, with paths relative to the account folder. The .bak file, the file link
// and the folder link are absent from the exact expected tree.
TEST_F(WtfConfigTest, ExportPacksTheAccountsKeptFilesAtTheArchivesTop) {
  // A link inside the account must not carry an outside file into the archive.
  WriteFile(dir_.path() / "secret.lua", "outside");
  fs::create_symlink(dir_.path() / "secret.lua", accounts_ / "ACC1" / "Linked.lua");
  fs::create_directory_symlink(dir_.path(), accounts_ / "ACC1" / "LinkedFolder");

  const fs::path archive = dir_.path() / "out" / "acc1.zip";
  fs::create_directories(archive.parent_path());
  // The account name is found in any letter case, as on a Windows disk.
  ASSERT_TRUE(manager_->Export(base::WideFromPath(archive), "acc1"));
  EXPECT_EQ(ReadZip(archive), (Tree{{"bindings-cache.wtf", "bind 1"},
                                    {"macros-cache.txt", "macro 1"},
                                    {"SavedVariables/Foo.lua", "Foo = 1"}}));
  // An existing archive is replaced.
  ASSERT_TRUE(manager_->Export(base::WideFromPath(archive), "ACC2"));
  EXPECT_EQ(Names(ReadZip(archive)),
            (std::set<std::string>{"Realm/Hero/layout-local.txt", "notes.TXT"}));
}

// Both calls must refuse every case: account names that climb out or name a subfolder with either
// separator, an empty name, and archive paths that are relative or empty. Export also fails for an
// absent account. The whole temp tree must compare equal afterwards, so no archive or folder was
// created.
TEST_F(WtfConfigTest, ExportAndImportRefuseUnsafeRequestsAndWriteNothing) {
  const Tree before = ReadTree(dir_.path());
  const fs::path archive = dir_.path() / "out.zip";
  const struct {
    std::wstring archive;
    std::string account;
  } cases[] = {
      {base::WideFromPath(archive), ".."},
      {base::WideFromPath(archive), "ACC1/SavedVariables"},
      {base::WideFromPath(archive), "ACC1\\SavedVariables"},
      {base::WideFromPath(archive), ""},
      {L"out.zip", "ACC1"},
      {L"", "ACC1"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(manager_->Export(c.archive, c.account)) << c.account;
    EXPECT_FALSE(manager_->Import(c.archive, c.account)) << c.account;
  }
  EXPECT_FALSE(manager_->Export(base::WideFromPath(archive), "NoSuchAccount"));
  EXPECT_EQ(ReadTree(dir_.path()), before);
}

// Import merges and does not replace. Foo.lua and its .bak stay, macros-cache.txt is overwritten
// and New.lua is added, while the archive's Config.wtf is written nowhere.
TEST_F(WtfConfigTest, ImportMergesTheArchiveAndLeavesNoConfigWtfInTheAccount) {
  const fs::path archive = dir_.path() / "in.zip";
  ASSERT_TRUE(test_support::WriteZip(archive, {{"Config.wtf", "SET account \"x\"\n"},
                                               {"macros-cache.txt", "macro 2"},
                                               {"SavedVariables/New.lua", "New = 1"}}));
  ASSERT_TRUE(manager_->Import(base::WideFromPath(archive), "ACC1"));
  EXPECT_EQ(ReadTree(accounts_ / "ACC1"), (Tree{{"SavedVariables/", ""},
                                                {"SavedVariables/Foo.lua", "Foo = 1"},
                                                {"SavedVariables/Foo.lua.bak", "Foo = 0"},
                                                {"SavedVariables/New.lua", "New = 1"},
                                                {"bindings-cache.wtf", "bind 1"},
                                                {"macros-cache.txt", "macro 2"}}));
  // The game's own configuration is not touched by an import.
  EXPECT_EQ(ReadFile(wtf_ / "Config.wtf"), "SET gxWindow \"1\"\n");

  // A new account's folder is made.
  ASSERT_TRUE(manager_->Import(base::WideFromPath(archive), "ACC3"));
  // Importing into a missing account creates its folder, with the same files minus Config.wtf.
  EXPECT_EQ(
      Names(ReadTree(accounts_ / "ACC3")),
      (std::set<std::string>{"SavedVariables/", "SavedVariables/New.lua", "macros-cache.txt"}));
}

// The damaged archive is the first half of a valid one that holds a 50000-byte entry, and the
// escaping one has an entry climbing two levels. With the missing file added, each import must
// fail and leave every file under the temp folder as it was.
TEST_F(WtfConfigTest, ImportOfADamagedOrUnsafeArchiveLeavesTheAccountAsItWas) {
  const fs::path good = dir_.path() / "good.zip";
  ASSERT_TRUE(test_support::WriteZip(good, {{"macros-cache.txt", "macro 2"},
                                            {"SavedVariables/Big.lua", std::string(50000, 'x')}}));
  const std::string bytes = ReadFile(good);
  const fs::path damaged = dir_.path() / "damaged.zip";
  WriteFile(damaged, bytes.substr(0, bytes.size() / 2));
  const fs::path escaping = dir_.path() / "escaping.zip";
  ASSERT_TRUE(test_support::WriteZip(
      escaping, {{"macros-cache.txt", "macro 3"}, {"../../escaped.txt", "outside"}}));

  const Tree before = ReadTree(dir_.path());
  for (const fs::path& archive : {damaged, escaping, dir_.path() / "missing.zip"}) {
    EXPECT_FALSE(manager_->Import(base::WideFromPath(archive), "ACC1")) << archive;
    EXPECT_EQ(ReadTree(dir_.path()), before) << archive;
  }
}

// Only folders count as accounts. They come back as full paths sorted by name, and the list's
// previous content is replaced; after a move to a game folder without accounts, the list is empty.
TEST_F(WtfConfigTest, ListAccountsGivesTheAccountFoldersInNameOrder) {
  fs::create_directory(accounts_ / "0ACC");
  WriteFile(accounts_ / "file.txt", "not an account");
  std::vector<CefString> list = {"stale"};
  manager_->ListAccounts(&list);
  std::vector<fs::path> paths;
  for (const CefString& item : list) paths.emplace_back(item.ToString());
  EXPECT_EQ(paths,
            (std::vector<fs::path>{accounts_ / "0ACC", accounts_ / "ACC1", accounts_ / "ACC2"}));

  // A game path change is followed.
  manager_->OnGamePathChanged(base::WideFromPath(dir_.path() / "Other" / "Wow.exe"));
  manager_->ListAccounts(&list);
  EXPECT_TRUE(list.empty());
}

// Both an empty path and a path to a missing game give no accounts and make Upload and Export
// fail. The request count of zero shows Upload failed before contacting the server.
TEST_F(WtfConfigTest, WithoutAGameFolderThereAreNoAccountsAndNoUpload) {
  server_.SetRoute("/passport_upload_files.php", HttpResponse::Text(200, "success"));
  for (const fs::path& game : {fs::path(), dir_.path() / "NoGame" / "Wow.exe"}) {
    ManagerRef manager = MakeManager(game);
    std::vector<CefString> list = {"stale"};
    manager->ListAccounts(&list);
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(manager->Upload("uid"));
    EXPECT_FALSE(manager->Export(base::WideFromPath(dir_.path() / "x.zip"), "ACC1"));
  }
  EXPECT_EQ(server_.RequestCount(), 0u);
}

// Checks the request byte for byte. The uid is percent-encoded into the query, the header set is
// exactly these six names, and the body is a single-part form wrapping the archive left in the
// upload file, which BuildMultipartBody reproduces. The archive holds every account's kept files
// under the account name, plus Config.wtf at the top.
TEST_F(WtfConfigTest, UploadPostsAllAccountsAndConfigWtfAsTheFormTheServerReads) {
  server_.SetRoute("/passport_upload_files.php", HttpResponse::Text(200, "success: stored"));
  ASSERT_TRUE(manager_->Upload("a b&c"));
  ASSERT_EQ(server_.RequestCount(), 1u);
  const test_support::RecordedRequest request = server_.Requests()[0];

  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/passport_upload_files.php?type=wowconfig&uid=a%20b%26c");
  EXPECT_EQ(request.version, "HTTP/1.1");
  std::multiset<std::string> names;
  for (const auto& [name, value] : request.headers) names.insert(name);
  EXPECT_EQ(names, (std::multiset<std::string>{"Host", "User-Agent", "Accept", "Content-Type",
                                               "Cache-Control", "Content-Length"}));
  EXPECT_EQ(request.Header("Content-Type"), "multipart/form-data, boundary=tamwickboundary1");
  EXPECT_EQ(request.Header("Cache-Control"), "no-cache");
  EXPECT_EQ(request.Header("Accept"), "*/*");
  EXPECT_EQ(request.Header("User-Agent"), "tamwick v");

  const std::string archive = ReadFile(UploadArchive());
  ASSERT_FALSE(archive.empty());
  const std::string prefix =
      "--tamwickboundary1\r\n"
      "Content-Disposition: form-data; name=\"data\"; filename=\"wowconfig.dat\"\r\n"
      "Content-Type: application/octet-stream\r\n"
      "Content-Transfer-Encoding: binary\r\n\r\n";
  const std::string suffix = "\r\n--tamwickboundary1--\r\n";
  EXPECT_TRUE(request.body == prefix + archive + suffix);
  // Content-Length must match the body actually received, binary archive included.
  EXPECT_EQ(request.Header("Content-Length"), std::to_string(request.body.size()));
  EXPECT_EQ(CWowWTFConfigManager::BuildMultipartBody("tamwickboundary1", archive), request.body);

  EXPECT_EQ(ReadZip(UploadArchive()), (Tree{{"ACC1/bindings-cache.wtf", "bind 1"},
                                            {"ACC1/macros-cache.txt", "macro 1"},
                                            {"ACC1/SavedVariables/Foo.lua", "Foo = 1"},
                                            {"ACC2/Realm/Hero/layout-local.txt", "layout"},
                                            {"ACC2/notes.TXT", "upper case type"},
                                            {"Config.wtf", "SET gxWindow \"1\"\n"}}));

  // Prints the request head and form framing with the archive replaced by its size, so the
  // captured request can be read in the test output.
  const size_t head_end = request.raw.find("\r\n\r\n");
  std::cout << "Captured upload request:\n"
            << request.raw.substr(0, head_end + 4) << prefix << "<" << archive.size()
            << " archive bytes>" << suffix << std::flush;
}

// Only a 2xx answer whose body starts exactly with "success" counts. A leading space, an error
// body, a 500, a redirect or a closed connection all make Upload fail.
TEST_F(WtfConfigTest, UploadSucceedsOnlyForA2xxAnswerStartingWithSuccess) {
  const struct {
    HttpResponse answer;
    bool expected;
  } cases[] = {
      {HttpResponse::Text(200, "success"), true},
      {HttpResponse::Text(200, "error x"), false},
      {HttpResponse::Text(500, "success"), false},
      {HttpResponse::Text(200, " success"), false},
      {HttpResponse::Redirect(302, "/passport_upload_files.php"), false},
      {HttpResponse::CloseWithoutAnswer(), false},
  };
  for (const auto& c : cases) {
    server_.SetRoute("/passport_upload_files.php", c.answer);
    EXPECT_EQ(manager_->Upload("7"), c.expected) << c.answer.status << " " << c.answer.body;
  }
  // A redirect is not followed.
  EXPECT_EQ(server_.RequestCount(), std::size(cases));
}

// Answer sets the download endpoint's reply. ServeArchive writes x.zip into a second temp folder
// and serves that folder under /f/, the path the answers name.
class WtfDownloadTest : public WtfConfigTest {
 protected:
  void Answer(const std::string& text) {
    server_.SetRoute("/passport_download_files.php", HttpResponse::Text(200, text));
  }
  void ServeArchive(const std::vector<std::pair<std::string, std::string>>& entries) {
    ASSERT_TRUE(test_support::WriteZip(files_.path() / "x.zip", entries));
    server_.ServeFolder("/f/", files_.path());
  }

  test_support::ScopedTempDir files_;
};

// The path after "success|" is fetched from the same server, with the trailing CRLF ignored. The
// archive's account folders merge into Account: ACC1 is updated, ACC9 is created and untouched
// files stay. Its top-level Config.wtf replaces the one in WTF and is not copied into Account.
TEST_F(WtfDownloadTest, DownloadMergesTheAccountsAndReplacesConfigWtf) {
  Answer("success|/f/x.zip\r\n");
  ServeArchive({{"ACC1/macros-cache.txt", "macro 9"},
                {"ACC1/SavedVariables/New.lua", "New = 9"},
                {"ACC9/bindings-cache.wtf", "bind 9"},
                {"Config.wtf", "SET fromServer \"1\"\n"}});
  ASSERT_TRUE(manager_->Download("a b&c"));

  const std::vector<test_support::RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/passport_download_files.php?type=wowconfig&uid=a%20b%26c");
  EXPECT_EQ(requests[1].target, "/f/x.zip");

  EXPECT_EQ(ReadFile(wtf_ / "Config.wtf"), "SET fromServer \"1\"\n");
  const Tree accounts = ReadTree(accounts_);
  EXPECT_EQ(accounts.count("Config.wtf"), 0u);
  EXPECT_EQ(accounts.at("ACC1/macros-cache.txt"), "macro 9");
  EXPECT_EQ(accounts.at("ACC1/SavedVariables/New.lua"), "New = 9");
  EXPECT_EQ(accounts.at("ACC1/SavedVariables/Foo.lua.bak"), "Foo = 0");
  EXPECT_EQ(accounts.at("ACC1/bindings-cache.wtf"), "bind 1");
  EXPECT_EQ(accounts.at("ACC2/screenshot.jpg"), "not kept");
  EXPECT_EQ(accounts.at("ACC9/bindings-cache.wtf"), "bind 9");
}

// Each answer gets exactly one request, the one to the download endpoint, and nothing is fetched
// or written. The refused answers are a non-success status, a missing or empty path, and paths
// that are not a plain absolute path on the server: userinfo, a second host, a space, a relative
// path, a backslash or a tab.
TEST_F(WtfDownloadTest, AnAnswerThatIsNotSuccessOrNamesAnotherHostFetchesNothing) {
  ServeArchive({{"ACC1/macros-cache.txt", "macro 9"}});
  const Tree before = ReadTree(dir_.path());
  for (const std::string answer :
       {"error", "error|/f/x.zip", "success", "success|", "success|@evil/x", "success|//evil/x",
        "success|/a b", "success|f/x.zip", "success|/f\\x.zip", "success|/f/x.zip\tx"}) {
    const size_t requests = server_.RequestCount();
    Answer(answer);
    EXPECT_FALSE(manager_->Download("7")) << answer;
    EXPECT_EQ(server_.RequestCount(), requests + 1) << answer;
    EXPECT_EQ(ReadTree(dir_.path()), before) << answer;
  }
}

// A stale archive at the shared temp ZIP path must not be applied when the fetch finds nothing.
// Then a truncated archive, and one whose entries climb out of Account or out of an account, must
// each fail with nothing changed.
TEST_F(WtfDownloadTest, AFailedFetchOrABadArchiveLeavesTheAccountsAsTheyWere) {
  // What an earlier user of the shared work file left there must never be
  // taken for the download.
  const fs::path stale = base::PathFromWide(GetTempZipPath());
  ASSERT_TRUE(test_support::WriteZip(stale, {{"ACC1/macros-cache.txt", "stale"}}));
  Answer("success|/f/x.zip");

  const Tree before = ReadTree(dir_.path());
  // Not found.
  EXPECT_FALSE(manager_->Download("7"));
  EXPECT_EQ(ReadTree(dir_.path()), before);

  // Damaged, and an entry that would leave the account folder.
  ASSERT_TRUE(test_support::WriteZip(
      files_.path() / "good.zip",
      {{"ACC1/macros-cache.txt", "macro 9"}, {"ACC1/Big.lua", std::string(50000, 'y')}}));
  const std::string bytes = ReadFile(files_.path() / "good.zip");
  WriteFile(files_.path() / "x.zip", bytes.substr(0, bytes.size() - 100));
  server_.ServeFolder("/f/", files_.path());
  EXPECT_FALSE(manager_->Download("7"));
  EXPECT_EQ(ReadTree(dir_.path()), before);

  ASSERT_TRUE(test_support::WriteZip(
      files_.path() / "x.zip",
      {{"ACC1/macros-cache.txt", "macro 9"}, {"../x", "outside"}, {"ACC1/../../y", "outside"}}));
  EXPECT_FALSE(manager_->Download("7"));
  EXPECT_EQ(ReadTree(dir_.path()), before);
  // Climbing entries resolved against the account folder would land in WTF, so these files must
  // not exist there.
  EXPECT_FALSE(fs::exists(wtf_ / "x"));
  EXPECT_FALSE(fs::exists(wtf_ / "y"));
}

// Export and Upload run concurrently for three rounds. Each archive must hold only its own
// entries, six for the upload, and the last posted body must contain the upload archive left on
// disk.
TEST_F(WtfConfigTest, ExportAndUploadOnTwoThreadsKeepTheirOwnArchives) {
  server_.SetRoute("/passport_upload_files.php", HttpResponse::Text(200, "success"));
  const fs::path exported = dir_.path() / "acc2.zip";
  bool exported_ok = false;
  bool uploaded_ok = false;
  for (int round = 0; round < 3; ++round) {
    std::thread exporter(
        [&] { exported_ok = manager_->Export(base::WideFromPath(exported), "ACC2"); });
    std::thread uploader([&] { uploaded_ok = manager_->Upload("7"); });
    exporter.join();
    uploader.join();
    ASSERT_TRUE(exported_ok);
    ASSERT_TRUE(uploaded_ok);
    EXPECT_EQ(Names(ReadZip(exported)),
              (std::set<std::string>{"Realm/Hero/layout-local.txt", "notes.TXT"}));
    const std::string body = server_.Requests().back().body;
    const Tree uploaded = ReadZip(UploadArchive());
    EXPECT_EQ(uploaded.size(), 6u);
    EXPECT_EQ(uploaded.count("Config.wtf"), 1u);
    EXPECT_NE(body.find(ReadFile(UploadArchive())), std::string::npos);
  }
}

}  // namespace
