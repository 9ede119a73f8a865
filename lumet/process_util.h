// Starting a program, with or without elevation, and the two tests that
// decide whether the client asks for elevation. No state; safe from any
// thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumet {

// Starts `program` (a path; a relative one is taken from our working folder)
// with `parameters` split by the Windows rules into its arguments, in `folder`
// (empty: ours), and waits up to `wait` ms for it to end (0 only looks). True
// when it started. Elevation is asked for only with `elevate` and a wait
// other than 0, and it does not exist here: such a start fails. `show` has no
// meaning for a program started here. Never uses a shell or the Windows
// program runner.
bool RunProgram(std::wstring_view program, std::wstring_view parameters,
                std::wstring_view folder, uint32_t wait, bool elevate, bool show);

// The updater's form: no parameters, no folder, not shown, a wait of 10 ms.
bool RunProgram(std::wstring_view program);

// True when the process runs with the effective user id 0.
bool IsUserAdmin();

// True when the registry's "EnableLUA" value (HKEY_LOCAL_MACHINE) is set and
// not 0; nothing here sets it, so it reads false unless someone does.
bool IsUacEnabled();

}  // namespace lumet
