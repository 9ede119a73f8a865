// Against the real 7-Zip format library, with archives built at test time:
// ZIP by our own writer, 7z and tar by the 7z program of p7zip-full.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cwctype>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/manual_reset_event.h"
#include "platform/base/settings.h"
#include "platform/process/spawn.h"
#include "platform/sevenzip/archive.h"
#include "platform/sevenzip/file_streams.h"
#include "platform/sevenzip/library.h"
#include "platform/sevenzip/zip_create.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/zip_fixture.h"

namespace sevenzip {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ReadFile;
using test_support::WriteFile;

const std::string kChineseName = "\xE4\xB8\x80.txt";  // 一.txt

// Runs p7zip-full's 7z with `arguments` in `folder`; true on exit code 0.
bool Run7z(const fs::path& folder, std::vector<std::string> arguments) {
  platform::SpawnRequest request;
  request.program = "7z";
  request.search_path = true;
  request.working_folder = folder;
  // The 7z command a adds to, or creates, the archive named first among the arguments. The -bso0
  // and -bsp0 switches silence its normal and progress output.
  request.arguments = {"a", "-bso0", "-bsp0"};
  request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
  auto child = platform::StartProcess(request);
  // A child that could not start, or that is still running after the scaled 60 seconds, counts as
  // a failure just like a nonzero exit.
  if (!child || !child->WaitForExit(test_support::Scaled(60s))) return false;
  const int status = child->wait_status();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every entry below `root`: files map to their content, folders to "<dir>".
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  // Keys are paths relative to root, so snapshots of two different roots compare equal exactly
  // when they hold the same names, contents and folders.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).string();
    out[relative] = entry.is_directory() ? "<dir>" : ReadFile(entry.path());
  }
  return out;
}

// Replaces every occurrence of `from` with `to` (same length) in a file.
void PatchBytes(const fs::path& file, const std::string& from, const std::string& to) {
  // Equal lengths keep every size and offset in the archive valid, so only the name bytes change.
  // A pattern that never occurs fails the test instead of leaving the file untouched.
  ASSERT_EQ(from.size(), to.size());
  std::string data = ReadFile(file);
  size_t count = 0;
  for (size_t pos = data.find(from); pos != std::string::npos; pos = data.find(from, pos)) {
    data.replace(pos, to.size(), to);
    ++count;
  }
  ASSERT_GT(count, 0u);
  WriteFile(file, data);
}

// One observer callback as recorded: value holds the total or done byte count, and path holds the
// reported item.
struct Event {
  enum Kind { kTotal, kCompleted, kItem } kind;
  uint64_t value = 0;
  fs::path path;
};

// Appends each callback to events in call order. This lets a test check that the total came first,
// that done counts never fell, and which paths were reported.
class RecordingObserver : public ExtractObserver {
 public:
  void OnTotal(uint64_t total) override { events.push_back({Event::kTotal, total, {}}); }
  void OnCompleted(uint64_t done) override { events.push_back({Event::kCompleted, done, {}}); }
  void OnItem(const fs::path& path) override { events.push_back({Event::kItem, 0, path}); }
  std::vector<Event> events;
};

