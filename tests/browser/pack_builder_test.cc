/*
 * Tests the pack builder as a library: CollectEntries turns source folders into one sorted list of
 * entry names, BuildPack writes them as a deflated, encrypted zip that replaces the output only on
 * success, and PackPassword picks the password. Packs are read back through
 * tamwick_schemes::GetPackStream after pointing the program folder at the output, so the fixture
 * restores that folder after each test.
 */
#include "tools/pack_builder/pack_builder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zip.h>

#include "browser/resource_scheme.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "tests/browser/test_pack.h"
#include "tests/support/temp_dir.h"

namespace browser_test {
namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::WriteFile;

// Reads 4096-byte chunks until Read returns 0 and joins them, so an empty stream yields an empty
// string.
std::string ReadStream(CefRefPtr<CefStreamReader> stream) {
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = stream->Read(buffer, 1, sizeof(buffer))) > 0) out.append(buffer, n);
  return out;
}

// Fixture that undoes any program-folder override a test sets, so later tests and the shared test
// pack see the folder they started with.
class PackBuilderTest : public testing::Test {
 protected:
  void TearDown() override { base::SetProgramFolderForTesting(previous_); }
  // Captured at construction, before the test body changes the override, so TearDown restores the
  // value from before the test.
  fs::path previous_ = base::ProgramFolderOverrideForTesting();
  test_support::ScopedTempDir dir_;
};

TEST_F(PackBuilderTest, FoldersArePackedEncryptedAndReadBack) {
  fs::path a = dir_.path() / "a", b = dir_.path() / "b", out = dir_.path() / "out";
  WriteFile(a / "index.html", "<html>首页</html>");
  WriteFile(a / "js" / "main.js", std::string(20000, 'x'));
  WriteFile(a / "Z.css", "z");
  // Neither this dot-file nor anything under the dot-folder below appears in the expected names.
  WriteFile(a / ".hidden.html", "skipped");
  WriteFile(a / ".git" / "notes.txt", "skipped with its folder");
  WriteFile(b / "img" / "logo.png", std::string("\x89PNG\r\n\x1a\n\0\1", 10));
  WriteFile(b / "img" / "x.gif", "GIF89a");
  WriteFile(b / "photo.jpg", "jpg");

  std::vector<pack_builder::PackEntry> entries;
  std::string error;
  ASSERT_TRUE(pack_builder::CollectEntries({a, b}, &entries, &error)) << error;
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  // Entries from both folders merge into one list in byte order, so "Z.css" (upper-case 'Z') sorts
  // before the lower-case names, and subfolder files get '/'-joined names.
  EXPECT_EQ(names, (std::vector<std::string>{"Z.css", "img/logo.png", "img/x.gif", "index.html",
                                             "js/main.js", "photo.jpg"}));

  fs::create_directory(out);
  WriteFile(out / "resources-classic.pak", "an older pack");
  // The same setting the reader uses by default, so GetPackStream opens the pack without an
  // override.
  const std::string password = base::GetSetting(base::kResourcePackPassword);
  ASSERT_TRUE(pack_builder::BuildPack({a, b}, out / "resources-classic.pak", password, &error))
      << error;
  // Only the pack is left: the temporary file was renamed over the old one.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);

  // Every entry deflated and encrypted with the traditional cipher.
  int zip_error = 0;
  zip_t* archive = zip_open((out / "resources-classic.pak").c_str(), ZIP_RDONLY, &zip_error);
  ASSERT_NE(archive, nullptr);
  // Six is the number of files left once the hidden ones are skipped.
  ASSERT_EQ(zip_get_num_entries(archive, 0), 6);
  for (zip_int64_t i = 0; i < 6; ++i) {
    zip_stat_t stat;
    ASSERT_EQ(zip_stat_index(archive, i, 0, &stat), 0);
    // Index i matching names[i] shows the archive keeps the collected order.
    EXPECT_EQ(stat.name, names[i]);
    EXPECT_EQ(stat.encryption_method, ZIP_EM_TRAD_PKWARE) << stat.name;
    EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE) << stat.name;
  }
  zip_discard(archive);

  // Read back through the resource scheme's reader.
  base::SetProgramFolderForTesting(out);
  // The program folder is now out, so the reader opens the pack just built; each entry must match
  // its source file byte for byte.
  for (const auto& entry : entries) {
    CefRefPtr<CefStreamReader> stream = tamwick_schemes::GetPackStream(entry.name);
    ASSERT_TRUE(stream) << entry.name;
    EXPECT_EQ(ReadStream(stream), ReadFile(entry.source)) << entry.name;
  }
  EXPECT_FALSE(tamwick_schemes::GetPackStream(".hidden.html"));
}

