// The product version of the running program, as its build gave it (each
// program sets its own at start); empty when it set none.
#pragma once

#include <string>
#include <string_view>

namespace base {

void SetProgramProductVersion(std::string_view version);
std::string ProgramProductVersion();

}  // namespace base