class SevenZipTest : public testing::Test {
 protected:
  void SetUp() override {
    // This is the process-wide library. When it cannot be loaded, every test of this fixture stops
    // at the next assertion.
    library_ = Library::Default();
    ASSERT_NE(library_, nullptr) << "p7zip-full must be installed";
    const fs::path src = dir_.path() / "src";
    WriteFile(src / "readme.txt", "hello\r\n");
    // A fixed seed gives the same 200000 pseudo-random bytes on every run. Such bytes barely
    // compress, while the numbered lines below compress well, so both kinds of content are
    // covered.
    std::mt19937 random(7);
    std::string noise(200000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    WriteFile(src / "data" / "random.bin", noise);
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
    WriteFile(src / "data" / "nested" / "deep.txt", text);
    WriteFile(src / kChineseName, "chinese name");
    WriteFile(src / "run.sh", "#!/bin/sh\n");
    // An empty folder has no file beneath it, so it can only come back through a folder item of
    // its own.
    fs::create_directories(src / "empty");
    fs::permissions(src / "run.sh", fs::perms(0755));
    // UTIME_OMIT leaves the access time unchanged. The second entry sets the modification time to
    // a fixed second, which the round trip test expects on the extracted file and folder.
    const timespec times[2] = {{0, UTIME_OMIT}, {1577934245, 0}};  // 2020-01-02
    ::utimensat(AT_FDCWD, (src / "readme.txt").c_str(), times, 0);
    ::utimensat(AT_FDCWD, (src / "data" / "nested").c_str(), times, 0);
  }

  fs::path path(const std::string& name) const { return dir_.path() / name; }

  // Builds `name` from the "src" folder: ZIP by our writer, others by 7z.
  void MakeArchive(const std::string& name) {
    // Archives are built in dir_ with src as the input, so every stored name starts with src/ and
    // extraction recreates that folder under the target.
    if (fs::path(name).extension() == ".zip") {
      const CreateZipResult made = CreateZipArchive(path(name), {path("src")});
      ASSERT_TRUE(made.ok);
      ASSERT_EQ(made.skipped_inputs, 0u);
    } else {
      std::vector<std::string> args;
      // The -ttar switch names the tar format to 7z, so a.tar and modes.tar hold tar data.
      if (fs::path(name).extension() == ".tar") args.push_back("-ttar");
      args.push_back(name);
      args.push_back("src");
      ASSERT_TRUE(Run7z(dir_.path(), args));
    }
  }

  // Only the library is set. No format is named and every other option keeps its default.
  ExtractOptions Options() const {
    ExtractOptions options;
    options.library = library_;
    return options;
  }

  test_support::ScopedTempDir dir_;
  const Library* library_ = nullptr;
};

TEST_F(SevenZipTest, RoundTripsKeepContentTimesAndModes) {
  const std::map<std::string, std::string> expected = Snapshot(path("src"));
  const std::pair<std::string, GUID> formats[] = {
      {"a.7z", CLSID_Format7z}, {"a.tar", CLSID_FormatTar}, {"a.zip", CLSID_FormatZip}};
  for (const auto& [name, class_id] : formats) {
    SCOPED_TRACE(name);
    MakeArchive(name);
    // Each archive is extracted twice: once with no format named, so the library must recognise it
    // from its content, and once with its format's class id given.
    for (const bool named : {false, true}) {
      const fs::path out = path("out-" + name + (named ? "-named" : ""));
      ExtractOptions options = Options();
      if (named) options.format = class_id;
      const ExtractResult result = ExtractArchive(path(name), out, options);
      ASSERT_TRUE(result.ok()) << static_cast<int>(result.status);
      EXPECT_EQ(result.item_errors, 0u);
      // Content lands under out/src because every stored name begins with src/.
      EXPECT_EQ(Snapshot(out / "src"), expected);
      struct stat st;
      ASSERT_EQ(::stat((out / "src" / "readme.txt").c_str(), &st), 0);
      EXPECT_EQ(st.st_mtim.tv_sec, 1577934245);
      ASSERT_EQ(::stat((out / "src" / "data" / "nested").c_str(), &st), 0);
      EXPECT_EQ(st.st_mtim.tv_sec, 1577934245);  // set after its content was written
      ASSERT_EQ(::stat((out / "src" / "run.sh").c_str(), &st), 0);
      // Bit 0100 is the owner execute bit from run.sh's 0755 and must survive. The bits 07000
      // (setuid, setgid and sticky) must never be set on extracted files.
      EXPECT_EQ(st.st_mode & 0100, 0100u);
      EXPECT_EQ(st.st_mode & 07000, 0u);
    }
    const ListResult listed = ListArchive(path(name), Options());
    ASSERT_EQ(listed.status, ArchiveStatus::kOk);
    // The listing has one item per snapshot entry, plus the src folder itself, which Snapshot
    // leaves out because it is its root.
    EXPECT_EQ(listed.items.size(), expected.size() + 1);  // "src" itself
    std::set<std::wstring> names;
    for (const ArchiveItem& item : listed.items) names.insert(item.path);
    EXPECT_TRUE(names.count(L"src/\u4E00.txt"));
  }
}

// A stored mode without owner read or write still gives a file its owner
// can read and replace; the other bits stay as stored.
TEST_F(SevenZipTest, ExtractedFilesAreAlwaysReadableAndWritableByTheirOwner) {
  // Two stored modes lack owner read or write (0200 and 0000), and a third, 0444, lacks owner
  // write.
  const std::pair<const char*, fs::perms> stored[] = {
      {"write-only", fs::perms(0200)}, {"none", fs::perms(0000)}, {"shared", fs::perms(0444)}};
  for (const auto& [name, mode] : stored) {
    WriteFile(path("modes") / name, name);
    fs::permissions(path("modes") / name, mode);
  }
  ASSERT_TRUE(CreateZipArchive(path("modes.zip"), {path("modes")}).ok);
  ASSERT_TRUE(Run7z(dir_.path(), {"-ttar", "modes.tar", "modes"}));
  for (const char* archive : {"modes.zip", "modes.tar"}) {
    SCOPED_TRACE(archive);
    const fs::path out = path(std::string("out-") + archive);
    ASSERT_TRUE(ExtractArchive(path(archive), out, Options()).ok());
    for (const auto& [name, mode] : stored) {
      SCOPED_TRACE(name);
      struct stat st;
      ASSERT_EQ(::stat((out / "modes" / name).c_str(), &st), 0);
      // Owner read and write are always present, and the group and other bits match the stored
      // mode. So 0444 comes back as 0644 or more, and 0000 as 0600 or more.
      EXPECT_EQ(st.st_mode & 0600, 0600u);
      EXPECT_EQ(st.st_mode & 0077, static_cast<unsigned>(mode) & 0077);
      EXPECT_EQ(ReadFile(out / "modes" / name), name);
    }
  }
}

TEST_F(SevenZipTest, ProgressGivesTotalFirstRisingDoneAndOneReportPerItem) {
  // Total and done counts cover file content only, and folders add nothing to them.
  uint64_t file_bytes = 0;
  for (const auto& [name, content] : Snapshot(path("src")))
    if (content != "<dir>") file_bytes += content.size();
  for (const std::string name : {"p.7z", "p.tar", "p.zip"}) {
    SCOPED_TRACE(name);
    MakeArchive(name);
    RecordingObserver observer;
    ExtractOptions options = Options();
    options.observer = &observer;
    const fs::path out = path("out-" + name);
    ASSERT_TRUE(ExtractArchive(path(name), out, options).ok());

    ASSERT_FALSE(observer.events.empty());
    ASSERT_EQ(observer.events.front().kind, Event::kTotal);
    EXPECT_EQ(observer.events.front().value, file_bytes);
    uint64_t last_done = 0;
    // A multiset is used so that an item reported twice would not match the single path found on
    // disk.
    std::multiset<fs::path> items;
    for (const Event& event : observer.events) {
      if (event.kind == Event::kCompleted) {
        EXPECT_GE(event.value, last_done);
        last_done = event.value;
      }
      if (event.kind == Event::kItem) items.insert(event.path);
    }
    // The last done count must equal the total, which means every content byte was reported.
    EXPECT_EQ(last_done, file_bytes);
    std::multiset<fs::path> written;
    for (const auto& entry : fs::recursive_directory_iterator(out)) written.insert(entry.path());
    // The reported paths must be exactly the full paths of every file and folder written under
    // out, each one once.
    EXPECT_EQ(items, written);
  }
}

TEST_F(SevenZipTest, ZipNamesWithoutTheUtf8FlagAreCodePage936) {
  WriteFile(path("in") / "abcd.txt", "gbk");
  WriteFile(path("in") / kChineseName, "utf8");
  ASSERT_TRUE(CreateZipArchive(path("names.zip"), {path("in")}).ok);
  // Our writer flags the non-ASCII name (general purpose bit 11 of its local
  // header) and leaves the ASCII one alone; the latter becomes 中文.txt as a
  // Chinese Windows system would have stored it.
  const std::string data = ReadFile(path("names.zip"));
  // In a ZIP local file header the name follows a fixed 30-byte part that starts with the
  // PK\x03\x04 signature. Bytes 6 and 7 of that part hold the general purpose flags, so the 0x08
  // bit of byte 7 is flag bit 11.
  const size_t utf8_name = data.find("in/" + kChineseName);
  ASSERT_NE(utf8_name, std::string::npos);
  ASSERT_GE(utf8_name, 30u);
  EXPECT_EQ(data.compare(utf8_name - 30, 4, "PK\x03\x04"), 0);
  EXPECT_TRUE(static_cast<unsigned char>(data[utf8_name - 30 + 7]) & 0x08);
  // A same-length replacement turns the ASCII name into non-UTF-8 bytes. That entry lacks the
  // UTF-8 flag, so listing and extraction must read its name in code page 936.
  PatchBytes(path("names.zip"), "abcd", "\xD6\xD0\xCE\xC4");

  const ListResult listed = ListArchive(path("names.zip"), Options());
  ASSERT_EQ(listed.status, ArchiveStatus::kOk);
  std::set<std::wstring> names;
  for (const ArchiveItem& item : listed.items) names.insert(item.path);
  // The listing holds the in folder and both files, with the flagged name read as UTF-8.
  EXPECT_EQ(names, (std::set<std::wstring>{L"in", L"in/\u4E00.txt", L"in/\u4E2D\u6587.txt"}));

  ASSERT_TRUE(ExtractArchive(path("names.zip"), path("out"), Options()).ok());
  EXPECT_EQ(ReadFile(path("out") / "in" / "\xE4\xB8\xAD\xE6\x96\x87.txt"), "gbk");
  EXPECT_EQ(ReadFile(path("out") / "in" / kChineseName), "utf8");
}

TEST_F(SevenZipTest, DamagedArchivesCountItemErrors) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += std::to_string(i) + "\n";
  WriteFile(path("d") / "text.txt", text);
  ASSERT_TRUE(Run7z(path("d"), {"../damaged.7z", "text.txt"}));
  ASSERT_TRUE(CreateZipArchive(path("damaged.zip"), {path("d") / "text.txt"}).ok);
  for (const std::string name : {"damaged.7z", "damaged.zip"}) {
    SCOPED_TRACE(name);
    std::string data = ReadFile(path(name));
    ASSERT_GT(data.size(), 300u);
    // XOR with 0x55 changes 16 bytes starting at offset 200. The archive still opens, so the
    // result is ok, but at least one item must fail.
    for (size_t i = 200; i < 216; ++i) data[i] = static_cast<char>(data[i] ^ 0x55);
    WriteFile(path(name), data);
    const ExtractResult result = ExtractArchive(path(name), path("out-" + name), Options());
    EXPECT_TRUE(result.ok());
    EXPECT_GE(result.item_errors, 1u);
  }
}

