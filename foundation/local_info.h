// The LocalInfo.ini store beside the program ("config_classic/LocalInfo.ini",
// retail "config/LocalInfo.ini"): login fields, the self-update status, the
// base add-on install flags and the main page's free keys. The path is built
// anew on each call; the file is created on the first write, its folder is
// not. Safe for concurrent use by multiple threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/cef/cef_string.h"

// The store's file for the running edition; empty when the program folder is
// unknown.
std::filesystem::path GetLocalInfoPath();

// The value (at most 1023 characters), or `default_value` when it is missing.
CefString GetLocalInfoString(std::wstring_view section, std::wstring_view key,
                             std::wstring_view default_value);
// False when the value could not be written (the callers may ignore it).
bool SetLocalInfoString(std::wstring_view section, std::wstring_view key,
                        std::wstring_view value);

// The value read as a decimal integer, or `default_value` when it is missing.
int32_t GetLocalInfoInt(std::wstring_view section, std::wstring_view key,
                        int32_t default_value);
// Writes the value as decimal text.
bool SetLocalInfoInt(std::wstring_view section, std::wstring_view key, int32_t value);

// The self-update status: "update"/"update_status", `default_value` when it
// is missing.
int32_t GetSelfUpdateStatus(int32_t default_value);
bool SetSelfUpdateStatus(int32_t value);
