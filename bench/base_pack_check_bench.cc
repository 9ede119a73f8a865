// The base pack check and repair against what the same work costs with the
// standard tools, measured side by side in one run and printed as ratios:
//   - the check of 20,000 files (about 400 MB) against md5sum on one thread
//     and `xargs -P<cores> md5sum`, and the peak memory of a check through
//     the manager in a process of its own;
//   - the repair of small files one by one against one curl process fetching
//     the same URLs over one kept-alive connection: 1,000 files in ten
//     folders, and 1,000, 2,000 and 4,000 files at an add-on's top level and
//     4,000 in ten folders, whose time per file should stay flat;
//   - the repair of 30 files of 1-5 MB against curl, unzip and md5sum -c
//     (their pack takes most of this benchmark's time to make: a few dozen
//     files show the same as a hundred);
//   - the repair of a whole pack of 1,100 files in ten folders, and of 4,000
//     files at an add-on's top level, against curl, unzip and cp -r.
// Files come from a loopback server that keeps connections alive, as a real
// server does. The machine may be shared: ours and the anchor run in
// alternating rounds, each figure is the best of its rounds (warm page
// cache), and the load average is printed with the figures.
// Needs md5sum, xargs, curl, unzip and cp on the PATH.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "addons/base_add_on_manager.h"
#include "addons/base_add_on_manager_update.h"
#include "foundation/file_util.h"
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
constexpr int kBigFiles = 30;
// Files per md5sum process, well below the argument list's limit.
constexpr size_t kMd5sumBatch = 1000;
// The time per file of every folder shape may be this much above that of
// 1,000 files in ten folders.
constexpr double kFlatGoal = 1.5;
constexpr char kCheckMemoryChild[] = "--check-memory-child";