TEST_F(SevenZipTest, ArchivesCutShortAreReportedDamaged) {
  // Cut where the third item's header begins: the library still opens the
  // first two, and no item fails.
  std::vector<fs::path> inputs;
  for (int i = 0; i < 3; ++i) {
    inputs.push_back(path("c") / ("f" + std::to_string(i) + ".txt"));
    WriteFile(inputs.back(), std::string(4000, static_cast<char>('a' + i)));
  }
  ASSERT_TRUE(CreateZipArchive(path("whole.zip"), inputs).ok);
  const std::string data = ReadFile(path("whole.zip"));
  const std::string local_header("PK\x03\x04", 4);
  size_t third = 0;
  // The first round searches from the start, and each later round searches from one past the
  // previous hit. After three rounds, third is the offset of the third local header. The contents
  // are letters only, so file data cannot produce the signature.
  for (int i = 0; i < 3; ++i) third = data.find(local_header, i == 0 ? 0 : third + 1);
  ASSERT_NE(third, std::string::npos);
  WriteFile(path("cut.zip"), data.substr(0, third));

  // The whole archive is the control case: it extracts with archive_damaged false.
  ExtractResult result = ExtractArchive(path("whole.zip"), path("out-whole"), Options());
  EXPECT_TRUE(result.ok());
  EXPECT_FALSE(result.archive_damaged);
  result = ExtractArchive(path("cut.zip"), path("out-cut"), Options());
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.item_errors, 0u);
  // The first two items extract without error, yet archive_damaged reports the lost tail. The
  // inputs were stored under their bare names, so f2.txt, whose header was cut off, is the one
  // that is absent.
  EXPECT_TRUE(result.archive_damaged);
  EXPECT_TRUE(fs::exists(path("out-cut") / "f1.txt"));
  EXPECT_FALSE(fs::exists(path("out-cut") / "f2.txt"));
}

