/*
 * Keeps a process-wide copy of the startup argv behind a mutex and parses it, or any argv or
 * single string, into a program name, an ordered list of switch name/value pairs and plain
 * arguments. GetGlobalCommandLine snapshots the stored argv under the lock, parses it outside the
 * lock, then marks the result read-only. Once that flag is set, InitFromArgv, InitFromString,
 * Reset, SetProgram and the append methods return without changing anything. GetArgv and
 * GetCommandLineString turn the parsed state back into text, writing every switch in
 * "--name[=value]" form and putting all arguments after a lone "--".
 */
#include "platform/cef/cef_command_line.h"

#include <algorithm>
#include <mutex>

namespace {

// Guards g_global_argv; GetGlobalCommandLine copies the vector while holding the lock and parses
// the copy after releasing it.
std::mutex g_global_mutex;
// Null until the first SetGlobalCommandLine, and then GetGlobalCommandLine parses an empty argv
// and returns an empty line.
std::vector<std::string>* g_global_argv = nullptr;

// Strips at most one prefix: "--x" and "-x" both give "x", but "---x" gives "-x".
std::string StripPrefix(const std::string& text) {
  if (text.rfind("--", 0) == 0) return text.substr(2);
  if (text.rfind("-", 0) == 0) return text.substr(1);
  return text;
}

// Splits a command line string at blanks; double quotes group.
std::vector<std::string> SplitCommandLine(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  // any records that a token has started, so a pair of quotes yields an empty token while runs of
  // blanks yield none: a  "" gives ["a", ""]. Quotes are dropped and join with adjacent text, so
  // x"a b" gives "xa b"; after an unclosed quote, the rest of the line becomes one token.
  bool quoted = false, any = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) out.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) out.push_back(current);
  return out;
}

}  // namespace

namespace cef_layer {
void SetGlobalCommandLine(int argc, const char* const* argv) {
  std::lock_guard<std::mutex> lock(g_global_mutex);
  // Each call replaces the whole saved argv instead of adding to it.
  delete g_global_argv;
  g_global_argv = new std::vector<std::string>();
  // A null argv stores an empty vector; a null entry is stored as "".
  for (int i = 0; i < argc && argv; ++i) g_global_argv->push_back(argv[i] ? argv[i] : "");
}
}  // namespace cef_layer

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() { return new CefCommandLine(); }

// Builds a new object on each call, so callers never share state; the read-only flag makes later
// Init, Reset and Append calls on it do nothing.
CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine() {
  CefRefPtr<CefCommandLine> line = new CefCommandLine();
  std::vector<std::string> argv;
  {
    std::lock_guard<std::mutex> lock(g_global_mutex);
    if (g_global_argv) argv = *g_global_argv;
  }
  std::vector<const char*> ptrs;
  for (const auto& a : argv) ptrs.push_back(a.c_str());
  line->InitFromArgv(static_cast<int>(ptrs.size()), ptrs.data());
  line->SetReadOnly();
  return line;
}

// read_only_ is not copied, so a copy of the global line is writable.
CefRefPtr<CefCommandLine> CefCommandLine::Copy() {
  CefRefPtr<CefCommandLine> copy = new CefCommandLine();
  copy->program_ = program_;
  copy->switches_ = switches_;
  copy->arguments_ = arguments_;
  return copy;
}

std::string CefCommandLine::SwitchName(const std::string& text) { return StripPrefix(text); }

void CefCommandLine::ParseArguments(const std::vector<std::string>& args) {
  // Once a lone "--" is seen, every later item is an argument, even one beginning with '-'.
  bool only_arguments = false;
  for (const auto& arg : args) {
    if (only_arguments) {
      arguments_.push_back(arg);
    } else if (arg == "--") {
      only_arguments = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::string body = StripPrefix(arg);
      // Splits at the first '=', so "--a=b=c" gives the name "a" and the value "b=c"; duplicate
      // switches are all kept, in order.
      size_t eq = body.find('=');
      if (eq == std::string::npos)
        switches_.emplace_back(body, "");
      else
        switches_.emplace_back(body.substr(0, eq), body.substr(eq + 1));
    } else {
      arguments_.push_back(arg);
    }
  }
}