fs::path g_root;
bool g_failed = false;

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

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string LoadAverage() {
  std::string text = ReadText("/proc/loadavg");
  const size_t third = text.find(' ', text.find(' ', text.find(' ') + 1) + 1);
  return third == std::string::npos ? text : text.substr(0, third);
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

// Moves `path` (when it exists) into a folder that is removed only between
// measurements, followed by a flush of the file system. A file system such
// as ext4 makes the files created soon after many deletions pay for the
// deleted ones (and discards freed blocks at the next journal commit), so
// deleting the last round's files right before a timed one would measure
// the clean-up instead of the work.
void SetAside(const fs::path& path) {
  static int counter = 0;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return;
  fs::create_directories(g_root / "aside", ec);
  fs::rename(path, g_root / "aside" / std::to_string(counter++), ec);
  if (ec) fs::remove_all(path, ec);
}
void RemoveSetAside() {
  std::error_code ec;
  fs::remove_all(g_root / "aside", ec);
  const int fd = ::open(g_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
}

double TimeMs(const std::function<bool()>& work) {
  const auto start = std::chrono::steady_clock::now();
  if (!work()) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Ours and the anchor in `rounds` alternating rounds (the one that goes
// first alternates too), each after its untimed `prepare`: the best wall
// time of each in milliseconds (negative when a run failed) and the ratio of
// each round's pair. A pair runs within moments, so its ratio holds up
// better than the best times when other work comes and goes.
struct Pair {
  double ours_ms = -1;
  double anchor_ms = -1;
  std::vector<double> ratios;
};
Pair Compare(int rounds, const std::function<bool()>& ours, const std::function<bool()>& anchor,
             const std::function<void()>& prepare_ours = [] {},
             const std::function<void()>& prepare_anchor = [] {}) {
  RemoveSetAside();
  Pair best;
  bool failed = false;
  auto once = [&](const std::function<void()>& prepare, const std::function<bool()>& work,
                  double* best_ms) {
    prepare();
    const double ms = TimeMs(work);
    if (ms < 0) failed = true;
    if (ms >= 0 && (*best_ms < 0 || ms < *best_ms)) *best_ms = ms;
    return ms;
  };
  for (int round = 0; round < rounds && !failed; ++round) {
    double ours_ms, anchor_ms;
    if (round % 2 == 0) {
      ours_ms = once(prepare_ours, ours, &best.ours_ms);
      anchor_ms = once(prepare_anchor, anchor, &best.anchor_ms);
    } else {
      anchor_ms = once(prepare_anchor, anchor, &best.anchor_ms);
      ours_ms = once(prepare_ours, ours, &best.ours_ms);
    }
    if (anchor_ms > 0 && ours_ms >= 0) best.ratios.push_back(ours_ms / anchor_ms);
  }
  RemoveSetAside();
  if (failed) return Pair{};
  std::sort(best.ratios.begin(), best.ratios.end());
  return best;
}

// One line of the table: the best times, the median of the rounds' ratios
// (the figure held against the goal) and their range.
void Report(const std::string& work, const std::string& anchor, const Pair& pair, double goal) {
  const std::vector<double>& r = pair.ratios;
  const double median = r.empty() ? -1 : r[r.size() / 2];
  std::printf("%-48s %8.1f ms | %-26s %8.1f ms | ratio %5.2f (rounds %.2f-%.2f; goal <= %.1f)\n",
              work.c_str(), pair.ours_ms, anchor.c_str(), pair.anchor_ms, median,
              r.empty() ? 0.0 : r.front(), r.empty() ? 0.0 : r.back(), goal);
  std::fflush(stdout);
  if (pair.ours_ms < 0 || pair.anchor_ms < 0) g_failed = true;
}

// ---- the check ----

std::vector<FileCheckRecord> g_records;
std::vector<std::string> g_files;
// A game whose add-on folder holds the add-on "Bench" of the check's files.
fs::path g_check_game;
fs::path g_check_folder;

bool GenerateCheckFiles() {
  g_check_game = g_root / "check" / "game" / "_classic_";
  g_check_folder = g_check_game / "Interface" / "AddOns";
  Random random;
  std::string content(kCheckFileSize, '\0');
  std::string filelist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AddOns><AddOn name=\"Bench\" md5=\"0\">";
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
    const std::string md5 = test_support::Md5Hex(content);
    const std::wstring local = base::UTF8ToWide("Bench\\" + folder + "\\" + name);
    g_records.push_back({local, local, md5});
    g_files.push_back(path.string());
    filelist += "<File path=\"" + folder + "\\" + name + "\" checksum=\"" + md5 + "\" />";
  }
  filelist += "</AddOn></AddOns>\n";
  return WriteBytes(g_check_game / "Wow.exe", "exe") &&
         WriteBytes(g_root / "check" / "filelist.xml", filelist);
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

// A "Key:   123 kB" value of a /proc status file in KiB; -1 when missing.
long StatusKib(const std::string& status, const std::string& key) {
  const size_t at = status.find(key);
  return at == std::string::npos ? -1 : std::stol(status.substr(at + key.size()));
}

// The peak resident memory (KiB) of md5sum hashing one batch of the files,
// read from the running process: the figure wait4 gives for a child started
// from this process counts this process's memory too.
long Md5sumPeakKib() {
  std::vector<char*> argv{const_cast<char*>("md5sum")};
  for (size_t i = 0; i < std::min(g_files.size(), kMd5sumBatch); ++i)
    argv.push_back(const_cast<char*>(g_files[i].c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, "md5sum", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  long peak = -1;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    const std::string text = ReadText("/proc/" + std::to_string(pid) + "/status");
    // Until the program is exec'd, the status is this process's.
    if (text.find("Name:\tmd5sum") != std::string::npos)
      peak = std::max(peak, StatusKib(text, "VmHWM:"));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return peak;
}

// The check through the manager, in this process (started for it alone):
// the manager loads the list of the check's files, the peak resident memory
// is reset, the check runs, and "<KiB at the start> <KiB with the list
// loaded> <peak KiB during the check>" goes to stdout.
int CheckMemoryChild(const fs::path& root) {
  base::SetCurrentEdition(base::ClientEdition::kClassic);
  fs::create_directories(root / "program");
  fs::create_directories(root / "tmp");
  base::SetProgramFolderForTesting(root / "program");
  base::SetTempFolderBaseForTesting(root / "tmp");
  fs::path temp_data;
  if (!GetTempDataDir(&temp_data)) return 1;
  std::error_code ec;
  fs::copy_file(root / "filelist.xml", temp_data / "filelist.xml",
                fs::copy_options::overwrite_existing, ec);
  if (ec) return 1;
  auto rss_kib = [] { return StatusKib(ReadText("/proc/self/status"), "VmRSS:"); };
  const long start_kib = rss_kib();
  auto* manager = new CBaseAddOnManager(
      L"1", L"", base::WideFromPath(root / "game" / "_classic_" / "Wow.exe"), nullptr);
  manager->AddRef();
  if (!manager->LoadFileList()) return 1;
  const long loaded_kib = rss_kib();
  // Resets the peak to what the process holds now (Linux 4.0 and later).
  if (!WriteBytes("/proc/self/clear_refs", "5")) return 1;
  const bool changed = manager->CheckForUpdates();
  const long peak_kib = StatusKib(ReadText("/proc/self/status"), "VmHWM:");
  if (changed || peak_kib < 0) return 1;
  std::printf("%ld %ld %ld\n", start_kib, loaded_kib, peak_kib);
  manager->Release();
  return 0;
}

void MeasureCheck(int cores) {
  const Pair one = Compare(3, [] { return CheckAll(1); }, [] { return Md5sumSequential(); });
  Report("check, 20,000 files / 400 MB, 1 thread", "md5sum", one, 1.0);

  const fs::path list = g_root / "check-files.txt";
  {
    std::ofstream out(list, std::ios::binary);
    for (const std::string& file : g_files) out << file << '\0';
  }
  const std::string p = std::to_string(cores);
  const Pair parallel = Compare(
      3, [&] { return CheckAll(cores); },
      [&] {
        return Run({"xargs", "-0", "-P", p, "-n", std::to_string(g_files.size() / cores / 4 + 1),
                    "md5sum"},
                   list.c_str());
      });
  Report("check, same, " + p + " threads", "xargs -P" + p + " md5sum", parallel, 1.0);
  std::printf("%-50s speed-up %.2f on %d threads (goal >= %.1f)\n", "check scaling",
              one.ours_ms / parallel.ours_ms, cores, 0.8 * cores);

  // Through the manager, in a process of its own: the whole process's peak
  // while the check runs, the list loaded before.
  const fs::path out = g_root / "check-memory.txt";
  const bool ran = Run({"/proc/self/exe", kCheckMemoryChild, (g_root / "check").string()},
                       nullptr, out.c_str());
  long start_kib = -1, loaded_kib = -1, peak_kib = -1;
  if (ran) std::istringstream(ReadText(out)) >> start_kib >> loaded_kib >> peak_kib;
  const long md5sum_kib = Md5sumPeakKib();
  std::printf("%-48s %6.1f MB (at the start %.1f MB, the list loaded %.1f MB) | md5sum %.1f MB "
              "| goal <= 32 MB: %s\n",
              "check peak memory through the manager, 20k files", peak_kib / 1024.0,
              start_kib / 1024.0, loaded_kib / 1024.0, md5sum_kib / 1024.0,
              !ran || peak_kib < 0 ? "failed" : peak_kib <= 32 * 1024 ? "met" : "missed");
  std::fflush(stdout);
  if (!ran || peak_kib < 0) g_failed = true;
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

  // Removes the game's add-ons (and the kept pack archive), so the next
  // repair starts from nothing.
  void EmptyGame() {
    std::error_code ec;
    SetAside(game_exe_.parent_path() / "Interface");
    SetAside(root_ / "tmp");
    fs::create_directories(root_ / "tmp", ec);
    sink_.Clear();
  }
  // The repair as the update sequence runs it (the whole pack archive when
  // enough files changed).
  bool Repair() { return manager_->CheckForUpdates() && manager_->RunUpdate(); }
  // The repair file by file whatever the share of changed files.
  bool RepairOneByOne() {
    return manager_->CheckForUpdates() && manager_->DownloadChangedFiles() &&
           manager_->IsRepairComplete();
  }

  // The targets of the requests of one repair by `repair`, in order, that
  // hold `must_contain`, for the anchors.
  std::vector<std::string> RepairTargets(const std::function<bool()>& repair,
                                         std::string_view must_contain) {
    const size_t before = server_.RequestCount();
    EmptyGame();
    if (!repair()) return {};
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
  SetAside(out);
  fs::create_directories(out, ec);
  return Run({"curl", "-s", "-f", "-K", config.string()});
}

// How a pack's files lie in its one add-on.
enum class Shape {
  kTenFolders,  // ten folders below the add-on
  kTopLevel,    // all at the add-on's top level
};

test_support::PackDescription Pack(const std::string& name, int files, Shape shape,
                                   const std::function<size_t(Random*)>& size) {
  test_support::PackDescription description;
  description.version = "1";
  test_support::PackAddOn addon;
  addon.name = name;
  addon.files.push_back({name + ".toc", std::string(test_support::kPackMarker) + "\n"});
  Random random;
  for (int i = 1; i < files; ++i) {
    const std::string file = "file" + std::to_string(i) + ".lua";
    addon.files.push_back({shape == Shape::kTopLevel ? file
                                                     : "Data" + std::to_string(i % 10) + "\\" + file,
                           LuaLikeText(&random, size(&random))});
  }
  description.addons = {addon};
  return description;
}

size_t SmallFileSize(Random* random) { return 2048 + random->Next() % 4096; }

std::string Thousands(int n) {
  return n >= 1000 ? std::to_string(n / 1000) + "," + std::to_string(n % 1000 + 1000).substr(1)
                   : std::to_string(n);
}

// The repair file by file of `files` small files; the time per file of ours
// in microseconds, negative on failure.
double MeasureSmallFiles(int files, Shape shape) {
  const std::string where = shape == Shape::kTopLevel ? "at the top level" : "in ten folders";
  const std::string name = "small-" + std::to_string(files) +
                           (shape == Shape::kTopLevel ? "-top" : "-folders");
  RepairSetup setup(name, Pack("SmallPack", files, shape, SmallFileSize));
  if (!setup.ready()) {
    std::printf("%s: setup failed\n", name.c_str());
    g_failed = true;
    return -1;
  }
  const std::vector<std::string> targets =
      setup.RepairTargets([&] { return setup.RepairOneByOne(); }, ".z");
  const Pair pair = Compare(
      5, [&] { return setup.RepairOneByOne(); },
      [&] {
        return CurlAll(setup.server().BaseUrl(), targets, setup.root() / "curl",
                       setup.root() / "curl.cfg");
      },
      [&] { setup.EmptyGame(); });
  Report("file by file, " + Thousands(files) + " files of 2-6 KB " + where,
         "curl, one connection", pair, 1.0);
  return pair.ours_ms < 0 ? -1 : pair.ours_ms * 1000.0 / files;
}

void MeasureFolderShapes() {
  struct Case {
    int files;
    Shape shape;
  };
  const Case cases[] = {{1000, Shape::kTenFolders},
                        {1000, Shape::kTopLevel},
                        {2000, Shape::kTopLevel},
                        {4000, Shape::kTopLevel},
                        {4000, Shape::kTenFolders}};
  std::vector<double> per_file;
  for (const Case& c : cases) per_file.push_back(MeasureSmallFiles(c.files, c.shape));
  if (per_file[0] <= 0) return;
  for (size_t i = 0; i < per_file.size(); ++i) {
    const Case& c = cases[i];
    const double factor = per_file[i] / per_file[0];
    std::printf("%-50s %7.0f us a file, %.2f x that of 1,000 in ten folders (goal <= %.1f)\n",
                ("time per file, " + Thousands(c.files) +
                 (c.shape == Shape::kTopLevel ? " at the top level" : " in ten folders"))
                    .c_str(),
                per_file[i], factor, kFlatGoal);
  }
  std::fflush(stdout);
}

void MeasureBigFiles() {
  RepairSetup setup("big", Pack("BigPack", kBigFiles, Shape::kTenFolders, [](Random* r) {
                      return (1 << 20) + r->Next() % (4 << 20);
                    }));
  if (!setup.ready()) {
    std::printf("big files: setup failed\n");
    g_failed = true;
    return;
  }
  const std::vector<std::string> targets =
      setup.RepairTargets([&] { return setup.Repair(); }, ".z");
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
  const Pair pair = Compare(
      2, [&] { return setup.Repair(); },
      [&] {
        if (!CurlAll(setup.server().BaseUrl(), targets, out, setup.root() / "curl.cfg"))
          return false;
        std::error_code ec;
        SetAside(unpacked);
        fs::create_directories(unpacked, ec);
        for (size_t i = 0; i < targets.size(); ++i) {
          if (!Run({"unzip", "-o", "-q", (out / std::to_string(i)).string(), "-d",
                    unpacked.string()}))
            return false;
        }
        // md5sum -c reads the names relative to its working folder.
        return Run({"sh", "-c", "cd '" + unpacked.string() + "' && md5sum -c --quiet '" +
                                    sums.string() + "'"});
      },
      [&] { setup.EmptyGame(); });
  Report("file by file, " + std::to_string(kBigFiles) + " files of 1-5 MB",
         "curl + unzip + md5sum -c", pair, 0.7);
}

void MeasureWholePack(int files, Shape shape) {
  const std::string where = shape == Shape::kTopLevel ? " at the top level" : " in ten folders";
  const std::string name = "whole-" + std::to_string(files);
  RepairSetup setup(name, Pack("WholePack", files, shape, SmallFileSize));
  if (!setup.ready()) {
    std::printf("%s: setup failed\n", name.c_str());
    g_failed = true;
    return;
  }
  const std::vector<std::string> targets =
      setup.RepairTargets([&] { return setup.Repair(); }, "Interface.zip");
  if (targets.size() != 1) {
    std::printf("%s: the repair did not fetch the pack archive\n", name.c_str());
    g_failed = true;
    return;
  }
  const fs::path out = setup.root() / "curl";
  const fs::path unpacked = setup.root() / "unpacked";
  const fs::path copied = setup.root() / "copied";
  const Pair pair = Compare(
      5, [&] { return setup.Repair(); },
      [&] {
        if (!CurlAll(setup.server().BaseUrl(), targets, out, setup.root() / "curl.cfg"))
          return false;
        std::error_code ec;
        SetAside(unpacked);
        SetAside(copied);
        fs::create_directories(unpacked, ec);
        return Run({"unzip", "-o", "-q", (out / "0").string(), "-d", unpacked.string()}) &&
               Run({"cp", "-r", (unpacked / "Interface").string(), copied.string()});
      },
      [&] { setup.EmptyGame(); });
  Report("whole pack, " + Thousands(files) + " files" + where, "curl + unzip + cp -r", pair, 1.3);
}

}  // namespace

// Arguments pick parts ("check", "small", "big", "whole"); none runs all.
int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == kCheckMemoryChild) return CheckMemoryChild(argv[2]);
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
  std::printf("base pack check and repair (load average %s at the start)\n",
              LoadAverage().c_str());
  if (wanted("check")) {
    if (GenerateCheckFiles()) {
      MeasureCheck(cores);
    } else {
      std::fprintf(stderr, "cannot write the benchmark's files below %s\n", g_root.c_str());
      g_failed = true;
    }
    std::error_code ec;
    fs::remove_all(g_root / "check", ec);
  }
  if (wanted("small")) MeasureFolderShapes();
  if (wanted("big")) MeasureBigFiles();
  if (wanted("whole")) {
    MeasureWholePack(1100, Shape::kTenFolders);
    MeasureWholePack(4000, Shape::kTopLevel);
  }
  std::printf("(load average %s at the end)\n", LoadAverage().c_str());
  std::error_code ec;
  fs::remove_all(g_root, ec);
  return g_failed ? 1 : 0;
}
