#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/shm/shared_memory.h"

namespace {

namespace fs = std::filesystem;

// Names of this process only, so parallel test processes never meet.
std::string UniqueName(const char* what) {
  return std::string("tamwick-test-") + what + "-" + std::to_string(::getpid());
}

TEST(SharedMemoryTest, CreatesTheNamedBlockAndUnlinksItWithTheLastHolder) {
  const std::string name = UniqueName("block");
  const fs::path file = fs::path("/dev/shm") / name;
  {
    platform::SharedMemory first;
    ASSERT_TRUE(first.Create(name, 4096));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4096);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    {
      // A second holder (a component made again before the old one goes)
      // shares the name; the first one's release must not take it away.
      platform::SharedMemory second;
      ASSERT_TRUE(second.Create(name, 4096));
      first.Close();
      EXPECT_TRUE(fs::exists(file));
    }
    EXPECT_FALSE(fs::exists(file));
  }
  EXPECT_FALSE(fs::exists(file));
}

TEST(SharedMemoryTest, RefusesNamesThatAreNotOneWord) {
  platform::SharedMemory block;
  for (const char* name : {"", "a/b", "/lead"}) {
    EXPECT_FALSE(block.Create(name, 4096)) << name;
    EXPECT_FALSE(block.valid());
  }
}

}  // namespace
