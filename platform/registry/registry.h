// The registry of the Linux build: a per-user file holding typed values
// (string, DWORD) under keys named as on Windows, below the roots
// HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER (both per user here). Key paths
// ("SOFTWARE\Tamwick\Tamwick-WOW") and value names compare ignoring ASCII
// case; a trailing backslash is ignored. Every call reads the file, and every
// change replaces it by rename, so other processes see whole states only.
// Safe for concurrent use by multiple threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class RegistryRoot { kLocalMachine, kCurrentUser };

// The store's file: the "registry_file" setting, else registry.reg under
// "tamwick" in $XDG_CONFIG_HOME (else ~/.config). Empty when neither is known.
std::filesystem::path RegistryFilePath();

// True when the key was created, holds values, or lies above such a key.
// A root itself always exists.
bool RegistryKeyExists(RegistryRoot root, std::wstring_view key);
// Creates the key (and so its parents) when missing; true when it exists
// afterwards.
bool RegistryCreateKey(RegistryRoot root, std::wstring_view key);

// The value, or std::nullopt when the key or value is missing, holds the other
// type, or the store cannot be read.
std::optional<std::wstring> RegistryReadString(RegistryRoot root, std::wstring_view key,
                                               std::wstring_view name);
std::optional<uint32_t> RegistryReadDword(RegistryRoot root, std::wstring_view key,
                                          std::wstring_view name);

// Sets the value (of either type before), creating the key when missing. False,
// with a log line and the file unchanged, when the store cannot be read or
// written.
bool RegistryWriteString(RegistryRoot root, std::wstring_view key, std::wstring_view name,
                         std::wstring_view value);
bool RegistryWriteDword(RegistryRoot root, std::wstring_view key, std::wstring_view name,
                        uint32_t value);

// Removes the value; false when it did not exist or the store failed.
bool RegistryDeleteValue(RegistryRoot root, std::wstring_view key, std::wstring_view name);

}  // namespace platform
