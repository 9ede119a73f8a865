// How fast and how lean the game configuration's export and upload are on a
// large account, against copying the account with cp -r and packing its
// kept files with 7z.
//
// The account holds 5,000 files of 20 KiB (about 100 MB) in 50 folders, half
// of them of the kept types. Goals: export and upload each within 1.5 times
// the shell pair's time; resident memory above the start at most two archive
// sizes plus 32 MB. The passport server runs in a child process, so its copy
// of the request does not count against the upload's memory.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/wow_wtf_config_manager.h"
#include "foundation/file_util.h"
#include "platform/base/edition.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "tests/support/http_test_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 50;
constexpr int kFilesPerFolder = 100;
constexpr size_t kFileSize = 20 * 1024;
constexpr double kMiB = 1024.0 * 1024.0;

fs::path g_root;
fs::path g_account;
fs::path g_game_exe;
std::string g_server_url;

// Text-like content (letters, blanks, line ends) that packs about as well
// as saved variables do.
std::string FileContent(uint64_t* state) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz    =,{}\"\n0123456789";
  std::string bytes(kFileSize, ' ');
  for (char& c : bytes) {
    *state ^= *state << 13;
    *state ^= *state >> 7;
    *state ^= *state << 17;
    c = kAlphabet[*state % (sizeof(kAlphabet) - 1)];
  }
  return bytes;
}

bool GenerateAccount() {
  const fs::path edition = g_root / "World of Warcraft" / "_classic_";
  g_game_exe = edition / "Wow.exe";
  g_account = edition / "WTF" / "Account" / "BENCH";
  static const char* const kTypes[] = {".lua", ".bak", ".txt", ".jpg", ".wtf", ".old"};
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int folder = 0; folder < kFolders; ++folder) {
    const fs::path dir = g_account / ("Folder" + std::to_string(folder));
    fs::create_directories(dir);
    for (int file = 0; file < kFilesPerFolder; ++file) {
      std::ofstream out(dir / ("file" + std::to_string(file) + kTypes[file % 6]), std::ios::binary);
      out << FileContent(&state);
      if (!out) return false;
    }
  }
  std::ofstream(g_game_exe, std::ios::binary) << "MZ";
  std::ofstream(edition / "WTF" / "Config.wtf", std::ios::binary) << "SET a \"1\"\n";
  return true;
}

// Resident memory now and its peak since the last reset, in bytes.
uint64_t StatusField(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name, 0) == 0)
      return std::strtoull(line.c_str() + std::strlen(name), nullptr, 10) * 1024;
  }
  return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Runs a program with an argument vector in `folder`; its peak resident
// memory goes to `max_rss`.
bool Run(const std::vector<std::string>& arguments, const fs::path& folder, uint64_t* max_rss) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  *max_rss = std::max<uint64_t>(*max_rss, static_cast<uint64_t>(usage.ru_maxrss) * 1024);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ReportMemory(benchmark::State& state, uint64_t peak_above_start, uint64_t archive_size) {
  state.counters["archive_MiB"] = static_cast<double>(archive_size) / kMiB;
  state.counters["peak_above_start_MiB"] = static_cast<double>(peak_above_start) / kMiB;
  state.counters["memory_goal_MiB"] = 2.0 * static_cast<double>(archive_size) / kMiB + 32.0;
}

CWowWTFConfigManager* NewManager() {
  auto* manager = new CWowWTFConfigManager(base::WideFromPath(g_game_exe));
  manager->AddRef();
  return manager;
}

