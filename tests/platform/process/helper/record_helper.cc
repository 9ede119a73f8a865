// A small program the process tests start. Told through its environment, it
// records its working folder, WINEPREFIX and argument vector (NUL-separated,
// the file appears whole by rename), reports that it is ready on an inherited
// pipe, and holds until another inherited pipe reaches its end. With
// TAMWICK_HELPER_CLOSED_FD it ends with 4 when that descriptor is open.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int FdFromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  return text ? std::atoi(text) : -1;
}

bool WriteRecord(const std::string& path, int argc, char** argv) {
  std::string record;
  char cwd[PATH_MAX];
  record += ::getcwd(cwd, sizeof cwd) ? cwd : "?";
  record.push_back('\0');
  const char* prefix = std::getenv("WINEPREFIX");
  record += prefix ? prefix : "";
  for (int i = 0; i < argc; ++i) {
    record.push_back('\0');
    record += argv[i];
  }
  const std::string part = path + ".part";
  FILE* out = std::fopen(part.c_str(), "wb");
  if (!out) return false;
  const bool written = std::fwrite(record.data(), 1, record.size(), out) == record.size();
  return std::fclose(out) == 0 && written && std::rename(part.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int closed = FdFromEnvironment("TAMWICK_HELPER_CLOSED_FD"); closed >= 0) {
    if (::fcntl(closed, F_GETFD) != -1) return 4;
  }
  if (const char* record = std::getenv("TAMWICK_HELPER_RECORD")) {
    if (!WriteRecord(record, argc, argv)) return 2;
  }
  if (const int ready = FdFromEnvironment("TAMWICK_HELPER_READY_FD"); ready >= 0) {
    // Kept open: its end tells the test that this program has ended.
    if (::write(ready, "r", 1) != 1) return 3;
  }
  if (const int hold = FdFromEnvironment("TAMWICK_HELPER_HOLD_FD"); hold >= 0) {
    char buffer[64];
    while (::read(hold, buffer, sizeof buffer) > 0) {
    }
  }
  return 0;
}
