// How fast the base pack check hashes the game's files, against md5sum over
// the same files, and how fast many small files are repaired from a
// loopback update server.
//
// The check generates a pack of 20,000 files of 20 KiB (about 400 MB) once,
// so every run hashes files the page cache already holds; the check should
// be no slower than md5sum on one thread and scale with the threads.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "addons/base_add_on_manager.h"
#include "addons/base_add_on_manager_update.h"
#include "platform/base/edition.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "tests/support/http_test_server.h"
#include "tests/support/pack_generator.h"
#include "tests/support/recording_sink.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kCheckFiles = 20000;
constexpr size_t kCheckFileSize = 20 * 1024;
constexpr int kCheckFolders = 100;
constexpr int kRepairFiles = 1000;
// Files per md5sum process, well below the argument list's limit.
constexpr size_t kMd5sumBatch = 1000;

fs::path g_root;
fs::path g_check_folder;
std::vector<FileCheckRecord> g_records;
std::vector<std::string> g_files;

bool WriteBytes(const fs::path& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

bool GenerateCheckFiles() {
  g_check_folder = g_root / "AddOns";
  uint64_t state = 0x9E3779B97F4A7C15ull;
  std::string content(kCheckFileSize, '\0');
  for (int i = 0; i < kCheckFiles; ++i) {
    for (size_t j = 0; j < content.size(); j += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      for (size_t k = 0; k < 8 && j + k < content.size(); ++k) {
        content[j + k] = static_cast<char>(state >> (k * 8));
      }
    }
    const std::string folder = "Data" + std::to_string(i % kCheckFolders);
    const std::string name = "file" + std::to_string(i) + ".lua";
    const fs::path path = g_check_folder / "Bench" / folder / name;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (!WriteBytes(path, content)) return false;
    const std::wstring local = base::UTF8ToWide("Bench\\" + folder + "\\" + name);
    g_records.push_back({local, local, test_support::Md5Hex(content)});
    g_files.push_back(path.string());
  }
  return true;
}

void BM_CheckPackFiles(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const auto changed = addons::FindChangedFiles(g_records, g_check_folder, threads);
    if (!changed.empty()) state.SkipWithError("files reported as changed");
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kCheckFiles} * int64_t{kCheckFileSize});
}
BENCHMARK(BM_CheckPackFiles)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// md5sum over the same files, one process after the other, output discarded.
bool RunMd5sum(const std::vector<std::string>& files) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  static char program[] = "md5sum";
  argv.push_back(program);
  for (const std::string& file : files) argv.push_back(const_cast<char*>(file.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, "md5sum", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Md5sumSameFiles(benchmark::State& state) {
  for (auto _ : state) {
    for (size_t begin = 0; begin < g_files.size(); begin += kMd5sumBatch) {
      const size_t end = std::min(g_files.size(), begin + kMd5sumBatch);
      if (!RunMd5sum({g_files.begin() + begin, g_files.begin() + end})) {
        state.SkipWithError("md5sum failed");
        return;
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kCheckFiles} * int64_t{kCheckFileSize});
}
BENCHMARK(BM_Md5sumSameFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// Repairs 1,000 small files one by one (fewer than the whole pack takes)
// into an empty game, from a loopback update server.
void BM_RepairSmallFiles(benchmark::State& state) {
  base::SetCurrentEdition(base::ClientEdition::kClassic);
  const fs::path root = g_root / "repair";
  const fs::path published = root / "server";
  test_support::PackDescription description;
  description.version = "1";
  test_support::PackAddOn addon;
  addon.name = "BenchPack";
  for (int i = 0; i < kRepairFiles; ++i) {
    addon.files.push_back({"Data\\file" + std::to_string(i) + ".lua",
                           "-- file " + std::to_string(i) + "\n"});
  }
  description.addons = {addon};
  if (!test_support::GeneratePack(description, published)) {
    state.SkipWithError("cannot generate the pack");
    return;
  }
  test_support::HttpTestServer server;
  server.ServeFolder(std::string(base::CurrentEditionTable().base_pack_server_path), published);
  fs::create_directories(root / "program");
  fs::create_directories(root / "tmp");
  base::SetProgramFolderForTesting(root / "program");
  base::SetTempFolderBaseForTesting(root / "tmp");
  base::SetSettingForTesting(base::kUpdateServer, server.BaseUrl());
  const fs::path game_exe = root / "game" / "_classic_" / "Wow.exe";
  test_support::RecordingSink sink;
  auto* manager = new CBaseAddOnManager(L"1", L"", game_exe.wstring(), &sink);
  manager->AddRef();
  if (!manager->CheckFileList()) state.SkipWithError("file lists not loaded");

  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(game_exe.parent_path() / "Interface");
    sink.Clear();
    state.ResumeTiming();
    if (!manager->CheckForUpdates() || !manager->RunUpdate()) {
      state.SkipWithError("repair failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRepairFiles);
  manager->Release();
  base::ClearSettingOverridesForTesting();
}
BENCHMARK(BM_RepairSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* tmpdir = std::getenv("TMPDIR");
  std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/tamwick-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  g_root = pattern;
  if (!GenerateCheckFiles()) {
    std::fprintf(stderr, "cannot write the benchmark's files below %s\n", g_root.c_str());
    fs::remove_all(g_root);
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(g_root, ec);
  return 0;
}
