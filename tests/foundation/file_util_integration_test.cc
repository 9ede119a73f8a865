/*
 * Integration tests for the file helpers, run against real files in temporary folders. They cover
 * rewriting the account lines of Config.wtf, recursive searches with extension filters, deleting
 * all but listed file kinds, folder creation, and the per-user private temporary folder. They also
 * cover XML load and save at non-ASCII paths, finding a process by name, and opening an address
 * through xdg-open found on the PATH. Most tests build their files with WriteFile under a
 * ScopedTempDir and compare file contents or relative names afterwards.
 */
#include "foundation/file_util.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "platform/base/edition.h"
#include "platform/base/paths.h"
#include "platform/base/utf.h"
#include "platform/process/spawn.h"
#include "tests/support/child_helper.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test_support::ReadFile;
using test_support::ScopedTempDir;
using test_support::WriteFile;

// Converts a UTF-8 path to the wide form that the file helpers take and return.
std::wstring W(const fs::path& p) { return base::UTF8ToWide(p.native()); }

// Turns each wide result into a forward-slash name relative to root, so expectations stay short
// and independent of the temporary folder.
std::vector<std::string> RelativeNames(const fs::path& root,
                                       const std::vector<std::wstring>& paths) {
  std::vector<std::string> names;
  for (const std::wstring& p : paths)
    names.push_back(fs::path(base::WideToUTF8(p)).lexically_relative(root).generic_string());
  return names;
}

// --- Config.wtf ---------------------------------------------------------------

constexpr char kNewLines[] = "SET accountName \"NewName\"\nSET QZClient \"1\"\n";

// Each case writes a before text and calls WriteAccountToConfigWtf with NewName. It expects every
// accountName and QZClient SET line that has a quoted value to be dropped, all other lines to be
// kept in order, and the two new lines to be appended last.
TEST(WriteAccountToConfigWtfTest, RewritesTheAccountLinesAndKeepsTheRest) {
  // Four hundred repetitions of a two-character, six-byte UTF-8 string give a value of 2400 bytes,
  // so long lines must be kept whole and byte for byte.
  const std::string long_chinese = "SET lastChat \"" + [] {
    std::string s;
    for (int i = 0; i < 400; ++i) s += "中文";
    return s;
  }() + "\"\n";
  // Byte 1023 of this line starts a text that reads like an account line on
  // its own; only the whole line counts.
  const std::string hidden = "SET lastNote \"" + std::string(1023 - 14, 'a') +
                             "SET accountName \"x\"\"\n";
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // The second case shows which lines are matched: one with no value, one with only a trailing
  // space, one with a double space after SET and one with lower-case set are all kept untouched.
  // Later cases show that a missing final line break is added before the new lines, and that an
  // empty file receives only the new lines.
  const Case cases[] = {
      {"account lines among others",
       "SET locale \"zhCN\"\nSET accountName \"Old\"\nSET gxWindow \"1\"\nSET QZClient \"1\"\n"
       "SET realmName \"X\"\n",
       "SET locale \"zhCN\"\nSET gxWindow \"1\"\nSET realmName \"X\"\n" + std::string(kNewLines)},
      {"a line without a value is kept",
       "SET accountName\nSET accountName \nSET  accountName \"x\"\nset accountName \"x\"\n",
       "SET accountName\nSET accountName \nSET  accountName \"x\"\nset accountName \"x\"\n" +
           std::string(kNewLines)},
      {"CRLF lines stay byte for byte",
       "SET locale \"zhCN\"\r\nSET accountName \"Old\"\r\nSET gxWindow \"1\"\r\n",
       "SET locale \"zhCN\"\r\nSET gxWindow \"1\"\r\n" + std::string(kNewLines)},
      {"long lines are whole lines", long_chinese + hidden + "SET QZClient \"1\"\n",
       long_chinese + hidden + kNewLines},
      {"no final line break", "SET locale \"zhCN\"", "SET locale \"zhCN\"\n" + std::string(kNewLines)},
      {"an account line last without a line break", "SET a \"1\"\nSET accountName \"Old\"",
       "SET a \"1\"\n" + std::string(kNewLines)},
      {"empty file", "", kNewLines},
      {"bytes that are not UTF-8 survive", "SET x \"\xff\xfe\x80\"\n",
       "SET x \"\xff\xfe\x80\"\n" + std::string(kNewLines)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    // The WTF subfolder holds only the config, so counting its entries afterwards finds any
    // temporary file left beside it.
    const fs::path config = dir.path() / "WTF" / "Config.wtf";
    WriteFile(config, c.before);
    WriteAccountToConfigWtf(config, L"NewName");
    EXPECT_EQ(ReadFile(config), c.after);
    // A second call with the same name changes nothing.
    WriteAccountToConfigWtf(config, L"NewName");
    EXPECT_EQ(ReadFile(config), c.after);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(config.parent_path()), {}), 1);
  }
}

