/*
 * Exercises a registry kept in a text file whose location comes from a setting, covering writes,
 * reads, key checks and deletes under two roots. Key paths and value names compare without regard
 * to letter case, and a trailing backslash on a key is ignored. The first spelling written is the
 * one the file keeps. Each fixture test points the setting at a file inside its own temporary
 * folder, so the store starts absent. The tests then read that file directly to check its text and
 * its mode, and to confirm that a refused or failed write left it byte for byte unchanged.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/base/settings.h"
#include "platform/registry/registry.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::RegistryRoot;

constexpr RegistryRoot kMachine = RegistryRoot::kLocalMachine;
constexpr RegistryRoot kUser = RegistryRoot::kCurrentUser;

class RegistryTest : public testing::Test {
 protected:
  fs::path file() const { return dir_.path() / "store" / "registry.reg"; }

  test_support::ScopedTempDir dir_;
  // dir_ is declared before location_, so it already exists when this initializer calls file().
  // The override points the store at a registry.reg inside a store folder that does not exist yet,
  // and it holds for the whole test.
  base::ScopedSettingOverride location_{base::kRegistryFile, file().string()};
};

TEST_F(RegistryTest, RoundTripIgnoresCaseAndTrailingBackslash) {
  // The value holds backslashes, quotes, a newline, non-ASCII letters, a semicolon and brackets,
  // and all of them must come back unchanged from the text store.
  const std::wstring tricky = L"C:\\Games\\\"WoW\"\n\u4E16\u754C;[x]";
  ASSERT_TRUE(platform::RegistryWriteString(kMachine, L"SOFTWARE\\Tamwick\\Tamwick-WOW-Classic",
                                            L"GamePath", tricky));
  // This key ends in a backslash, and the reads below spell keys and names in other letter cases,
  // yet all of them reach the same two values.
  ASSERT_TRUE(platform::RegistryWriteDword(kMachine, L"SOFTWARE\\Tamwick\\Tamwick-WOW-Classic\\",
                                           L"firstrun", 1));
  EXPECT_EQ(platform::RegistryReadString(kMachine, L"software\\TAMWICK\\tamwick-wow-classic\\",
                                         L"GAMEPATH"),
            tricky);
  EXPECT_EQ(platform::RegistryReadDword(kMachine, L"Software\\Tamwick\\Tamwick-WoW-Classic",
                                        L"FirstRun"),
            1u);
  // Types and roots stay apart.
  EXPECT_FALSE(platform::RegistryReadString(kMachine, L"SOFTWARE\\Tamwick\\Tamwick-WOW-Classic",
                                            L"firstrun"));
  EXPECT_FALSE(platform::RegistryReadDword(kUser, L"SOFTWARE\\Tamwick\\Tamwick-WOW-Classic",
                                           L"firstrun"));
  // A rewrite in another case keeps one value, of the new type.
  ASSERT_TRUE(platform::RegistryWriteString(kMachine, L"software\\tamwick\\tamwick-wow-classic",
                                            L"FIRSTRUN", L"0"));
  // After the string rewrite the DWORD read fails and the string read gives "0", so there is still
  // one value, now of the new type.
  EXPECT_FALSE(platform::RegistryReadDword(kMachine, L"SOFTWARE\\Tamwick\\Tamwick-WOW-Classic",
                                           L"firstrun"));
  EXPECT_EQ(platform::RegistryReadString(kMachine, L"SOFTWARE\\Tamwick\\Tamwick-WOW-Classic",
                                         L"firstrun"),
            L"0");
  const std::string text = test_support::ReadFile(file());
  // The key header keeps the spelling of the first write, and each backslash appears doubled in
  // the file's text.
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\Tamwick\\\\Tamwick-WOW-Classic]"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("FIRSTRUN"), std::string::npos) << text;  // the first spelling stays
  // The store file is created with mode 0600, which gives owner read and write and nothing to
  // anyone else.
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  EXPECT_TRUE(platform::RegistryDeleteValue(kMachine, L"SOFTWARE\\Tamwick\\Tamwick-WOW-Classic",
                                            L"GamePath"));
  // Deleting a value that is already gone reports false.
  EXPECT_FALSE(platform::RegistryDeleteValue(kMachine, L"SOFTWARE\\Tamwick\\Tamwick-WOW-Classic",
                                             L"GamePath"));
  EXPECT_FALSE(platform::RegistryReadString(kMachine, L"SOFTWARE\\Tamwick\\Tamwick-WOW-Classic",
                                            L"GamePath"));
}

// A write that reports success reads back the same value under the same
// key and name; a text the store cannot hold is refused and changes nothing.
TEST_F(RegistryTest, EveryAcceptedWriteReadsBackAsWritten) {
  // This write gives the store a file before the loop, so each case can compare the text before
  // and after its write. It also leaves one value that must survive every refusal.
  ASSERT_TRUE(platform::RegistryWriteString(kUser, L"Software\\Tamwick", L"kept", L"v"));
  struct Case {
    std::wstring key;
    std::wstring name;
    std::wstring value;
    bool accepted;
  };
  // These are a lone high surrogate, a lone low surrogate and a value above U+10FFFF. None of them
  // is a code point that can be encoded, so any key, name or value containing one is refused.
  const std::wstring lone_high(1, static_cast<wchar_t>(0xD800));
  const std::wstring lone_low(1, static_cast<wchar_t>(0xDC00));
  const std::wstring beyond(1, static_cast<wchar_t>(0x110000));
  const Case cases[] = {
      {L"Software\\Tamwick" + lone_high, L"n", L"v", false},
      {L"Software\\Tamwick", L"n" + lone_low, L"v", false},
      {L"Software\\Tamwick", L"n", L"v" + lone_high + L"x", false},
      {L"Software\\Tamwick", L"n", beyond, false},
      {L"Software\\Tamwick", L"emoji", L"\U0001F600", true},
      {L"Software\\Ta]m[wick", L"[x]", L"\"quoted\" \\ back", true},
      {L"Software\\Tamwick", std::wstring(L"nul\0name", 8), std::wstring(L"a\0b\x7F\n", 6), true},
      {L"Software\\Tamwick", L"", L"default value", true},
      {L"Software\\\u6E38\u620F", L"\u8DEF\u5F84", L"C:\\\u6E38\u620F", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.key + L"/" + c.name));
    // This is the file's text before the write. A refused write must leave it byte for byte the
    // same, and the refused name must not be readable afterwards.
    const std::string before = test_support::ReadFile(file());
    ASSERT_EQ(platform::RegistryWriteString(kUser, c.key, c.name, c.value), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(platform::RegistryReadString(kUser, c.key, c.name), c.value);
    } else {
      EXPECT_EQ(test_support::ReadFile(file()), before);
      EXPECT_FALSE(platform::RegistryReadString(kUser, c.key, c.name).has_value());
    }
  }
  // Creating a key whose name cannot be encoded is refused too, and the earlier value still reads
  // back.
  EXPECT_FALSE(platform::RegistryCreateKey(kUser, L"Software\\" + lone_high));
  EXPECT_EQ(platform::RegistryReadString(kUser, L"Software\\Tamwick", L"kept"), L"v");
}

TEST_F(RegistryTest, KeysExistWhenCreatedOrAboveOne) {
  // The root key exists even when no store file has been written.
  EXPECT_TRUE(platform::RegistryKeyExists(kMachine, L""));
  EXPECT_FALSE(platform::RegistryKeyExists(kMachine, L"SOFTWARE\\Tamwick"));
  // Still true after the two RegistryKeyExists calls above, showing that checking for a key never
  // creates the file.
  EXPECT_FALSE(fs::exists(file()));  // looking writes nothing
  ASSERT_TRUE(platform::RegistryCreateKey(kMachine, L"SOFTWARE\\Tamwick\\Tamwick-WOW"));
  ASSERT_TRUE(platform::RegistryCreateKey(kMachine, L"SOFTWARE\\Tamwick-Other"));
  // Creating a key makes it and every key above it exist, whatever the letter case and with or
  // without a trailing backslash.
  EXPECT_TRUE(platform::RegistryKeyExists(kMachine, L"software\\tamwick\\tamwick-wow\\"));
  EXPECT_TRUE(platform::RegistryKeyExists(kMachine, L"SOFTWARE\\TAMWICK"));
  EXPECT_TRUE(platform::RegistryKeyExists(kMachine, L"SOFTWARE"));
  EXPECT_FALSE(platform::RegistryKeyExists(kMachine, L"SOFTWARE\\Tamwick\\Tamwick-WOW-Classic"));
  // Tam is only the start of the component Tamwick, so it is not a key, because keys match by
  // whole components.
  EXPECT_FALSE(platform::RegistryKeyExists(kMachine, L"SOFTWARE\\Tam"));
  EXPECT_FALSE(platform::RegistryKeyExists(kUser, L"SOFTWARE\\Tamwick"));
}

TEST_F(RegistryTest, DamagedOrUnwritableStoreLosesNothing) {
  ASSERT_TRUE(platform::RegistryWriteDword(kUser, L"Software\\A", L"v", 7));
  // Appending a line with an unclosed quote damages the file. The read then fails, and the write
  // refuses to run rather than rewriting a store it could not parse, so the damaged text stays as
  // it was.
  test_support::WriteFile(file(), test_support::ReadFile(file()) + "\"broken\n");
  const std::string damaged = test_support::ReadFile(file());
  EXPECT_FALSE(platform::RegistryReadDword(kUser, L"Software\\A", L"v"));
  EXPECT_FALSE(platform::RegistryWriteDword(kUser, L"Software\\A", L"w", 1));
  EXPECT_EQ(test_support::ReadFile(file()), damaged);

  // The store's folder would have to be created beneath a regular file, which cannot be done, so
  // the write reports false.
  test_support::WriteFile(dir_.path() / "plain", "x");
  base::ScopedSettingOverride blocked(base::kRegistryFile,
                                      (dir_.path() / "plain" / "registry.reg").string());
  EXPECT_FALSE(platform::RegistryWriteDword(kUser, L"Software\\A", L"v", 1));
}

TEST_F(RegistryTest, ConcurrentWritersKeepEveryValue) {
  std::vector<std::thread> writers;
  // Eight threads each write a different name under the same key at once. Every value must read
  // back afterwards, so no concurrent write may drop another's value from the file.
  for (uint32_t i = 0; i < 8; ++i) {
    writers.emplace_back([i] {
      platform::RegistryWriteDword(kUser, L"Software\\Counts", L"v" + std::to_wstring(i), i);
    });
  }
  for (std::thread& writer : writers) writer.join();
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(platform::RegistryReadDword(kUser, L"Software\\Counts", L"v" + std::to_wstring(i)),
              i);
  }
}

TEST(RegistryLocationTest, DefaultsToTheUsersConfigurationFolder) {
  // RegistryLocationTest does not use the fixture, so no override applies here. The default path
  // is built from XDG_CONFIG_HOME, which the test requires to be set.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(config);
  EXPECT_EQ(platform::RegistryFilePath(), fs::path(config) / "tamwick" / "registry.reg");
}

}  // namespace
