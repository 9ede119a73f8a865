// The updater program: started by the client with its build's name
// ("_classic_" or "_retail_"), it finishes the client's self-update and
// starts the client again.
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/instance_lock.h"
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

// Marks the one running updater of this user.
constexpr char kUpdaterLockName[] = "TAMWICK_UPDATER_WOW";

}  // namespace

int main(int argc, char** argv) {
  // The client that started us needs the time to close.
  const long long delay = base::GetSettingInt(base::kUpdaterStartDelayMs, 2000);
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));

  std::unique_ptr<base::InstanceLock> lock;
  const base::InstanceLock::Result locked = base::InstanceLock::Acquire(kUpdaterLockName, &lock);
  // A second updater never runs beside the first.
  if (locked == base::InstanceLock::Result::kHeldElsewhere) return 0;
  if (locked == base::InstanceLock::Result::kFailed)
    LOG(WARNING) << "the updater runs without its instance lock";

  std::vector<std::wstring> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(base::UTF8ToWide(argv[i]));
  korvel::SetProgramArguments(std::move(arguments));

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
