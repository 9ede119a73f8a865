// A command line in Chromium's form: the program, switches ("--name" or
// "--name=value") and arguments; everything after a lone "--" is an argument.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/cef/cef_base.h"

class CefCommandLine : public CefBase {
 public:
  typedef std::vector<CefString> ArgumentList;
  typedef std::map<CefString, CefString> SwitchMap;

  static CefRefPtr<CefCommandLine> CreateCommandLine();
  // The command line this process was started with (empty until the layer
  // saw CefMainArgs).
  static CefRefPtr<CefCommandLine> GetGlobalCommandLine();

  bool IsValid() { return true; }
  bool IsReadOnly() { return read_only_; }
  CefRefPtr<CefCommandLine> Copy();
  void InitFromArgv(int argc, const char* const* argv);
  void InitFromString(const CefString& command_line);
  void Reset();
  void GetArgv(std::vector<CefString>& argv);
  CefString GetCommandLineString();
  CefString GetProgram();
  void SetProgram(const CefString& program);
  bool HasSwitches();
  // A leading "--", "-" is the switch prefix and not part of the name.
  bool HasSwitch(const CefString& name);
  CefString GetSwitchValue(const CefString& name);
  void GetSwitches(SwitchMap& switches);
  void AppendSwitch(const CefString& name);
  void AppendSwitchWithValue(const CefString& name, const CefString& value);
  bool HasArguments();
  void GetArguments(ArgumentList& arguments);
  void AppendArgument(const CefString& argument);

  // Internal: the switch names in the order they were added, with values.
  std::vector<std::pair<std::string, std::string>> OrderedSwitches() const { return switches_; }
  void SetReadOnly() { read_only_ = true; }

 private:
  CefCommandLine() = default;
  void ParseArguments(const std::vector<std::string>& args);
  static std::string SwitchName(const std::string& text);

  std::string program_;
  std::vector<std::pair<std::string, std::string>> switches_;  // name, value
  std::vector<std::string> arguments_;
  bool read_only_ = false;
  IMPLEMENT_REFCOUNTING(CefCommandLine);
};

namespace cef_layer {
// Records the process's own command line for GetGlobalCommandLine.
void SetGlobalCommandLine(int argc, const char* const* argv);
}  // namespace cef_layer
