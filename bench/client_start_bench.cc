// Client start-up: starts the real Classic program ten times from a prepared
// program folder (chromium engine, null window back end, frames dumped as
// PNG) against the sample world on a loopback server of this process, and
// reports median and worst of
//   - start to the splash's first frame (its first PNG), and the steps before
//     it from the client's log: the browser running, the form of its frames
//     known (probed on a browser's first start, known on later ones), the
//     main page's and the splash's page targets set up (each ready for its
//     first document), the main window made, the splash's first paint in
//     the browser;
//   - start to the splash's first frame that shows something (its first PNG
//     with a pixel that is at least half opaque and not black: a clear or
//     black frame is what a desktop without a compositor shows as a black
//     box);
//   - start to the main window's first frame after the splash ends (the first
//     main-window PNG written once the splash exit ran, which logs its
//     news-tab request; the time of that log line when no newer frame came);
//   - the client process's resident memory 10 s after start, with the
//     browser's processes (its descendants; the sum of their proportional
//     shares) reported apart.
// Goals: splash within 1.5 s, main window within 4 s, client under 150 MB.
// Not a test: ./dev.sh bench runs it.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <png.h>

#include "platform/process/spawn.h"
#include "tests/support/http_test_server.h"
#include "tests/support/sample_world.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 10;
constexpr auto kMemoryAt = std::chrono::seconds(10);
constexpr char kSplashExitLine[] = "the splash closes";

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A "Key:   123 kB" value of a /proc file in KiB; 0 when it is gone.
long ProcKib(const std::string& file, const std::string& key) {
  std::istringstream status(ReadText(file));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return 0;
}
long RssKib(int pid) { return ProcKib("/proc/" + std::to_string(pid) + "/status", "VmRSS:"); }
// The proportional share: pages shared between the browser's processes
// count once in the sum.
long PssKib(int pid) {
  return ProcKib("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:");
}

// Milliseconds from `start` (wall clock) to the first line of the client's
// log that holds `text` (and `also`, when given); the log's lines begin
// "YYYY-MM-DD HH:MM:SS.mmm".
std::optional<double> LogMs(const std::string& log, const std::string& text,
                            std::chrono::system_clock::time_point start,
                            const std::string& also = "") {
  size_t line = std::string::npos;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
    const size_t newline = log.rfind('\n', at);
    const size_t begin = newline == std::string::npos ? 0 : newline + 1;
    const size_t end = log.find('\n', at);
    if (also.empty() || log.substr(begin, end - begin).find(also) != std::string::npos) {
      line = begin;
      break;
    }
  }
  if (line == std::string::npos) return std::nullopt;
  std::tm parts{};
  int millis = 0;
  if (std::sscanf(log.c_str() + line, "%d-%d-%d %d:%d:%d.%d", &parts.tm_year, &parts.tm_mon,
                  &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &millis) != 7)
    return std::nullopt;
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  parts.tm_isdst = -1;
  const auto when = std::chrono::system_clock::from_time_t(std::mktime(&parts)) +
                    std::chrono::milliseconds(millis);
  return std::chrono::duration<double, std::milli>(when - start).count();
}

// Every live descendant of `root`.
std::vector<int> Descendants(int root) {
  std::map<int, std::vector<int>> children;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      const int pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
      const size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      char state;
      int parent = 0;
      rest >> state >> parent;
      children[parent].push_back(pid);
    }
    ::closedir(proc);
  }
  std::vector<int> out;
  std::vector<int> open = {root};
  while (!open.empty()) {
    const int pid = open.back();
    open.pop_back();
    for (int child : children[pid]) {
      out.push_back(child);
      open.push_back(child);
    }
  }
  return out;
}

struct RunResult {
  std::optional<double> splash_frame_ms;  // the splash's first frame of any kind
  std::optional<double> splash_ms;        // its first frame that shows something
  std::optional<double> main_ms;
  double client_mb = 0;
  double browser_mb = 0;
  int browser_processes = 0;
  // Where the splash's time goes (from the client's log): the browser
  // program running, the form of its frames known (probed, or known from an
  // earlier start), and the main window made (its page and the splash's
  // views set up).
  std::optional<double> browser_runs_ms;
  std::optional<double> frames_known_ms;
  bool frames_probed = false;
  std::optional<double> main_window_made_ms;
  std::optional<double> main_page_set_up_ms;
  std::optional<double> splash_page_set_up_ms;
  std::optional<double> splash_painted_ms;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Whether the PNG has a pixel that is at least half opaque and not black.
bool ShowsPicture(const fs::path& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, png.c_str())) return false;
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return false;
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    if (pixels[i + 3] >= 128 && (pixels[i] > 16 || pixels[i + 1] > 16 || pixels[i + 2] > 16))
      return true;
  }
  return false;
}

