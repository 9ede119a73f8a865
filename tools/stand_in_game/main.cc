// stand_in_game: takes Wine's place in local runs, so that "start game" works
// without Wine. Started as the runner (`stand_in_game <program> <args...>`),
// it runs itself again with the game program's path as argv[0], as a
// Windows program shows under Wine (the game-process watcher looks there),
// prints what it was given and stays a few seconds (less when it is
// interrupted or terminated).
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int kStaySeconds = 8;

bool EndsWithExe(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".exe";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 1) return 2;
  if (!EndsWithExe(argv[0])) {
    if (argc < 2) {
      std::fprintf(stderr, "usage: stand_in_game <program> [arguments...]\n");
      return 2;
    }
    std::vector<char*> again(argv + 1, argv + argc);
    again.push_back(nullptr);
    execv("/proc/self/exe", again.data());
    std::perror("stand_in_game: cannot run again");
    return 1;
  }
  std::printf("stand-in game %s (process %d)", argv[0], static_cast<int>(getpid()));
  for (int i = 1; i < argc; ++i) std::printf(" [%s]", argv[i]);
  std::printf("\n");
  std::fflush(stdout);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const timespec stay{kStaySeconds, 0};
  sigtimedwait(&signals, nullptr, &stay);
  std::printf("stand-in game %s ends\n", argv[0]);
  return 0;
}