// The name mixes CJK letters and Latin letters with diacritics, which must appear as UTF-8 bytes.
// However the rewrite replaces the file, the 0600 mode must survive it.
TEST(WriteAccountToConfigWtfTest, WritesTheNameAsUtf8AndKeepsTheFileMode) {
  ScopedTempDir dir;
  const fs::path config = dir.path() / "Config.wtf";
  WriteFile(config, "SET a \"1\"\n");
  ASSERT_EQ(::chmod(config.c_str(), 0600), 0);
  WriteAccountToConfigWtf(config, L"玩家Ünï");
  EXPECT_EQ(ReadFile(config), "SET a \"1\"\nSET accountName \"玩家Ünï\"\nSET QZClient \"1\"\n");
  struct stat st {};
  ASSERT_EQ(::stat(config.c_str(), &st), 0);
  // Only permission bits are compared, because 07777 masks out the file-type bits of st_mode.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// When the file is absent, the call creates neither the file nor its WTF folder.
TEST(WriteAccountToConfigWtfTest, MissingFileIsNotCreated) {
  ScopedTempDir dir;
  const fs::path config = dir.path() / "WTF" / "Config.wtf";
  WriteAccountToConfigWtf(config, L"Name");
  EXPECT_FALSE(fs::exists(config));
  EXPECT_FALSE(fs::exists(config.parent_path()));
  // A folder where the file is expected cannot be read: nothing happens.
  fs::create_directories(config);
  WriteAccountToConfigWtf(config, L"Name");
  EXPECT_TRUE(fs::is_directory(config));
}

// A quote, line feed, carriage return or NUL in the name could end the quoted value or start a new
// SET line, so each such name is refused and the file stays as it was. The NUL name is built with
// an explicit length of 3 so that the NUL is part of the string.
TEST(WriteAccountToConfigWtfTest, NamesThatWouldBreakTheFileAreRefused) {
  ScopedTempDir dir;
  const fs::path config = dir.path() / "Config.wtf";
  const std::string before = "SET accountName \"Old\"\nSET a \"1\"\n";
  WriteFile(config, before);
  for (const std::wstring& name : {std::wstring(L"a\"b"), std::wstring(L"a\nSET x \"1\""),
                                  std::wstring(L"a\rb"), std::wstring(L"a\0b", 3)}) {
    WriteAccountToConfigWtf(config, name);
    EXPECT_EQ(ReadFile(config), before);
  }
}

// --- Searches -------------------------------------------------------------------

class FindFilesTest : public ::testing::Test {
 protected:
  // Builds a tree with mixed-case and non-ASCII .lua names, a folder named folder.lua, an empty
  // folder b, a file without an extension, and .txt files at two depths.
  void SetUp() override {
    root_ = dir_.path() / "root";
    WriteFile(root_ / "A.lua", "");
    WriteFile(root_ / "a" / "z.lua", "");
    WriteFile(root_ / "a" / "c" / "y.lua", "");
    WriteFile(root_ / "a" / "c" / "n.txt", "");
    fs::create_directories(root_ / "b");
    WriteFile(root_ / "m.txt", "");
    WriteFile(root_ / "x.LUA", "");
    WriteFile(root_ / "中文.Lua", "");
    WriteFile(root_ / "noext", "");
    fs::create_directories(root_ / "folder.lua");
  }

  // The output starts with a stale entry, so results without it show that FindFilesW clears the
  // vector before filling it.
  std::vector<std::string> Find(const std::vector<std::wstring>& extensions, bool folders,
                                bool top_level_only) {
    std::vector<std::wstring> out = {L"stale"};
    FindFilesW(root_, extensions, folders, top_level_only, &out);
    return RelativeNames(root_, out);
  }

  ScopedTempDir dir_;
  fs::path root_;
};

// Folders come first, depth first, then all matching files. Within a level, names sort by byte, so
// upper-case A.lua precedes the files under a and the UTF-8 name comes last. Extensions match in
// any case, and folder.lua appears only as a folder.
TEST_F(FindFilesTest, FoldersFirstThenFilesDepthFirstInByteOrder) {
  EXPECT_THAT(Find({L".lua"}, true, false),
              ElementsAre("a", "a/c", "b", "folder.lua",  //
                          "A.lua", "a/c/y.lua", "a/z.lua", "x.LUA", "中文.Lua"));
  // Two extensions are given, one in upper case. With folders off, only files remain, and the .txt
  // files join the .lua ones.
  EXPECT_THAT(Find({L".LUA", L".txt"}, false, false),
              ElementsAre("A.lua", "a/c/n.txt", "a/c/y.lua", "a/z.lua", "m.txt", "x.LUA",
                          "中文.Lua"));
}

TEST_F(FindFilesTest, TopLevelOnly) {
  // With top_level_only the search does not descend, so a/c and everything inside a are absent.
  EXPECT_THAT(Find({L".lua"}, true, true),
              ElementsAre("a", "b", "folder.lua", "A.lua", "x.LUA", "中文.Lua"));
  // Folders only, as an account list asks for them.
  EXPECT_THAT(Find({}, true, true), ElementsAre("a", "b", "folder.lua"));
  // With neither extensions nor folders requested, nothing can match.
  EXPECT_THAT(Find({}, false, false), IsEmpty());
}

// The CefString variant must give the same paths in the same order, and its last entry shows the
// non-ASCII name converted intact.
TEST_F(FindFilesTest, CefStringListMatchesTheWideList) {
  std::vector<CefString> cef;
  FindFiles(root_, {L".lua"}, true, false, &cef);
  std::vector<std::wstring> wide;
  FindFilesW(root_, {L".lua"}, true, false, &wide);
  ASSERT_EQ(cef.size(), wide.size());
  for (size_t i = 0; i < cef.size(); ++i) EXPECT_EQ(cef[i].ToWString(), wide[i]);
  EXPECT_EQ(cef.back().ToWString(), W(root_ / "中文.Lua"));
}

// A missing root and a root that is a regular file both give an empty list, with the stale entry
// cleared as well.
TEST_F(FindFilesTest, MissingRootGivesAnEmptyList) {
  root_ = dir_.path() / "missing";
  EXPECT_THAT(Find({L".lua"}, true, false), IsEmpty());
  root_ = dir_.path() / "root" / "m.txt";
  EXPECT_THAT(Find({L".lua"}, true, false), IsEmpty());
}

// loop points back at root and would recurse without end if followed, while out points outside the
// tree. Both are listed as folders, but nothing below them is listed. A link to a file counts as a
// matching file, while the dangling link is left out.
TEST_F(FindFilesTest, LinksToFoldersAreListedButNeverEntered) {
  WriteFile(dir_.path() / "outside" / "secret.lua", "");
  fs::create_directory_symlink(root_, root_ / "b" / "loop");
  fs::create_directory_symlink(dir_.path() / "outside", root_ / "out");
  fs::create_symlink(dir_.path() / "outside" / "secret.lua", root_ / "link.lua");
  fs::create_symlink(dir_.path() / "gone.lua", root_ / "dangling.lua");
  EXPECT_THAT(Find({L".lua"}, true, false),
              ElementsAre("a", "a/c", "b", "b/loop", "folder.lua", "out",  //
                          "A.lua", "a/c/y.lua", "a/z.lua", "link.lua", "x.LUA", "中文.Lua"));
}

// Fills a folder with kept and dropped extensions at several depths, plus an empty folder. This
// includes .lua.bak names, where only the last extension decides.
class DeleteFilesExceptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wtf_ = dir_.path() / "WTF_TEMP";
    for (const char* name :
         {"Config.wtf", "a.TXT", "b.lua", "c.bak", "d.lua.bak", "noext", "Account/X/cache.md5",
          "Account/X/SavedVariables/x.lua", "Account/X/SavedVariables/x.lua.bak",
          "Account/X/Realm/Char/layout-local.txt", "Account/X/Realm/Char/macros-cache.old"}) {
      WriteFile(wtf_ / name, "data");
    }
    fs::create_directories(wtf_ / "Empty");
  }

  // Lists everything left below the folder as sorted relative names with forward slashes.
  std::vector<std::string> Remaining() {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(wtf_))
      names.push_back(entry.path().lexically_relative(wtf_).generic_string());
    std::sort(names.begin(), names.end());
    return names;
  }

  ScopedTempDir dir_;
  fs::path wtf_;
};

