#include "foundation/archive_bridge.h"
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include "platform/base/utf.h"
bool UnzipFile(const std::wstring& archive, const std::wstring& folder, IExtractNotifer*) {
  std::string a = base::WideToUTF8(archive), f = "-o" + base::WideToUTF8(folder);
  if (!std::filesystem::exists(a)) return false;
  pid_t pid = fork();
  if (pid == 0) { execlp("7z", "7z", "x", a.c_str(), f.c_str(), "-y", "-bd", (char*)nullptr); _exit(127); }
  int st = 0; waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}
