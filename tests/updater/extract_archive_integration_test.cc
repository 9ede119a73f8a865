// The updater's package extraction against the real 7-Zip format library,
// with archives made by p7zip's `7z a` at test time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/log.h"
#include "platform/base/utf.h"
#include "platform/process/spawn.h"
#include "updater/extract_archive.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ReadFile;
using test_support::WriteFile;

// Runs `7z a <arguments>` in `folder`; true on exit code 0.
bool Run7z(const fs::path& folder, std::vector<std::string> arguments) {
  // The fixed switches turn off 7z's standard and progress output; the caller's arguments follow
  // them.
  platform::SpawnRequest request;
  request.program = "7z";
  // search_path lets the bare name "7z" be found through PATH.
  request.search_path = true;
  // Names inside the archive are stored relative to this working folder.
  request.working_folder = folder;
  request.arguments = {"a", "-bso0", "-bsp0"};
  request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
  auto child = platform::StartProcess(request);
  // False if 7z cannot be started or does not exit within the scaled 60 s.
  if (!child || !child->WaitForExit(test_support::Scaled(60s))) return false;
  const int status = child->wait_status();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Converts a UTF-8 path to the wide string that the extraction functions take.
std::wstring W(const fs::path& path) { return base::UTF8ToWide(path.string()); }

class ExtractArchiveTest : public testing::Test {
 protected:
  void SetUp() override {
    // Sends the updater's log into the temporary folder so that each failure's text can be read
    // back through Log().
    base::SetLogFileForTesting(dir_.path() / "debug.log");
    WriteFile(path("src") / "a.txt", "alpha");
    WriteFile(path("src") / "one" / "two" / "deep.txt", "deep");
  }
  void TearDown() override { base::SetLogFileForTesting({}); }

  fs::path path(const std::string& name) const { return dir_.path() / name; }
  // Returns an empty string when nothing has been logged yet.
  std::string Log() const {
    return fs::exists(path("debug.log")) ? ReadFile(path("debug.log")) : std::string();
  }

  test_support::ScopedTempDir dir_;
};

TEST_F(ExtractArchiveTest, FormatsFollowTheExtensionInAnyCase) {
  // Built from inside src into its parent folder, so every archive holds a.txt and
  // one/two/deep.txt.
  ASSERT_TRUE(Run7z(path("src"), {"-t7z", "../p.7z", "a.txt", "one"}));
  ASSERT_TRUE(Run7z(path("src"), {"-tzip", "../p.zip", "a.txt", "one"}));
  ASSERT_TRUE(Run7z(path("src"), {"-ttar", "../p.tar", "a.txt", "one"}));
  // The copies check that an uppercase extension and the .jar name pick the same formats as .7z
  // and .zip.
  fs::copy_file(path("p.7z"), path("P.7Z"));
  fs::copy_file(path("p.zip"), path("p.jar"));
  for (const char* name : {"p.7z", "P.7Z", "p.zip", "p.jar", "p.tar"}) {
    SCOPED_TRACE(name);
    const fs::path target = path(std::string("out-") + name);
    ASSERT_TRUE(ExtractArchive(W(path(name)), W(target)));
    EXPECT_EQ(ReadFile(target / "a.txt"), "alpha");
    // Two folder levels below the target are made for the item.
    EXPECT_EQ(ReadFile(target / "one" / "two" / "deep.txt"), "deep");
  }

  // The lookup lowercases its argument in place, so ".JAR" becomes ".jar".
  std::wstring extension = L".JAR";
  EXPECT_TRUE(ArchiveFormatFromExtension(extension) == sevenzip::CLSID_FormatZip);
  EXPECT_EQ(extension, L".jar");
  for (const wchar_t* other : {L".apk", L".zip"}) {
    std::wstring text = other;
    EXPECT_TRUE(ArchiveFormatFromExtension(text) == sevenzip::CLSID_FormatZip);
  }
  std::wstring rar = L".Rar", tar = L".tar", gz = L".gz", seven = L".7z";
  EXPECT_TRUE(ArchiveFormatFromExtension(rar) == sevenzip::CLSID_FormatRar);
  EXPECT_TRUE(ArchiveFormatFromExtension(tar) == sevenzip::CLSID_FormatTar);
  // Here .gz and .7z both compare equal to a value-initialized GUID.
  EXPECT_TRUE(ArchiveFormatFromExtension(gz) == sevenzip::GUID{});
  EXPECT_TRUE(ArchiveFormatFromExtension(seven) == sevenzip::GUID{});
}

TEST_F(ExtractArchiveTest, EachFailureHasItsLogText) {
  ASSERT_TRUE(Run7z(path("src"), {"-t7z", "../p.7z", "a.txt"}));
  // p.gz is a valid 7z archive under a .gz name, so only the extension lookup can fail, giving
  // "Can not get class object".
  fs::copy_file(path("p.7z"), path("p.gz"));
  // page.7z opens as a file but holds HTML, so opening it as an archive fails.
  WriteFile(path("page.7z"), "<html>not found</html>");

  struct Case {
    std::string name;
    // Captureless lambdas convert to this plain function pointer.
    bool (*run)(const fs::path& dir);
    std::string text;
  } cases[] = {
      {"gz", [](const fs::path& d) { return ExtractArchive(W(d / "p.gz"), W(d / "o1")); },
       "Can not get class object"},
      {"library",
       [](const fs::path& d) { return ExtractArchiveWith(nullptr, W(d / "p.7z"), W(d / "o2")); },
       "Can not load 7-zip library"},
      {"parent",
       [](const fs::path& d) { return ExtractArchive(W(d / "p.7z"), W(d / "no" / "o3")); },
       "Can not CreateDirectory"},
      {"file", [](const fs::path& d) { return ExtractArchive(W(d / "none.7z"), W(d / "o4")); },
       "Can not open archive file"},
      {"archive", [](const fs::path& d) { return ExtractArchive(W(d / "page.7z"), W(d / "o5")); },
       "Can not open archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the log before each case means the text found belongs to that case alone.
    fs::remove(path("debug.log"));
    EXPECT_FALSE(c.run(dir_.path()));
    EXPECT_NE(Log().find(c.text), std::string::npos) << Log();
  }
  // The "parent" case must fail without creating the missing parent folder "no".
  EXPECT_FALSE(fs::exists(path("no")));
  // An existing target is used as it is.
  fs::create_directories(path("there"));
  WriteFile(path("there") / "kept.txt", "kept");
  EXPECT_TRUE(ExtractArchive(W(path("p.7z")), W(path("there"))));
  EXPECT_EQ(ReadFile(path("there") / "kept.txt"), "kept");
  EXPECT_EQ(ReadFile(path("there") / "a.txt"), "alpha");
}

TEST_F(ExtractArchiveTest, AReadOnlyFileIsReplacedAndTheStoredTimeAndModeRestored) {
  // UTIME_OMIT leaves the access time alone and sets only the modification time, which 7z then
  // stores with the item.
  const timespec times[2] = {{0, UTIME_OMIT}, {1577934245, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path("src/a.txt").c_str(), times, 0), 0);
  // Mode 0640 is stored in the archive along with the time.
  fs::permissions(path("src/a.txt"), fs::perms(0640));
  ASSERT_TRUE(Run7z(path("src"), {"-t7z", "../p.7z", "a.txt"}));
  WriteFile(path("out") / "a.txt", "old and read-only");
  // A read-only file of the same name must still be overwritten.
  fs::permissions(path("out") / "a.txt", fs::perms(0444));

  ASSERT_TRUE(ExtractArchive(W(path("p.7z")), W(path("out"))));
  EXPECT_EQ(ReadFile(path("out") / "a.txt"), "alpha");
  struct stat st {};
  ASSERT_EQ(::stat(path("out/a.txt").c_str(), &st), 0);
  // The stored modification time and mode replace the ones the existing file had.
  EXPECT_EQ(st.st_mtim.tv_sec, 1577934245);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ExtractArchiveTest, HostileOrBrokenPackagesFailAndWriteNothingOutside) {
  WriteFile(path("work") / "outside.txt", "outside");
  WriteFile(path("abs") / "absolute.txt", "absolute");
  WriteFile(path("work") / "sub" / "good.txt", "good");
  const fs::path sub = path("work") / "sub";
  // -spf stores the paths as given, so one item keeps its "../" step and, below, another keeps its
  // absolute path.
  ASSERT_TRUE(Run7z(sub, {"-spf", "-t7z", "../../parent.7z", "good.txt", "../outside.txt"}));
  ASSERT_TRUE(Run7z(sub, {"-spf", "-t7z", "../../absolute.7z", "good.txt",
                          path("abs").string() + "/absolute.txt"}));
  // A password-protected archive, which the extractor is given no password for.
  ASSERT_TRUE(Run7z(sub, {"-t7z", "-pSECRET", "../../secret.7z", "good.txt"}));
  std::string noise;
  // Builds text large enough that cutting the archive in half drops part of its compressed data.
  for (int i = 0; i < 20000; ++i) noise += std::to_string(i * 7919 % 1000003);
  WriteFile(sub / "big.txt", noise);
  ASSERT_TRUE(Run7z(sub, {"-t7z", "../../cut.7z", "big.txt"}));
  const std::string whole = ReadFile(path("cut.7z"));
  WriteFile(path("cut.7z"), whole.substr(0, whole.size() / 2));
  // The source files of the hostile items are removed, so finding them again afterwards could only
  // mean extraction wrote them.
  fs::remove(path("work") / "outside.txt");
  fs::remove(path("abs") / "absolute.txt");

  for (const char* name : {"parent.7z", "absolute.7z", "secret.7z", "cut.7z"}) {
    SCOPED_TRACE(name);
    const fs::path target = path("work") / "target";
    // Each case starts from a missing target folder.
    fs::remove_all(target);
    EXPECT_FALSE(ExtractArchive(W(path(name)), W(target)));
    EXPECT_FALSE(fs::exists(path("work") / "outside.txt"));
    EXPECT_FALSE(fs::exists(path("abs") / "absolute.txt"));
  }
}

}  // namespace
