#include "platform/base/paths.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/base/log.h"

namespace base {
namespace {

std::mutex g_mutex;
std::filesystem::path g_program_override;
std::filesystem::path g_program_folder;  // the real one, once known
std::filesystem::path g_temp_override;

// The folder of the running program's file. Once an install has renamed a
// new file over it, the kernel names the old one "<path> (deleted)"; its
// folder is still the program folder.
std::filesystem::path ReadProgramFolder() {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", target.data(), target.size());
  if (n <= 0 || static_cast<size_t>(n) >= target.size()) return {};
  target.resize(static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  std::error_code ec;
  if (target.ends_with(kDeleted) && !std::filesystem::exists(target, ec))
    target.resize(target.size() - kDeleted.size());
  const std::filesystem::path folder =
      std::filesystem::canonical(std::filesystem::path(target).parent_path(), ec);
  if (ec || !folder.is_absolute()) return {};
  return folder;
}

}  // namespace

std::filesystem::path ProgramFolder() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_program_override.empty()) return g_program_override;
  // Taken once and kept: the folder of a program does not change while it
  // runs, but what /proc says about it does once its file is replaced.
  if (g_program_folder.empty()) g_program_folder = ReadProgramFolder();
  return g_program_folder;
}

void SetProgramFolderForTesting(const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_program_override = folder;
}

std::filesystem::path ProgramFolderOverrideForTesting() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_program_override;
}

std::filesystem::path TempFolderBase() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_temp_override.empty()) return g_temp_override;
  }
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir && tmpdir[0] == '/') return std::filesystem::path(tmpdir);
  return "/tmp";
}

void SetTempFolderBaseForTesting(const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_temp_override = folder;
}

bool EnsurePrivateFolder(const std::filesystem::path& folder) {
  if (folder.empty()) return false;
  bool created = false;
  if (::mkdir(folder.c_str(), 0700) == 0) {
    created = true;
  } else if (errno != EEXIST) {
    LOG(ERROR) << "cannot create " << folder.string() << ": errno " << errno;
    return false;
  }
  // O_NOFOLLOW and O_DIRECTORY refuse a planted link or file; the owner check
  // refuses a folder someone else made first.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    LOG(ERROR) << folder.string() << " is a link or not a folder: errno " << errno;
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
  if (!ok) LOG(ERROR) << folder.string() << " is not ours";
  if (ok && created && ::fchmod(fd, 0700) != 0) ok = false;
  ::close(fd);
  return ok;
}

namespace {

// A folder named by the environment counts only when it is a folder (not a
// link), ours, and closed to everybody else.
bool IsPrivateFolderOfOurs(const char* folder) {
  struct stat st {};
  return ::lstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

// $XDG_CACHE_HOME, else the home folder's ".cache"; empty when neither is known.
std::filesystem::path UserCacheFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && cache[0] == '/') return cache;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::filesystem::path(home) / ".cache";
  std::vector<char> buffer(16384);
  passwd entry {};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir) / ".cache";
  }
  return {};
}

// `name` in the user's cache folder, a private folder of this user (made
// when missing); empty, with a log line, when none can be had.
std::filesystem::path PrivateFolderInUserCache(const char* name) {
  const std::filesystem::path cache = UserCacheFolder();
  if (cache.empty()) {
    LOG(WARNING) << "no cache folder: neither XDG_CACHE_HOME nor a home folder is known";
    return {};
  }
  std::error_code ec;
  std::filesystem::create_directories(cache, ec);
  const std::filesystem::path folder = cache / name;
  return EnsurePrivateFolder(folder) ? folder : std::filesystem::path();
}

}  // namespace

std::filesystem::path RuntimeFolder() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && xdg[0] == '/') {
    if (IsPrivateFolderOfOurs(xdg)) return std::filesystem::path(xdg);
    LOG(WARNING) << "XDG_RUNTIME_DIR is not a private folder of ours: " << xdg;
  }
  const std::filesystem::path base = TempFolderBase();
  if (!base.empty()) {
    const std::filesystem::path folder = base / ("tamwick-run-" + std::to_string(::geteuid()));
    if (EnsurePrivateFolder(folder)) return folder;
  }
  // Anybody can make that name in a shared temporary folder first; this
  // user's cache folder is out of their reach. Every process of ours that
  // meets the same plant comes here, so they still meet each other.
  return PrivateFolderInUserCache("tamwick-run");
}

std::filesystem::path CacheFolder() { return PrivateFolderInUserCache("tamwick"); }

}  // namespace base
