/*
 * Checks a file's ELF header against the class, byte order and machine this build targets before
 * the dynamic loader sees it, and wraps dlopen, dlsym and dlclose. LoadModule requires an absolute
 * path and runs IsNativeSharedObject first. Only when that check passes does it call dlopen, and
 * every failure reason goes to the caller's optional string through SetError. The native constants
 * are fixed at compile time, so a build for an unlisted architecture does not compile.
 */
#include "platform/module/module.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

#if defined(__x86_64__)
// IsNativeSharedObject compares the header's class byte, data byte and e_machine against these
// three values.
constexpr unsigned char kNativeClass = ELFCLASS64;
constexpr uint16_t kNativeMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned char kNativeClass = ELFCLASS64;
constexpr uint16_t kNativeMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr unsigned char kNativeClass = ELFCLASS32;
constexpr uint16_t kNativeMachine = EM_386;
#else
#error "native ELF machine unknown for this architecture"
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kNativeData = ELFDATA2LSB;
#else
constexpr unsigned char kNativeData = ELFDATA2MSB;
#endif

// A null `error` means the caller wants no reason; the text is then dropped.
void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

// Reads exactly `size` bytes from the start of the file; false when the
// file is shorter.
bool ReadHeader(int fd, void* buffer, size_t size) {
  // Each pread passes `done` as its offset, so the file position is never used; EINTR is retried,
  // and a zero read before `size` bytes (end of file) gives false.
  size_t done = 0;
  while (done < size) {
    const ssize_t got =
        ::pread(fd, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

bool IsNativeSharedObject(const std::filesystem::path& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    SetError(error, std::string("cannot open: ") + std::strerror(errno));
    return false;
  }
  struct stat info {};
  // Refuses directories, devices and pipes before any read; the descriptor is closed on every path
  // out of this function.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    SetError(error, "not a regular file");
    return false;
  }
  // Both ELF classes share the layout of the identification bytes, the type
  // and the machine, so the 64-bit header covers the 32-bit one's start.
  Elf64_Ehdr header{};
  // Reads only the 16 identification bytes plus e_type and e_machine, 16 + 2 * 2 = 20 bytes, which
  // both ELF classes place at the same offsets.
  const bool read = ReadHeader(fd, &header, sizeof(header.e_ident) + 2 * sizeof(uint16_t));
  ::close(fd);
  if (!read) {
    SetError(error, "too short for an ELF header");
    return false;
  }
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    // The "MZ" test only picks the message; both cases are refused.
    const bool windows = header.e_ident[0] == 'M' && header.e_ident[1] == 'Z';
    SetError(error, windows ? "a Windows module, not a native shared object" : "not an ELF file");
    return false;
  }
  if (header.e_ident[EI_CLASS] != kNativeClass) {
    SetError(error, "ELF class of another machine");
    return false;
  }
  // e_type and e_machine are read in this machine's byte order, so they are only compared after
  // the byte order is known to match.
  if (header.e_ident[EI_DATA] != kNativeData) {
    SetError(error, "ELF byte order of another machine");
    return false;
  }
  if (header.e_type != ET_DYN) {
    SetError(error, "ELF file that is not a shared object");
    return false;
  }
  if (header.e_machine != kNativeMachine) {
    SetError(error, "ELF shared object of another architecture");
    return false;
  }
  return true;
}

ModuleHandle LoadModule(const std::filesystem::path& path, std::string* error) {
  // A bare name would be looked up in the loader's search path.
  if (!path.is_absolute()) {
    SetError(error, "not an absolute path");
    return nullptr;
  }
  if (!IsNativeSharedObject(path, error)) return nullptr;
  // RTLD_NOW makes an unresolved symbol fail here rather than at its first call; RTLD_LOCAL keeps
  // this library's symbols from resolving later loads.
  ModuleHandle module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    // dlerror can return null, so a fixed text stands in.
    const char* reason = ::dlerror();
    SetError(error, reason != nullptr ? reason : "the loader refused the file");
  }
  return module;
}

void* GetModuleSymbol(ModuleHandle module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return ::dlsym(module, name);
}

bool FreeModule(ModuleHandle module) {
  // A null handle counts as freed successfully, so freeing a module that never loaded reports no
  // error.
  if (module == nullptr) return true;
  return ::dlclose(module) == 0;
}

}  // namespace platform