// Only files whose last extension is in the list survive, compared ignoring case. Every folder
// stays, empty ones included, and files without an extension are deleted.
TEST_F(DeleteFilesExceptTest, KeepsOnlyTheListedKindsAndAllFolders) {
  DeleteFilesExcept(wtf_, {L".txt", L".lua", L".wtf"});
  EXPECT_THAT(Remaining(),
              ElementsAre("Account", "Account/X", "Account/X/Realm", "Account/X/Realm/Char",
                          "Account/X/Realm/Char/layout-local.txt", "Account/X/SavedVariables",
                          "Account/X/SavedVariables/x.lua", "Config.wtf", "Empty", "a.TXT",
                          "b.lua"));
}

// An empty keep list deletes nothing rather than everything. The call on a missing folder only has
// to return.
TEST_F(DeleteFilesExceptTest, EmptyListOrMissingFolderDeletesNothing) {
  const std::vector<std::string> before = Remaining();
  DeleteFilesExcept(wtf_, {});
  EXPECT_EQ(Remaining(), before);
  DeleteFilesExcept(dir_.path() / "missing", {L".txt"});
}

// A file link whose own name ends in .bak is removed as a link. A link to a folder is kept like a
// folder and never entered, so the files it points at stay untouched.
TEST_F(DeleteFilesExceptTest, LinksAreRemovedAsThemselvesNeverFollowed) {
  const fs::path outside = dir_.path() / "outside";
  WriteFile(outside / "victim.bak", "mine");
  WriteFile(outside / "deep" / "junk.bak", "mine");
  fs::create_symlink(outside / "victim.bak", wtf_ / "link.bak");
  fs::create_directory_symlink(outside / "deep", wtf_ / "Account" / "deep");
  DeleteFilesExcept(wtf_, {L".txt", L".lua", L".wtf"});
  EXPECT_FALSE(fs::exists(fs::symlink_status(wtf_ / "link.bak")));
  EXPECT_TRUE(fs::is_symlink(wtf_ / "Account" / "deep"));
  EXPECT_EQ(ReadFile(outside / "victim.bak"), "mine");
  EXPECT_EQ(ReadFile(outside / "deep" / "junk.bak"), "mine");
}

