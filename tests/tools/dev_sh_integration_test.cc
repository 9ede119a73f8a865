// ./dev.sh run on a stand-in tree: the build, the packages, the sample
// server and the client are small scripts, so that what is tested is the
// script's own handling of the two processes it starts.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/process/spawn.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;

void Script(const fs::path& path, const std::string& body) {
  test_support::WriteFile(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

class DevShRunTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(fs::path(TAMWICK_SOURCE_DIR) / "dev.sh", tree() / "dev.sh");
    fs::permissions(tree() / "dev.sh", fs::perms::owner_all, fs::perm_options::add);
    test_support::WriteFile(tree() / "client" / "CMakeLists.txt",
                            "set(TAMWICK_CLIENT_VERSION \"1.0\")\n");
    // Every package is there, and the build has nothing to do.
    Script(bin() / "dpkg-query", "printf 'install ok installed'\n");
    Script(bin() / "cmake", "exit 0\n");
    Script(bin() / "curl", "exit 0\n");
  }
  void TearDown() override {
    if (const int pid = ServerPid(); pid > 0) ::kill(pid, SIGKILL);
  }

  fs::path tree() const { return dir_.path(); }
  fs::path bin() const { return dir_.path() / "stand-in-bin"; }
  fs::path pid_file() const { return dir_.path() / "server.pid"; }
  fs::path output() const { return dir_.path() / "dev.sh.out"; }

  // The sample server: it lays out the client, which ends with `client_end`
  // (a shell command), says where it listens and runs until stopped.
  void StandInServer(const std::string& client_end) {
    Script(tree() / "build" / "tools" / "local_server" / "local_server",
           "while [ $# -gt 0 ]; do [ \"$1\" = --install ] && run=$2; shift; done\n"
           "printf '#!/bin/sh\\n" + client_end + "\\n' > \"$run/Tamwick-WOW-Classic\"\n"
           "chmod +x \"$run/Tamwick-WOW-Classic\"\n"
           "echo $$ > '" + pid_file().string() + "'\n"
           "echo 'sample world 1.0 at http://127.0.0.1:9'\n"
           "exec sleep 600\n");
  }
  int ServerPid() const {
    const std::string text = test_support::ReadFile(pid_file());
    return text.empty() ? 0 : std::atoi(text.c_str());
  }
  bool ServerRuns() const {
    const int pid = ServerPid();
    return pid > 0 && ::kill(pid, 0) == 0;
  }

  // ./dev.sh run to its end; its exit status, or -1.
  int Run() {
    platform::SpawnRequest request;
    request.program = "bash";
    request.search_path = true;
    // Its output goes to a file, to be shown when a case fails.
    request.arguments = {"-c", "exec bash \"$0\" run > \"$1\" 2>&1",
                         (tree() / "dev.sh").string(), output().string()};
    request.environment = {{"PATH", bin().string() + ":" + std::getenv("PATH")},
                           {"DISPLAY", ""}};
    auto child = platform::StartProcess(request);
    if (!child || !child->WaitForExit(test_support::Scaled(test_support::kStartBound)))
      return -1;
    const int status = child->wait_status();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  test_support::ScopedTempDir dir_;
};

// However the client ends by itself, the sample server goes with it.
TEST_F(DevShRunTest, TheSampleServerEndsWithTheClient) {
  const struct {
    const char* what;
    const char* client_end;
    int status;
  } cases[] = {{"a normal end", "exit 0", 0}, {"a crash", "kill -SEGV $$", 128 + SIGSEGV}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StandInServer(c.client_end);
    EXPECT_EQ(Run(), c.status) << test_support::ReadFile(output());
    ASSERT_GT(ServerPid(), 0) << "the server did not start";
    EXPECT_TRUE(test_support::WaitUntil([&] { return !ServerRuns(); }));
    if (ServerRuns()) ::kill(ServerPid(), SIGKILL);
    fs::remove(pid_file());
  }
}

}  // namespace
