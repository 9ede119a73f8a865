#include "client/program_icon.h"

#include <cstddef>
#include <vector>

#include "platform/win/tray_host.h"
#include "platform/win/win_api.h"

// The PNG's bytes, generated from client/res/program_icon.png by the build.
extern const unsigned char kProgramIconPng[];
extern const std::size_t kProgramIconPngSize;

namespace client {

win::HINSTANCE ProgramInstance() {
  // The layer keeps one module's resources: any non-null handle names it.
  return reinterpret_cast<win::HINSTANCE>(1);
}

bool RegisterProgramIcon() {
  return win::RegisterIconResource(
      kProgramIconId,
      std::vector<win::BYTE>(kProgramIconPng, kProgramIconPng + kProgramIconPngSize));
}

win::HICON LoadProgramIcon() {
  if (win::HICON icon = win::LoadIconW(ProgramInstance(), win::MAKEINTRESOURCEW(kProgramIconId)))
    return icon;
  if (!RegisterProgramIcon()) return nullptr;
  return win::LoadIconW(ProgramInstance(), win::MAKEINTRESOURCEW(kProgramIconId));
}

}  // namespace client
