/*
 * Exercises lumet's memorymapfile on real files in a temporary folder. It covers whole-file reads
 * and GetFileMd5 across sizes near the read block and the window, reads at window borders and past
 * the end, a file shrunk after opening, appends across borders, and objects that are closed or
 * opened read-only. Content comes from seeded random bytes, and expected digests come from
 * OpenSSL's one-shot EVP_Digest, so each result is checked against code independent of it. An
 * object is opened with OpenForRead or OpenForAppend, used through Read, Append and GetSize, and
 * released by Close. Opening it again moves it to the new file.
 */
#include "lumet/memorymapfile.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>

#include "lumet/md5.h"
#include "platform/base/utf.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lumet::memorymapfile;
// The sizes and offsets below sit around multiples of this value, where one window ends and the
// next begins.
constexpr uint64_t kWindow = memorymapfile::kAllocationGranularity;

std::wstring Wide(const fs::path& path) { return base::UTF8ToWide(path.native()); }

std::string RandomBytes(size_t size, unsigned seed) {
  // A fixed seed makes the bytes the same from run to run. Each mt19937 draw is cut to its low
  // byte.
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(engine());
  return bytes;
}

// An independent one-shot digest to compare against.
std::string OneShotMd5(const std::string& bytes) {
  lumet::Md5Digest digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
  // A reported length that does not fill the digest marks a failure, and gives a text that no real
  // digest equals.
  return length == digest.size() ? lumet::Md5DigestToText(digest) : "digest failed";
}

// Reads the whole file through Read, block by block.
std::string ReadAll(memorymapfile& file) {
  std::string content;
  char buffer[memorymapfile::kReadBlockSize];
  while (const uint32_t n = file.Read(content.size(), buffer)) content.append(buffer, n);
  return content;
}

class MemoryMapFileTest : public testing::Test {
 protected:
  fs::path Path(const std::string& name) const { return dir_.path() / name; }
  test_support::ScopedTempDir dir_;
};

TEST_F(MemoryMapFileTest, Md5OfFilesAroundBlockAndWindowSizes) {
  EXPECT_EQ(OneShotMd5(""), "d41d8cd98f00b204e9800998ecf8427e");
  // Sizes from 0 to 4097 cover the read-block edge. The kWindow sizes cover one window border, and
  // 3*kWindow+4097 covers several windows plus a partial block.
  for (const uint64_t size : std::initializer_list<uint64_t>{0, 1, 4095, 4096, 4097, kWindow - 1,
                              kWindow, kWindow + 1, 3 * kWindow + 4097}) {
    const std::string content = RandomBytes(size, static_cast<unsigned>(size));
    const fs::path path = Path("f" + std::to_string(size));
    test_support::WriteFile(path, content);
    EXPECT_EQ(lumet::GetFileMd5(Wide(path)), OneShotMd5(content)) << size;

    memorymapfile file;
    ASSERT_TRUE(file.OpenForRead(Wide(path)));
    EXPECT_EQ(file.GetSize(), size);
    EXPECT_EQ(ReadAll(file), content) << size;
  }
}

TEST_F(MemoryMapFileTest, Md5IsEmptyForWhatIsNotAReadableFile) {
  fs::create_directories(Path("folder"));
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  test_support::WriteFile(Path("real"), "abc");
  const std::wstring with_nul = Wide(Path("real")) + std::wstring(L"\0x", 2);
  // with_nul must not be read as the existing file "real" that its text names before the NUL.
  for (const std::wstring& path :
       {Wide(Path("missing")), Wide(Path("folder")), Wide(Path("fifo")),
        Wide(Path("missing/deeper")), with_nul, std::wstring()}) {
    EXPECT_EQ(lumet::GetFileMd5(path), "") << base::WideToUTF8(path);
    memorymapfile file;
    EXPECT_FALSE(file.OpenForRead(path));
    EXPECT_FALSE(file.valid());
  }
  EXPECT_EQ(lumet::GetFileMd5(Wide(Path("real"))), OneShotMd5("abc"));
}

