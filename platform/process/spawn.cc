#include "platform/process/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "platform/base/log.h"
#include "platform/base/manual_reset_event.h"

extern char** environ;

namespace platform {

struct ChildProcess::State {
  explicit State(pid_t child_pid) : pid(child_pid) {}
  const pid_t pid;
  std::atomic<int> wait_status{-1};
  base::ManualResetEvent exited;
};

namespace {

void Reap(std::shared_ptr<ChildProcess::State> state) {
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(state->pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  state->wait_status = result == state->pid ? status : -1;
  state->exited.Set();
}

// Our environment with `overrides` set, as "NAME=value" texts.
std::vector<std::string> ChildEnvironment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> result;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    bool replaced = false;
    for (const auto& [name, value] : overrides) {
      if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=')
        replaced = true;
    }
    if (!replaced) result.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) result.push_back(name + "=" + value);
  return result;
}

std::mutex& InheritedMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::set<int>& InheritedForTesting() {
  static auto* fds = new std::set<int>;
  return *fds;
}

// Closes every descriptor above the standard streams in the child but the
// ones tests hand over. Sockets of transfers in flight, libcurl's wake-up
// pairs and open files are not all close-on-exec; a started program (the
// game under Wine, whose server outlives it) would otherwise keep them open
// for as long as it runs.
int AddCloseActions(posix_spawn_file_actions_t* actions, const std::set<int>& also_keep) {
  std::set<int> keep = also_keep;
  {
    std::lock_guard<std::mutex> lock(InheritedMutex());
    keep.insert(InheritedForTesting().begin(), InheritedForTesting().end());
  }
  int next = 3;
  for (const int fd : keep) {
    if (fd < next) continue;
    // A number that is not open is skipped by the child.
    for (; next < fd; ++next) {
      if (const int error = ::posix_spawn_file_actions_addclose(actions, next)) return error;
    }
    next = fd + 1;
  }
  return ::posix_spawn_file_actions_addclosefrom_np(actions, next);
}

std::vector<char*> PointerArray(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::vector<std::wstring> SplitWindowsParameters(std::wstring_view parameters) {
  std::vector<std::wstring> arguments;
  size_t i = 0;
  const size_t n = parameters.size();
  auto is_blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
  while (true) {
    while (i < n && is_blank(parameters[i])) ++i;
    if (i >= n) break;
    std::wstring argument;
    bool quoted = false;
    while (i < n && (quoted || !is_blank(parameters[i]))) {
      const wchar_t c = parameters[i];
      if (c == L'\\') {
        size_t backslashes = 0;
        while (i < n && parameters[i] == L'\\') {
          ++backslashes;
          ++i;
        }
        if (i < n && parameters[i] == L'"') {
          argument.append(backslashes / 2, L'\\');
          if (backslashes % 2 == 1) {
            argument.push_back(L'"');
            ++i;
          }
          // An even run leaves the quote to the quote rule below.
        } else {
          argument.append(backslashes, L'\\');
        }
      } else if (c == L'"') {
        ++i;
        if (quoted && i < n && parameters[i] == L'"') {
          argument.push_back(L'"');
          ++i;
          quoted = false;
        } else {
          quoted = !quoted;
        }
      } else {
        argument.push_back(c);
        ++i;
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

ChildProcess::ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}

int ChildProcess::pid() const { return state_->pid; }

bool ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  return state_->exited.WaitFor(timeout);
}

int ChildProcess::wait_status() const { return state_->wait_status; }

void SetInheritedByChildrenForTesting(int fd, bool inherited) {
  std::lock_guard<std::mutex> lock(InheritedMutex());
  if (inherited)
    InheritedForTesting().insert(fd);
  else
    InheritedForTesting().erase(fd);
}

std::unique_ptr<ChildProcess> StartProcess(const SpawnRequest& request) {
  if (request.program.empty()) {
    LOG(ERROR) << "no program to start";
    return nullptr;
  }
  std::vector<std::string> argv_texts;
  argv_texts.push_back(request.program.string());
  argv_texts.insert(argv_texts.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv = PointerArray(argv_texts);
  std::vector<std::string> env_texts = ChildEnvironment(request.environment);
  std::vector<char*> envp = PointerArray(env_texts);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  // The child starts with no blocked signals and every handler at its default,
  // whatever this process changed (an ignored SIGPIPE, for one).
  sigset_t signals;
  sigemptyset(&signals);
  ::posix_spawnattr_setsigmask(&attributes, &signals);
  sigfillset(&signals);
  ::posix_spawnattr_setsigdefault(&attributes, &signals);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (request.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setpgroup(&attributes, 0);
  }
  ::posix_spawnattr_setflags(&attributes, flags);
  // Mapped descriptors are first copied above every target number (so that
  // one mapping cannot overwrite the source of another), close-on-exec, and
  // then moved into place in the child.
  std::vector<int> sources;
  std::set<int> keep;
  int error = 0;
  int above = 3;
  for (const auto& [target, source] : request.descriptors) above = std::max(above, target + 1);
  for (const auto& [target, source] : request.descriptors) {
    int copy = ::fcntl(source, F_DUPFD_CLOEXEC, above);
    if (copy < 0) {
      error = errno;
      break;
    }
    sources.push_back(copy);
    keep.insert(copy);
  }
  if (error == 0) error = AddCloseActions(&actions, keep);
  for (size_t i = 0; error == 0 && i < sources.size(); ++i)
    error = ::posix_spawn_file_actions_adddup2(&actions, sources[i], request.descriptors[i].first);
  if (request.null_standard_streams) {
    for (int fd = 0; error == 0 && fd <= 2; ++fd) {
      error = ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                                 fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  if (error == 0 && !request.working_folder.empty()) {
    error = ::posix_spawn_file_actions_addchdir_np(&actions, request.working_folder.c_str());
  }
  pid_t pid = -1;
  if (error == 0) {
    // glibc reports a failed chdir or exec in the child as the result here
    // and has already reaped that child.
    error = request.search_path
                ? ::posix_spawnp(&pid, argv_texts[0].c_str(), &actions, &attributes,
                                 argv.data(), envp.data())
                : ::posix_spawn(&pid, argv_texts[0].c_str(), &actions, &attributes,
                                argv.data(), envp.data());
  }
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  for (int copy : sources) ::close(copy);
  if (error != 0) {
    LOG(ERROR) << "cannot start " << request.program.string()
               << (request.working_folder.empty() ? "" : " in " + request.working_folder.string())
               << ": " << ::strerror(error);
    return nullptr;
  }

  auto state = std::make_shared<ChildProcess::State>(pid);
  try {
    std::thread(Reap, state).detach();
  } catch (const std::system_error& e) {
    // Waiting here could block the caller for as long as the child runs; the
    // child is left to be reaped when this process ends.
    LOG(ERROR) << "no reaper thread for pid " << pid << ": " << e.what();
  }
  LOG(INFO) << "started " << request.program.string() << " as pid " << pid;
  return std::make_unique<ChildProcess>(std::move(state));
}

}  // namespace platform
