// A bare sub-process program for the chromium engine's tests: it runs the
// process role it is started in, with an application object that does
// nothing.
#include "platform/cef/cef_app.h"

class BareApp : public CefApp {
  IMPLEMENT_REFCOUNTING(BareApp);
};

int main(int argc, char** argv) {
  CefRefPtr<CefApp> app = new BareApp();
  return CefExecuteProcess(CefMainArgs(argc, argv), app, nullptr);
}
