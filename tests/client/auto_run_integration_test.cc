/*
 * Integration tests for the client's autorun setting, run against a registry store kept in a file
 * and a real autostart desktop entry. SetAutoRun writes a string run value, holding the quoted
 * program path and the arguments, and a desktop entry. The tests read the entry's Exec line back
 * with ParseExec, which applies the escapes, then the field codes, then the quoting, and
 * desktop-file-validate checks each entry. IsAutoRun must accept only a string value naming this
 * program's path in any letter case. Other tests cover turning autorun off and on again, a damaged
 * store, long or hostile paths, and a path with a line break.
 */
#include "client/auto_run.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/path_util.h"
#include "platform/base/program_files.h"
#include "platform/base/utf.h"
#include "platform/process/spawn.h"
#include "platform/registry/registry.h"
#include "tests/client/settings_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using client_test::SettingsFixture;
using platform::RegistryRoot;
using test_support::ReadFile;

// Both the run value and the autostart entry are named after this; kArguments is what the entry's
// Exec line must carry.
constexpr wchar_t kName[] = L"Tamwick-WOW-Classic";
constexpr wchar_t kArguments[] = L"-silent -autorun";

// The value of `key` in a desktop entry's text, "" when missing.
std::string EntryValue(const std::string& entry, const std::string& key) {
  // Prefixing a newline lets the first line match too, and the newline keeps a key like TryExec
  // from matching Exec. at indexes the prefixed text, so the value starts at at + prefix.size() -
  // 1: for entry "Type=App\nExec=x\n", at is 9 and the value starts at 14. Without a final newline
  // the value runs to the end.
  const std::string prefix = "\n" + key + "=";
  const size_t at = ("\n" + entry).find(prefix);
  if (at == std::string::npos) return {};
  const size_t start = at + prefix.size() - 1;
  return entry.substr(start, entry.find('\n', start) - start);
}

// Reads an Exec value back as a launcher does: the string value's escapes,
// then the field codes ("%%"), then the quoting.
std::vector<std::string> ParseExec(const std::string& value) {
  // First pass: \s, \n and \t become blank, line break and tab, and any other escaped character
  // stands for itself, so a doubled backslash gives one.
  std::string unescaped;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      unescaped.push_back(next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next);
    } else {
      unescaped.push_back(value[i]);
    }
  }
  std::string line;
  for (size_t i = 0; i < unescaped.size(); ++i) {
    // Second pass: every % must be doubled and becomes one, so 100%% reads as 100% and a lone %
    // fails the test.
    if (unescaped[i] == '%') {
      EXPECT_TRUE(i + 1 < unescaped.size() && unescaped[i + 1] == '%') << value;
      ++i;
    }
    line.push_back(unescaped[i]);
  }
  std::vector<std::string> arguments;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  // Third pass splits on blanks; inside double quotes a backslash escapes only the quote,
  // backtick, dollar and backslash, and outside quotes the reserved characters fail the test. A
  // quote starts an argument even if it stays empty, so "" x gives an empty argument and x.
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '\\' && i + 1 < line.size() && std::strchr("\"`$\\", line[i + 1])) {
        current.push_back(line[++i]);
      } else if (c == '"') {
        quoted = false;
      } else {
        current.push_back(c);
      }
    } else if (c == ' ') {
      if (in_argument) arguments.push_back(current);
      current.clear();
      in_argument = false;
    } else {
      EXPECT_EQ(std::strchr("\t\n\"'\\><~|&;$*?#()`", c) == nullptr || c == '"', true)
          << "reserved character outside quotes in " << value;
      if (c == '"') {
        quoted = true;
      } else {
        current.push_back(c);
      }
      in_argument = true;
    }
  }
  // An unclosed quote fails, and a pending argument is kept at the end.
  EXPECT_FALSE(quoted) << value;
  if (in_argument) arguments.push_back(current);
  return arguments;
}

