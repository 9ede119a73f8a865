// Reading a character's saved variables from disk. Goal: loading a small
// file (a few dozen bytes, as most are) costs about what opening and reading
// it costs, never a buffer sized for the largest file the reader accepts.
// BM_ReadSmallFile is that floor; BM_LoadSmallFile and BM_LoadTypicalFile
// read and parse a file of a few dozen bytes and one of 20 KB.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "addons/lua_saved_variables.h"

namespace {

namespace fs = std::filesystem;

fs::path WriteTemp(const std::string& name, const std::string& content) {
  const fs::path path = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

const std::string kSmall = "PlayersDB = {\r\n\t[\"A\"] = {\r\n\t\t[\"level\"] = 60,\r\n\t},\r\n}\r\n";

std::string Typical() {
  std::string text = "PlayersDB = {\r\n";
  for (int i = 0; text.size() < 20 * 1024; ++i) {
    text += "\t[\"Char" + std::to_string(i) + "-Realm\"] = {\r\n\t\t[\"name\"] = \"Char" +
            std::to_string(i) + "\",\r\n\t\t[\"level\"] = 60,\r\n\t\t[\"class\"] = 4,\r\n\t},\r\n";
  }
  return text + "}\r\n";
}

void BM_ReadSmallFile(benchmark::State& state) {
  const fs::path path = WriteTemp("lua-small", kSmall);
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::string text(kSmall.size() + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    benchmark::DoNotOptimize(text.data());
  }
  fs::remove(path);
}
BENCHMARK(BM_ReadSmallFile)->Unit(benchmark::kMicrosecond);

void LoadFile(benchmark::State& state, const std::string& name, const std::string& content) {
  const fs::path path = WriteTemp(name, content);
  for (auto _ : state) {
    CLuaSavedVariables document;
    benchmark::DoNotOptimize(document.LoadFile(path));
  }
  state.counters["bytes"] = static_cast<double>(content.size());
  fs::remove(path);
}

void BM_LoadSmallFile(benchmark::State& state) { LoadFile(state, "lua-small", kSmall); }
BENCHMARK(BM_LoadSmallFile)->Unit(benchmark::kMicrosecond);

void BM_LoadTypicalFile(benchmark::State& state) { LoadFile(state, "lua-typical", Typical()); }
BENCHMARK(BM_LoadTypicalFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
