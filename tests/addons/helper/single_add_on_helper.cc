// Runs one single add-on install or update in a process of its own, so that a
// test can kill it at any moment:
//   single_add_on_helper <program folder> <temp base> <game exe> <list url>
//                        <install|update> <name> [<step>]
// The list is loaded and the game scanned first, as the client does at its
// start. With <step> n (from 1) the process kills itself when the add-on's
// placement into the game has reached its n-th step. Exit status 0 when the
// operation succeeded, 1 when it failed, 2 on bad use.
#include <curl/curl.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "addons/single_add_on_manager.h"
#include "addons/single_add_on_placement.h"
#include "platform/base/edition.h"
#include "platform/base/paths.h"
#include "platform/base/utf.h"

namespace {

int g_kill_at = 0;
int g_steps = 0;

void CountStep(addons::PlacementStep) {
  if (++g_steps == g_kill_at) ::raise(SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 && argc != 8) {
    std::fprintf(stderr,
                 "usage: %s <program folder> <temp base> <game exe> <list url> "
                 "<install|update> <name> [<step>]\n",
                 argv[0]);
    return 2;
  }
  const std::string operation = argv[5];
  if (operation != "install" && operation != "update") return 2;
  if (argc == 8) {
    g_kill_at = std::atoi(argv[7]);
    addons::SetPlacementStepHookForTesting(&CountStep);
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  base::SetCurrentEdition(base::ClientEdition::kClassic);
  base::SetProgramFolderForTesting(argv[1]);
  base::SetTempFolderBaseForTesting(argv[2]);
  auto* manager = new CSingleAddOnManager(base::UTF8ToWide(argv[3]), CefString(argv[4]), nullptr);
  manager->AddRef();
  manager->LoadAll();
  manager->BeginBatch(1);
  const CefString name(argv[6]);
  const bool ok = operation == "install" ? manager->Install(name) : manager->Update(name);
  manager->Release();
  curl_global_cleanup();
  return ok ? 0 : 1;
}