// --- Folders ----------------------------------------------------------------------

TEST(CreateDirectoryIfMissingTest, CreatesParentsAndRefusesAFileInTheWay) {
  ScopedTempDir dir;
  const fs::path deep = dir.path() / "qztemp" / "Interface" / "AddOns";
  EXPECT_TRUE(CreateDirectoryIfMissing(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  // Calling again on an existing folder also succeeds. A regular file at the path, or standing
  // where a parent folder should be, gives false.
  EXPECT_TRUE(CreateDirectoryIfMissing(deep));
  WriteFile(dir.path() / "file", "x");
  EXPECT_FALSE(CreateDirectoryIfMissing(dir.path() / "file"));
  EXPECT_FALSE(CreateDirectoryIfMissing(dir.path() / "file" / "sub"));
}

// Sends the temporary folder lookup to a fresh TMPDIR and works out the expected per-user folder
// name. TearDown restores the saved base and resets the edition to Classic after tests that change
// it.
class TempDataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_base_ = base::TempFolderBase();
    // The real lookup, pointed at our folder through the environment.
    base::SetTempFolderBaseForTesting({});
    // The expected name is the Classic edition's prefix joined to the effective user id by a
    // hyphen.
    name_ = "TamwickClassic-" + std::to_string(::geteuid());
  }
  void TearDown() override {
    base::SetTempFolderBaseForTesting(saved_base_);
    base::SetCurrentEdition(base::ClientEdition::kClassic);
  }

  ScopedTempDir dir_;
  // Members initialize in declaration order, so dir_ exists before its path is put into TMPDIR.
  test_support::ScopedEnvironmentVariable tmpdir_{"TMPDIR", dir_.path().string()};
  fs::path saved_base_;
  std::string name_;
};