TEST_F(SevenZipTest, HostileItemsWriteNothingOutsideTheTarget) {
  // Items stored as "../outside.txt", as an absolute path and as links.
  WriteFile(path("work") / "outside.txt", "outside");
  WriteFile(path("abs") / "absolute.txt", "absolute");
  WriteFile(path("work") / "sub" / "good.txt", "good");
  fs::create_symlink(path("work") / "outside.txt", path("work") / "sub" / "link");
  const fs::path sub = path("work") / "sub";
  const std::string absolute = path("abs").string() + "/absolute.txt";
  // The -spf switch keeps paths exactly as given, so the archive stores the ../ name and the
  // absolute name alongside good.txt.
  ASSERT_TRUE(Run7z(sub, {"-spf", "../../evil.7z", "../outside.txt", absolute, "good.txt"}));
  ASSERT_TRUE(
      Run7z(sub, {"-spf", "-ttar", "../../evil.tar", "../outside.txt", absolute, "good.txt"}));
  // The -snl switch stores the symlink itself instead of the file it points to.
  ASSERT_TRUE(Run7z(sub, {"-snl", "../../link.7z", "good.txt", "link"}));
  ASSERT_TRUE(Run7z(sub, {"-snl", "-ttar", "../../link.tar", "good.txt", "link"}));
  // Windows-style names, made by patching names of the same length.
  WriteFile(path("w") / "good.txt", "good");
  WriteFile(path("w") / "abcdefgh", "drive");
  WriteFile(path("w") / "ijklmnop", "back");
  ASSERT_TRUE(CreateZipArchive(path("windows.zip"),
                               {path("w") / "good.txt", path("w") / "abcdefgh",
                                path("w") / "ijklmnop"})
                  .ok);
  // Same-length patches rename the two items, one to a name with a drive letter and one to a name
  // with a backslash parent step.
  PatchBytes(path("windows.zip"), "abcdefgh", "C:/x.txt");
  PatchBytes(path("windows.zip"), "ijklmnop", "..\\y.txt");
  // The originals are removed, so if any of these paths exists after extraction, an item was
  // written outside the target.
  fs::remove(path("work") / "outside.txt");
  fs::remove(path("abs") / "absolute.txt");

  const std::pair<std::string, uint64_t> archives[] = {
      {"evil.7z", 2}, {"evil.tar", 2}, {"link.7z", 1}, {"link.tar", 1}, {"windows.zip", 2}};
  for (const auto& [name, refused] : archives) {
    SCOPED_TRACE(name);
    // The target sits where "../outside.txt" and "..\y.txt" would land in
    // "work" and the test folder.
    const fs::path target = path("work") / "target";
    // Each archive starts from an empty target, so good.txt can only come from the archive being
    // tested.
    fs::remove_all(target);
    const ExtractResult result = ExtractArchive(path(name), target, Options());
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.item_errors, refused);
    EXPECT_EQ(Snapshot(target), (std::map<std::string, std::string>{{"good.txt", "good"}}));
    // symlink_status sees a link even when it dangles, so a link left at outside.txt is caught as
    // well.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path("work") / "outside.txt")));
    EXPECT_FALSE(fs::exists(path("abs") / "absolute.txt"));
    EXPECT_FALSE(fs::exists(path("work") / "y.txt"));
    EXPECT_FALSE(fs::exists(path("y.txt")));
  }
}

TEST_F(SevenZipTest, ExistingFilesAreReplacedAndExistingFoldersUsed) {
  MakeArchive("a.zip");
  const fs::path out = path("out");
  // A link at a file item's place is replaced, never written through; a
  // read-only file is replaced; a linked folder on the way is the user's.
  WriteFile(path("victim.txt"), "victim");
  fs::create_directories(out / "src");
  // A link sits where readme.txt will be written and points at victim.txt, which is outside out.
  fs::create_symlink(path("victim.txt"), out / "src" / "readme.txt");
  WriteFile(out / "src" / "run.sh", "old");
  fs::permissions(out / "src" / "run.sh", fs::perms(0444));
  fs::create_directories(path("elsewhere"));
  // src/data is a link to a folder elsewhere. Extraction must use it as the folder, so data's
  // content ends up inside elsewhere.
  fs::create_directory_symlink(path("elsewhere"), out / "src" / "data");

  const ExtractResult result = ExtractArchive(path("a.zip"), out, Options());
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.item_errors, 0u);
  EXPECT_EQ(ReadFile(path("victim.txt")), "victim");
  // Checked through symlink_status, readme.txt is now a regular file rather than the link.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / "src" / "readme.txt")));
  EXPECT_EQ(ReadFile(out / "src" / "readme.txt"), "hello\r\n");
  EXPECT_EQ(ReadFile(out / "src" / "run.sh"), "#!/bin/sh\n");
  EXPECT_TRUE(fs::is_symlink(out / "src" / "data"));
  EXPECT_EQ(ReadFile(path("elsewhere") / "nested" / "deep.txt"),
            ReadFile(path("src") / "data" / "nested" / "deep.txt"));
}

