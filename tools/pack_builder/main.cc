// pack_builder --output <pack> <folder>...
// Packs the page files below the folders into the resource pack. The
// password comes from $TAMWICK_PACK_PASSWORD or the build's pack password,
// never from the command line.
#include <iostream>
#include <string>
#include <vector>

#include "tools/pack_builder/pack_builder.h"

int main(int argc, char** argv) {
  std::filesystem::path output;
  std::vector<std::filesystem::path> roots;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--output" && i + 1 < argc) {
      output = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      std::cerr << "unknown option " << arg << "\n";
      return 2;
    } else {
      roots.emplace_back(arg);
    }
  }
  if (output.empty() || roots.empty()) {
    std::cerr << "usage: pack_builder --output <pack> <folder>...\n";
    return 2;
  }
  std::string error;
  if (!pack_builder::BuildPack(roots, output, pack_builder::PackPassword(), &error)) {
    std::cerr << "pack_builder: " << error << "\n";
    return 1;
  }
  return 0;
}
