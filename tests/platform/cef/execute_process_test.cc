/*
 * Runs CefExecuteProcess with hand-built command lines to check which process roles end at once,
 * what each returns, and that only the qz-engine role calls the application's command-line and
 * scheme hooks. A forked child then runs that role with a recording helper as the engine. This
 * shows that the role replaces the process, passes the arguments after -- and keeps descriptors 3
 * and 4 open across the exec.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cef/cef_app.h"
#include "tests/support/temp_dir.h"

namespace {

// Records the hooks in the order they are called; the tests compare the whole list.
class RoleApp : public CefApp {
 public:
  void OnBeforeCommandLineProcessing(const CefString& type,
                                     CefRefPtr<CefCommandLine> command_line) override {
    events.push_back("cmdline:" + type.ToString());
  }
  void OnRegisterCustomSchemes(CefRefPtr<CefSchemeRegistrar>) override {
    events.push_back("schemes");
  }
  std::vector<std::string> events;
  IMPLEMENT_REFCOUNTING(RoleApp);
};

// The strings are taken by value so the char pointers stay valid for the whole call; argv ends
// with a null entry.
int Execute(std::vector<std::string> args, CefRefPtr<CefApp> app) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return CefExecuteProcess(CefMainArgs(static_cast<int>(args.size()), argv.data()), app);
}

// No --type gives -1; a role without the current API hash gives 0; with the hash it gives 1, and
// only qz-engine calls the hooks, even with a relative or missing engine path.
TEST(CefExecuteProcessTest, RolesThatEndInProcess) {
  std::string hash = std::string("--api-hash=") + cef_api_hash(0);
  struct Case {
    std::vector<std::string> args;
    int expected;
    bool app_called;
  } cases[] = {
      {{"prog"}, -1, false},
      {{"prog", "--some-switch"}, -1, false},
      {{"prog", "--type=renderer"}, 0, false},
      {{"prog", "--type=qz-engine", "--api-hash=0000"}, 0, false},
      {{"prog", "--type=renderer", hash}, 1, false},
      {{"prog", "--type=qz-engine", hash}, 1, true},
      {{"prog", "--type=qz-engine", hash, "--engine-path=relative/chromium"}, 1, true},
      {{"prog", "--type=qz-engine", hash, "--engine-path=/nonexistent/chromium"}, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    CefRefPtr<RoleApp> app = new RoleApp();
    EXPECT_EQ(Execute(c.args, app.get()), c.expected);
    if (c.app_called)
      EXPECT_EQ(app->events, (std::vector<std::string>{"cmdline:qz-engine", "schemes"}));
    else
      EXPECT_TRUE(app->events.empty());
  }
  // Resets the layer's custom schemes after the cases so later tests start without them.
  cef_layer::ClearCustomSchemes();
}

// Waits at most `bound` for the child; its exit code, or -1.
int WaitForChild(pid_t pid, int bound_ms) {
  // Without pidfd support the poll is skipped and waitpid waits with no bound.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p = {pidfd, POLLIN, 0};
    int ready = poll(&p, 1, bound_ms);
    close(pidfd);
    // On timeout or poll failure the child is killed; it then counts as signalled, so the function
    // returns -1.
    if (ready <= 0) {
      kill(pid, SIGKILL);
    }
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(CefExecuteProcessTest, TheEngineRoleExecsTheEngineKeepingItsPipe) {
  test_support::ScopedTempDir dir;
  std::string record = (dir.path() / "record.txt").string();
  std::string engine = TAMWICK_ENGINE_RECORD_HELPER;
  std::string hash = std::string("--api-hash=") + cef_api_hash(0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Descriptors 3 and 4: the pipe the engine talks over.
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) _exit(90);
    if (dup2(pipe_fds[0], 3) < 0 || dup2(pipe_fds[1], 4) < 0) _exit(91);
    // Close-on-exec is set on both, so the record's open lines show that the role itself cleared
    // the flag before exec.
    fcntl(3, F_SETFD, FD_CLOEXEC);
    fcntl(4, F_SETFD, FD_CLOEXEC);
    setenv("TAMWICK_ENGINE_RECORD", record.c_str(), 1);
    int rc = Execute({"prog", "--type=qz-engine", hash, "--engine-path=" + engine, "--",
                      "--remote-debugging-pipe", "a b"},
                     nullptr);
    // Reached only if Execute returns; the expected 7 comes from the helper, so the child's image
    // must have been replaced.
    _exit(100 + rc);
  }
  EXPECT_EQ(WaitForChild(pid, 10000), 7);  // the helper's own exit code
  // The engine gets its path as argv[0] and the arguments after --, with "a b" kept as one
  // argument.
  EXPECT_EQ(test_support::ReadFile(record),
            engine + "\n--remote-debugging-pipe\na b\n3:open\n4:open\n");
}

}  // namespace
