// The project's file streams: what std::ifstream and std::ofstream do, with
// descriptors that a started program never inherits.
#include "platform/base/file_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Whether every descriptor of this process open on `path` is closed on exec;
// false when none is open on it.
bool OpenOnlyCloseOnExec(const fs::path& path) {
  int seen = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) != path) continue;
    ++seen;
    const int flags = ::fcntl(std::atoi(entry.path().filename().c_str()), F_GETFD);
    if (flags < 0 || !(flags & FD_CLOEXEC)) return false;
  }
  return seen > 0;
}

TEST(FileStreamTest, WritesAppendsAndReadsWithDescriptorsClosedOnExec) {
  test_support::ScopedTempDir dir;
  const fs::path path = dir.path() / "file.txt";
  {
    base::OutputFileStream out(path);
    ASSERT_TRUE(out.is_open());
    out << "first\n";
    EXPECT_TRUE(OpenOnlyCloseOnExec(path));
    EXPECT_TRUE(out.Close());
  }
  {
    base::OutputFileStream out(path, base::OutputFileStream::Mode::kAppend);
    out << "second\n";
    EXPECT_TRUE(out.Close());
  }
  base::InputFileStream in(path);
  ASSERT_TRUE(in.is_open());
  EXPECT_TRUE(OpenOnlyCloseOnExec(path));
  std::string line, all;
  while (std::getline(in, line)) all += line + "|";
  EXPECT_EQ(all, "first|second|");
  // Emptied when opened again.
  base::OutputFileStream again(path);
  EXPECT_TRUE(again.Close());
  EXPECT_EQ(fs::file_size(path), 0u);

  // Failures show in the stream's state, as with the standard streams.
  base::InputFileStream missing(dir.path() / "missing");
  EXPECT_FALSE(missing.is_open());
  EXPECT_TRUE(missing.fail());
  base::OutputFileStream into_folder(dir.path());
  EXPECT_FALSE(into_folder);
  EXPECT_FALSE(into_folder.Close());
}

}  // namespace
