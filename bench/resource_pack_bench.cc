// Serving from the resource pack: one 100 KB entry of a 500-entry pack read
// whole through the resource scheme's handler, the pack opened anew per
// request as the client does (goals: median at most 5 ms per request on one
// core; peak memory per request at most three times the entry). The memory
// counter is the peak of C++ heap bytes held during one request, divided by
// the entry's size; libzip's and zlib's own C buffers are not in it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>

#include "browser/resource_scheme.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "platform/cef/cef_url.h"
#include "tools/pack_builder/pack_builder.h"

namespace {

std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};
std::atomic<bool> g_counting{false};

void Count(long long delta) {
  if (!g_counting.load(std::memory_order_relaxed)) return;
  long long now = g_live.fetch_add(delta) + delta;
  long long peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

// Sizes are kept in front of each block so frees can be counted.
void* operator new(std::size_t size) {
  void* block = std::malloc(size + 16);
  if (!block) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  Count(static_cast<long long>(size));
  return static_cast<char*>(block) + 16;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  void* block = static_cast<char*>(p) - 16;
  Count(-static_cast<long long>(*static_cast<std::size_t*>(block)));
  std::free(block);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

constexpr size_t kEntrySize = 100 * 1024;
constexpr int kEntries = 500;

struct Pack {
  Pack() {
    std::string pattern = (base::TempFolderBase() / "resource_pack_bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    std::mt19937 random(7);
    auto pages = dir / "pages";
    for (int i = 0; i < kEntries; ++i) {
      std::string bytes(kEntrySize, '\0');
      for (auto& b : bytes) b = static_cast<char>(random());
      char name[32];
      std::snprintf(name, sizeof(name), "img/e%03d.png", i);
      std::filesystem::create_directories((pages / name).parent_path());
      std::ofstream(pages / name, std::ios::binary) << bytes;
    }
    std::string error;
    if (!pack_builder::BuildPack({pages}, dir / "resources-classic.pak",
                                 base::GetSetting(base::kResourcePackPassword), &error))
      std::abort();
    base::SetProgramFolderForTesting(dir);
    std::vector<CefString> schemes;
    tamwick_schemes::RegisterCustomSchemes(cef_layer::CreateSchemeRegistrar(), schemes);
  }
  ~Pack() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

class NoopCallback : public CefCallback {
 public:
  void Continue() override {}
  void Cancel() override {}

 private:
  IMPLEMENT_REFCOUNTING(NoopCallback);
};

size_t ServeOnce(const std::string& url) {
  CefRefPtr<CefResourceHandler> handler = tamwick_schemes::CreatePackResourceHandler(url);
  if (!handler) return 0;
  CefRefPtr<CefCallback> callback = new NoopCallback();
  handler->ProcessRequest(CefRequest::Create(), callback);
  static char buffer[64 * 1024];
  size_t total = 0;
  int read = 0;
  while (handler->ReadResponse(buffer, sizeof(buffer), read, callback)) total += read;
  return total;
}

void BM_ServeOneEntryOfALargePack(benchmark::State& state) {
  static Pack pack;
  const std::string url = "qzres://zip/img/e250.png";
  for (auto _ : state) {
    if (ServeOnce(url) != kEntrySize) state.SkipWithError("entry not served");
  }
  g_live = 0;
  g_peak = 0;
  g_counting = true;
  ServeOnce(url);
  g_counting = false;
  state.counters["peak_heap_per_entry"] =
      static_cast<double>(g_peak.load()) / static_cast<double>(kEntrySize);
}
BENCHMARK(BM_ServeOneEntryOfALargePack)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
