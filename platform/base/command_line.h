// The process's command line: the program and its arguments as the entry
// received them, with switch look-ups. A switch is an argument written
// "-name" or "--name", optionally "=value"; the name is matched exactly.
// A lone "--" ends the switches: everything after it is a plain argument.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base {

class CommandLine {
 public:
  CommandLine() = default;
  // `argv` holds the program first, then the arguments.
  explicit CommandLine(std::vector<std::string> argv);

  // Sets the process's command line; the entry calls it once at start, tests
  // set their own. Any thread.
  static void Init(int argc, const char* const* argv);
  static void SetForCurrentProcess(std::vector<std::string> argv);
  // A copy of the process's command line (empty until set). Any thread.
  static CommandLine ForCurrentProcess();

  bool HasSwitch(std::string_view name) const;
  // The text after "=" of the switch; empty when absent or given without one.
  std::string GetSwitchValue(std::string_view name) const;
  // The program as given (argv[0]); empty when there was none.
  std::string GetProgram() const;
  // Everything after the program, in order.
  std::vector<std::string> GetArguments() const;
  const std::vector<std::string>& argv() const { return argv_; }

 private:
  // The switch name and value of `argument`; false when it is no switch.
  static bool SplitSwitch(std::string_view argument, std::string_view& name,
                          std::string_view& value);
  // The index of the first argument after a lone "--", or argv_.size().
  size_t SwitchesEnd() const;

  std::vector<std::string> argv_;
};

}  // namespace base
