#include "lumet/file_util.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/base/utf.h"
#include "platform/base/win_error.h"

namespace lumet {
namespace {

constexpr unsigned kIntermediateMode = 0777;

bool IsExistingFolder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// mkdir with the Windows code of its result. EEXIST stays 183 even for a
// file, which is what CreateDirectoryW reports for any existing name.
uint32_t MakeFolder(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), mode) == 0) return base::kErrorSuccess;
  return base::ErrnoToWinError(errno);
}

uint32_t BadPathname() {
  // The Windows build also left this as the thread's last error; errno is
  // the nearest equivalent here (EINVAL maps back to 161).
  errno = EINVAL;
  return base::kErrorBadPathname;
}

}  // namespace

uint32_t CreateDirectoryChain(std::wstring_view path, const SecurityAttributes* attributes) {
  // A NUL inside the text would silently shorten the path handed to mkdir.
  if (path.empty() || path.find(L'\0') != std::wstring_view::npos) return BadPathname();
  const std::string whole = base::WideToUTF8(path);
  if (IsExistingFolder(whole)) return base::kErrorSuccess;
  if (path.front() != L'/') return BadPathname();

  const unsigned last_mode = attributes ? attributes->mode : kIntermediateMode;
  const uint32_t first_try = MakeFolder(whole, last_mode);
  if (first_try == base::kErrorSuccess || first_try == base::kErrorFileExists ||
      first_try == base::kErrorAlreadyExists || first_try == base::kErrorFilenameExcedRange)
    return first_try;

  // Walk down from the root, making each prefix; only the whole path's result
  // counts, since earlier prefixes usually exist already.
  std::string walk = whole;
  while (walk.size() > 1 && walk.back() == '/') walk.pop_back();
  walk.push_back('/');
  uint32_t result = first_try;
  for (size_t cut = walk.find('/', 1); cut != std::string::npos; cut = walk.find('/', cut + 1)) {
    if (walk[cut - 1] == '/') continue;  // "//" names no new folder
    const bool last = cut + 1 == walk.size();
    result = MakeFolder(walk.substr(0, cut), last ? last_mode : kIntermediateMode);
  }
  return result;
}

uint32_t CreateParentDirectoryChain(std::wstring_view file_path,
                                    const SecurityAttributes* attributes) {
  const size_t slash = file_path.find_last_of(L'/');
  if (slash == std::wstring_view::npos) return BadPathname();
  // "/name" has the root as its folder part.
  return CreateDirectoryChain(file_path.substr(0, slash == 0 ? 1 : slash), attributes);
}

}  // namespace lumet
