// TamwickTurbo-WOW: the program the browser layer starts for the browser
// engine's process. It has no logic of its own: the layer runs the role its
// command line names with the client's application object, and the role's
// exit status is the program's.
#include "browser/client_app.h"
#include "platform/base/program_version.h"
#include "platform/cef/cef_app.h"

int main(int argc, char** argv) {
  base::SetProgramProductVersion(TAMWICK_PRODUCT_VERSION);
  CefMainArgs args(argc, argv);
  CefRefPtr<client_app> app = new client_app();
  int result = CefExecuteProcess(args, app.get(), nullptr);
  app = nullptr;
  return result;
}
