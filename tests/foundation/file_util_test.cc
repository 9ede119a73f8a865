#include "foundation/file_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/paths.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

TEST(SplitNonEmptyATest, Cases) {
  struct Case {
    std::string text;
    std::string delimiter;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a,,b,", ",", {"a", "b"}},
      {",,a,b", ",", {"a", "b"}},
      {"", ",", {}},
      {",,,", ",", {}},
      {"title|C:\\x|*.txt|*.lua", "|", {"title", "C:\\x", "*.txt", "*.lua"}},
      // Leading characters of the delimiter are skipped one by one, the cut
      // is made only at the whole delimiter.
      {"x|a|xb|", "|x", {"a", "b|"}},
      {"a|b", "", {"a|b"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> out;
    SplitNonEmptyA(c.text, &out, c.delimiter);
    EXPECT_THAT(out, ElementsAreArray(c.expected)) << c.text << " / " << c.delimiter;
  }
}

TEST(SplitNonEmptyATest, AppendsToWhatIsThere) {
  std::vector<std::string> out = {"keep"};
  SplitNonEmptyA("a|b", &out, "|");
  EXPECT_THAT(out, ElementsAre("keep", "a", "b"));
}

TEST(TrimTrailingSlashesTest, Cases) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"C:\\Games\\/", L"C:\\Games"},
      {L"/home/u/game//", L"/home/u/game"},
      {L"\\/\\", L""},
      {L"", L""},
      {L"a/b", L"a/b"},
      {L"中文\\", L"中文"},
  };
  for (const auto& [in, expected] : cases) {
    CefString text(in);
    TrimTrailingSlashes(&text);
    EXPECT_EQ(text.ToWString(), expected) << text.ToString();
  }
}

class OpenUrlInShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetOpenUrlHookForTesting(
        [this](const std::vector<std::string>& argv) { started_.push_back(argv); });
  }
  void TearDown() override { SetOpenUrlHookForTesting(nullptr); }

  std::vector<std::vector<std::string>> started_;
};

TEST_F(OpenUrlInShellTest, WebAddressesGoToXdgOpenAsOneArgument) {
  OpenUrlInShell("http://example.invalid/a b?c=\"d\";e");
  OpenUrlInShell("HTTPS://example.invalid/");
  ASSERT_EQ(started_.size(), 2u);
  EXPECT_THAT(started_[0], ElementsAre("xdg-open", "http://example.invalid/a b?c=\"d\";e"));
  EXPECT_THAT(started_[1], ElementsAre("xdg-open", "HTTPS://example.invalid/"));
}

TEST_F(OpenUrlInShellTest, EverythingElseIsIgnored) {
  const std::string addresses[] = {"file:///etc/passwd",
                                   "javascript:alert(1)",
                                   "/usr/bin/xterm",
                                   "C:\\Games\\Wow.exe",
                                   "Wow.exe",
                                   "",
                                   " http://example.invalid/",
                                   "httpx://example.invalid/",
                                   "ftp://example.invalid/",
                                   "-http://x",
                                   std::string("http://a\0b", 10),
                                   "http://a\nb"};
  for (const std::string& address : addresses) OpenUrlInShell(address);
  EXPECT_THAT(started_, IsEmpty());
}

TEST(GetExeDirectoryATest, FollowsTheProgramFolderWithATrailingSlash) {
  const std::filesystem::path previous = base::ProgramFolder();
  base::SetProgramFolderForTesting("/opt/tamwick/程序");
  EXPECT_EQ(GetExeDirectoryA(), "/opt/tamwick/程序/");
  base::SetProgramFolderForTesting(previous);
}

TEST(Is64BitOSTest, TrueOnX86_64) {
#if defined(__x86_64__)
  EXPECT_TRUE(Is64BitOS());
#else
  GTEST_SKIP() << "only meaningful on x86-64 builds";
#endif
}

}  // namespace
