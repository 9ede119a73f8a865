// What the start-up probe finds about a browser's frames, kept between starts:
// the probe loads a page and waits for its frames (a good part of a second),
// and its answer only changes with the browser program. It is kept in the
// user's cache folder, not the runtime folder, which goes at log-out: the
// client is mostly started once per log-in.
#include <sys/stat.h>

#include <mutex>
#include <sstream>
#include <string>

#include "platform/base/file_replace.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/paths.h"
#include "platform/cef/chromium_engine.h"

namespace cef_layer {
namespace {

namespace fs = std::filesystem;

constexpr char kCacheName[] = "chromium-frames";

std::mutex g_cache_mutex;
fs::path g_cache_for_testing;

fs::path CacheFile() {
  {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    if (!g_cache_for_testing.empty()) return g_cache_for_testing;
  }
  const fs::path folder = base::CacheFolder();
  return folder.empty() ? fs::path() : folder / kCacheName;
}

// One line: the browser's key, then the screencast's and the screenshot's
// alpha ("straight" or "premultiplied"), separated by tabs. The key holds no
// tab or line break.
std::string Form(bool straight) { return straight ? "straight" : "premultiplied"; }

}  // namespace

void SetFrameAlphaCacheForTesting(const fs::path& file) {
  std::lock_guard<std::mutex> lock(g_cache_mutex);
  g_cache_for_testing = file;
}

std::string ChromiumEngine::BrowserKey() {
  DevToolsPipe* pipe;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pipe = pipe_.get();
  }
  if (!pipe) return {};
  const DevToolsPipe::Answer version = CallStarting(pipe, "Browser.getVersion", Json::Value(), "");
  struct stat st {};
  if (!version.ok || ::stat(browser_program_.c_str(), &st) != 0) return {};
  // The program's file as well as the version it reports: a rebuilt or
  // replaced browser of the same version is probed again.
  std::string key = browser_program_ + " " + std::to_string(st.st_size) + " " +
                    std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec) + " " +
                    version.result["product"].asString() + " " +
                    version.result["revision"].asString();
  for (char& c : key) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return key;
}

bool ChromiumEngine::LearnAlpha() {
  const std::string key = BrowserKey();
  const fs::path cache = CacheFile();
  if (!key.empty() && !cache.empty()) {
    const std::optional<std::string> text = base::ReadFileToString(cache);
    std::istringstream lines(text.value_or(""));
    std::string line;
    std::getline(lines, line);
    const size_t first = line.find('\t');
    const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    if (second != std::string::npos && line.substr(0, first) == key) {
      const std::string screencast = line.substr(first + 1, second - first - 1);
      const std::string screenshot = line.substr(second + 1);
      auto known = [](const std::string& form) {
        return form == Form(true) || form == Form(false);
      };
      if (known(screencast) && known(screenshot)) {
        std::lock_guard<std::mutex> lock(mutex_);
        screencast_straight_ = screencast == Form(true);
        screenshot_straight_ = screenshot == Form(true);
        LOG(INFO) << "browser frames: screencast " << screencast << ", screenshot " << screenshot
                  << " (known for this browser)";
        return true;
      }
    }
  }
  if (!ProbeAlpha()) return false;
  if (!key.empty() && !cache.empty()) {
    bool screencast, screenshot;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      screencast = screencast_straight_;
      screenshot = screenshot_straight_;
    }
    if (!base::WriteFileAtomically(
            cache, key + "\t" + Form(screencast) + "\t" + Form(screenshot) + "\n", 0600))
      LOG(WARNING) << "the browser frames' form is not kept for the next start";
  }
  return true;
}

}  // namespace cef_layer