RunResult RunOnce(const fs::path& folder, const fs::path& frames, const fs::path& temp) {
  RunResult result;
  fs::remove_all(frames);
  fs::create_directories(frames);
  fs::remove(folder / "debug.log");
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ::inotify_add_watch(watch, frames.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);

  platform::SpawnRequest request;
  request.program = folder / "Tamwick-WOW-Classic";
  request.working_folder = folder;
  request.environment = {{"TMPDIR", temp.string()}};
  request.null_standard_streams = true;
  request.new_process_group = true;
  const auto start = Clock::now();
  const auto wall_start = std::chrono::system_clock::now();
  auto client = platform::StartProcess(request);
  if (!client) {
    std::fprintf(stderr, "client_start_bench: the client did not start\n");
    ::close(watch);
    return result;
  }
  // Windows in creation order: the main window is the first, the splash the
  // second (made by the main window once it exists).
  std::optional<Clock::time_point> splash_exit;
  std::optional<Clock::time_point> main_frame_after;
  const auto memory_at = start + kMemoryAt;
  while (Clock::now() < memory_at) {
    pollfd fd{watch, POLLIN, 0};
    const int wait = static_cast<int>(std::max<long>(
        1, std::chrono::duration_cast<std::chrono::milliseconds>(memory_at - Clock::now()).count()));
    // The log is looked at on every frame and at least every 100 ms.
    const bool event = ::poll(&fd, 1, std::min(wait, 100)) > 0;
    const auto now = Clock::now();
    if (event) {
      alignas(inotify_event) char buffer[8192];
      ssize_t got;
      while ((got = ::read(watch, buffer, sizeof(buffer))) > 0) {
        for (char* at = buffer; at < buffer + got;) {
          const auto* e = reinterpret_cast<const inotify_event*>(at);
          const std::string name = e->len ? e->name : "";
          at += sizeof(inotify_event) + e->len;
          if (name.size() < 4 || name.compare(name.size() - 4, 4, ".png") != 0) continue;
          const int serial = std::atoi(name.c_str());
          if (serial == 2 && !result.splash_frame_ms) result.splash_frame_ms = Ms(now - start);
          if (serial == 2 && !result.splash_ms && ShowsPicture(frames / name))
            result.splash_ms = Ms(now - start);
          if (serial == 1 && splash_exit && !main_frame_after) main_frame_after = now;
        }
      }
    }
    if (!splash_exit && ReadText(folder / "debug.log").find(kSplashExitLine) != std::string::npos)
      splash_exit = now;
    if (splash_exit && !result.main_ms) {
      if (main_frame_after) {
        result.main_ms = Ms(*main_frame_after - start);
      } else if (now - *splash_exit > std::chrono::milliseconds(500)) {
        result.main_ms = Ms(*splash_exit - start);  // shown with the frame it had
      }
    }
    if (client->WaitForExit(std::chrono::milliseconds(0))) break;
  }
  ::close(watch);
  const std::vector<int> browser = Descendants(client->pid());
  result.client_mb = RssKib(client->pid()) / 1024.0;
  for (int pid : browser) result.browser_mb += PssKib(pid) / 1024.0;
  const std::string log = ReadText(folder / "debug.log");
  result.browser_runs_ms = LogMs(log, "/chromium runs", wall_start);
  result.frames_known_ms = LogMs(log, "browser frames:", wall_start);
  const size_t frames_line = log.find("browser frames:");
  result.frames_probed = frames_line != std::string::npos &&
                         log.substr(frames_line, log.find('\n', frames_line) - frames_line)
                                 .find("(known") == std::string::npos;
  result.main_window_made_ms = LogMs(log, "the main window is up", wall_start);
  result.main_page_set_up_ms = LogMs(log, " is set up for ", wall_start, "/index.html");
  result.splash_page_set_up_ms = LogMs(log, " is set up for ", wall_start, "/splash.html");
  result.splash_painted_ms = LogMs(log, " painted its first page, ", wall_start, "/splash.html");
  result.browser_processes = static_cast<int>(browser.size());

  ::kill(-client->pid(), SIGTERM);
  for (int pid : browser) ::kill(pid, SIGTERM);
  if (!client->WaitForExit(std::chrono::seconds(5))) {
    ::kill(-client->pid(), SIGKILL);
    client->WaitForExit(std::chrono::seconds(5));
  }
  for (int pid : browser) ::kill(pid, SIGKILL);
  return result;
}

