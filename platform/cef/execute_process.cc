// CefExecuteProcess: the roles a process of the layer can be started in.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/log.h"
#include "platform/cef/cef_app.h"

namespace {
constexpr char kEngineRole[] = "qz-engine";
}

// Returns -1 when there is no --type switch, so the caller goes on as the browser process. Every
// other start ends here: with an exit code, or by replacing the process with the engine program.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void*) {
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  command_line->InitFromArgv(args.argc, args.argv);
  std::string type = command_line->GetSwitchValue("type").ToString();
  if (type.empty()) return -1;  // the browser process
  // A child whose --api-hash is missing or differs from cef_api_hash(0) gets 0 and is not started
  // further.
  if (!command_line->HasSwitch("api-hash") ||
      command_line->GetSwitchValue("api-hash").ToString() != cef_api_hash(0))
    return 0;
  if (type != kEngineRole) {
    LOG(ERROR) << "unknown process role \"" << type << "\"";
    return 1;
  }
  if (application) {
    application->OnBeforeCommandLineProcessing(type, command_line);
    application->OnRegisterCustomSchemes(cef_layer::CreateSchemeRegistrar());
  }
  std::string engine = command_line->GetSwitchValue("engine-path").ToString();
  if (engine.empty() || engine[0] != '/' || access(engine.c_str(), X_OK) != 0) {
    LOG(ERROR) << "the engine role needs an absolute --engine-path of a program: " << engine;
    return 1;
  }
  std::vector<CefString> arguments;
  command_line->GetArguments(arguments);
  // The engine path becomes argv[0], followed by the command line's plain arguments. Switches are
  // not passed on.
  std::vector<std::string> argv = {engine};
  for (const auto& a : arguments) argv.push_back(a.ToString());
  std::vector<char*> pointers;
  for (auto& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  // The pipe of the engine's remote debugging: descriptors 3 and 4 stay.
  for (int fd : {3, 4}) {
    // Clearing FD_CLOEXEC keeps descriptors 3 and 4 open across execv. A descriptor that is not
    // open makes F_GETFD fail and is left alone.
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
  }
  // execv returns only on failure, so the lines after it run only then.
  execv(engine.c_str(), pointers.data());
  LOG(ERROR) << "the engine " << engine << " cannot start: " << std::strerror(errno);
  return 1;
}
