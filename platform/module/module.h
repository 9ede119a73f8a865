// Loading a native shared library by absolute path, finding a function in it
// and unloading it again: what a Windows program does with LoadLibrary,
// GetProcAddress and FreeLibrary. Only an ELF shared object built for this
// machine is handed to the dynamic loader; anything else (a Windows module,
// a program, a text file) is refused from its header first.
// Safe to call from any thread.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// A loaded library; null while nothing is loaded.
using ModuleHandle = void*;

// Loads the library at the absolute `path` with every symbol bound now and
// none made visible to later loads. Null when the path is not absolute, the
// file is not a regular file, its header is not that of an ELF shared object
// for this machine, or the loader refuses it; `error`, when given, then
// receives the reason.
ModuleHandle LoadModule(const std::filesystem::path& path, std::string* error = nullptr);

// The address of the exported symbol `name`, or null.
void* GetModuleSymbol(ModuleHandle module, const char* name);

// Unloads a module LoadModule gave; a null handle does nothing. False when
// the loader reports an error.
bool FreeModule(ModuleHandle module);

// Checks the file's header only: true when it is an ELF shared object of
// this machine's class, byte order and architecture. `error`, when given,
// receives the reason for a refusal.
bool IsNativeSharedObject(const std::filesystem::path& path, std::string* error = nullptr);

}  // namespace platform
