/*
 * Runs the yad dialog program as a child process with its standard output on a pipe. It reads
 * everything yad prints until the pipe closes, then waits for yad to exit and returns the text
 * only when the exit status is 0. SplitYadLines then breaks that text into its non-empty lines.
 * The reading has to finish before the wait: a dialog that prints more than the pipe holds would
 * block on its write and never exit.
 */
#include "platform/shell/yad.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "platform/base/log.h"
#include "platform/process/spawn.h"

namespace platform {

std::optional<std::string> RunYad(const std::vector<std::string>& arguments,
                                  const std::function<void(pid_t)>& started) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable counts as absent both when it is unset and when it is empty; with neither display
  // variable present, no dialog could appear, so yad is never started.
  if ((!display || !*display) && (!wayland || !*wayland)) {
    LOG(WARNING) << "no display for a yad dialog";
    return std::nullopt;
  }
  int out[2];
  // With O_CLOEXEC, neither end of the pipe leaks into programs started elsewhere; only the write
  // end given as the child's standard output reaches yad.
  if (pipe2(out, O_CLOEXEC) != 0) {
    LOG(WARNING) << "no pipe for a yad dialog";
    return std::nullopt;
  }
  // The one way programs are started: the dialog gets its standard streams
  // (its output into the pipe) and nothing else of ours.
  SpawnRequest request;
  request.program = "yad";
  request.search_path = true;
  request.arguments = arguments;
  request.descriptors = {{STDOUT_FILENO, out[1]}};
  std::unique_ptr<ChildProcess> child = StartProcess(request);
  // Our copy of the write end is closed whether or not the start succeeded; while it stays open,
  // read would never see end-of-file.
  close(out[1]);
  if (!child) {
    close(out[0]);
    LOG(WARNING) << "the dialog program yad cannot start";
    return std::nullopt;
  }
  if (started) started(child->pid());
  std::string text;
  char buffer[4096];
  for (;;) {
    // EINTR is retried; 0 (yad closed its output) or any other error ends the reading with
    // whatever text was gathered.
    const ssize_t n = read(out[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  // The dialog stays as long as the user keeps it open.
  while (!child->WaitForExit(std::chrono::hours(1))) {
  }
  // Both a nonzero exit and death by a signal count as no choice, so partial output is dropped.
  const int status = child->wait_status();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    LOG(INFO) << "yad dialog closed without a choice";
    return std::nullopt;
  }
  return text;
}

// Splits on '\n' only, so a '\r' stays in its line. Example "a\n\nb": start 0 finds end 1 and
// keeps "a"; start 2 finds end 2 and keeps nothing; start 3 finds no newline, so end becomes 4 and
// "b" is kept. A trailing newline adds no empty entry.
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