// Each row starts from a fresh valid tree plus one offending path. The build must fail, name that
// path, keep the old pack byte-identical and leave nothing new beside it.
TEST_F(PackBuilderTest, EachRefusalNamesItsFileAndLeavesThePackAlone) {
  struct Row {
    const char* what;
    std::function<fs::path(const fs::path& root)> make;  // the offending file
  };
  const Row kRows[] = {
      {"svg",
       [](const fs::path& r) {
         WriteFile(r / "icons" / "a.svg", "<svg/>");
         return r / "icons" / "a.svg";
       }},
      {"json",
       [](const fs::path& r) {
         WriteFile(r / "data.json", "{}");
         return r / "data.json";
       }},
      {"upper-case extension",
       [](const fs::path& r) {
         WriteFile(r / "js" / "A.JS", "");
         return r / "js" / "A.JS";
       }},
      {"no extension",
       [](const fs::path& r) {
         WriteFile(r / "README", "");
         return r / "README";
       }},
      {"backslash",
       [](const fs::path& r) {
         WriteFile(r / "a\\b.html", "");
         return r / "a\\b.html";
       }},
      {"file link",
       [](const fs::path& r) {
         // Links to files and folders are refused even when their targets are themselves valid.
         fs::create_symlink(r / "index.html", r / "link.html");
         return r / "link.html";
       }},
      {"folder link",
       [](const fs::path& r) {
         fs::create_directory_symlink(r / "js", r / "more");
         return r / "more";
       }},
  };
  for (const auto& row : kRows) {
    test_support::ScopedTempDir dir;
    fs::path root = dir.path() / "pages";
    WriteFile(root / "index.html", "i");
    WriteFile(root / "js" / "main.js", "m");
    fs::path offending = row.make(root);
    fs::path out = dir.path() / "resources.pak";
    WriteFile(out, "the old pack");
    std::string error;
    EXPECT_FALSE(pack_builder::BuildPack({root}, out, "pw", &error)) << row.what;
    EXPECT_NE(error.find(offending.string()), std::string::npos) << row.what << ": " << error;
    EXPECT_EQ(ReadFile(out), "the old pack") << row.what;
    // Two entries are "pages" and "resources.pak"; a leftover temporary file would make three.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
        << row.what;
  }

  // The same entry below two folders.
  fs::path a = dir_.path() / "a", b = dir_.path() / "b";
  WriteFile(a / "index.html", "1");
  WriteFile(b / "index.html", "2");
  std::string error;
  // Both folders yield "index.html", and the error names the second one, b/index.html.
  EXPECT_FALSE(pack_builder::BuildPack({a, b}, dir_.path() / "p.pak", "pw", &error));
  EXPECT_NE(error.find((b / "index.html").string()), std::string::npos) << error;
  EXPECT_FALSE(
      pack_builder::BuildPack({dir_.path() / "missing"}, dir_.path() / "p.pak", "pw", &error));
  // Neither failed build created p.pak.
  EXPECT_FALSE(fs::exists(dir_.path() / "p.pak"));
}

TEST_F(PackBuilderTest, ThePasswordComesFromTheEnvironmentOrTheBuild) {
  // Saved so the variable is put back as it was for the rest of the process.
  const char* saved = getenv("TAMWICK_PACK_PASSWORD");
  std::string saved_value = saved ? saved : "";
  unsetenv("TAMWICK_PACK_PASSWORD");
  // The builder's default is the client's default: one build setting.
  const std::string built_in = base::GetSetting(base::kResourcePackPassword);
  // Matches the length of the braced form used at 246: 32 hex digits, 4 hyphens and 2 braces.
  EXPECT_EQ(built_in.size(), 38u);
  EXPECT_EQ(pack_builder::PackPassword(), built_in);
  // An empty variable counts as unset and falls back to the built-in password.
  setenv("TAMWICK_PACK_PASSWORD", "", 1);
  EXPECT_EQ(pack_builder::PackPassword(), built_in);
  setenv("TAMWICK_PACK_PASSWORD", "{11111111-2222-3333-4444-555555555555}", 1);
  EXPECT_EQ(pack_builder::PackPassword(), "{11111111-2222-3333-4444-555555555555}");
  if (saved)
    setenv("TAMWICK_PACK_PASSWORD", saved_value.c_str(), 1);
  else
    unsetenv("TAMWICK_PACK_PASSWORD");
}

// Once TestPack reports ok, these three pages that other tests load must be readable and
// non-empty.
TEST_F(PackBuilderTest, TheSharedTestPackHoldsThePages) {
  TestPack pack;
  ASSERT_TRUE(pack.ok()) << pack.error();
  for (const char* name : {"js/bridge.js", "css/common.css", "bridge_test.html"}) {
    CefRefPtr<CefStreamReader> stream = tamwick_schemes::GetPackStream(name);
    ASSERT_TRUE(stream) << name;
    EXPECT_FALSE(ReadStream(stream).empty()) << name;
  }
}

}  // namespace
}  // namespace browser_test
