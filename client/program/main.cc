// Tamwick-WOW-Classic and Tamwick-WOW: one entry, the edition and the product
// version given by each program's build target.
#include <cstdio>

#include "client/client_main.h"
#include "foundation/client_install.h"
#include "platform/base/edition.h"
#include "platform/base/program_version.h"

int main(int argc, char** argv) {
  // Before anything else reads a file beside the program: the folder is
  // taken (and kept), and an install the updater left cut short is finished
  // or undone, so that this start sees one version of every file.
  if (!FinishInterruptedInstall()) {
    std::fputs("the program's folder cannot be read\n", stderr);
    return kClientExitInitFailed;
  }
#if TAMWICK_CLIENT_RETAIL
  base::SetCurrentEdition(base::ClientEdition::kRetail);
#else
  base::SetCurrentEdition(base::ClientEdition::kClassic);
#endif
  base::SetProgramProductVersion(TAMWICK_PRODUCT_VERSION);
  return ClientMain(argc, argv);
}