void Report(const char* what, std::vector<double> values, const char* unit, double goal,
            int runs) {
  if (values.empty()) {
    std::printf("%-44s not reached in any of %d runs (goal %.0f %s)\n", what, runs, goal, unit);
    return;
  }
  std::sort(values.begin(), values.end());
  const double median = values[values.size() / 2];
  const double worst = values.back();
  std::printf("%-44s median %8.1f %s  worst %8.1f %s  (%zu/%d runs; goal %.0f %s: %s)\n", what,
              median, unit, worst, unit, values.size(), runs, goal, unit,
              worst <= goal ? "met" : median <= goal ? "median met" : "missed");
}

}  // namespace

int main() {
  // Short: the browser's temporary folder lies below the client's, and the
  // browser refuses to start when its socket's path in there would be
  // longer than a socket address holds.
  char pattern[] = "/tmp/tsb-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  const fs::path frames = root / "frames";
  const fs::path temp = root / "t";
  fs::create_directories(temp);
  test_support::HttpTestServer server;
  const auto install = test_support::ServeSampleInstall(
      server, root, TAMWICK_PROGRAM_DIR,
      {{"window_backend", "null"}, {"browser_engine", "chromium"}, {"frame_dump_dir", frames.string()}});
  if (!install) {
    std::fprintf(stderr, "client_start_bench: no sample world or program folder\n");
    return 1;
  }
  const fs::path folder = *install;
  std::vector<double> splash_frame, splash, main_window, client_mb, browser_mb;
  std::vector<double> browser_runs, frames_known, main_window_made, main_page_set_up,
      splash_page_set_up, splash_painted;
  int browser_processes = 0;
  int probed = 0;
  for (int i = 0; i < kRuns; ++i) {
    const RunResult run = RunOnce(folder, frames, temp);
    auto keep = [](std::vector<double>* values, const std::optional<double>& ms) {
      if (ms) values->push_back(*ms);
    };
    keep(&splash_frame, run.splash_frame_ms);
    keep(&splash, run.splash_ms);
    keep(&main_window, run.main_ms);
    keep(&browser_runs, run.browser_runs_ms);
    keep(&frames_known, run.frames_known_ms);
    keep(&main_window_made, run.main_window_made_ms);
    keep(&main_page_set_up, run.main_page_set_up_ms);
    keep(&splash_page_set_up, run.splash_page_set_up_ms);
    keep(&splash_painted, run.splash_painted_ms);
    if (run.frames_probed) ++probed;
    client_mb.push_back(run.client_mb);
    browser_mb.push_back(run.browser_mb);
    browser_processes = std::max(browser_processes, run.browser_processes);
    auto text = [](const std::optional<double>& ms) {
      return ms ? std::to_string(static_cast<int>(*ms)) : std::string("-");
    };
    std::printf("run %2d: browser runs %s ms, frames' form %s %s ms, pages set up %s / %s ms, "
                "main window made %s ms, splash painted %s ms, its first frame %s ms, "
                "first picture %s ms; main window %s ms, client %.1f MB, browser %.1f MB in %d "
                "processes\n",
                i + 1, text(run.browser_runs_ms).c_str(),
                run.frames_probed ? "probed" : "known", text(run.frames_known_ms).c_str(),
                text(run.main_page_set_up_ms).c_str(), text(run.splash_page_set_up_ms).c_str(),
                text(run.main_window_made_ms).c_str(), text(run.splash_painted_ms).c_str(),
                text(run.splash_frame_ms).c_str(), text(run.splash_ms).c_str(),
                text(run.main_ms).c_str(), run.client_mb, run.browser_mb, run.browser_processes);
    std::fflush(stdout);
  }
  auto median = [](std::vector<double> values) {
    if (values.empty()) return -1.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  std::printf("\nclient start-up, %d runs (chromium engine, null back end)\n", kRuns);
  std::printf("%-44s browser runs %.0f ms, frames' form known %.0f ms (probed in %d of %d runs), "
              "main page's target set up %.0f ms, the splash's %.0f ms, main window made %.0f ms, "
              "splash painted in the browser %.0f ms\n",
              "steps (medians, from the start)", median(browser_runs), median(frames_known),
              probed, kRuns, median(main_page_set_up), median(splash_page_set_up),
              median(main_window_made), median(splash_painted));
  Report("start to the splash's first frame", splash_frame, "ms", 1500, kRuns);
  Report("start to the splash's first picture", splash, "ms", 1500, kRuns);
  Report("start to the main window's first frame", main_window, "ms", 4000, kRuns);
  Report("client process resident memory at 10 s", client_mb, "MB", 150, kRuns);
  std::sort(browser_mb.begin(), browser_mb.end());
  std::printf("%-44s median %8.1f MB  worst %8.1f MB  (up to %d processes; no goal)\n",
              "browser processes' memory (sum of PSS)", browser_mb[browser_mb.size() / 2],
              browser_mb.back(), browser_processes);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
