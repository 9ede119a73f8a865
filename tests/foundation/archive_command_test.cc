/*
 * Checks the command-line gate of RunArchiveCommand. Each argument vector is passed with a null
 * second argument, and the test expects the command-line error code, or success when only the
 * program name is given.
 */
#include "foundation/archive_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Command lines the front end refuses before it touches any file or the
// format library.
TEST(ArchiveCommandTest, RefusesEveryFormButExtractAndUpdate) {
  // Each case pairs a trace label with a full argument vector whose first element is the program
  // name. The rest break one rule of the x or u forms, such as a missing, empty or repeated -o, a
  // second archive, an unknown switch, a lone dash, or a u archive ending in .7z or having no
  // extension.
  const struct {
    const char* name;
    std::vector<std::wstring> arguments;
  } cases[] = {
      {"empty vector", {}},
      {"no archive", {L"exec", L"x"}},
      {"other command", {L"exec", L"a", L"/t/a.zip", L"/t/f"}},
      {"e is not x", {L"exec", L"e", L"/t/a.zip", L"-o/t/out"}},
      {"x without -o", {L"exec", L"x", L"/t/a.zip", L"-y"}},
      {"x with empty -o", {L"exec", L"x", L"/t/a.zip", L"-o", L"-y"}},
      {"x with two archives", {L"exec", L"x", L"/t/a.zip", L"/t/b.zip", L"-o/t/out"}},
      {"x with -o twice", {L"exec", L"x", L"/t/a.zip", L"-o/t/1", L"-o/t/2"}},
      {"x with -y twice", {L"exec", L"x", L"/t/a.zip", L"-o/t/out", L"-y", L"-y"}},
      {"unknown switch", {L"exec", L"x", L"/t/a.zip", L"-o/t/out", L"-psecret"}},
      {"lone dash", {L"exec", L"x", L"/t/a.zip", L"-o/t/out", L"-"}},
      {"empty element", {L"exec", L"x", L"", L"-o/t/out"}},
      {"u without files", {L"exec", L"u", L"/t/a.zip", L"-y"}},
      {"u into a 7z archive", {L"exec", L"u", L"/t/a.7z", L"/t/f", L"-y"}},
      {"u without extension", {L"exec", L"u", L"/t/a", L"/t/f", L"-y"}},
      {"u with -o", {L"exec", L"u", L"/t/a.zip", L"/t/f", L"-o/t/out"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunArchiveCommand(c.arguments, nullptr), kArchiveExitCommandLineError);
  }
}

// With only the program name there is no work to do, and that counts as success rather than as a
// command-line error.
TEST(ArchiveCommandTest, ProgramNameAloneDoesNothing) {
  EXPECT_EQ(RunArchiveCommand({L"exec"}, nullptr), kArchiveExitSuccess);
}

}  // namespace
