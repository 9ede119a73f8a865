// The updater program: started by the client with its build's name
// ("_classic_" or "_retail_"), it finishes the client's self-update and
// starts the client again.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/client_install.h"
#include "platform/base/edition.h"
#include "platform/base/instance_lock.h"
#include "platform/base/paths.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "platform/win/ui_loop.h"
#include "platform/win/win_types.h"
#include "updater/application.h"
#include "updater/client_start.h"
#include "updater/program_module.h"
#include "updater/run_updater.h"
#include "updater/skin/dialog_host.h"

namespace {

}  // namespace

int main(int argc, char** argv) {
  // Taken first and kept: the install may replace files beside us, and the
  // client is started from this folder at the end.
  const std::filesystem::path program_folder = base::ProgramFolder();
  if (program_folder.empty()) {
    std::fprintf(stderr, "TamwickUpdater-WOW: the program's folder cannot be read\n");
    return 1;
  }
  std::vector<std::wstring> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(base::UTF8ToWide(argv[i]));
  // The edition whose client started us: its settings are the ones that say
  // a hand-over is pending.
  base::SetCurrentEdition(korvel::IsClassicArgument(arguments) ? base::ClientEdition::kClassic
                                                                : base::ClientEdition::kRetail);
  korvel::SetProgramArguments(std::move(arguments));

  // The client that started us needs the time to close.
  const long long delay = base::GetSettingInt(base::kUpdaterStartDelayMs, 2000);
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));

  // A second updater of this program folder never runs beside the first,
  // whatever environment either was started in.
  std::unique_ptr<base::InstanceLock> lock;
  const base::InstanceLock::Result locked = LockProgramFolderForUpdate(program_folder, &lock);
  if (locked == base::InstanceLock::Result::kHeldElsewhere) return 0;
  if (locked == base::InstanceLock::Result::kFailed)
    LOG(WARNING) << "the updater runs without its instance lock";
  // What an earlier run left cut short is finished or undone first.
  CompleteInterruptedInstall(program_folder);

  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
    LOG(ERROR) << "libcurl could not be initialised";
    return 1;
  }
  if (!win::Initialize()) {
    LOG(ERROR) << "the window layer could not be initialised";
    curl_global_cleanup();
    return 1;
  }
  int result = 0;
  {
    CAppModule module(korvel::ProgramModule());
    korvel::Application application;
    result = korvel::RunUpdater(&application, &module, win::SW_SHOWNORMAL);
  }
  win::Shutdown();
  curl_global_cleanup();
  return result;
}
