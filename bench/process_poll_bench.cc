// The game-process watcher's poll of the process table. Goal: a steady poll
// (nothing new) with 1,000 extra sleeping processes costs at most 1.5 times
// reading every /proc/<pid>/stat once (BM_ReadEveryStat), since it reads
// the command line and executable link only of processes it has not seen.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/proc_reader.h"
#include "platform/process/process_start_poller.h"

namespace {

constexpr int kSleepers = 1000;

// The child pauses forever and never returns; the parent gets -1 if fork fails.
pid_t StartSleeper() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) ::pause();
  }
  return pid;
}

// Reaping after SIGKILL removes the process from /proc, so no zombie entry stays for later polls.
void EndSleeper(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

void BM_ReadEveryStat(benchmark::State& state) {
  std::string text;
  for (auto _ : state) {
    // The floor the steady poll is compared against: one read of each process's stat file per
    // pass.
    DIR* dir = ::opendir("/proc");
    size_t read = 0;
    while (const dirent* item = ::readdir(dir)) {
      // Skips /proc entries whose names are not process ids.
      if (!platform::ParsePid(item->d_name)) continue;
      const std::string path = std::string("/proc/") + item->d_name + "/stat";
      if (platform::ReadSmallFile(path.c_str(), &text)) ++read;
    }
    ::closedir(dir);
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_ReadEveryStat)->Unit(benchmark::kMillisecond);

void BM_SteadyPoll(benchmark::State& state) {
  platform::ProcessStartPoller poller(std::chrono::milliseconds(0));
  std::vector<platform::ProcessEntry> entries;
  // Begin takes the initial table, so the timed Next calls meet only processes already seen.
  poller.Begin(&entries);
  state.counters["processes"] = static_cast<double>(entries.size());
  for (auto _ : state) {
    poller.Next(&entries);
    benchmark::DoNotOptimize(entries.data());
  }
}
BENCHMARK(BM_SteadyPoll)->Unit(benchmark::kMillisecond);

void BM_PollMeetingOneNewProcess(benchmark::State& state) {
  platform::ProcessStartPoller poller(std::chrono::milliseconds(0));
  std::vector<platform::ProcessEntry> entries;
  poller.Begin(&entries);
  size_t met = 0;
  for (auto _ : state) {
    // Starting the sleeper is outside the timing; only the poll that meets it is measured.
    state.PauseTiming();
    const pid_t pid = StartSleeper();
    state.ResumeTiming();
    poller.Next(&entries);
    // The untimed second Next runs after the sleeper has ended, so every iteration starts with it
    // gone.
    state.PauseTiming();
    met += entries.size();
    EndSleeper(pid);
    poller.Next(&entries);
    state.ResumeTiming();
  }
  // The sum of entries.size() after each timed poll, averaged over iterations.
  state.counters["new_per_poll"] =
      benchmark::Counter(static_cast<double>(met), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PollMeetingOneNewProcess)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<pid_t> sleepers;
  // Sleepers start before any benchmark runs, so every benchmark sees them; a fork failure stops
  // early and the printed count shows how many started.
  for (int i = 0; i < kSleepers; ++i) {
    const pid_t pid = StartSleeper();
    if (pid < 0) break;
    sleepers.push_back(pid);
  }
  std::printf("%zu extra sleeping processes\n", sleepers.size());
  benchmark::RunSpecifiedBenchmarks();
  for (const pid_t pid : sleepers) EndSleeper(pid);
  benchmark::Shutdown();
  return 0;
}
