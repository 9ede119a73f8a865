// The desktop's GTK dialogs through `yad`, started with an argument vector
// (never a shell) and waited for. Blocks the calling thread while the
// dialog is open: call it off the UI thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Runs `yad` (found in PATH) with `arguments` (argv[1...]) and gives what it
// printed when it ended with status 0. None, with a log line, when there is
// no display, yad cannot start, or it ended otherwise (a cancel). `started`,
// when given, is called with yad's process id once it runs (on this thread,
// before the wait).
std::optional<std::string> RunYad(const std::vector<std::string>& arguments,
                                  const std::function<void(pid_t)>& started = nullptr);

// yad's output of one path a line as the paths, empty lines dropped.
std::vector<std::string> SplitYadLines(const std::string& text);

}  // namespace platform
