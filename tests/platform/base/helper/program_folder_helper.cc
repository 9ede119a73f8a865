// The program the program-folder tests copy into a folder of their own and
// start. It writes what base::ProgramFolder() and the log's place are, once
// at start when TAMWICK_HELPER_EARLY is set (to "<folder>/early") and once
// after the inherited descriptor TAMWICK_HELPER_HOLD_FD has ended (to
// "<folder>/late"), where <folder> is TAMWICK_HELPER_OUT. It writes one byte
// to the inherited descriptor TAMWICK_HELPER_READY_FD once it runs. The test
// renames another file over this program in between, as an install does.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/log.h"
#include "platform/base/paths.h"

namespace {

bool Write(const std::filesystem::path& path) {
  const std::filesystem::path temp = path.string() + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << base::ProgramFolder().string() << "\n" << base::LogFilePath().string() << "\n";
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

}  // namespace

int main() {
  const char* out = std::getenv("TAMWICK_HELPER_OUT");
  const char* hold = std::getenv("TAMWICK_HELPER_HOLD_FD");
  const char* ready = std::getenv("TAMWICK_HELPER_READY_FD");
  if (!out || !hold || !ready) return 2;
  const std::filesystem::path folder(out);
  if (std::getenv("TAMWICK_HELPER_EARLY") && !Write(folder / "early")) return 3;
  if (::write(std::atoi(ready), "r", 1) != 1) return 4;
  const int fd = std::atoi(hold);
  char buffer[64];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
  return Write(folder / "late") ? 0 : 5;
}
