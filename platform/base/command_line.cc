/*
 * Keeps one process-wide argument list behind a mutex, set by Init or SetForCurrentProcess and
 * copied out by ForCurrentProcess, so each caller works on its own CommandLine without locking.
 * Switch look-ups scan from index 1 up to the first lone "--", parse each argument through
 * SplitSwitch, and take the first match.
 */
#include "platform/base/command_line.h"

#include <mutex>

namespace base {

namespace {

// Function-local statics are built on first call, which the language makes thread-safe, so the
// lock exists before any caller uses it.
std::mutex& ProcessMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::string>& ProcessArgv() {
  static std::vector<std::string> argv;
  return argv;
}

}  // namespace

CommandLine::CommandLine(std::vector<std::string> argv) : argv_(std::move(argv)) {}

void CommandLine::Init(int argc, const char* const* argv) {
  std::vector<std::string> copy;
  // A null argv gives an empty list; a null entry becomes "" so positions stay as argc counted
  // them.
  for (int i = 0; argv != nullptr && i < argc; ++i) {
    copy.emplace_back(argv[i] != nullptr ? argv[i] : "");
  }
  SetForCurrentProcess(std::move(copy));
}

void CommandLine::SetForCurrentProcess(std::vector<std::string> argv) {
  std::lock_guard<std::mutex> lock(ProcessMutex());
  ProcessArgv() = std::move(argv);
}

CommandLine CommandLine::ForCurrentProcess() {
  std::lock_guard<std::mutex> lock(ProcessMutex());
  // The copy is made under the lock, so a later SetForCurrentProcess cannot change what the caller
  // holds.
  return CommandLine(ProcessArgv());
}

bool CommandLine::SplitSwitch(std::string_view argument, std::string_view& name,
                              std::string_view& value) {
  // "--level=3" gives "level" and "3"; "-v" gives "v" and ""; "-", "--", "---x" and "--=3" are no
  // switches.
  if (argument.size() < 2 || argument[0] != '-') return false;
  std::string_view rest = argument.substr(argument[1] == '-' ? 2 : 1);
  if (rest.empty() || rest[0] == '-') return false;
  const size_t equals = rest.find('=');
  if (equals == 0) return false;
  name = rest.substr(0, equals);
  value = equals == std::string_view::npos ? std::string_view() : rest.substr(equals + 1);
  return true;
}

size_t CommandLine::SwitchesEnd() const {
  // Starting at 1 keeps argv[0], the program, from counting as "--".
  for (size_t i = 1; i < argv_.size(); ++i) {
    if (argv_[i] == "--") return i;
  }
  return argv_.size();
}

bool CommandLine::HasSwitch(std::string_view name) const {
  const size_t end = SwitchesEnd();
  for (size_t i = 1; i < end; ++i) {
    std::string_view switch_name, value;
    if (SplitSwitch(argv_[i], switch_name, value) && switch_name == name) return true;
  }
  return false;
}

std::string CommandLine::GetSwitchValue(std::string_view name) const {
  const size_t end = SwitchesEnd();
  for (size_t i = 1; i < end; ++i) {
    std::string_view switch_name, value;
    // With "--a=1 --a=2" the result is "1"; an empty result cannot tell a missing switch from a
    // bare one, which is what HasSwitch is for.
    if (SplitSwitch(argv_[i], switch_name, value) && switch_name == name) {
      return std::string(value);
    }
  }
  return {};
}

std::string CommandLine::GetProgram() const { return argv_.empty() ? std::string() : argv_[0]; }

std::vector<std::string> CommandLine::GetArguments() const {
  if (argv_.size() <= 1) return {};
  return std::vector<std::string>(argv_.begin() + 1, argv_.end());
}

}  // namespace base
