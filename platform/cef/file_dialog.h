// The desktop's choosers (yad) as dialogs of a page window: placed over it,
// in front of it and with the keyboard, opening where the user would look.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/cef/cef_base.h"

namespace cef_layer {

// Runs yad with `arguments` as a dialog of `owner` (a page window; none:
// over the work area's centre). Blocks: call it off the UI thread. What
// yad printed, or none (see platform::RunYad).
std::optional<std::string> RunChooser(CefWindowHandle owner, std::vector<std::string> arguments);

// The folder a chooser opens at when asked for `wanted`: `wanted` when it is
// a folder here, its folder when it names a file in a folder that is here;
// otherwise (nothing given, or a path of another system such as "C:\") the
// folder the user chose from last, else the user's home. Any thread.
std::filesystem::path ChooserFolder(const std::string& wanted);

// Notes the folder of a choice (`chosen` itself when it is a folder) as the
// one the next chooser opens at; an empty text forgets it. Any thread.
void RememberChooserFolder(const std::string& chosen);

}  // namespace cef_layer