void CefCommandLine::InitFromArgv(int argc, const char* const* argv) {
  // Checked before Reset, so a read-only line keeps its contents.
  if (read_only_) return;
  Reset();
  if (argc <= 0 || !argv) return;
  // argv[0] is always the program and is never parsed as a switch.
  program_ = argv[0] ? argv[0] : "";
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(argv[i] ? argv[i] : "");
  ParseArguments(args);
}

void CefCommandLine::InitFromString(const CefString& command_line) {
  if (read_only_) return;
  Reset();
  std::vector<std::string> parts = SplitCommandLine(command_line.ToString());
  // An empty or all-blank string leaves the line empty after the Reset.
  if (parts.empty()) return;
  program_ = parts[0];
  ParseArguments(std::vector<std::string>(parts.begin() + 1, parts.end()));
}

void CefCommandLine::Reset() {
  if (read_only_) return;
  program_.clear();
  switches_.clear();
  arguments_.clear();
}

// Appends to the caller's vector without clearing it; for program p, switch (a,"1") and argument x
// this gives p, --a=1, --, x.
void CefCommandLine::GetArgv(std::vector<CefString>& argv) {
  argv.push_back(program_);
  for (const auto& [name, value] : switches_)
    argv.push_back(value.empty() ? "--" + name : "--" + name + "=" + value);
  if (!arguments_.empty()) {
    // Writing "--" before the arguments makes one like "-y" parse back as an argument and not as a
    // switch.
    argv.push_back(std::string("--"));
    for (const auto& a : arguments_) argv.push_back(a);
  }
}

CefString CefCommandLine::GetCommandLineString() {
  std::vector<CefString> argv;
  GetArgv(argv);
  std::string out;
  for (const auto& a : argv) {
    std::string s = a.ToString();
    if (!out.empty()) out += ' ';
    // Only items containing a space are wrapped in quotes, so the argument "my file" comes out as
    // "my file" with its quotes.
    out += s.find(' ') != std::string::npos ? "\"" + s + "\"" : s;
  }
  return out;
}

CefString CefCommandLine::GetProgram() { return program_; }
void CefCommandLine::SetProgram(const CefString& program) {
  if (!read_only_) program_ = program.ToString();
}

bool CefCommandLine::HasSwitches() { return !switches_.empty(); }

bool CefCommandLine::HasSwitch(const CefString& name) {
  // The name is normalised first, so "--foo", "-foo" and "foo" all match the switch foo.
  std::string key = SwitchName(name.ToString());
  return std::any_of(switches_.begin(), switches_.end(),
                     [&](const auto& s) { return s.first == key; });
}

CefString CefCommandLine::GetSwitchValue(const CefString& name) {
  std::string key = SwitchName(name.ToString());
  // The last occurrence wins, as Chromium's parser keeps it.
  for (auto it = switches_.rbegin(); it != switches_.rend(); ++it)
    if (it->first == key) return it->second;
  // Empty both when the switch is absent and when it has no value; HasSwitch tells the two apart.
  return CefString();
}

void CefCommandLine::GetSwitches(SwitchMap& switches) {
  // Adds to the caller's map without clearing it; a later duplicate overwrites an earlier one,
  // which matches GetSwitchValue.
  for (const auto& [name, value] : switches_) switches[name] = value;
}

void CefCommandLine::AppendSwitch(const CefString& name) { AppendSwitchWithValue(name, CefString()); }

void CefCommandLine::AppendSwitchWithValue(const CefString& name, const CefString& value) {
  if (read_only_) return;
  std::string key = SwitchName(name.ToString());
  // A name that is empty after the prefix is stripped, such as "--", is ignored; a duplicate name
  // is appended, not replaced.
  if (key.empty()) return;
  switches_.emplace_back(key, value.ToString());
}

bool CefCommandLine::HasArguments() { return !arguments_.empty(); }
// Appends to the caller's list without clearing it.
void CefCommandLine::GetArguments(ArgumentList& arguments) {
  for (const auto& a : arguments_) arguments.push_back(a);
}
void CefCommandLine::AppendArgument(const CefString& argument) {
  // Arguments are stored apart from switches, so GetArgv always writes them after the switches and
  // after the "--".
  if (!read_only_) arguments_.push_back(argument.ToString());
}
