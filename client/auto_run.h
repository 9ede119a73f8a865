// Starting the client at log-in. The Run value of the machine's registry
// names the program and its arguments; on Linux its real effect is an XDG
// autostart entry, written and removed together with the value.
// Safe to call from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The registry key that holds the Run values (under HKEY_LOCAL_MACHINE).
inline constexpr wchar_t kAutoRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// True only when the named Run value is a non-empty string whose text,
// lower-cased, contains the client program's path, lower-cased. A missing
// value, another type or a store that cannot be read gives false.
bool IsAutoRun(std::wstring_view value_name);

// Writes the Run value: the quoted program path, one blank and `arguments`,
// and the autostart entry `<autostart folder>/<value name>.desktop`. False
// when either could not be written; a store that cannot be read changes
// nothing.
bool SetAutoRun(std::wstring_view value_name, std::wstring_view arguments);

// enabled: SetAutoRun; disabled: removes the value and the entry.
bool SetAutoRunEnabled(std::wstring_view value_name, bool enabled, std::wstring_view arguments);

// The folder of the autostart entries: the "autostart_folder" setting, else
// "autostart" in $XDG_CONFIG_HOME (else ~/.config). Empty when neither is
// known.
std::filesystem::path AutostartFolder();

// The "Exec" value of the entry for `program` with Windows-style `arguments`,
// quoted by the Desktop Entry rules and escaped for a string value.
std::string DesktopEntryExec(const std::filesystem::path& program, std::wstring_view arguments);
