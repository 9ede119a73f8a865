/*
 * Keeps a Run registry value and an XDG autostart .desktop entry in step. SetAutoRun writes the
 * quoted program path and the arguments to the value, then writes the entry, whose Exec line
 * DesktopEntryExec builds by quoting each argument and then escaping the whole string. Disabling
 * deletes the value and removes the entry. Both go by the value name, which must pass
 * base::IsSafeFileName before any entry path is made.
 */
#include "client/auto_run.h"

#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/program_files.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "platform/process/spawn.h"
#include "platform/registry/registry.h"

namespace {

namespace fs = std::filesystem;

using platform::RegistryRoot;

// Characters that make a Desktop Entry argument need quotes.
constexpr std::string_view kReservedCharacters = " \t\n\"'\\><~|&;$*?#()`";

bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    // The unsigned cast keeps the UTF-8 bytes of non-ASCII text, which are 0x80 or above, from
    // counting as control characters where char is signed.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

// One argument as the Exec key's quoting rules want it, before the string
// value's own escaping.
std::string QuoteArgument(std::string_view argument, bool always_quote) {
  // For example, the argument x"y holds a reserved character and comes out as "x\"y", while -v
  // comes out unchanged; an empty argument becomes "" so that it is not lost.
  const bool quote = always_quote || argument.empty() ||
                     argument.find_first_of(kReservedCharacters) != std::string_view::npos;
  if (!quote) return std::string(argument);
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// The string value's escaping on top: every backslash doubled, and "%" (a
// field code's start) doubled.
std::string EscapeExecValue(std::string_view exec) {
  std::string out;
  for (char c : exec) {
    // Applied after quoting, so the "x\"y" above becomes "x\\"y", and an unquoted 50% becomes
    // 50%%.
    if (c == '\\' || c == '%') out.push_back(c);
    out.push_back(c);
  }
  return out;
}

fs::path EntryPath(std::wstring_view value_name) {
  if (!base::IsSafeFileName(value_name)) return {};
  const fs::path folder = AutostartFolder();
  if (folder.empty()) return {};
  return folder / (base::WideToUTF8(value_name) + ".desktop");
}

bool WriteAutostartEntry(std::wstring_view value_name, const fs::path& program,
                         std::wstring_view arguments) {
  const std::string name = base::WideToUTF8(value_name);
  const std::string program_text = program.string();
  if (!base::IsSafeFileName(value_name) || HasControlCharacter(program_text) ||
      HasControlCharacter(base::WideToUTF8(arguments))) {
    // A line break would start a new key of the entry.
    LOG(ERROR) << "the autostart entry is not written: its name, program path or arguments "
                  "hold a control character";
    return false;
  }
  const fs::path entry = EntryPath(value_name);
  if (entry.empty()) {
    LOG(ERROR) << "no folder for the autostart entry";
    return false;
  }
  std::error_code ec;
  // Its error is not checked: if the folder cannot be made, the write below fails and reports.
  fs::create_directories(entry.parent_path(), ec);
  const std::string content = "[Desktop Entry]\nType=Application\nName=" + name +
                              "\nExec=" + DesktopEntryExec(program, arguments) +
                              "\nTerminal=false\n";
  if (!base::WriteFileAtomically(entry, content, 0644)) {
    LOG(ERROR) << "cannot write the autostart entry " << entry.string();
    return false;
  }
  return true;
}

bool RemoveAutostartEntry(std::wstring_view value_name) {
  const fs::path entry = EntryPath(value_name);
  // No path (an unsafe name or an unknown folder) means no entry to remove, which counts as
  // success.
  if (entry.empty()) return true;
  std::error_code ec;
  // A file that is already gone is not an error for fs::remove, so only a real failure returns
  // false.
  fs::remove(entry, ec);
  if (ec) {
    LOG(ERROR) << "cannot remove the autostart entry " << entry.string() << ": "
               << ec.message();
    return false;
  }
  return true;
}

}  // namespace

fs::path AutostartFolder() {
  const std::string setting = base::GetSetting(base::kAutostartFolder);
  if (!setting.empty()) return setting;
  // Only absolute values are used; a relative or empty variable falls through to the next choice.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    return fs::path(xdg) / "autostart";
  }
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    return fs::path(home) / ".config" / "autostart";
  }
  return {};
}

std::string DesktopEntryExec(const fs::path& program, std::wstring_view arguments) {
  // The program path is always quoted; arguments are quoted only when they need it.
  std::string exec = QuoteArgument(program.string(), /*always_quote=*/true);
  for (const std::wstring& argument : platform::SplitWindowsParameters(arguments)) {
    exec.push_back(' ');
    exec += QuoteArgument(base::WideToUTF8(argument), /*always_quote=*/false);
  }
  return EscapeExecValue(exec);
}

bool IsAutoRun(std::wstring_view value_name) {
  const std::optional<std::wstring> value =
      platform::RegistryReadString(RegistryRoot::kLocalMachine, kAutoRunKey, value_name);
  if (!value || value->empty()) return false;
  const std::wstring program = base::UTF8ToWide(base::ProgramPath().string());
  // An empty path would be found in any value, so it gives false instead.
  if (program.empty()) return false;
  return base::ToLowerAscii(*value).find(base::ToLowerAscii(program)) != std::wstring::npos;
}

bool SetAutoRun(std::wstring_view value_name, std::wstring_view arguments) {
  // Opening the key fails when the store cannot be read: then nothing changes.
  if (!platform::RegistryCreateKey(RegistryRoot::kLocalMachine, kAutoRunKey)) return false;
  const fs::path program = base::ProgramPath();
  if (program.empty()) {
    LOG(ERROR) << "the program's path is unknown; the Run value is not written";
    return false;
  }
  // With empty arguments the text still ends in the blank after the closing quote.
  const std::wstring text = L"\"" + base::UTF8ToWide(program.string()) + L"\" " + std::wstring(arguments);
  if (!platform::RegistryWriteString(RegistryRoot::kLocalMachine, kAutoRunKey, value_name,
                                     text)) {
    return false;
  }
  // Reached only once the value is written; the result is then the entry's.
  return WriteAutostartEntry(value_name, program, arguments);
}

bool SetAutoRunEnabled(std::wstring_view value_name, bool enabled, std::wstring_view arguments) {
  if (enabled) return SetAutoRun(value_name, arguments);
  if (!platform::RegistryCreateKey(RegistryRoot::kLocalMachine, kAutoRunKey)) return false;
  // A value that is already gone is fine.
  platform::RegistryDeleteValue(RegistryRoot::kLocalMachine, kAutoRunKey, value_name);
  return RemoveAutostartEntry(value_name);
}
