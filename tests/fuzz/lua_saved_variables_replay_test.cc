// Runs the reader's fuzz check over the checked-in corpus and a bounded pass
// of byte mutations from a fixed seed, so every build exercises it without
// the fuzzing compiler.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/fuzz/lua_saved_variables_fuzzer.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Reads every regular file in the corpus folder that the build names through LUA_FUZZ_CORPUS_DIR.
// The files are sorted by name so both tests see a fixed order.
std::vector<std::pair<std::string, std::string>> LoadCorpus() {
  std::vector<std::pair<std::string, std::string>> corpus;
  for (const auto& entry : fs::directory_iterator(LUA_FUZZ_CORPUS_DIR)) {
    if (!entry.is_regular_file()) continue;
    corpus.emplace_back(entry.path().filename().string(),
                        test_support::ReadFile(entry.path()));
  }
  std::sort(corpus.begin(), corpus.end());
  return corpus;
}

std::string Check(const std::string& input) {
  return fuzz::CheckLuaSavedVariables(reinterpret_cast<const uint8_t*>(input.data()),
                                      input.size());
}

TEST(LuaSavedVariablesReplayTest, CorpusKeepsTheTreeSound) {
  const auto corpus = LoadCorpus();
  // Requiring at least ten inputs means an empty or wrong folder cannot pass with nothing checked.
  ASSERT_GE(corpus.size(), 10u);
  for (const auto& [name, input] : corpus) {
    EXPECT_EQ(Check(input), "") << name;
  }
}

TEST(LuaSavedVariablesReplayTest, MutationsKeepTheTreeSound) {
  // sizeof kBytes - 1 drops only the literal's own terminator, so the written \0 stays one of the
  // choices.
  static const char kBytes[] = "[]{}\"\\=,.-0123456789 \t\r\nxe\0";
  // One engine runs across all inputs in sorted order, so this seed always produces the same
  // mutants.
  std::mt19937 random(20261214);
  constexpr int kMutationsPerInput = 300;
  for (const auto& [name, original] : LoadCorpus()) {
    for (int round = 0; round < kMutationsPerInput; ++round) {
      std::string input = original;
      const int edits = 1 + static_cast<int>(random() % 8);
      for (int e = 0; e < edits; ++e) {
        // Positions run from 0 to the size, so an insert can append. Overwrite and erase do
        // nothing at the end position.
        const size_t at = input.empty() ? 0 : random() % (input.size() + 1);
        // One byte in four is arbitrary, and the rest are drawn from kBytes.
        const char byte = random() % 4 == 0 ? static_cast<char>(random() % 256)
                                            : kBytes[random() % (sizeof kBytes - 1)];
        switch (random() % 4) {
          case 0:
            if (at < input.size()) input[at] = byte;
            break;
          case 1:
            input.insert(input.begin() + at, byte);
            break;
          case 2:
            if (at < input.size()) input.erase(at, 1 + random() % 4);
            break;
          default:
            // Truncates at position at, and at 0 this empties the input.
            input.resize(at);
            break;
        }
      }
      const std::string fault = Check(input);
      // ASSERT stops at the first failing mutant, and the message names the corpus file and round
      // needed to replay it.
      ASSERT_EQ(fault, "") << name << " round " << round;
    }
  }
}

}  // namespace