TEST_F(TempDataDirTest, CreatedPrivateBelowTmpdir) {
  // With the process mask at 0, a resulting mode of 0700 shows that the function limits the mode
  // itself rather than relying on the umask.
  const mode_t old_umask = ::umask(0);
  fs::path path;
  const bool ok = GetTempDataDir(&path);
  ::umask(old_umask);
  ASSERT_TRUE(ok);
  EXPECT_EQ(path, dir_.path() / name_);
  struct stat st {};
  // lstat rather than stat, so a link would show up as a link instead of as the folder it points
  // at.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Found again as it is.
  fs::path again;
  ASSERT_TRUE(GetTempDataDir(&again));
  EXPECT_EQ(again, path);

  // The CefString variant overwrites the old text with the same path.
  CefString text(L"stale");
  ASSERT_TRUE(GetTempDataDirCef(&text));
  EXPECT_EQ(text.ToString(), path.native());

  // Switching the edition changes only the prefix of the folder name.
  base::SetCurrentEdition(base::ClientEdition::kRetail);
  ASSERT_TRUE(GetTempDataDir(&path));
  EXPECT_EQ(path, dir_.path() / ("Tamwick-" + std::to_string(::geteuid())));
}

// A directory link planted at the expected name is refused. The path output is left unchanged,
// while the CefString output is cleared. A regular file at that name is refused too.
TEST_F(TempDataDirTest, PlantedLinkOrFileIsRefused) {
  fs::create_directories(dir_.path() / "elsewhere");
  fs::create_directory_symlink(dir_.path() / "elsewhere", dir_.path() / name_);
  fs::path path = "unchanged";
  EXPECT_FALSE(GetTempDataDir(&path));
  EXPECT_EQ(path, "unchanged");
  CefString text(L"stale");
  EXPECT_FALSE(GetTempDataDirCef(&text));
  EXPECT_TRUE(text.empty());

  fs::remove(dir_.path() / name_);
  WriteFile(dir_.path() / name_, "");
  EXPECT_FALSE(GetTempDataDir(&path));
}

TEST_F(TempDataDirTest, FolderOfAnotherUserIsRefused) {
  // Giving the folder to another user id needs root. The refusal shows that the owner is checked,
  // not only the file type.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
  fs::create_directories(dir_.path() / name_);
  ASSERT_EQ(::chown((dir_.path() / name_).c_str(), 4242, 4242), 0);
  fs::path path;
  EXPECT_FALSE(GetTempDataDir(&path));
}

TEST_F(TempDataDirTest, MissingTemporaryFolderFails) {
  // Shadows the fixture's TMPDIR with a folder that does not exist, so the lookup has nowhere to
  // create its folder.
  test_support::ScopedEnvironmentVariable missing{"TMPDIR", (dir_.path() / "missing").string()};
  fs::path path;
  EXPECT_FALSE(GetTempDataDir(&path));
}

// --- XML --------------------------------------------------------------------------

TEST(XmlFileTest, RoundTripAtANonAsciiPath) {
  ScopedTempDir dir;
  // Spaces and CJK characters in both the folder and the file name check that the wide path
  // reaches the file system correctly.
  const fs::path folder = dir.path() / "临时 文件夹";
  fs::create_directories(folder);
  const std::wstring path = W(folder / "列表.xml");

  // LinkEndChild hands ownership of each new node to its parent, so everything allocated here is
  // freed with document.
  TiXmlDocument document;
  document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
  auto* root = new TiXmlElement("FileList");
  auto* item = new TiXmlElement("File");
  item->SetAttribute("name", "插件\\Core.lua");
  // The ampersand and angle brackets must be escaped on save and come back unchanged on load.
  item->LinkEndChild(new TiXmlText("中文 & <text>"));
  root->LinkEndChild(item);
  document.LinkEndChild(root);
  ASSERT_TRUE(SaveXmlFile(document, path));
  // Only the document itself: the temporary file was renamed.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 1);

  TiXmlDocument loaded;
  ASSERT_TRUE(LoadXmlFile(&loaded, path));
  const TiXmlElement* file = loaded.FirstChildElement("FileList")->FirstChildElement("File");
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(file->Attribute("name"), "插件\\Core.lua");
  EXPECT_STREQ(file->GetText(), "中文 & <text>");

  // Saving again replaces the file as a whole.
  root->SetAttribute("version", "2");
  ASSERT_TRUE(SaveXmlFile(document, path));
  ASSERT_TRUE(LoadXmlFile(&loaded, path));
  EXPECT_STREQ(loaded.RootElement()->Attribute("version"), "2");
}

