/*
 * Resolves each setting from three layers in order: a test override, a value read from the
 * settings file beside the program, then the compiled-in default. The file is read lazily on the
 * first lookup that finds no override, and read again after ReloadSettings clears the loaded flag.
 * All state sits in one heap State whose mutex guards loading, lookups and overrides alike, and
 * ScopedSettingOverride saves and restores one key's override under that same mutex.
 */
#include "platform/base/settings.h"

#include <charconv>
#include <map>
#include <mutex>
#include <optional>

#include "platform/base/file_stream.h"
#include "platform/base/log.h"
#include "platform/base/paths.h"
#include "platform/base/string_util.h"

#ifndef TAMWICK_PACK_PASSWORD
#error "the build sets TAMWICK_PACK_PASSWORD"
#endif

namespace base {
namespace {

// Every setting with its compiled-in default. Hosts live under the reserved
// ".invalid" domain so that an unconfigured build never reaches anyone.
const std::map<std::string, std::string, std::less<>>& Defaults() {
  // Allocated once and never freed, so lookups during static destruction still find the table; its
  // keys are the only ones the settings file may set.
  static const auto* defaults = new std::map<std::string, std::string, std::less<>>{
      {kUpdateServer, "http://update.tamwick.invalid"},
      {kProductSite, "http://www.tamwick.invalid"},
      {kDownloadSite, "http://download.tamwick.invalid"},
      {kAddonSite, "http://addons.tamwick.invalid"},
      {kStatisticsServer, "http://stat.tamwick.invalid"},
      {kCharacterRecordServer, "http://records.tamwick.invalid"},
      {kPassportServer, "http://passport.tamwick.invalid"},
      {kNewsServer, "http://news.tamwick.invalid"},
      {kPartnerDownloadServer, "http://partner.tamwick.invalid"},
      {kFeedbackPage, "http://bbs.tamwick.invalid/feedback"},
      {kFeedbackUrl, "http://feedback.tamwick.invalid/feedback.php"},
      {kWindowsProgramRunner, "wine"},
      {kRegistryFile, ""},
      {kAutostartFolder, ""},
      {kCaBundle, ""},
      {kPartnerModuleMd5, ""},
      {kPartnerNumber, "10000000"},
      {kCipherPassword, "kvMelonGit"},
      {kCharacterRecordSecret, "lXaVhRiJ2SKYaj1ssuhDs5bdFLrLhCLRUXXv"},
      {kSevenZipLibrary, "/usr/lib/p7zip/7z.so"},
      {kExtractLimitMb, "4096"},
      {kPackageLimitMb, "1024"},
      {kTransferDeadlineS, "600"},
      {kSystemName, "Windows NT 6.1"},
      {kCheckThreads, "0"},
      {kRepairConnections, "4"},
      {kWindowBackend, "auto"},
      {kFrameDumpDir, ""},
      {kBrowserEngine, "chromium"},
      {kChromiumPath, "/usr/bin/chromium"},
      {kEngineTimeoutMs, "5000"},
      {kEngineStartTimeoutMs, "60000"},
      {kResourcePackPassword, TAMWICK_PACK_PASSWORD},
      {kUpdaterStartDelayMs, "2000"},
      {kRemoteDebugging, "false"},
  };
  return *defaults;
}

// loaded says whether file_values reflects the file; overrides are kept apart so that a reload
// never drops them.
struct State {
  std::mutex mutex;
  bool loaded = false;
  std::map<std::string, std::string, std::less<>> file_values;
  std::map<std::string, std::string, std::less<>> overrides;
};

State& GetState() {
  static auto* state = new State;
  return *state;
}

std::string Trim(std::string_view text) { return std::string(TrimAsciiWhitespace(text)); }

void LoadLocked(State& state) {
  // The flag is set before reading, so a missing folder or file also counts as loaded and is not
  // retried until ReloadSettings.
  if (state.loaded) return;
  state.loaded = true;
  // Clearing drops keys that a rewritten file no longer has, so those fall back to their defaults.
  state.file_values.clear();
  const std::filesystem::path folder = ProgramFolder();
  if (folder.empty()) return;
  InputFileStream in(folder / kSettingsFileName);
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) {
    const std::string trimmed = Trim(line);
    // Lines that are blank or start with '#' after trimming are skipped; a '#' later in a line
    // stays part of the value.
    if (trimmed.empty() || trimmed[0] == '#') continue;
    const auto eq = trimmed.find('=');
    if (eq == std::string::npos) continue;
    // Only the first '=' splits: "a = b=c" gives key "a" and value "b=c", both trimmed; a key
    // repeated in the file keeps its last value.
    std::string key = Trim(std::string_view(trimmed).substr(0, eq));
    if (!Defaults().contains(key)) {
      LOG(WARNING) << "unknown setting ignored: " << key;
      continue;
    }
    state.file_values[key] = Trim(std::string_view(trimmed).substr(eq + 1));
  }
}

}  // namespace

std::string GetSetting(std::string_view key) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Overrides are checked before loading, so looking up an overridden key never causes the file to
  // be read.
  if (auto it = state.overrides.find(key); it != state.overrides.end())
    return it->second;
  LoadLocked(state);
  if (auto it = state.file_values.find(key); it != state.file_values.end())
    return it->second;
  if (auto it = Defaults().find(key); it != Defaults().end()) return it->second;
  return {};
}

long long GetSettingInt(std::string_view key, long long fallback) {
  const std::string text = GetSetting(key);
  long long value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Text with trailing characters, no digits or a number beyond long long gives fallback: "12"
  // gives 12, while "12 MB" and "" give fallback.
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty())
    return fallback;
  return value;
}

bool GetSettingBool(std::string_view key, bool fallback) {
  const std::string text = GetSetting(key);
  // Only these six exact spellings count; "True" or "on" gives fallback.
  if (text == "1" || text == "true" || text == "yes") return true;
  if (text == "0" || text == "false" || text == "no") return false;
  return fallback;
}

bool IsKnownSetting(std::string_view key) { return Defaults().contains(key); }

void ReloadSettings() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Only the flag is cleared; the next LoadLocked empties file_values, and overrides are kept.
  state.loaded = false;
}

void SetSettingForTesting(std::string_view key, std::string_view value) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.overrides[std::string(key)] = std::string(value);
}

void ClearSettingOverridesForTesting() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.overrides.clear();
}

ScopedSettingOverride::ScopedSettingOverride(std::string_view key,
                                             std::string_view value)
    : key_(key) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Remembering an earlier override lets nested scoped overrides of one key unwind in reverse
  // order.
  if (auto it = state.overrides.find(key_); it != state.overrides.end()) {
    had_previous_ = true;
    previous_ = it->second;
  }
  state.overrides[key_] = std::string(value);
}

ScopedSettingOverride::~ScopedSettingOverride() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (had_previous_)
    state.overrides[key_] = previous_;
  else
    state.overrides.erase(key_);
}

}  // namespace base
