/*
 * Runs the accelerator in the background. StartThread claims the process-wide busy flag and takes
 * a reference for a non-joinable thread, whose ThreadMain runs Run and then gives the reference
 * up. Run builds the module path from the game folder that OnGamePathChanged stores. It fetches
 * the module through DownloadModule when the file is missing or its MD5 differs from the trusted
 * digest, then hands it to LoadAndStart, which checks the digest again, loads the module, calls
 * its start function and unloads it. mutex_ guards the game folder and the module handle, which
 * the destructor also reads.
 */
#include "client/xunyou.h"

#include <optional>
#include <system_error>

#include "foundation/http_download.h"
#include "lumet/memorymapfile.h"
#include "platform/base/file_replace.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"

namespace fs = std::filesystem;

// Static, so one flag covers every CXunyou in the process; StartThread sets it with a
// compare-exchange, and each exit of Run clears it.
std::atomic<bool> CXunyou::busy_{false};

namespace {

using StartFunction = int32_t (*)(int32_t);

// The digest the client trusts; empty means no module is trusted.
std::string TrustedDigest() { return base::GetSetting(base::kPartnerModuleMd5); }

bool MatchesTrustedDigest(const fs::path& path) {
  const std::string trusted = TrustedDigest();
  // A setting that is not 32 characters long trusts no file, and the file is then not hashed at
  // all.
  if (trusted.size() != 32) return false;
  return lumet::GetFileMd5(base::WideFromPath(path)) == trusted;
}

// Errors are ignored, so a file that was never created is no failure.
void RemoveQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

CXunyou::CXunyou(const std::wstring& game_executable, IWowMainWindowSink* main_window)
    : main_window_(main_window) {
  OnGamePathChanged(game_executable);
}

CXunyou::~CXunyou() {
  // Runs end with their module unloaded; this covers a run cut short.
  if (module_ != nullptr) platform::FreeModule(module_);
}

void CXunyou::OnGamePathChanged(const std::wstring& path) {
  // Only the program's folder is kept: for /games/wow/Wow.exe it is /games/wow. An empty path
  // clears it, which makes module_path empty.
  fs::path folder = path.empty() ? fs::path() : base::PathFromWide(path).parent_path();
  std::lock_guard<std::mutex> lock(mutex_);
  game_folder_ = std::move(folder);
}

fs::path CXunyou::module_path() const {
  fs::path folder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    folder = game_folder_;
  }
  // A relative folder gives no module path either, so Run stops before anything is fetched or
  // loaded.
  if (folder.empty() || !folder.is_absolute()) return {};
  // Without a case-insensitive match, the exact name below the folder is used, and DownloadModule
  // then creates it there.
  return base::ResolveCaseInsensitive(folder, std::string_view(kModuleName))
      .value_or(folder / kModuleName);
}

bool CXunyou::IsBusy() { return busy_.load(); }

void CXunyou::StartThread() {
  bool expected = false;
  // Only the caller that turns false into true goes on; a call during a run returns without
  // starting anything.
  if (!busy_.compare_exchange_strong(expected, true)) return;
  // The thread's own reference, given up when Run has finished.
  AddRef();
  // On failure the flag and the reference taken above are undone here, because Run will never run
  // to clear them.
  if (!base::PlatformThread::CreateNonJoinable(this)) {
    LOG(ERROR) << "cannot start the accelerator's thread";
    busy_.store(false);
    Release();
  }
}

void CXunyou::ThreadMain() {
  ThreadProc();
  // Release comes after the run, so the object lives through it even when every other owner has
  // let go.
  Release();
}

void CXunyou::ThreadProc() { Run(); }

void CXunyou::ShowBalloon(const wchar_t* text) {
  if (main_window_ != nullptr) main_window_->ShowBalloon(kBalloonTitle, text, kBalloonTitle);
}

void CXunyou::Run() {
  const fs::path path = module_path();
  if (path.empty()) {
    LOG(WARNING) << "accelerator: no game path";
    busy_.store(false);
    return;
  }

  std::error_code ec;
  // A missing module and one with another digest both take the download path; with no usable
  // digest setting, DownloadModule refuses and the error balloon shows.
  if (!fs::exists(path, ec) || !MatchesTrustedDigest(path)) {
    ShowBalloon(kDownloadingText);
    if (!DownloadModule(path)) {
      ShowBalloon(kDownloadErrorText);
      busy_.store(false);
      return;
    }
  }

  if (fs::exists(path, ec)) {
    ShowBalloon(kStartingText);
    if (!LoadAndStart(path)) ShowBalloon(kStartFailedText);
  }
  busy_.store(false);
}

bool CXunyou::LoadAndStart(const fs::path& path) {
  // The file may have changed since it was checked: only the trusted module
  // is ever loaded.
  if (!MatchesTrustedDigest(path)) {
    LOG(WARNING) << "accelerator: the module does not match the trusted digest";
    return false;
  }
  std::string error;
  platform::ModuleHandle module = platform::LoadModule(path, &error);
  if (module == nullptr) {
    LOG(WARNING) << "accelerator: cannot load " << path.filename().string() << ": " << error;
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Published under the lock so the destructor can free a module that a run cut short still
    // holds.
    module_ = module;
  }
  bool started = false;
  auto start = reinterpret_cast<StartFunction>(platform::GetModuleSymbol(module, kStartFunction));
  if (start == nullptr) {
    LOG(WARNING) << "accelerator: the module has no " << kStartFunction;
  } else {
    const auto partner_number = static_cast<int32_t>(base::GetSettingInt(base::kPartnerNumber, 0));
    const int32_t result = start(partner_number);
    // Only a return of 0 counts as started; any other value is logged and gives false.
    started = result == 0;
    if (!started) LOG(WARNING) << "accelerator: " << kStartFunction << " returned " << result;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared before FreeModule, so the destructor never frees the same handle a second time.
    module_ = nullptr;
  }
  platform::FreeModule(module);
  return started;
}

bool CXunyou::DownloadModule(const fs::path& module_path) {
  if (TrustedDigest().size() != 32) {
    LOG(WARNING) << "accelerator: no trusted module digest is set";
    return false;
  }
  // The fetch lands in a temporary file beside the module, so the module is replaced only by a
  // file that passed the digest check.
  const fs::path temp = base::SiblingTempPath(module_path);
  const std::string url = base::GetSetting(base::kPartnerDownloadServer) + kModuleServerPath;
  bool replaced = false;
  // Each step runs only when the one before it succeeded; the first failure is logged and leaves
  // replaced false.
  if (!HttpDownloadFile(url, base::WideFromPath(temp))) {
    LOG(WARNING) << "accelerator: cannot fetch the module";
  } else if (!MatchesTrustedDigest(temp)) {
    LOG(WARNING) << "accelerator: the fetched module does not match the trusted digest";
  } else if (!base::MoveFileReplacing(temp, module_path)) {
    LOG(WARNING) << "accelerator: cannot replace the module";
  } else {
    replaced = true;
  }
  if (!replaced) {
    // On any failure both leftovers go: the temporary file and the same name with ".temp" added.
    RemoveQuietly(temp);
    RemoveQuietly(temp.string() + ".temp");
  }
  return replaced;
}