// A FIFO in place of the document fails at once instead of waiting for a
// writer that never comes.
TEST(XmlFileTest, AFifoInPlaceOfTheFileFailsWithoutWaiting) {
  ScopedTempDir dir;
  const fs::path fifo = dir.path() / "filelist.xml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The load runs on another thread, so a blocking open of the FIFO shows up as a timeout instead
  // of hanging the test.
  auto loading = std::async(std::launch::async, [&fifo] {
    TiXmlDocument document;
    return LoadXmlFile(&document, W(fifo));
  });
  // The load counts as blocked after ten seconds, scaled for slower builds.
  if (loading.wait_for(test_support::Scaled(std::chrono::seconds(10))) !=
      std::future_status::ready) {
    // Let the blocked open go on, so the test fails instead of hanging.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    ADD_FAILURE() << "loading a FIFO waited for a writer";
  }
  EXPECT_FALSE(loading.get());
}

TEST(XmlFileTest, FailuresLeaveNothingBehind) {
  ScopedTempDir dir;
  TiXmlDocument document;
  // A missing file, a folder and malformed XML must each fail to load.
  EXPECT_FALSE(LoadXmlFile(&document, W(dir.path() / "missing.xml")));
  EXPECT_FALSE(LoadXmlFile(&document, W(dir.path())));  // a folder, not a file
  WriteFile(dir.path() / "bad.xml", "<a><b></a>");
  EXPECT_FALSE(LoadXmlFile(&document, W(dir.path() / "bad.xml")));

  document.Parse("<a/>");
  // Saving into a missing folder fails instead of creating it. Saving onto a folder fails and
  // leaves that folder empty; the final count of two covers bad.xml and taken.xml only.
  EXPECT_FALSE(SaveXmlFile(document, W(dir.path() / "no" / "such" / "folder.xml")));
  fs::create_directories(dir.path() / "taken.xml");
  EXPECT_FALSE(SaveXmlFile(document, W(dir.path() / "taken.xml")));
  EXPECT_TRUE(fs::is_directory(dir.path() / "taken.xml"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "taken.xml"));
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2);
}

// --- Processes -------------------------------------------------------------------

TEST(IsProcessRunningTest, FindsAProgramByItsNameIgnoringCase) {
  using namespace std::chrono_literals;
  // The helper's hold and ready pipes are passed to it by descriptor number through the
  // environment, so the lookups below run while the helper is surely alive.
  test_support::HoldPipe hold;
  test_support::ReadyPipe ready;
  test_support::ScopedEnvironmentVariable hold_env("TAMWICK_HELPER_HOLD_FD",
                                                   std::to_string(hold.child_fd()));
  test_support::ScopedEnvironmentVariable ready_env("TAMWICK_HELPER_READY_FD",
                                                    std::to_string(ready.child_fd()));
  // A name of its own, so that other test programs running at the same time
  // neither see it nor hide its end.
  const std::string name = "Wow-" + std::to_string(::getpid()) + ".exe";
  platform::SpawnRequest request;
  request.program = "/bin/bash";
  // bash's exec -a replaces the shell with the helper program and sets its argv[0] to the chosen
  // name, so the process carries the .exe name.
  request.arguments = {"-c", "exec -a '" + name + "' \"$0\"", TAMWICK_RECORD_HELPER};
  auto child = platform::StartProcess(request);
  ASSERT_TRUE(child);
  // The parent drops its copy of the child's end of the ready pipe once the child holds it, then
  // waits for the ready signal.
  ready.CloseChildEnd();
  ASSERT_TRUE(ready.Wait(10s));

  std::wstring upper = base::UTF8ToWide(name);
  // Upper-casing every wide character gives a form that matches only if the lookup ignores case.
  for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  EXPECT_TRUE(IsProcessRunning(base::UTF8ToWide(name)));
  EXPECT_TRUE(IsProcessRunning(upper));
  // Dropping the last four characters removes .EXE, so the lookup must match the whole name, not a
  // prefix.
  EXPECT_FALSE(IsProcessRunning(upper.substr(0, upper.size() - 4)));  // without ".EXE"

  // Once released, the helper exits and is waited for, after which its name is no longer found.
  hold.Release();
  ASSERT_TRUE(child->WaitForExit(test_support::Scaled(10s)));
  EXPECT_FALSE(IsProcessRunning(upper));
}