TEST_F(MemoryMapFileTest, ReadStopsAtTheEndAndCrossesWindows) {
  const std::string content = RandomBytes(2 * kWindow + 100, 7);
  test_support::WriteFile(Path("data"), content);
  memorymapfile file;
  ASSERT_TRUE(file.OpenForRead(Wide(Path("data"))));
  char buffer[memorymapfile::kReadBlockSize];
  struct Case {
    uint64_t offset;
    uint32_t count;
  };
  // Offsets at or past the end read nothing. Offsets just under the end return only the bytes
  // left, 10 or 1.
  const Case cases[] = {
      {0, 4096},
      {kWindow - 6, 4096},           // across the first window border
      {2 * kWindow - 4095, 4096},    // one byte in the first window read
      {content.size() - 10, 10},
      {content.size() - 1, 1},
      {content.size(), 0},
      {content.size() + 5000, 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(file.Read(c.offset, buffer), c.count) << c.offset;
    if (c.count > 0) {
      EXPECT_EQ(std::string(buffer, c.count), content.substr(c.offset, c.count)) << c.offset;
    }
  }
  // A null buffer reads nothing.
  EXPECT_EQ(file.Read(0, nullptr), 0u);
}

TEST_F(MemoryMapFileTest, FileTruncatedElsewhereReadsShortWithoutFault) {
  const std::string content = RandomBytes(3 * kWindow, 3);
  test_support::WriteFile(Path("shrinking"), content);
  memorymapfile file;
  ASSERT_TRUE(file.OpenForRead(Wide(Path("shrinking"))));
  // The file shrinks to kWindow+100 bytes after opening, yet GetSize still reports the size seen
  // at open.
  fs::resize_file(Path("shrinking"), kWindow + 100);
  EXPECT_EQ(file.GetSize(), content.size());
  char buffer[memorymapfile::kReadBlockSize];
  // Reads follow the current length instead: 100 bytes from kWindow, and none from 2*kWindow.
  ASSERT_EQ(file.Read(kWindow, buffer), 100u);
  EXPECT_EQ(std::string(buffer, 100), content.substr(kWindow, 100));
  EXPECT_EQ(file.Read(2 * kWindow, buffer), 0u);
}

TEST_F(MemoryMapFileTest, OpenForAppendCreatesParentsAndEmptiesTheFile) {
  const fs::path nested = Path("a/b/c/out.bin");
  memorymapfile file;
  // The three missing parent folders are created before the file.
  ASSERT_TRUE(file.OpenForAppend(Wide(nested)));
  EXPECT_TRUE(fs::is_regular_file(nested));
  EXPECT_EQ(file.GetSize(), 0u);
  file.Close();
  EXPECT_FALSE(file.valid());

  test_support::WriteFile(Path("old.bin"), "previous content");
  memorymapfile again;
  // Opening an existing file for append truncates it to zero, on disk as well as in GetSize.
  ASSERT_TRUE(again.OpenForAppend(Wide(Path("old.bin"))));
  EXPECT_EQ(again.GetSize(), 0u);
  EXPECT_EQ(fs::file_size(Path("old.bin")), 0u);
}

TEST_F(MemoryMapFileTest, OpenForAppendFailsWhereNoFileCanBe) {
  test_support::WriteFile(Path("plain"), "keep me");
  fs::create_directories(Path("dir"));
  // A path under a regular file, a path deeper under one, and a path naming a folder each fail and
  // leave what is there untouched.
  for (const fs::path& path : {Path("plain/child.bin"), Path("plain/x/child.bin"), Path("dir")}) {
    memorymapfile file;
    EXPECT_FALSE(file.OpenForAppend(Wide(path))) << path;
    EXPECT_FALSE(file.valid());
  }
  EXPECT_EQ(test_support::ReadFile(Path("plain")), "keep me");
  EXPECT_TRUE(fs::is_directory(Path("dir")));
}

TEST_F(MemoryMapFileTest, AppendAcrossWindowBordersReadsBack) {
  const std::string content = RandomBytes(3 * kWindow + 777, 11);
  // Pieces that end just before, at and after window borders, one spanning
  // several windows.
  const size_t pieces[] = {kWindow - 1, 1, 4096, kWindow - 4096 + 10,
                           content.size() - (3 * kWindow + 10) - 1};
  memorymapfile file;
  ASSERT_TRUE(file.OpenForAppend(Wide(Path("out/appended.bin"))));
  size_t offset = 0;
  for (const size_t piece : pieces) {
    ASSERT_EQ(file.Append(content.data() + offset, piece), piece);
    offset += piece;
    EXPECT_EQ(file.GetSize(), offset);
  }
  ASSERT_EQ(file.Append(content.data() + offset, content.size() - offset),
            content.size() - offset);
  EXPECT_EQ(file.GetSize(), content.size());
  EXPECT_EQ(ReadAll(file), content);
  // A zero length, or null data, appends nothing and returns 0.
  EXPECT_EQ(file.Append(content.data(), 0), 0u);
  EXPECT_EQ(file.Append(nullptr, 5), 0u);
  file.Close();
  // After Close, the file on disk holds exactly the appended bytes.
  EXPECT_EQ(test_support::ReadFile(Path("out/appended.bin")), content);
  EXPECT_EQ(lumet::GetFileMd5(Wide(Path("out/appended.bin"))), OneShotMd5(content));
}

TEST_F(MemoryMapFileTest, ReadOnlyOrClosedObjectDoesNothing) {
  test_support::WriteFile(Path("ro"), "abc");
  memorymapfile file;
  ASSERT_TRUE(file.OpenForRead(Wide(Path("ro"))));
  // Append on an object opened for reading returns 0 and changes neither the size nor the file.
  EXPECT_EQ(file.Append("xyz", 3), 0u);
  EXPECT_EQ(file.GetSize(), 3u);
  EXPECT_EQ(test_support::ReadFile(Path("ro")), "abc");

  memorymapfile closed;
  char buffer[memorymapfile::kReadBlockSize];
  // A never-opened object answers 0 for size, reads and appends, and Close on it does nothing.
  EXPECT_EQ(closed.GetSize(), 0u);
  EXPECT_EQ(closed.Read(0, buffer), 0u);
  EXPECT_EQ(closed.Append("xyz", 3), 0u);
  closed.Close();

  // Opening an open object moves it to the new file.
  ASSERT_TRUE(file.OpenForAppend(Wide(Path("second"))));
  EXPECT_EQ(file.Append("xyz", 3), 3u);
  EXPECT_EQ(test_support::ReadFile(Path("second")), "xyz");
  EXPECT_EQ(test_support::ReadFile(Path("ro")), "abc");
}

}  // namespace