void BM_Export(benchmark::State& state) {
  CWowWTFConfigManager* manager = NewManager();
  const fs::path archive = g_root / "export.zip";
  uint64_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ResetPeak();
    const uint64_t start = StatusField("VmRSS:");
    state.ResumeTiming();
    if (!manager->Export(base::WideFromPath(archive), "BENCH")) {
      state.SkipWithError("export failed");
      break;
    }
    state.PauseTiming();
    peak = std::max(peak, StatusField("VmHWM:") - start);
    state.ResumeTiming();
  }
  std::error_code ec;
  ReportMemory(state, peak, fs::file_size(archive, ec));
  manager->Release();
}
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Upload(benchmark::State& state) {
  base::ScopedSettingOverride server(base::kPassportServer, g_server_url);
  CWowWTFConfigManager* manager = NewManager();
  uint64_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ResetPeak();
    const uint64_t start = StatusField("VmRSS:");
    state.ResumeTiming();
    if (!manager->Upload("bench")) {
      state.SkipWithError("upload failed");
      break;
    }
    state.PauseTiming();
    peak = std::max(peak, StatusField("VmHWM:") - start);
    state.ResumeTiming();
  }
  fs::path temp_data;
  std::error_code ec;
  GetTempDataDir(&temp_data);
  ReportMemory(state, peak,
               fs::file_size(temp_data / CWowWTFConfigManager::kUploadArchiveName, ec));
  manager->Release();
}
BENCHMARK(BM_Upload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// cp -r of the account, then 7z a -tzip of its kept files.
void BM_CpAnd7z(benchmark::State& state) {
  const fs::path copy = g_root / "shell-copy";
  const fs::path archive = g_root / "shell.zip";
  uint64_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(copy);
    fs::remove(archive);
    state.ResumeTiming();
    if (!Run({"cp", "-r", g_account.string(), copy.string()}, g_root, &peak) ||
        !Run({"7z", "a", "-tzip", archive.string(), "-r", "-i!*.lua", "-i!*.txt", "-i!*.wtf"}, copy,
             &peak)) {
      state.SkipWithError("cp or 7z failed");
      break;
    }
  }
  std::error_code ec;
  state.counters["archive_MiB"] = static_cast<double>(fs::file_size(archive, ec)) / kMiB;
  state.counters["child_peak_MiB"] = static_cast<double>(peak) / kMiB;
}
BENCHMARK(BM_CpAnd7z)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The passport server in a child process: it answers every upload with
// "success" and ends when the parent closes the pipe.
pid_t StartServerProcess() {
  int to_parent[2];
  int from_parent[2];
  if (pipe2(to_parent, O_CLOEXEC) != 0 || pipe2(from_parent, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(to_parent[0]);
    close(from_parent[1]);
    test_support::HttpTestServer server;
    server.SetRoute("/passport_upload_files.php", test_support::HttpResponse::Text(200, "success"));
    const std::string url = server.started() ? server.BaseUrl() : "";
    if (write(to_parent[1], url.c_str(), url.size() + 1) < 0) _exit(1);
    char byte;
    while (read(from_parent[0], &byte, 1) > 0) {
    }
    server.Stop();
    _exit(0);
  }
  close(to_parent[1]);
  close(from_parent[0]);
  char buffer[256] = {};
  size_t got = 0;
  while (got < sizeof(buffer) - 1) {
    const ssize_t n = read(to_parent[0], buffer + got, 1);
    if (n <= 0 || buffer[got] == '\0') break;
    ++got;
  }
  close(to_parent[0]);
  g_server_url.assign(buffer, got);
  // The write end stays open for the parent's life; closing it stops the
  // server.
  return g_server_url.empty() ? -1 : pid;
}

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
  // Forked before any thread of ours exists.
  const pid_t server = StartServerProcess();
  if (server < 0) {
    std::fprintf(stderr, "cannot start the passport server\n");
    return 1;
  }
  base::SetCurrentEdition(base::ClientEdition::kClassic);
  fs::create_directories(g_root / "program");
  fs::create_directories(g_root / "tmp");
  base::SetProgramFolderForTesting(g_root / "program");
  base::SetTempFolderBaseForTesting(g_root / "tmp");
  if (!GenerateAccount()) {
    std::fprintf(stderr, "cannot write the benchmark's files below %s\n", g_root.c_str());
    fs::remove_all(g_root);
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  std::error_code ec;
  fs::remove_all(g_root, ec);
  return 0;
}
