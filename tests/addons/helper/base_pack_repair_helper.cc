// Runs one base pack update (lists, check, repair) in a process of its own,
// so that a test can kill it at any moment:
//   base_pack_repair_helper <program folder> <temp base> <game exe> <server> <version>
// Exit status 0 when the update succeeded, 1 when it failed, 2 on bad use.
#include <curl/curl.h>

#include <cstdio>
#include <filesystem>

#include "addons/base_add_on_manager.h"
#include "platform/base/edition.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <program folder> <temp base> <game exe> <server> <version>\n",
                 argv[0]);
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  base::SetCurrentEdition(base::ClientEdition::kClassic);
  base::SetProgramFolderForTesting(argv[1]);
  base::SetTempFolderBaseForTesting(argv[2]);
  base::SetSettingForTesting(base::kUpdateServer, argv[4]);
  auto* manager = new CBaseAddOnManager(base::UTF8ToWide(argv[5]), L"",
                                        base::UTF8ToWide(argv[3]), nullptr);
  manager->AddRef();
  const bool ok = manager->CheckFileList() && (manager->CheckForUpdates(), manager->RunUpdate());
  manager->Release();
  curl_global_cleanup();
  return ok ? 0 : 1;
}
