// Builds the resource pack: a ZIP archive of every page file below one or
// more folders, deflated and encrypted with the pack password (traditional
// PKWARE encryption, which the browser layer's ZIP reader opens).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pack_builder {

// One file of the pack: its entry name (relative, "/"-separated) and where
// it is read from.
struct PackEntry {
  std::string name;
  std::filesystem::path source;
};

// The password the program packs with: $TAMWICK_PACK_PASSWORD when set and
// not empty, else the build's pack password.
std::string PackPassword();

// The pack's entries for `roots`, sorted by name (byte order). Names that
// start with "." (files and folders) are skipped. False with `error` naming
// the file for a link, a name holding "\", a file whose extension is not one
// the resource scheme serves (exact case), a name found below two roots, or
// a folder that cannot be read.
bool CollectEntries(const std::vector<std::filesystem::path>& roots,
                    std::vector<PackEntry>* entries, std::string* error);

// Writes the pack of `roots` to `output` through a sibling temporary file
// that is renamed over it; nothing is left behind on failure. `error` says
// why (naming the file) on false.
bool BuildPack(const std::vector<std::filesystem::path>& roots, const std::filesystem::path& output,
               const std::string& password, std::string* error);

}  // namespace pack_builder
