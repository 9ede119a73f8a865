/*
 * Sets up the message loop and the progress window, starts the Application worker thread, runs the
 * loop until it ends, then waits for the worker. Teardown runs in reverse order, and the loop is
 * unregistered before the window is destroyed.
 */
#include "updater/run_updater.h"

#include <memory>

#include "platform/base/log.h"
#include "platform/base/platform_thread.h"
#include "platform/win/win_api.h"
#include "updater/application.h"
#include "updater/skin/dialog_host.h"
#include "updater/w_main_window.h"

namespace korvel {

int RunUpdater(Application* application, CAppModule* module, int show) {
  EnableDebugPrivilege();
  CMessageLoop loop;
  module->AddMessageLoop(&loop);
  auto window = std::make_unique<wMainWindow>(module);
  if (!window->Create(win::GetDesktopWindow())) {
    LOG(ERROR) << "the progress window could not be made";
    window.reset();
    module->RemoveMessageLoop();
    return 0;
  }
  win::ShowWindow(window->m_hWnd, show);
  application->set_window(window->m_hWnd);
  if (!base::PlatformThread::Create(application, application->thread())) {
    // Without a worker nothing would ever close the window.
    LOG(ERROR) << "the update worker could not be started";
    // Closing the window ends the loop, so the run returns instead of waiting forever.
    win::PostMessageW(window->m_hWnd, win::WM_CLOSE, 0, 0);
  }
  const int result = loop.Run();
  // The loop can end while the worker is still busy; clearing its window handle only after the
  // join means the worker has finished using it.
  base::PlatformThread::Join(application->thread());
  application->set_window(nullptr);
  module->RemoveMessageLoop();
  window.reset();
  return result;
}

}  // namespace korvel
