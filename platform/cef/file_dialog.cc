// RunFileDialog: the desktop's GTK file chooser through `yad`, started with
// an argument vector on a thread of its own; the answer comes on the UI
// thread.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/base/log.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/threads.h"

extern char** environ;

namespace cef_layer {
namespace {

std::mutex g_mutex;
FileDialogRunner& TestRunner() {
  static auto* runner = new FileDialogRunner();
  return *runner;
}

// The chosen paths, one a line; empty when cancelled or when yad cannot run.
std::vector<std::string> RunYad(int mode, const std::string& title,
                                const std::string& default_file_name,
                                const std::vector<std::string>& accept_types) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland)) {
    LOG(WARNING) << "no display for a file dialog; answered with no paths";
    return {};
  }
  std::vector<std::string> args = {"yad", "--file", "--separator=\n"};
  if (!title.empty()) args.push_back("--title=" + title);
  if (!default_file_name.empty()) args.push_back("--filename=" + default_file_name);
  if (mode == FILE_DIALOG_OPEN_MULTIPLE) args.push_back("--multiple");
  if (mode == FILE_DIALOG_SAVE) {
    args.push_back("--save");
    args.push_back("--confirm-overwrite");
  }
  std::string patterns;
  for (const auto& type : accept_types) {
    if (type.empty()) continue;
    // ".log" is an extension; "text/*" and other MIME types are offered as
    // every file.
    std::string pattern = type[0] == '.' ? "*" + type : "*";
    if (patterns.find(pattern) == std::string::npos) patterns += (patterns.empty() ? "" : " ") + pattern;
  }
  if (!patterns.empty()) args.push_back("--file-filter=" + patterns);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "yad", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    LOG(WARNING) << "the file dialog program yad cannot start; answered with no paths";
    return {};
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(out[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, n);
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  std::vector<std::string> paths;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) paths.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

}  // namespace

void SetFileDialogRunnerForTesting(FileDialogRunner runner) {
  std::lock_guard<std::mutex> lock(g_mutex);
  TestRunner() = std::move(runner);
}

void RunFileDialogOffUiThread(CefRefPtr<CefBrowserHost> host, int mode, std::string title,
                              std::string default_file_name, std::vector<std::string> accept,
                              CefRefPtr<CefRunFileDialogCallback> callback) {
  if (!callback) return;
  FileDialogRunner runner;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    runner = TestRunner();
  }
  if (!runner) runner = RunYad;
  std::thread([=] {
    std::vector<std::string> chosen = runner(mode, title, default_file_name, accept);
    std::vector<CefString> paths(chosen.begin(), chosen.end());
    if (!PostTask(TID_UI, [host, callback, paths] { callback->OnFileDialogDismissed(host, paths); }))
      LOG(INFO) << "file dialog answer after shutdown dropped";
  }).detach();
}

}  // namespace cef_layer
