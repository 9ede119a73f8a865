#include "platform/shell/yad.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/base/log.h"

extern char** environ;

namespace platform {

std::optional<std::string> RunYad(const std::vector<std::string>& arguments,
                                  const std::function<void(pid_t)>& started) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland)) {
    LOG(WARNING) << "no display for a yad dialog";
    return std::nullopt;
  }
  std::vector<std::string> args = {"yad"};
  args.insert(args.end(), arguments.begin(), arguments.end());

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    LOG(WARNING) << "no pipe for a yad dialog";
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "yad", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    LOG(WARNING) << "the dialog program yad cannot start";
    return std::nullopt;
  }
  if (started) started(pid);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    LOG(INFO) << "yad dialog closed without a choice";
    return std::nullopt;
  }
  return text;
}

std::vector<std::string> SplitYadLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace platform
