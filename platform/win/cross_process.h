// Windows of other processes of the same user: every top-level window of
// this process has a record in the per-user runtime folder, and this process
// listens on an abstract socket for messages posted to them from outside.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/win/win_types.h"

namespace win {

// Declares which messages windows of `class_name` take from other processes
// of this user; none by default. Later calls for the same class replace the
// list. Any thread.
void AcceptFromOtherProcesses(const std::wstring& class_name, std::vector<UINT> messages);

// The folder that holds the records ("<runtime>/tamwick-windows"); empty when
// the runtime folder is refused.
std::filesystem::path WindowRecordFolder();

}  // namespace win
