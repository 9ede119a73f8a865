// Settings of the Linux build: one key=value file beside the program
// ("tamwick.conf"; "#" starts a comment line). Every key has a compiled-in
// default in settings.cc; the file overrides it; a test override beats both.
// Reading an unknown key is a programming error and gives "".
// Safe for concurrent use by multiple threads.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace base {

// Keys of the network hosts: each value is a full base URL without a trailing
// slash ("http://update.tamwick.invalid").
inline constexpr char kUpdateServer[] = "update_server";
inline constexpr char kProductSite[] = "product_site";
inline constexpr char kDownloadSite[] = "download_site";
inline constexpr char kAddonSite[] = "addon_site";
inline constexpr char kStatisticsServer[] = "statistics_server";
inline constexpr char kCharacterRecordServer[] = "character_record_server";
inline constexpr char kPassportServer[] = "passport_server";
inline constexpr char kNewsServer[] = "news_server";
inline constexpr char kPartnerDownloadServer[] = "partner_download_server";
// The product forum's feedback page, opened in the user's browser from the
// main page (a full address).
inline constexpr char kFeedbackPage[] = "feedback_page";
// Where the main page posts the user's feedback text (a full address; the
// server answers "success" when it took the text).
inline constexpr char kFeedbackUrl[] = "feedback_url";

// The program that runs the game's Windows programs (a name looked up in PATH,
// or a path).
inline constexpr char kWindowsProgramRunner[] = "windows_program_runner";
// The per-user registry store's file; empty means registry.reg in the user's
// configuration folder ($XDG_CONFIG_HOME, else ~/.config) under "tamwick".
inline constexpr char kRegistryFile[] = "registry_file";
// The folder of the XDG autostart entry that starts the client at log-in;
// empty means "autostart" in $XDG_CONFIG_HOME (else ~/.config).
inline constexpr char kAutostartFolder[] = "autostart_folder";
// The CA bundle (a PEM file) that HTTPS peers are checked against; empty
// means libcurl's built-in default.
inline constexpr char kCaBundle[] = "ca_bundle";

// The partner's accelerator module: the MD5 text (32 lower-case hex digits)
// a module must have before it is started (empty: no module is trusted), and
// the partner number its start function is given.
inline constexpr char kPartnerModuleMd5[] = "partner_module_md5";
inline constexpr char kPartnerNumber[] = "partner_number";

// The password whose MD5 keys the RC4 cipher of stored values (login token,
// page cipher requests). Values written under one password can be read only
// with the same one; it is never logged.
inline constexpr char kCipherPassword[] = "cipher_password";

// The text the client and the character-record server share: it ends every
// record's check value, proving the record comes from the client. Never
// logged or shown.
inline constexpr char kCharacterRecordSecret[] = "character_record_secret";

// Absolute path of the 7-Zip format library loaded at run time.
inline constexpr char kSevenZipLibrary[] = "sevenzip_library";

// The most an extraction of the client's archive front end may write, in
// MiB: an archive that unpacks to far more than it should (a "zip bomb")
// fails instead of filling the disk.
inline constexpr char kExtractLimitMb[] = "extract_limit_mb";
// The most one file the base library's HTTP GET downloads (a self-update
// package) may hold, in MiB: a body without end fails there.
inline constexpr char kPackageLimitMb[] = "package_limit_mb";
// The longest one HTTP GET of the base library may take, in seconds: a
// server that trickles its answer cannot hold a transfer without end.
inline constexpr char kTransferDeadlineS[] = "transfer_deadline_s";

// The operating system's name in the request class's user agent.
inline constexpr char kSystemName[] = "system_name";

// Threads that hash the game's files when the base pack is checked; 0 picks
// one per core, at most 8.
inline constexpr char kCheckThreads[] = "check_threads";
// Connections (each with its own worker) that fetch and unpack the changed
// files of the base pack at once when they are repaired one by one.
inline constexpr char kRepairConnections[] = "repair_connections";

// The display back end of the window layer: "auto" (x11 when DISPLAY opens,
// else null), "x11" or "null".
inline constexpr char kWindowBackend[] = "window_backend";
// A folder where the window layer keeps each window's newest frame as a PNG
// ("<serial>-<class>.png"); empty: none.
inline constexpr char kFrameDumpDir[] = "frame_dump_dir";
// The engine behind the browser layer: "chromium" (the browser, headless) or
// "scripted" (pages as C++ scripts, for tests).
inline constexpr char kBrowserEngine[] = "browser_engine";
// The browser program the chromium engine starts.
inline constexpr char kChromiumPath[] = "chromium_path";
// How long the browser layer waits for the engine (a page function's
// answer, a resource handler, start-up callbacks), in milliseconds.
inline constexpr char kEngineTimeoutMs[] = "engine_timeout_ms";
// How long a start of the engine's browser, or of one of its pages (each a
// process of its own), may take, in milliseconds; past it the browser's
// start goes on while the browser is alive and busy.
inline constexpr char kEngineStartTimeoutMs[] = "engine_start_timeout_ms";
// "true" opens the chromium engine's remote debugging port (the port of the
// browser layer's settings) on 127.0.0.1; off by default.
inline constexpr char kRemoteDebugging[] = "remote_debugging";

// The password of the resource pack's entries (its default is built in from
// the build's pack password). Never logged.
inline constexpr char kResourcePackPassword[] = "resource_pack_password";

// How long the updater waits before it starts its work, in milliseconds: the
// client that started it needs the time to close.
inline constexpr char kUpdaterStartDelayMs[] = "updater_start_delay_ms";

// The settings file's name beside the program.
inline constexpr char kSettingsFileName[] = "tamwick.conf";

std::string GetSetting(std::string_view key);
// Integer view of a setting; `fallback` when the text is not a number.
long long GetSettingInt(std::string_view key, long long fallback);
bool GetSettingBool(std::string_view key, bool fallback);

// True when `key` has a compiled-in default.
bool IsKnownSetting(std::string_view key);

// Re-reads the settings file at the next access (after the program folder
// changed, or the file was rewritten).
void ReloadSettings();

// Test overrides; they win over the file and the default.
void SetSettingForTesting(std::string_view key, std::string_view value);
void ClearSettingOverridesForTesting();

// Sets one override for the lifetime of the object and restores the earlier
// state afterwards.
class ScopedSettingOverride {
 public:
  ScopedSettingOverride(std::string_view key, std::string_view value);
  ~ScopedSettingOverride();
  ScopedSettingOverride(const ScopedSettingOverride&) = delete;
  ScopedSettingOverride& operator=(const ScopedSettingOverride&) = delete;

 private:
  std::string key_;
  bool had_previous_ = false;
  std::string previous_;
};

}  // namespace base
