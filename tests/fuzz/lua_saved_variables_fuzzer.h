// The saved-variables reader's fuzz check, shared by the libFuzzer target and
// the replay test that runs the corpus under ctest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Parses `data`, walks the tree checking its invariants and frees it. The
// first broken invariant, or "" when the tree is sound.
std::string CheckLuaSavedVariables(const uint8_t* data, size_t size);

}  // namespace fuzz
