// Tamwick-WOW-Classic and Tamwick-WOW: one entry, the edition and the product
// version given by each program's build target.
#include "client/client_main.h"
#include "platform/base/edition.h"
#include "platform/base/program_version.h"

int main(int argc, char** argv) {
#if TAMWICK_CLIENT_RETAIL
  base::SetCurrentEdition(base::ClientEdition::kRetail);
#else
  base::SetCurrentEdition(base::ClientEdition::kClassic);
#endif
  base::SetProgramProductVersion(TAMWICK_PRODUCT_VERSION);
  return ClientMain(argc, argv);
}
