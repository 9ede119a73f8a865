#include <gtest/gtest.h>

#include "platform/process/spawn.h"

namespace {

TEST(SplitWindowsParametersTest, CommandLineToArgvRules) {
  struct Case {
    const wchar_t* parameters;
    std::vector<std::wstring> arguments;
  } cases[] = {
      {L"", {}},
      {L"  \t ", {}},
      {L"_classic_", {L"_classic_"}},
      {L" -silent\t-autorun ", {L"-silent", L"-autorun"}},
      {L"\"C:\\Program Files\\Wow.exe\" x", {L"C:\\Program Files\\Wow.exe", L"x"}},
      {L"a\\\\b c\\d", {L"a\\\\b", L"c\\d"}},           // backslashes without a quote stay
      {L"\"dir\\\\\" next", {L"dir\\", L"next"}},         // 2n before a quote: n, quote closes
      {L"\"dir\\\" next\"", {L"dir\" next"}},             // 2n+1: n and a literal quote
      {L"a\\\\\\\"b", {L"a\\\"b"}},
      {L"\"\"", {L""}},                                  // an empty argument
      {L"\"a\"\"b c\"", {L"a\"b", L"c"}},                 // "" inside quotes: quote, closed
      {L"ab\"c d\"e f", {L"abc de", L"f"}},
      {L"\"open ended", {L"open ended"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::SplitWindowsParameters(c.parameters), c.arguments) << c.parameters;
  }
}

}  // namespace
