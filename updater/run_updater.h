// The updater's run: the progress window, the update worker on its own
// thread and the message loop until the window closes.
#pragma once

class CAppModule;

namespace korvel {

class Application;

// Shows the progress window with `show`, runs `application`'s worker and
// the message loop until WM_QUIT, then waits for the worker (so the client
// has been started when this returns). The loop's result, or 0 when the
// window could not be made.
int RunUpdater(Application* application, CAppModule* module, int show);

}  // namespace korvel