TEST_F(SevenZipTest, AnItemInTheWayOfAFileCountsAsAnItemErrorOrAborts) {
  MakeArchive("a.zip");
  const fs::path out = path("out");
  // A folder stands where a file item goes. Only that one item fails, and the rest of the archive
  // is still written.
  fs::create_directories(out / "src" / "readme.txt");  // a folder where a file goes
  ExtractResult result = ExtractArchive(path("a.zip"), out, Options());
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.item_errors, 1u);
  EXPECT_EQ(ReadFile(out / "src" / "run.sh"), "#!/bin/sh\n");

  ExtractOptions options = Options();
  // With this option the same obstacle stops the whole extraction with kFailed and E_ABORT, while
  // the unobstructed out2 still succeeds.
  options.abort_on_write_failure = true;
  result = ExtractArchive(path("a.zip"), path("out2"), options);
  EXPECT_TRUE(result.ok());
  fs::create_directories(path("out3") / "src" / "readme.txt");
  result = ExtractArchive(path("a.zip"), path("out3"), options);
  EXPECT_EQ(result.status, ArchiveStatus::kFailed);
  EXPECT_EQ(result.engine_result, E_ABORT);
}

TEST_F(SevenZipTest, ItemsOfFoldersInAnyOrderAndFilesInTheWayOfFolders) {
  // Folders come back after others, and an item's name is taken by an item
  // of the other kind: the file where a folder stands and the folder below a
  // file each count one item error, and nothing else is lost.
  ASSERT_TRUE(test_support::WriteZipFixture(path("mixed.zip"), {{"a/1.txt", "1"},
                                                                 {"b/2.txt", "2"},
                                                                 {"a/3.txt", "3"},
                                                                 {"b/sub/4.txt", "4"},
                                                                 {"c.txt", "c"},
                                                                 {"a/5.txt", "5"},
                                                                 {"b", "a file"},
                                                                 {"c.txt/6.txt", "6"},
                                                                 {"b/7.txt", "7"}}));
  const fs::path out = path("out");
  const ExtractResult result = ExtractArchive(path("mixed.zip"), out, Options());
  EXPECT_TRUE(result.ok());
  // The first error is the file item b, whose name is already a folder. The second is c.txt/6.txt,
  // whose parent c.txt is already a file. Every other item lands, including b/7.txt after the
  // conflict.
  EXPECT_EQ(result.item_errors, 2u);
  const std::map<std::string, std::string> expected = {
      {"a", "<dir>"},       {"a/1.txt", "1"}, {"a/3.txt", "3"},     {"a/5.txt", "5"},
      {"b", "<dir>"},       {"b/2.txt", "2"}, {"b/sub", "<dir>"},   {"b/sub/4.txt", "4"},
      {"b/7.txt", "7"},     {"c.txt", "c"}};
  EXPECT_EQ(Snapshot(out), expected);
}

TEST_F(SevenZipTest, PasswordsAreACallerChoice) {
  WriteFile(path("p") / "secret.txt", "secret content");
  ASSERT_TRUE(Run7z(path("p"), {"-pSECRET", "../enc.7z", "secret.txt"}));
  struct Case {
    std::optional<std::wstring> password;
    ArchiveStatus status;
    uint64_t item_errors;
    bool written;
  };
  // No password makes the request abort with kFailed and E_ABORT. An empty password is a wrong
  // one, so the file counts as one item error and is not written. SECRET opens the archive.
  const Case cases[] = {
      {std::nullopt, ArchiveStatus::kFailed, 0, false},  // the request is aborted
      {L"", ArchiveStatus::kOk, 1, false},               // a wrong password
      {L"SECRET", ArchiveStatus::kOk, 0, true},
  };
  // n numbers both the trace and the output folder, so each case writes into its own folder.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    ExtractOptions options = Options();
    options.password = c.password;
    const fs::path out = path("out" + std::to_string(n++));
    const ExtractResult result = ExtractArchive(path("enc.7z"), out, options);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.item_errors, c.item_errors);
    if (c.written) {
      EXPECT_EQ(ReadFile(out / "secret.txt"), "secret content");
    }
    if (!c.password) {
      EXPECT_EQ(result.engine_result, E_ABORT);
    }
  }
}

