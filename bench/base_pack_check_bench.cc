// The base pack check and repair against what the same work costs with the
// standard tools, measured side by side in one run and printed as ratios:
//   - the check of 20,000 files (about 400 MB) against md5sum on one thread
//     and `xargs -P<cores> md5sum`, and its peak memory;
//   - the repair of 1,000 small files, one by one, against one curl process
//     fetching the same URLs over one kept-alive connection;
//   - the repair of 100 files of 1-5 MB against curl, unzip and md5sum -c;
//   - the repair of a whole pack of 1,100 files against curl, unzip and cp -r.
// Files come from a loopback server that keeps connections alive, as a real
// server does. Each figure is the best of a few runs (warm page cache).
// Needs md5sum, xargs, curl, unzip and cp on the PATH.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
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
constexpr int kSmallFiles = 1000;
constexpr int kBigFiles = 100;
constexpr int kWholePackFiles = 1100;
// Files per md5sum process, well below the argument list's limit.
constexpr size_t kMd5sumBatch = 1000;

struct Row {
  std::string work;
  std::string anchor;
  double ours_ms = 0;
  double anchor_ms = 0;
  double goal = 0;  // the ratio to stay at or below
};

fs::path g_root;
std::vector<Row> g_rows;

// A pseudo-random generator, so every run writes the same files.
struct Random {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

bool WriteBytes(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Text that compresses about as well as an add-on's Lua code.
std::string LuaLikeText(Random* random, size_t size) {
  static const char* const kWords[] = {"local", "function", "end", "return", "if", "then",
                                       "self", "frame", "nil", "true", "false", "for", "in",
                                       "pairs", "SetPoint", "CreateFrame", "=", "(", ")", ",",
                                       "\n", "  ", "GetSpellInfo", "db", "profile", "L"};
  std::string text;
  text.reserve(size + 32);
  while (text.size() < size) {
    const uint64_t r = random->Next();
    if (r % 7 == 0) {
      text += "v" + std::to_string(r % 100000);
    } else {
      text += kWords[r % (sizeof(kWords) / sizeof(kWords[0]))];
    }
    text += ' ';
  }
  text.resize(size);
  return text;
}

// Runs `argv` with stdout (and optionally stdin) redirected; true when it
// exits with 0.
bool Run(const std::vector<std::string>& args, const char* stdin_path = nullptr,
         const char* stdout_path = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path,
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (stdin_path) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, stdin_path, O_RDONLY, 0);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The best wall time of `runs` runs of `work` in milliseconds, `prepare`
// (not timed) before each; a negative value when a run failed.
double BestMs(int runs, const std::function<bool()>& work,
              const std::function<void()>& prepare = [] {}) {
  double best = -1;
  for (int i = 0; i < runs; ++i) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    if (!work()) return -1;
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    if (best < 0 || ms < best) best = ms;
  }
  return best;
}

void Report(Row row) {
  std::printf("%-44s %9.1f ms | %-36s %9.1f ms | ratio %5.2f (goal <= %.1f)\n",
              row.work.c_str(), row.ours_ms, row.anchor.c_str(), row.anchor_ms,
              row.anchor_ms > 0 ? row.ours_ms / row.anchor_ms : 0.0, row.goal);
  std::fflush(stdout);
  g_rows.push_back(std::move(row));
}

// ---- the check ----

std::vector<FileCheckRecord> g_records;
std::vector<std::string> g_files;
fs::path g_check_folder;

bool GenerateCheckFiles() {
  g_check_folder = g_root / "check" / "AddOns";
  Random random;
  std::string content(kCheckFileSize, '\0');
  for (int i = 0; i < kCheckFiles; ++i) {
    for (size_t j = 0; j < content.size(); j += 8) {
      const uint64_t r = random.Next();
      for (size_t k = 0; k < 8 && j + k < content.size(); ++k)
        content[j + k] = static_cast<char>(r >> (k * 8));
    }
    const std::string folder = "Data" + std::to_string(i % kCheckFolders);
    const std::string name = "file" + std::to_string(i) + ".lua";
    const fs::path path = g_check_folder / "Bench" / folder / name;
    if (!WriteBytes(path, content)) return false;
    const std::wstring local = base::UTF8ToWide("Bench\\" + folder + "\\" + name);
    g_records.push_back({local, local, test_support::Md5Hex(content)});
    g_files.push_back(path.string());
  }
  return true;
}

bool CheckAll(int threads) {
  return addons::FindChangedFiles(g_records, g_check_folder, threads).empty();
}

bool Md5sumSequential() {
  for (size_t begin = 0; begin < g_files.size(); begin += kMd5sumBatch) {
    std::vector<std::string> args{"md5sum"};
    const size_t end = std::min(g_files.size(), begin + kMd5sumBatch);
    args.insert(args.end(), g_files.begin() + begin, g_files.begin() + end);
    if (!Run(args)) return false;
  }
  return true;
}

// The peak resident memory (KiB) of a child process that runs one check.
long CheckPeakKib(int threads) {
  const pid_t pid = fork();
  if (pid == 0) _exit(CheckAll(threads) ? 0 : 1);
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return -1;
  return usage.ru_maxrss;
}

void MeasureCheck(int cores) {
  // Before any thread exists, so the child of fork() is sound. The child
  // shares the parent's pages until it writes, so its peak is what the
  // check itself adds to a process holding the records.
  long parent_kib = 0;
  {
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    parent_kib = self.ru_maxrss;
  }
  const long peak_kib = CheckPeakKib(1);
  const long peak_parallel_kib = CheckPeakKib(cores);

  const double md5sum_ms = BestMs(3, Md5sumSequential);
  const double one_ms = BestMs(3, [] { return CheckAll(1); });
  Report({"check, 20,000 files / 400 MB, 1 thread", "md5sum", one_ms, md5sum_ms, 1.0});

  const fs::path list = g_root / "check-files.txt";
  {
    std::ofstream out(list, std::ios::binary);
    for (const std::string& file : g_files) out << file << '\0';
  }
  const std::string p = std::to_string(cores);
  const double xargs_ms = BestMs(3, [&] {
    return Run({"xargs", "-0", "-P", p, "-n", std::to_string(g_files.size() / cores / 4 + 1),
                "md5sum"},
               list.c_str());
  });
  const double parallel_ms = BestMs(3, [&] { return CheckAll(cores); });
  Report({"check, same, " + p + " threads", "xargs -P" + p + " md5sum", parallel_ms, xargs_ms,
          1.0});
  std::printf("%-44s speed-up %.2f on %d threads (goal >= %.1f)\n", "check scaling",
              one_ms / parallel_ms, cores, 0.8 * cores);
  std::printf("%-44s %ld KiB (1 thread), %ld KiB (%d threads); the process held %ld KiB "
              "before (goal <= 32 MiB)\n",
              "check peak memory", peak_kib, peak_parallel_kib, cores, parent_kib);
}

// ---- the repairs ----

// A game, an update server and a manager for one published pack.
class RepairSetup {
 public:
  RepairSetup(const std::string& name, const test_support::PackDescription& description)
      : root_(g_root / name) {
    base::SetCurrentEdition(base::ClientEdition::kClassic);
    const fs::path published = root_ / "server";
    pack_ = test_support::GeneratePack(description, published);
    if (!pack_) return;
    server_.ServeFolder(std::string(base::CurrentEditionTable().base_pack_server_path),
                        published);
    fs::create_directories(root_ / "program");
    fs::create_directories(root_ / "tmp");
    base::SetProgramFolderForTesting(root_ / "program");
    base::SetTempFolderBaseForTesting(root_ / "tmp");
    base::SetSettingForTesting(base::kUpdateServer, server_.BaseUrl());
    game_exe_ = root_ / "game" / "_classic_" / "Wow.exe";
    manager_ = new CBaseAddOnManager(L"1", base::UTF8ToWide(pack_->pack_md5),
                                     base::WideFromPath(game_exe_), &sink_);
    manager_->AddRef();
    ready_ = manager_->CheckFileList();
  }
  ~RepairSetup() {
    if (manager_) manager_->Release();
    base::ClearSettingOverridesForTesting();
  }