// --- Shell -------------------------------------------------------------------------

// Everything written to the FIFO until its writer closes it, or what came
// before the deadline.
std::string ReadFifoUntilClosed(int fd, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string data;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // poll waits at most 200 ms per round, so the deadline is checked again even while nothing
    // arrives.
    if (::poll(&p, 1, 200) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n > 0) data.append(buffer, static_cast<size_t>(n));
    if (n == 0) break;  // the writer closed it
  }
  return data;
}

// A script named xdg-open, placed first on PATH, writes its argument count and first argument to
// the FIFO. Reading "1|" followed by the whole address shows that spaces, the semicolon, $(), the
// ampersand and the quotes reached it unsplit and unexpanded.
TEST(OpenUrlInShellStartTest, XdgOpenGetsTheAddressAsItsOnlyArgument) {
  ScopedTempDir dir;
  const fs::path fifo = dir.path() / "args";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path script = dir.path() / "bin" / "xdg-open";
  WriteFile(script, "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + fifo.string() + "'\n");
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  // Opened before the start, so the reader sees the writer come and go.
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);

  const std::string address = "http://example.invalid/a b;$(id)&c='d'";
  {
    const char* path = std::getenv("PATH");
    // The PATH change lives only in this scope and is undone as soon as OpenUrlInShell returns,
    // while the started opener may still be running.
    test_support::ScopedEnvironmentVariable path_env(
        "PATH", (dir.path() / "bin").string() + ":" + (path ? path : ""));
    OpenUrlInShell(address);
  }

  // Twenty seconds bound the wait for the opener to write its line and close the FIFO.
  EXPECT_EQ(ReadFifoUntilClosed(fd, std::chrono::seconds(20)), "1|" + address);
  ::close(fd);
}

// A test run never reaches the desktop's opener: the test environment's
// stand-in comes first on the PATH and notes what it was asked to open.
TEST(OpenUrlInShellStartTest, InATestRunTheAddressGoesToTheStandInOpener) {
  const char* path = std::getenv("PATH");
  ASSERT_NE(path, nullptr);
  // The first PATH folder is the text up to the first colon, found with strcspn.
  const std::string first(path, std::strcspn(path, ":"));
  const fs::path opener = fs::path(first) / "xdg-open";
  ASSERT_TRUE(fs::is_regular_file(opener)) << "the first folder on the PATH is " << first;
  // The opener notes each address on its own line in a file named opened beside it, which the wait
  // below polls for.
  const fs::path opened = opener.parent_path() / "opened";
  const std::string address = "http://example.invalid/stand-in";
  OpenUrlInShell(address);
  EXPECT_TRUE(test_support::WaitUntil(
      [&] { return ReadFile(opened).find(address + "\n") != std::string::npos; },
      test_support::kWaitBound));
}

// A death test's child, the test binary started again, works in the folders
// of the test binary that started it, its temporary folders too: folders of
// its own would outlive the run, as the child ends inside the test.
TEST(TestEnvironmentDeathTest, AChildStartedAgainWorksInItsParentsFolders) {
  // The threadsafe style starts the test binary again for the death test, which is the situation
  // this test examines.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path marker = base::ProgramFolder() / "written-by-the-child";
  std::error_code ec;
  fs::remove(marker, ec);
  const ScopedTempDir temp;  // made again in the child
  EXPECT_EXIT(
      {
        WriteFile(marker, temp.path().string());
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
  // The child wrote the path of the temporary folder it made. Its grandparent must equal the
  // parent of the program folder, which shows the child used the parent's folders.
  const fs::path child_temp = ReadFile(marker);
  ASSERT_FALSE(child_temp.empty()) << "the child wrote into a folder of its own";
  EXPECT_EQ(child_temp.parent_path().parent_path(), base::ProgramFolder().parent_path());
  fs::remove(marker, ec);
}

}  // namespace