TEST_F(SevenZipTest, FilesThatAreNotArchivesAndMissingFiles) {
  WriteFile(path("plain.txt"), "just some text, no archive\n");
  ExtractResult result = ExtractArchive(path("plain.txt"), path("out"), Options());
  // Neither a file that is not an archive nor a missing file creates the target folder.
  EXPECT_EQ(result.status, ArchiveStatus::kNotArchive);
  EXPECT_FALSE(fs::exists(path("out")));

  result = ExtractArchive(path("missing.7z"), path("out"), Options());
  EXPECT_EQ(result.status, ArchiveStatus::kCannotOpenFile);
  EXPECT_FALSE(fs::exists(path("out")));

  MakeArchive("a.7z");
  ExtractOptions options = Options();
  options.format = CLSID_FormatZip;  // the wrong handler
  EXPECT_EQ(ExtractArchive(path("a.7z"), path("out"), options).status,
            ArchiveStatus::kNotArchive);
  // A class id that no handler answers to gives kNoHandler. The ZIP handler above exists but does
  // not fit, so it gives kNotArchive instead.
  options.format = FormatClassId(0x42);  // no such handler
  EXPECT_EQ(ExtractArchive(path("a.7z"), path("out"), options).status,
            ArchiveStatus::kNoHandler);

  // A target that cannot be a folder.
  WriteFile(path("file"), "x");
  // path("file") is a regular file, so no folder can be made beneath it.
  EXPECT_EQ(ExtractArchive(path("a.7z"), path("file") / "out", Options()).status,
            ArchiveStatus::kCannotCreateTarget);

  // A target made one level only: its parent must exist.
  ExtractOptions one_level = Options();
  // Only the last component of the target is created. When its parent is missing the call fails
  // and creates neither level.
  one_level.create_target_one_level = true;
  EXPECT_EQ(ExtractArchive(path("a.7z"), path("no") / "out", one_level).status,
            ArchiveStatus::kCannotCreateTarget);
  EXPECT_FALSE(fs::exists(path("no")));
  EXPECT_TRUE(ExtractArchive(path("a.7z"), path("one"), one_level).ok());
  EXPECT_TRUE(fs::exists(path("one") / "src" / "readme.txt"));
}

TEST_F(SevenZipTest, AFifoInPlaceOfTheArchiveFailsWithoutWaitingForAWriter) {
  // Opening a FIFO for reading normally blocks until a writer appears. The extraction must fail to
  // open it instead of waiting.
  ASSERT_EQ(::mkfifo(path("pipe.zip").c_str(), 0600), 0);
  base::ManualResetEvent done;
  ExtractResult result;
  std::thread extraction([&] {
    result = ExtractArchive(path("pipe.zip"), path("out"), Options());
    done.Set();
  });
  const bool finished = done.WaitFor(test_support::Scaled(30s));
  if (!finished) {
    // Lets a reader stuck in open() go, so that the thread can be joined.
    const int writer = ::open(path("pipe.zip").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  extraction.join();
  EXPECT_TRUE(finished) << "opening the archive waited for a FIFO writer";
  EXPECT_EQ(result.status, ArchiveStatus::kCannotOpenFile);
  EXPECT_FALSE(fs::exists(path("out")));
}

TEST_F(SevenZipTest, NamelessItemIsWrittenAsContent) {
  // A gzip stream without a stored name.
  const std::string empty_gzip("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00", 20);
  WriteFile(path("stream.bin"), empty_gzip);
  RecordingObserver observer;
  ExtractOptions options = Options();
  options.observer = &observer;
  const ExtractResult result = ExtractArchive(path("stream.bin"), path("out"), options);
  ASSERT_TRUE(result.ok());
  // An item without a stored name is written under the name [Content] in the target.
  EXPECT_TRUE(fs::is_regular_file(path("out") / "[Content]"));
}

TEST_F(SevenZipTest, ZipCreationCountsSkippedInputsAndReplacesOnlyWhenComplete) {
  // This link to a folder inside src is skipped by the writer: it is neither stored nor followed.
  fs::create_symlink(path("src") / "data", path("src") / "data-link");
  WriteFile(path("a.zip"), "old archive");
  CreateZipResult made =
      CreateZipArchive(path("a.zip"), {path("src"), path("missing.txt"), path("src/readme.txt/")});
  ASSERT_TRUE(made.ok);
  EXPECT_EQ(made.skipped_inputs, 3u);  // the folder link, the missing file, the bad path
  // The old a.zip text was replaced by a complete archive, since extraction succeeds and brings
  // back readme.txt.
  ASSERT_TRUE(ExtractArchive(path("a.zip"), path("out"), Options()).ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("out") / "src" / "data-link")));
  EXPECT_EQ(ReadFile(path("out") / "src" / "readme.txt"), "hello\r\n");

  // A folder at the target: nothing is replaced and no temporary file stays.
  fs::create_directories(path("folder.zip") / "keep");
  made = CreateZipArchive(path("folder.zip"), {path("src")});
  EXPECT_FALSE(made.ok);
  EXPECT_TRUE(fs::is_directory(path("folder.zip") / "keep"));
  // A leftover name containing .folder.zip.tmp in dir_ would be a temporary archive that was left
  // behind.
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path().filename().string().find(".folder.zip.tmp"), std::string::npos);
}

TEST_F(SevenZipTest, ThreadsExtractAndWriteAtOnce) {
  MakeArchive("a.7z");
  MakeArchive("a.zip");
  const std::map<std::string, std::string> expected = Snapshot(path("src"));
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 4; ++i) {
    // Even values of i extract the ZIP and odd values the 7z. Each thread writes to its own out
    // and made paths, so the library is the only thing they share.
    threads.emplace_back([&, i] {
      const std::string n = std::to_string(i);
      // Each thread asks for the process-wide library itself.
      const bool extracted =
          ExtractArchive(path(i % 2 ? "a.7z" : "a.zip"), path("out" + n), {}).ok();
      // Each thread also writes a ZIP while other threads extract, so creation and extraction run
      // at the same time.
      const bool written = CreateZipArchive(path("made" + n + ".zip"), {path("src")}).ok;
      if (extracted && written) ++good;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Snapshot(path("out" + std::to_string(i)) / "src"), expected);
}

TEST(SevenZipLibraryTest, LibrariesThatCannotBeUsedAreRefused) {
  EXPECT_EQ(Library::Load("/nonexistent/7z.so"), nullptr);
  EXPECT_EQ(Library::Load("7z.so"), nullptr);  // not absolute
  // A real library without GetModuleProp.
  Dl_info info{};
  // dladdr finds the file that holds getpid, which gives the path of a shared object already
  // loaded in this process.
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::getpid), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  EXPECT_EQ(Library::Load(info.dli_fname), nullptr);
  // The real one.
  auto real = Library::Load(base::GetSetting(base::kSevenZipLibrary));
  ASSERT_NE(real, nullptr);
  // Loaded from the configured path, the library must offer the ZIP handler.
  EXPECT_NE(real->FindFormat(CLSID_FormatZip), nullptr);
}