  bool ready() const { return ready_; }
  const fs::path& root() const { return root_; }
  const test_support::GeneratedPack& pack() const { return *pack_; }
  test_support::HttpTestServer& server() { return server_; }
  fs::path AddOnFolder() const { return game_exe_.parent_path() / "Interface" / "AddOns"; }

  // Removes the game's add-ons (and the kept pack archive), so the next
  // repair starts from nothing.
  void EmptyGame() {
    std::error_code ec;
    fs::remove_all(game_exe_.parent_path() / "Interface", ec);
    fs::remove_all(root_ / "tmp", ec);
    fs::create_directories(root_ / "tmp", ec);
    sink_.Clear();
  }
  bool Repair() { return manager_->CheckForUpdates() && manager_->RunUpdate(); }

  // The targets of the requests of one repair, in order, for the anchors.
  std::vector<std::string> RepairTargets(std::string_view must_contain) {
    const size_t before = server_.RequestCount();
    EmptyGame();
    if (!Repair()) return {};
    std::vector<std::string> targets;
    const auto requests = server_.Requests();
    for (size_t i = before; i < requests.size(); ++i) {
      if (requests[i].target.find(must_contain) != std::string::npos)
        targets.push_back(requests[i].target);
    }
    return targets;
  }

 private:
  fs::path root_;
  std::optional<test_support::GeneratedPack> pack_;
  test_support::HttpTestServer server_;
  test_support::RecordingSink sink_;
  fs::path game_exe_;
  CBaseAddOnManager* manager_ = nullptr;
  bool ready_ = false;
};

// One curl process fetching every URL in turn (one kept-alive connection),
// each into its own file below `out`.
bool CurlAll(const std::string& base_url, const std::vector<std::string>& targets,
             const fs::path& out, const fs::path& config) {
  {
    std::ofstream cfg(config);
    for (size_t i = 0; i < targets.size(); ++i) {
      cfg << "url = \"" << base_url << targets[i] << "\"\n";
      cfg << "output = \"" << (out / std::to_string(i)).string() << "\"\n";
    }
  }
  std::error_code ec;
  fs::remove_all(out, ec);
  fs::create_directories(out, ec);
  return Run({"curl", "-s", "-f", "-K", config.string()});
}

test_support::PackDescription Pack(const std::string& name, int files,
                                   const std::function<size_t(Random*)>& size) {
  test_support::PackDescription description;
  description.version = "1";
  test_support::PackAddOn addon;
  addon.name = name;
  addon.files.push_back({name + ".toc", std::string(test_support::kPackMarker) + "\n"});
  Random random;
  for (int i = 1; i < files; ++i) {
    addon.files.push_back({"Data" + std::to_string(i % 10) + "\\file" + std::to_string(i) +
                               ".lua",
                           LuaLikeText(&random, size(&random))});
  }
  description.addons = {addon};
  return description;
}

void MeasureSmallFiles() {
  RepairSetup setup("small",
                    Pack("SmallPack", kSmallFiles, [](Random* r) { return 2048 + r->Next() % 4096; }));
  if (!setup.ready()) {
    std::printf("small files: setup failed\n");
    return;
  }
  const std::vector<std::string> targets = setup.RepairTargets(".z");
  const double ours_ms = BestMs(3, [&] { return setup.Repair(); }, [&] { setup.EmptyGame(); });
  const double curl_ms = BestMs(3, [&] {
    return CurlAll(setup.server().BaseUrl(), targets, setup.root() / "curl",
                   setup.root() / "curl.cfg");
  });
  Report({"repair file by file, 1,000 files of 2-6 KB", "curl, one connection", ours_ms, curl_ms,
          1.0});
}

void MeasureBigFiles() {
  RepairSetup setup("big", Pack("BigPack", kBigFiles,
                                [](Random* r) { return (1 << 20) + r->Next() % (4 << 20); }));
  if (!setup.ready()) {
    std::printf("big files: setup failed\n");
    return;
  }
  const std::vector<std::string> targets = setup.RepairTargets(".z");
  const double ours_ms = BestMs(2, [&] { return setup.Repair(); }, [&] { setup.EmptyGame(); });
  // The anchor's list for md5sum -c: each unpacked file by its name.
  const fs::path sums = setup.root() / "sums.md5";
  {
    std::ofstream out(sums);
    for (const auto& file : setup.pack().files) {
      if (file.path.find('\\') == std::string::npos) continue;  // the .toc
      out << file.md5 << "  " << fs::path(file.path.substr(file.path.rfind('\\') + 1)).string()
          << "\n";
    }
  }
  const fs::path out = setup.root() / "curl";
  const fs::path unpacked = setup.root() / "unpacked";
  const double anchor_ms = BestMs(2, [&] {
    if (!CurlAll(setup.server().BaseUrl(), targets, out, setup.root() / "curl.cfg")) return false;
    std::error_code ec;
    fs::remove_all(unpacked, ec);
    fs::create_directories(unpacked, ec);
    for (size_t i = 0; i < targets.size(); ++i) {
      if (!Run({"unzip", "-o", "-q", (out / std::to_string(i)).string(), "-d",
                unpacked.string()}))
        return false;
    }
    // md5sum -c reads the names relative to its working folder.
    return Run({"sh", "-c", "cd '" + unpacked.string() + "' && md5sum -c --quiet '" +
                                sums.string() + "'"});
  });
  Report({"repair file by file, 100 files of 1-5 MB", "curl + unzip + md5sum -c", ours_ms,
          anchor_ms, 0.7});
}

void MeasureWholePack() {
  RepairSetup setup("whole", Pack("WholePack", kWholePackFiles,
                                  [](Random* r) { return 2048 + r->Next() % 4096; }));
  if (!setup.ready()) {
    std::printf("whole pack: setup failed\n");
    return;
  }
  const std::vector<std::string> targets = setup.RepairTargets("Interface.zip");
  if (targets.size() != 1) {
    std::printf("whole pack: the repair did not fetch the pack archive\n");
    return;
  }
  const double ours_ms = BestMs(3, [&] { return setup.Repair(); }, [&] { setup.EmptyGame(); });
  const fs::path out = setup.root() / "curl";
  const fs::path unpacked = setup.root() / "unpacked";
  const fs::path copied = setup.root() / "copied";
  const double anchor_ms = BestMs(3, [&] {
    if (!CurlAll(setup.server().BaseUrl(), targets, out, setup.root() / "curl.cfg")) return false;
    std::error_code ec;
    fs::remove_all(unpacked, ec);
    fs::remove_all(copied, ec);
    fs::create_directories(unpacked, ec);
    return Run({"unzip", "-o", "-q", (out / "0").string(), "-d", unpacked.string()}) &&
           Run({"cp", "-r", (unpacked / "Interface").string(), copied.string()});
  });
  Report({"whole pack, 1,100 files", "curl + unzip + cp -r", ours_ms, anchor_ms, 1.3});
}

}  // namespace

// Arguments pick parts ("check", "small", "big", "whole"); none runs all.
int main(int argc, char** argv) {
  auto wanted = [&](const char* part) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i) {
      if (std::string(argv[i]) == part) return true;
    }
    return false;
  };
  const char* tmpdir = std::getenv("TMPDIR");
  std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/tamwick-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  g_root = pattern;
  const int cores = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
  int result = 0;
  if (wanted("check") && !GenerateCheckFiles()) {
    std::fprintf(stderr, "cannot write the benchmark's files below %s\n", g_root.c_str());
    result = 1;
  } else {
    if (wanted("check")) MeasureCheck(cores);
    if (wanted("small")) MeasureSmallFiles();
    if (wanted("big")) MeasureBigFiles();
    if (wanted("whole")) MeasureWholePack();
  }
  for (const Row& row : g_rows) {
    if (row.ours_ms < 0 || row.anchor_ms < 0) result = 1;
  }
  std::error_code ec;
  fs::remove_all(g_root, ec);
  return result;
}
