// Starting the client again after an update, shared by the update worker
// and the window: the Classic client when the updater was started with
// "_classic_", else the retail one.
#pragma once

#include <string>
#include <vector>

namespace korvel {

// The updater's command line (argv[0] first), kept by main. Any thread.
void SetProgramArguments(std::vector<std::wstring> arguments);
std::vector<std::wstring> ProgramArguments();

// True when the first argument after the program is exactly "_classic_"
// (letter case included): the Classic client's updater.
bool IsClassicArgument(const std::vector<std::wstring>& arguments);

// Starts program folder + the client's name without waiting for it; the
// result is not looked at. Any thread.
void StartClientProgram();

}  // namespace korvel