// desktop-file-validate's verdict on the entry (installed by the setup).
bool ValidateDesktopEntry(const fs::path& entry) {
  platform::SpawnRequest request;
  request.program = "desktop-file-validate";
  request.search_path = true;
  request.arguments = {entry.string()};
  auto child = platform::StartProcess(request);
  // A failed spawn or a run past the scaled 30 seconds counts as invalid; only a normal exit with
  // status 0 passes.
  if (!child || !child->WaitForExit(test_support::Scaled(std::chrono::seconds(30)))) return false;
  const int status = child->wait_status();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class AutoRunTest : public SettingsFixture {
 protected:
  std::wstring ProgramText() const { return base::UTF8ToWide(base::ProgramPath().string()); }
  void WriteRunValue(const std::wstring& text) {
    ASSERT_TRUE(platform::RegistryWriteString(RegistryRoot::kLocalMachine, kAutoRunKey, kName,
                                              text));
  }
};

TEST_F(AutoRunTest, RunValueNamesThisProgramOnlyAsAStringHoldingItsPath) {
  const std::wstring program = ProgramText();
  // With no value stored yet, IsAutoRun reads false.
  EXPECT_FALSE(IsAutoRun(kName));  // no store yet

  const struct {
    const char* what;
    std::wstring text;
    bool names_program;
  } kCases[] = {
      {"as written", L"\"" + program + L"\" -silent -autorun", true},
      {"other letter case", L"\"" + base::ToLowerAscii(program) + L"\"", true},
      {"upper case", base::UTF8ToWide([&] {
         std::string upper = base::WideToUTF8(program);
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return upper;
       }()),
       true},
      {"another program", L"\"/opt/other/Tamwick-WOW-Classic\" -silent -autorun", false},
      {"empty", L"", false},
  };
  for (const auto& c : kCases) {
    WriteRunValue(c.text);
    EXPECT_EQ(IsAutoRun(kName), c.names_program) << c.what;
  }
  // A DWORD under the same name and a lookup under another name both read false.
  ASSERT_TRUE(platform::RegistryWriteDword(RegistryRoot::kLocalMachine, kAutoRunKey, kName, 1));
  EXPECT_FALSE(IsAutoRun(kName)) << "a DWORD";
  EXPECT_FALSE(IsAutoRun(L"Tamwick-WOW")) << "another value name";
}

// No 260-character limit: a deep install still counts.
TEST_F(AutoRunTest, LongProgramPathStillCounts) {
  // Two 200-character folders make the path over 400 characters.
  UseProgramFolder(program_ / std::string(200, 'a') / std::string(200, 'b'));
  ASSERT_GT(ProgramText().size(), 400u);
  ASSERT_TRUE(SetAutoRun(kName, kArguments));
  EXPECT_TRUE(IsAutoRun(kName));
}

TEST_F(AutoRunTest, OffAndOnAgainWritesTheSameValueAndEntry) {
  ASSERT_TRUE(SetAutoRun(kName, kArguments));
  const std::optional<std::wstring> value =
      platform::RegistryReadString(RegistryRoot::kLocalMachine, kAutoRunKey, kName);
  ASSERT_TRUE(value);
  // The run value is the quoted program path followed by the arguments, and the entry holds
  // exactly these four lines.
  EXPECT_EQ(*value, L"\"" + ProgramText() + L"\" -silent -autorun");
  EXPECT_TRUE(IsAutoRun(kName));
  const fs::path entry = AutostartEntry("Tamwick-WOW-Classic");
  const std::string entry_text = ReadFile(entry);
  EXPECT_EQ(entry_text, "[Desktop Entry]\nType=Application\nName=Tamwick-WOW-Classic\nExec=\"" +
                            base::WideToUTF8(ProgramText()) +
                            "\" -silent -autorun\nTerminal=false\n");
  EXPECT_TRUE(ValidateDesktopEntry(entry));
  // The store's bytes are kept to show that turning autorun off and on again writes an identical
  // store and entry.
  const std::string store = ReadFile(RegistryFile());

  ASSERT_TRUE(SetAutoRunEnabled(kName, false, kArguments));
  EXPECT_FALSE(platform::RegistryReadString(RegistryRoot::kLocalMachine, kAutoRunKey, kName));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(IsAutoRun(kName));
  EXPECT_TRUE(SetAutoRunEnabled(kName, false, kArguments)) << "removing twice is fine";

  ASSERT_TRUE(SetAutoRunEnabled(kName, true, kArguments));
  EXPECT_EQ(ReadFile(RegistryFile()), store);
  EXPECT_EQ(ReadFile(entry), entry_text);
}

TEST_F(AutoRunTest, DamagedStoreReadsFalseAndNothingChanges) {
  ASSERT_TRUE(SetAutoRun(kName, kArguments));
  const fs::path entry = AutostartEntry("Tamwick-WOW-Classic");
  const std::string entry_text = ReadFile(entry);
  // A line the store cannot parse makes reads and writes fail: the entry is not removed, no new
  // entry is written, and the store keeps its damaged bytes.
  test_support::WriteFile(RegistryFile(), ReadFile(RegistryFile()) + "garbage line\n");
  const std::string damaged = ReadFile(RegistryFile());

  EXPECT_FALSE(IsAutoRun(kName));
  EXPECT_FALSE(SetAutoRunEnabled(kName, false, kArguments));
  EXPECT_EQ(ReadFile(entry), entry_text) << "the entry stays with the value";
  fs::remove(entry);
  EXPECT_FALSE(SetAutoRun(kName, kArguments));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(ReadFile(RegistryFile()), damaged);
}

// Every character a shell or the launcher would read differently survives
// the round trip through the entry's Exec line.
TEST_F(AutoRunTest, ExecQuotingReadsBackToTheSameArguments) {
  // The folder name holds blanks, a dollar sign, backticks, quotes, a backslash, a percent sign
  // and escaped bytes, each of which the Exec line must carry through intact.
  UseProgramFolder(program_ / "dir with blank $HOME `id` \"q\" back\\slash 100% \xe4\xb8\xad\xe6\x96\x87");
  const std::wstring kArgumentTable[] = {
      L"-silent -autorun",
      L"\"two words\" plain",
      L"\"say \\\"hi\\\"\"",
      L"$HOME `id`",
      L"a\\b \"c\\\\\"",
      L"100% %U %%",
      L"\x4e2d\x6587 \"\x7a7a \x683c\"",
      L"\"\" x",
      L"semi;colon pipe| amp& star* q? hash# (paren) ~tilde <lt> 'single'",
  };
  const std::string program = base::WideToUTF8(ProgramText());
  for (const std::wstring& arguments : kArgumentTable) {
    SCOPED_TRACE(base::WideToUTF8(arguments));
    ASSERT_TRUE(SetAutoRun(kName, arguments));
    const fs::path entry = AutostartEntry("Tamwick-WOW-Classic");
    const std::string exec = EntryValue(ReadFile(entry), "Exec");
    // The Exec value must equal DesktopEntryExec's output and read back as the program followed by
    // the arguments as SplitWindowsParameters splits them.
    EXPECT_EQ(exec, DesktopEntryExec(base::ProgramPath(), arguments));
    std::vector<std::string> expected = {program};
    for (const std::wstring& argument : platform::SplitWindowsParameters(arguments)) {
      expected.push_back(base::WideToUTF8(argument));
    }
    EXPECT_EQ(ParseExec(exec), expected);
    EXPECT_TRUE(ValidateDesktopEntry(entry));
    EXPECT_TRUE(IsAutoRun(kName));
  }
}

// A line break in the path would add a key of its own to the entry.
TEST_F(AutoRunTest, ProgramPathWithLineBreakWritesNoEntry) {
  // A line break in the folder makes SetAutoRun fail, writes no entry and logs why.
  UseProgramFolder(program_ / "line\nbreak");
  EXPECT_FALSE(SetAutoRun(kName, kArguments));
  EXPECT_FALSE(fs::exists(AutostartEntry("Tamwick-WOW-Classic")));
  EXPECT_NE(LogText().find("autostart entry is not written"), std::string::npos);
}

}  // namespace
