/*
 * Holds the two constant tables and an atomic edition that starts as Classic until
 * SetCurrentEdition changes it. Look-ups return references to static tables, valid for the
 * program's whole life, and the atomic lets any thread read the edition while another sets it.
 */
#include "platform/base/edition.h"

#include <atomic>

namespace base {
namespace {

// The initialisers are positional, so their order must follow the fields of EditionTable.
constexpr EditionTable kClassic{
    ClientEdition::kClassic,
    "_classic_",
    "_retail_",
    "Tamwick-WOW-Classic",
    "config_classic",
    "Data_Classic",
    "TamwickClassic",
    "Info_classic",
    "/Tamwick/Info_classic.z",
    "/Tamwick/Interface/classic/",
    "WowClassicVersion",
    "resources-classic.pak",
    "SOFTWARE\\Tamwick\\Tamwick-WOW-Classic",
    "tamwick-wow-classic",
    "/s/js/nav/js_classic.json",
};

constexpr EditionTable kRetail{
    ClientEdition::kRetail,
    "_retail_",
    "_classic_",
    "Tamwick-WOW",
    "config",
    "Data",
    "Tamwick",
    "Info",
    "/Tamwick/Info.z",
    "/Tamwick/Interface/3.1/",
    "WowVersion",
    "resources.pak",
    "SOFTWARE\\Tamwick\\Tamwick-WOW",
    "tamwick-wow",
    "/s/js/nav/js.json",
};

std::atomic<ClientEdition> g_edition{ClientEdition::kClassic};

}  // namespace

const EditionTable& GetEditionTable(ClientEdition edition) {
  // Any value other than kRetail gets the Classic table.
  return edition == ClientEdition::kRetail ? kRetail : kClassic;
}

ClientEdition CurrentEdition() { return g_edition.load(); }

const EditionTable& CurrentEditionTable() {
  return GetEditionTable(CurrentEdition());
}

void SetCurrentEdition(ClientEdition edition) { g_edition.store(edition); }

}  // namespace base
