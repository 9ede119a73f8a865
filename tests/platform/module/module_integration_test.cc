/*
 * Loads a copy of the built partner fixture through the platform module loader, looks up and calls
 * its start symbol, and checks that the copy shows in /proc/self/maps only while it is loaded. A
 * second test builds files that are not native shared objects, some by patching single ELF header
 * fields of the working fixture, and expects each load to fail with an error text naming why.
 */
#include <elf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/module/module.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A substring search of the maps text, so any mapped path that contains this one also counts as
// mapped.
bool IsMapped(const fs::path& path) {
  return test_support::ReadFile("/proc/self/maps").find(path.string()) != std::string::npos;
}

// A copy of the working fixture with a patched header.
fs::path PatchedCopy(const fs::path& folder, const char* name, size_t offset,
                     const std::string& bytes) {
  // The replacement has the same length as the bytes it covers, so the copy keeps the fixture's
  // size and every other header field.
  std::string content = test_support::ReadFile(TAMWICK_PARTNER_MODULE_OK);
  content.replace(offset, bytes.size(), bytes);
  const fs::path path = folder / name;
  test_support::WriteFile(path, content);
  return path;
}

TEST(ModuleTest, LoadsCallsAndUnloadsANativeModule) {
  test_support::ScopedTempDir dir;
  const fs::path copy = dir.path() / "partner.so";
  // A copy in the temporary folder makes both the maps check and the fixture's path + ".out" file
  // belong to this test alone.
  fs::copy_file(TAMWICK_PARTNER_MODULE_OK, copy);

  std::string error;
  platform::ModuleHandle module = platform::LoadModule(copy, &error);
  ASSERT_NE(module, nullptr) << error;
  EXPECT_TRUE(IsMapped(copy));
  auto start = reinterpret_cast<int (*)(int)>(platform::GetModuleSymbol(module, "xunyou_start"));
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start(12345678), 0);
  EXPECT_EQ(test_support::ReadFile(copy.string() + ".out"), "12345678");
  EXPECT_EQ(platform::GetModuleSymbol(module, "no_such_symbol"), nullptr);
  EXPECT_TRUE(platform::FreeModule(module));
  EXPECT_FALSE(IsMapped(copy));
  EXPECT_TRUE(platform::FreeModule(nullptr));
}

TEST(ModuleTest, RefusesWhatIsNotANativeSharedObjectWithTheReason) {
  test_support::ScopedTempDir dir;
  // An MZ start padded with zeros to 128 bytes, far longer than the four bytes of short.so.
  test_support::WriteFile(dir.path() / "windows.dll",
                          std::string("MZ\x90\0\3\0\0\0", 8) + std::string(120, '\0'));
  test_support::WriteFile(dir.path() / "text.so", "#!/bin/sh\necho not a library\n");
  test_support::WriteFile(dir.path() / "short.so",
                          "\x7f"
                          "ELF");
  fs::create_directory(dir.path() / "folder.so");
  const fs::path other_machine = PatchedCopy(dir.path(), "arm.so", offsetof(Elf64_Ehdr, e_machine),
                                             std::string("\x28\x00", 2));
  const fs::path program =
      PatchedCopy(dir.path(), "exec.so", offsetof(Elf64_Ehdr, e_type), std::string("\x02\x00", 2));
  const fs::path other_class =
      PatchedCopy(dir.path(), "class32.so", EI_CLASS, std::string(1, ELFCLASS32));

  const struct {
    fs::path path;
    const char* reason;
  } cases[] = {
      {"partner.so", "absolute"},
      {dir.path() / "missing.so", "cannot open"},
      {dir.path() / "folder.so", "regular file"},
      {dir.path() / "windows.dll", "Windows module"},
      {dir.path() / "text.so", "not an ELF"},
      {dir.path() / "short.so", "too short"},
      {other_machine, "architecture"},
      {program, "not a shared object"},
      {other_class, "class"},
  };
  // Every case must fail, and its error text must contain the reason; the first case fails only
  // for being a relative path.
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(platform::LoadModule(c.path, &error), nullptr) << c.path;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << ": " << error;
  }
}

}  // namespace
