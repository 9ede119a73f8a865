// A small program the process tests start. Told through its environment, it
// records its working folder, WINEPREFIX and argument vector (NUL-separated,
// the file appears whole by rename), reports that it is ready on an inherited
// pipe, and holds until another inherited pipe reaches its end. With
// TAMWICK_HELPER_CLOSED_FD it ends with 4 when that descriptor is open. With
// TAMWICK_HELPER_STREAMS it records where its standard streams point and
// which descriptors it holds (before it opens anything itself).
#include <fcntl.h>
#include <unistd.h>

#include <dirent.h>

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

bool WriteFileByRename(const std::string& path, const std::string& content) {
  const std::string part = path + ".part";
  FILE* out = std::fopen(part.c_str(), "wb");
  if (!out) return false;
  const bool written = std::fwrite(content.data(), 1, content.size(), out) == content.size();
  return std::fclose(out) == 0 && written && std::rename(part.c_str(), path.c_str()) == 0;
}

// The targets of descriptors 0, 1 and 2 (empty when closed), then the open
// descriptors in ascending order, blank-separated; NUL between the four.
bool WriteStreams(const std::string& path) {
  std::string record;
  for (int fd = 0; fd <= 2; ++fd) {
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length > 0) record.append(target, static_cast<size_t>(length));
    record.push_back('\0');
  }
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return false;
  std::string open_fds;
  bool first = true;
  // Entries come in ascending order; the listing's own descriptor is left out.
  while (const dirent* item = ::readdir(dir)) {
    if (item->d_name[0] == '.') continue;
    if (std::atoi(item->d_name) == ::dirfd(dir)) continue;
    if (!first) open_fds.push_back(' ');
    open_fds += item->d_name;
    first = false;
  }
  ::closedir(dir);
  record += open_fds;
  return WriteFileByRename(path, record);
}

}  // namespace

int main(int argc, char** argv) {
  if (const int closed = FdFromEnvironment("TAMWICK_HELPER_CLOSED_FD"); closed >= 0) {
    if (::fcntl(closed, F_GETFD) != -1) return 4;
  }
  if (const char* streams = std::getenv("TAMWICK_HELPER_STREAMS")) {
    if (!WriteStreams(streams)) return 5;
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