TEST(SevenZipLibraryDeathTest, AMissingDefaultLibraryFailsCleanly) {
  // The threadsafe style runs the test again in a new process, so the override below is in place
  // before that process first loads the default library.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The child process loads the default library for the first time.
  base::ScopedSettingOverride missing(base::kSevenZipLibrary, "/nonexistent/7z.so");
  test_support::ScopedTempDir dir;
  // The child exits with 0 only if every check holds: there is no default library, extraction
  // reports kLibraryUnavailable, ZIP creation fails and no a.zip is left behind.
  EXPECT_EXIT(
      {
        const ExtractResult extracted = ExtractArchive(dir.path() / "a.7z", dir.path() / "o", {});
        const CreateZipResult made = CreateZipArchive(dir.path() / "a.zip", {dir.path()});
        const bool failed = Library::Default() == nullptr &&
                            extracted.status == ArchiveStatus::kLibraryUnavailable && !made.ok &&
                            !fs::exists(dir.path() / "a.zip");
        std::exit(failed ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sevenzip

namespace sevenzip {
namespace {

// An ItemWriter that collects content in memory. With fail_after set, a write that would take the
// total past that many bytes is refused and none of it is kept. For example, with fail_after at
// 10, a first write of 100003 bytes returns false.
class StringWriter : public ItemWriter {
 public:
  bool Write(const void* data, size_t size) override {
    if (fail_after && content.size() + size > *fail_after) return false;
    content.append(static_cast<const char*>(data), size);
    return true;
  }
  std::string content;
  std::optional<size_t> fail_after;
};

// Names the ZIP handler and asks for a single thread. The handlers pointer is passed through
// unchanged, and null is the default.
OpenOptions ZipOptions(const Library* library, HandlerCache* handlers = nullptr) {
  OpenOptions options;
  options.library = library;
  options.handlers = handlers;
  options.format = CLSID_FormatZip;
  options.single_thread = true;
  return options;
}

// Prefers the exact name, then the name in another letter case.
int ChooseName(const ArchiveItem& item, const std::wstring& name) {
  // An exact match scores 2, and a match after lowering each wide character with towlower scores
  // 1. For File.LUA, both file.lua and FILE.lua score 1.
  if (item.path == name) return 2;
  std::wstring lower = item.path, wanted = name;
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  for (wchar_t& c : wanted) c = static_cast<wchar_t>(std::towlower(c));
  return lower == wanted ? 1 : 0;
}

TEST_F(SevenZipTest, OneItemComesFromMemoryOrAFileWithoutTouchingTheDisk) {
  const fs::path src = path("one");
  WriteFile(src / "Other.lua", "other");
  WriteFile(src / "FILE.lua", "upper case");
  WriteFile(src / "file.lua", std::string(100000, 'x') + "end");
  ASSERT_TRUE(CreateZipArchive(path("one.zip"),
                               {src / "Other.lua", src / "FILE.lua", src / "file.lua"})
                  .ok);
  const std::string bytes = ReadFile(path("one.zip"));
  // A snapshot of the whole test folder taken beforehand shows later that neither kind of stream
  // wrote anything to disk.
  const auto before = Snapshot(dir_.path());

  // Each archive opened with a new handler, and all of them with one handler
  // kept from archive to archive, whatever became of the one before.
  HandlerCache cache;
  for (HandlerCache* handlers : {static_cast<HandlerCache*>(nullptr), &cache}) {
    SCOPED_TRACE(handlers ? "one kept handler" : "a handler each");

    struct Case {
      std::wstring name;
      std::string content;
    };
    // file.lua scores 2 against itself but only 1 against FILE.lua, so its own content is
    // expected. other.lua matches Other.lua through letter case alone.
    for (const Case& c : {Case{L"file.lua", std::string(100000, 'x') + "end"},
                          Case{L"File.LUA", "upper case"}, Case{L"other.lua", "other"}}) {
      for (const bool in_memory : {true, false}) {
        SCOPED_TRACE(std::string(in_memory ? "memory " : "file ") +
                     std::string(c.name.begin(), c.name.end()));
        ComPtr<IInStream> stream;
        if (in_memory) {
          stream = ComPtr<IInStream>(new InMemoryStream(bytes));
        } else {
          stream = ComPtr<IInStream>(InFileStream::Open(path("one.zip")).get());
        }
        StringWriter writer;
        const OneItemResult result = ExtractOneItem(
            stream.get(), path("one.zip"), ZipOptions(library_, handlers),
            [&](const ArchiveItem& item) { return ChooseName(item, c.name); }, &writer);
        EXPECT_TRUE(result.found);
        EXPECT_TRUE(result.written);
        EXPECT_EQ(result.refused_items, 0u);
        // "File.LUA" matches two names in another case: the first is taken.
        EXPECT_EQ(writer.content, c.content);
      }
    }
    EXPECT_EQ(Snapshot(dir_.path()), before);

    // Nothing chosen, a writer that gives up, damaged data, no format named
    // (the content tells it).
    StringWriter writer;
    ComPtr<IInStream> stream(new InMemoryStream(bytes));
    OneItemResult result = ExtractOneItem(stream.get(), "one.zip", ZipOptions(library_, handlers),
                                          [](const ArchiveItem&) { return 0; }, &writer);
    EXPECT_FALSE(result.found);
    // The 100003-byte file.lua goes past the 10-byte limit on its first write, so the item is
    // found but not written.
    writer.fail_after = 10;
    stream = ComPtr<IInStream>(new InMemoryStream(bytes));
    result = ExtractOneItem(stream.get(), "one.zip", ZipOptions(library_, handlers),
                            [](const ArchiveItem& item) { return ChooseName(item, L"file.lua"); },
                            &writer);
    EXPECT_TRUE(result.found);
    EXPECT_FALSE(result.written);
    std::string damaged = bytes;
    const size_t at = damaged.find("upper case");
    ASSERT_NE(at, std::string::npos);  // stored, not compressed: the CRC catches it
    // One byte of the stored FILE.lua content changes, so that item's extraction does not count as
    // written.
    damaged[at] = 'U';
    StringWriter damaged_writer;
    stream = ComPtr<IInStream>(new InMemoryStream(damaged));
    result = ExtractOneItem(stream.get(), "one.zip", ZipOptions(library_, handlers),
                            [](const ArchiveItem& item) { return ChooseName(item, L"FILE.lua"); },
                            &damaged_writer);
    EXPECT_FALSE(result.written);
    OpenOptions unnamed = ZipOptions(library_, handlers);
    // With no format named and a name without an extension, the ZIP must be recognised from its
    // bytes.
    unnamed.format.reset();
    StringWriter unnamed_writer;
    stream = ComPtr<IInStream>(new InMemoryStream(bytes));
    result = ExtractOneItem(stream.get(), "body", unnamed,
                            [](const ArchiveItem& item) { return ChooseName(item, L"file.lua"); },
                            &unnamed_writer);
    EXPECT_EQ(result.status, ArchiveStatus::kOk);
    EXPECT_TRUE(result.written);
    EXPECT_FALSE(unnamed_writer.content.empty());
    StringWriter not_archive_writer;
    stream = ComPtr<IInStream>(new InMemoryStream("<html>busy</html>"));
    // The chooser would accept any item, but HTML is not an archive, so nothing is found and the
    // status is kNotArchive.
    result = ExtractOneItem(stream.get(), "body", unnamed, [](const ArchiveItem&) { return 1; },
                            &not_archive_writer);
    EXPECT_FALSE(result.found);
    EXPECT_EQ(result.status, ArchiveStatus::kNotArchive);

    // After all that the next archive opens as ever.
    StringWriter next_writer;
    stream = ComPtr<IInStream>(new InMemoryStream(bytes));
    result = ExtractOneItem(stream.get(), "one.zip", ZipOptions(library_, handlers),
                            [](const ArchiveItem& item) { return ChooseName(item, L"Other.lua"); },
                            &next_writer);
    // This last extraction succeeds after every failure above, both with fresh handlers and with
    // the kept one.
    EXPECT_TRUE(result.written);
    EXPECT_EQ(next_writer.content, "other");
  }
}

TEST_F(SevenZipTest, OneItemCountsRefusedItemsAndRunsOnManyThreadsAtOnce) {
  WriteFile(path("w") / "good.txt", "good");
  WriteFile(path("w") / "ijklmnop", "back");
  ASSERT_TRUE(
      CreateZipArchive(path("escape.zip"), {path("w") / "good.txt", path("w") / "ijklmnop"}).ok);
  // The patch gives one item a backslash parent step. That item is counted as refused even though
  // the chooser only wants good.txt.
  PatchBytes(path("escape.zip"), "ijklmnop", "..\\y.txt");
  ComPtr<IInStream> stream(InFileStream::Open(path("escape.zip")).get());
  StringWriter writer;
  const OneItemResult result = ExtractOneItem(
      stream.get(), path("escape.zip"), ZipOptions(library_),
      [](const ArchiveItem& item) { return ChooseName(item, L"good.txt"); }, &writer);
  EXPECT_EQ(result.refused_items, 1u);
  EXPECT_EQ(writer.content, "good");

  MakeArchive("src.zip");
  const std::string bytes = ReadFile(path("src.zip"));
  const std::string expected = ReadFile(path("src") / "data" / "nested" / "deep.txt");
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Half the threads keep their handler.
      HandlerCache cache;
      for (int i = 0; i < 10; ++i) {
        ComPtr<IInStream> own(new InMemoryStream(bytes));
        StringWriter out;
        const OneItemResult one = ExtractOneItem(
            own.get(), "src.zip", ZipOptions(library_, t % 2 ? &cache : nullptr),
            [](const ArchiveItem& item) { return item.path == L"src/data/nested/deep.txt"; },
            &out);
        if (one.written && out.content == expected) ++right;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Four threads run ten extractions each, and all 40 must give deep.txt's full content.
  EXPECT_EQ(right, 40);
}

}  // namespace
}  // namespace sevenzip
