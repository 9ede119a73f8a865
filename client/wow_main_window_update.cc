// The two update sequences and their page messages.
//
// A sequence runs on a detached thread that holds a counted reference to the
// main window. It reports each step to the main page and, at fixed points,
// waits without a time limit for the page's answer ("Update_Start" or
// "Update_Cancel"). Closing wakes every wait for good, after which the
// sequence ends quietly.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <json/value.h>

#include "addons/base_add_on_manager.h"
#include "addons/single_add_on_manager.h"
#include "client/update_manager.h"
#include "client/wow_config_manager.h"
#include "client/wow_main_window.h"
#include "foundation/client_install.h"
#include "foundation/http_download.h"
#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "platform/cef/cef_task.h"
#include "platform/process/spawn.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kStepNames[] = {
    "update_start",                   // 0
    "update_Client_start",            // 1
    "update_Client_end",              // 2
    "update_SingleAddons_start",      // 3
    "update_SingleAddons_end",        // 4
    "update_BaseAddons_start",        // 5
    "update_BaseAddons_end",          // 6
    "update_BaseAddonsPlugin_start",  // 7
    "update_BaseAddonsPlugin_wait",   // 8
    "update_BaseAddonsPlugin_end",    // 9
    "update_Obsolete_wait",           // 10
    "update_end",                     // 11
};
constexpr int kStepCount = static_cast<int>(sizeof(kStepNames) / sizeof(kStepNames[0]));
constexpr int kStepStart = 0;
constexpr int kStepEnd = kStepCount - 1;

// The full installer's file in the program folder.
constexpr char kInstallerFileName[] = "replace.exe";

// How long a close waits for a stopped staging run to report its end.
constexpr std::chrono::seconds kStagingStopBound{20};

std::wstring BoolText(bool value) { return value ? L"true" : L"false"; }

// The staging run's delegate: hands progress and the finish to the main
// window and then notes the finish, so that the sequence knows when the
// manager's thread no longer uses the manager or this object.
class StagingDelegate final : public UpdateManagerDelegate {
 public:
  explicit StagingDelegate(CefRefPtr<CWowMainWindow> window) : window_(std::move(window)) {}
  ~StagingDelegate() override = default;

  void OnUpdateProgress(int32_t done, int32_t total) override {
    window_->OnUpdateProgress(done, total);
  }
  void OnUpdateFinished(int32_t status) override {
    window_->OnUpdateFinished(status);
    // The last touch of this object on the manager's thread.
    finished_.Set();
  }
  bool WaitForFinish(std::chrono::milliseconds bound) { return finished_.WaitFor(bound); }
  void WaitForFinish() { finished_.Wait(); }

 private:
  const CefRefPtr<CWowMainWindow> window_;
  base::ManualResetEvent finished_;
};

// The self-update's manager and its delegate, destroyed together in that
// order (the manager's destructor joins its thread).
struct Staging {
  std::unique_ptr<StagingDelegate> delegate;
  std::unique_ptr<UpdateManager> manager;

  ~Staging() { manager.reset(); }
  // Left to the process: the run did not end in time, so neither object may go.
  void Abandon() {
    (void)manager.release();
    (void)delegate.release();
  }
};

}  // namespace

// ---- Steps and names ----

void CWowMainWindow::SendUpdateStep(int step, const std::wstring& text) {
  if (step < 0 || step >= kStepCount) {
    LOG(ERROR) << "no update step " << step;
    return;
  }
  if (step == kStepStart) update_running_.store(true);
  if (step == kStepEnd) update_running_.store(false);
  const Json::Value value(base::WideToUTF8(text));
  SendNotice("update", kStepNames[step], "val", &value);
}

const char* CWowMainWindow::UpdateStatusName(int32_t code) {
  switch (code) {
    case UPDATE_STATUS_OKAY:
      return "UPDATE_STATUS_OKAY";
    case UPDATE_STATUS_ERR_NEED_UPDATE:
      return "UPDATE_STATUS_ERR_NEED_UPDATE";
    case UPDATE_STATUS_ERR_REMOTE_UPDATE_LOGS:
      return "UPDATE_STATUS_ERR_REMOTE_UPDATE_LOGS";
    case UPDATE_STATUS_ERR_REMOTE_UPDATE_FILES:
      return "UPDATE_STATUS_ERR_REMOTE_UPDATE_FILES";
    case UPDATE_STATUS_ERR_LOCAL_NEED_UPDATE_FILES:
      return "UPDATE_STATUS_ERR_LOCAL_NEED_UPDATE_FILES";
    case UPDATE_STATUS_ERR_NO_NEED_UPDATE:
      return "UPDATE_STATUS_ERR_NO_NEED_UPDATE";
    case UPDATE_STATUS_ERR_DOWNLOAD_FILE:
      return "UPDATE_STATUS_ERR_DOWNLOAD_FILE";
    case UPDATE_STATUS_ERR_UNCOMPRESSION_FILE:
      return "UPDATE_STATUS_ERR_UNCOMPRESSION_FILE";
    case UPDATE_STATUS_ERR_UPDATE_FILE:
      return "UPDATE_STATUS_ERR_UPDATE_FILE";
    case UPDATE_STATUS_ERR_PARSE_REMOTE_UPDATE_LOGS:
      return "UPDATE_STATUS_ERR_PARSE_REMOTE_UPDATE_LOGS";
    default:
      return "UPDATE_STATUS_ERR_UNKOWN";
  }
}

bool CWowMainWindow::IsRepairAnswerSkipped(bool autoupdate, bool autoupdate_once,
                                           bool first_start_of_day, bool first_check) {
  return autoupdate && (!autoupdate_once || (first_start_of_day && first_check));
}

// ---- Waits ----

void CWowMainWindow::WakeUpdateWaits() {
  std::lock_guard<std::mutex> lock(update_wait_mutex_);
  update_waits_woken_.store(true);
  // A base pack repair in progress polls this and stops.
  update_cancelled_.store(true);
  if (staging_manager_) staging_manager_->Stop();
  page_answer_event_.Set();
  update_finished_event_.Set();
}

void CWowMainWindow::ResetPageAnswer() {
  std::lock_guard<std::mutex> lock(update_wait_mutex_);
  // Once woken for good the events stay set, so no later wait can block.
  if (update_waits_woken_.load()) return;
  page_answer_event_.Reset();
  update_cancelled_.store(false);
}

bool CWowMainWindow::WaitForPageAnswer() {
  page_answer_event_.Wait();
  return !UpdateWaitsWoken();
}

void CWowMainWindow::SetInstallerVerifier(
    std::shared_ptr<client::CodeSignatureVerifier> verifier) {
  std::lock_guard<std::mutex> lock(update_wait_mutex_);
  installer_verifier_ = std::move(verifier);
}

// ---- Starting a sequence ----

void CWowMainWindow::StartUpdateSequence(bool full) {
  if (IsClosing() || UpdateWaitsWoken()) return;
  // Nothing to update before the start-up load made the components.
  if (!settings_manager() || !single_addon_manager() || !base_addon_manager()) return;
  // Claimed here, before the thread exists, so that a second request that
  // arrives before the new thread's first step starts nothing.
  bool expected = false;
  if (!update_running_.compare_exchange_strong(expected, true)) return;
  CefRefPtr<CWowMainWindow> self(this);
  update_threads_.fetch_add(1);
  try {
    std::thread([self, full]() mutable {
      if (full) {
        FullUpdateThreadProc(self.get());
      } else {
        AddOnUpdateThreadProc(self.get());
      }
      self->update_threads_.fetch_sub(1);
      // The last reference may go here: let the UI thread drop ours.
      CefPostTask(TID_UI, CefCreateClosureTask([window = std::move(self)] {}));
    }).detach();
  } catch (const std::system_error& error) {
    LOG(ERROR) << "cannot start the update sequence: " << error.what();
    update_threads_.fetch_sub(1);
    update_running_.store(false);
  }
}

int CWowMainWindow::AddOnUpdateThreadProc(CWowMainWindow* window) {
  window->AddOnUpdateFlow();
  return 0;
}

int CWowMainWindow::FullUpdateThreadProc(CWowMainWindow* window) {
  window->FullUpdateFlow();
  return 0;
}

// ---- The sequences ----

void CWowMainWindow::AddOnUpdateFlow() {
  const bool first_check = first_check_.exchange(false);
  if (UpdateWaitsWoken()) return;
  SendUpdateStep(0, L"");
  RunAddOnSteps(first_check);
}

void CWowMainWindow::FullUpdateFlow() {
  const bool first_check = first_check_.exchange(false);
  CefRefPtr<CWowConfigManager> settings = settings_manager();
  if (UpdateWaitsWoken()) return;
  if (!settings) {
    update_running_.store(false);
    return;
  }
  SendUpdateStep(0, L"");
  ResetPageAnswer();

  Staging staging;
  staging.delegate = std::make_unique<StagingDelegate>(CefRefPtr<CWowMainWindow>(this));
  staging.manager = std::make_unique<UpdateManager>(staging.delegate.get());

  SendUpdateStep(1, L"");
  const int32_t code = staging.manager->CheckForUpdate();
  if (UpdateWaitsWoken()) return;

  bool offer_update = code == UPDATE_STATUS_ERR_NEED_UPDATE;
  if (offer_update && settings->GetUpdateStatus(-1) == 1) {
    // Accepted before and still not current: the full installer takes over
    // where one can run. A refused one ends that hand-over, and the updater
    // is offered again; one that could not be fetched or started leaves the
    // status for the next check.
    const InstallerHandOver handed = HandOverToInstaller();
    if (handed == InstallerHandOver::kStarted || UpdateWaitsWoken()) return;
    offer_update = handed == InstallerHandOver::kRefused;
  }
  if (offer_update) {
    SendUpdateStep(2, base::UTF8ToWide(UpdateStatusName(code)));
    if (!WaitForPageAnswer()) return;
    if (!update_cancelled_.load()) {
      settings->SetUpdateStatus(1);
      {
        std::lock_guard<std::mutex> lock(update_wait_mutex_);
        if (update_waits_woken_.load()) return;
        update_finished_event_.Reset();
        staging_manager_ = staging.manager.get();
      }
      const bool started = staging.manager->Start();
      if (started) update_finished_event_.Wait();
      {
        std::lock_guard<std::mutex> lock(update_wait_mutex_);
        staging_manager_ = nullptr;
      }
      if (UpdateWaitsWoken()) {
        if (started) {
          // Woken by closing, perhaps before the run ended: stop it and let
          // the manager go only once its thread has let go of it.
          staging.manager->Stop();
          if (!staging.delegate->WaitForFinish(kStagingStopBound)) {
            LOG(WARNING) << "the self-update run did not stop in time; left to the process";
            staging.Abandon();
          }
        }
        return;
      }
      if (started) staging.delegate->WaitForFinish();
      if (staging.manager->StartUpdater()) {
        SendUpdateStep(11, L"");
        PostToUi([this] { Close(); });
        return;
      }
      LOG(ERROR) << "the updater could not be started";
    }
  } else if (code == UPDATE_STATUS_ERR_NO_NEED_UPDATE) {
    settings->SetUpdateStatus(2);
    SendUpdateStep(2, base::UTF8ToWide(UpdateStatusName(code)));
  } else if (code != UPDATE_STATUS_ERR_NEED_UPDATE) {
    // (A newer client whose installer could not be fetched or started goes
    // straight on with the add-on steps.)
    SendUpdateStep(2, base::UTF8ToWide(UpdateStatusName(code)));
    if (!WaitForPageAnswer()) return;
  }
  RunAddOnSteps(first_check);
}

void CWowMainWindow::RunAddOnSteps(bool first_check) {
  CefRefPtr<CWowConfigManager> settings = settings_manager();
  CefRefPtr<CSingleAddOnManager> single = single_addon_manager();
  CefRefPtr<CBaseAddOnManager> base_pack = base_addon_manager();
  if (UpdateWaitsWoken()) return;
  if (!settings || !single || !base_pack) {
    SendUpdateStep(11, L"");
    return;
  }

  // A. The single add-on list.
  if (!single_addons_done_.load()) {
    ResetPageAnswer();
    SendUpdateStep(3, L"");
    const bool done = single->LoadAll();
    single_addons_done_.store(done);
    if (UpdateWaitsWoken()) return;
    SendUpdateStep(4, BoolText(done));
    if (done) {
      CefString names;
      single->GetNameListJson(&names);
      SendPageMessage("qz.action.onInitAllAddonName", names);
      // The titles, notes and versions the list gives, for the page to show.
      const Json::Value info = single->GetListInfo();
      SendNotice("single_addon", "single_addon_list_info", "val", &info);
    } else if (!WaitForPageAnswer()) {
      return;
    }
  }

  // B. The base pack's file lists.
  if (!base_pack_done_.load()) {
    ResetPageAnswer();
    SendUpdateStep(5, L"");
    const bool done = base_pack->CheckFileList();
    base_pack_done_.store(done);
    if (UpdateWaitsWoken()) return;
    SendUpdateStep(6, BoolText(done));
    if (!done) {
      if (!WaitForPageAnswer()) return;
      SendUpdateStep(11, L"");
      return;
    }
  }

  // C. A game to update.
  std::wstring game_path;
  settings->GetGamePath(game_path);
  std::error_code ec;
  if (game_path.empty() || !fs::exists(base::PathFromWide(game_path), ec)) {
    SendNotice("update", "update_SetGamePath", nullptr, nullptr);
    SendUpdateStep(11, L"");
    return;
  }

  // D. The base pack's files.
  ResetPageAnswer();
  SendUpdateStep(7, L"");
  bool success = false;
  const bool changed = base_pack->CheckForUpdates();
  if (UpdateWaitsWoken()) return;
  if (changed) {
    bool autoupdate = false;
    bool autoupdate_once = false;
    settings->GetAutoUpdate(autoupdate);
    settings->GetAutoUpdateOnce(autoupdate_once);
    const bool skip_answer = IsRepairAnswerSkipped(autoupdate, autoupdate_once,
                                                   first_start_of_day_.load(), first_check);
    // "auto": the repair goes on without an answer, so the page asks nothing
    // (a question that answers itself would only catch the user's clicks).
    SendUpdateStep(8, skip_answer ? L"auto" : L"");
    // A cancel given here stays set, so the repair stops before it starts.
    if (!skip_answer && !WaitForPageAnswer()) return;
    success = base_pack->RunUpdate();
    if (UpdateWaitsWoken()) return;
    // The user's own cancel, before or during the repair.
    const bool cancelled = update_cancelled_.load();
    ResetPageAnswer();
    if (!success) {
      SendFailureReason("update", cancelled ? addons::FailureReason::kCancelled
                                            : base_pack->last_repair_failure());
    }
    SendUpdateStep(9, BoolText(success));
    if (!success) {
      if (!WaitForPageAnswer()) return;
      // A cancelled repair, or a failed one the user chose not to go on
      // from, ends the check: nothing more is asked of the add-ons (a pack
      // add-on that was not repaired would look like a foreign one).
      if (cancelled || update_cancelled_.load()) {
        SendUpdateStep(11, L"");
        return;
      }
    }
  }

  // E. Add-ons the pack does not know.
  ResetPageAnswer();
  obsolete_answer_.store(-1);
  const bool obsolete = base_pack->ScanInstalledAddOns();
  if (UpdateWaitsWoken()) return;
  if (obsolete) {
    std::string isolation = "notify_isolation";
    CefString setting;
    if (settings->GetString("isolation", setting)) isolation = setting.ToString();
    if (isolation == "notify_isolation") {
      CefString list;
      base_pack->GetObsoleteAddOnsJson(list);
      SendUpdateStep(10, list.ToWString());
      if (!WaitForPageAnswer()) return;
      const int32_t answer = obsolete_answer_.load();
      if (answer == 1) {
        base_pack->IsolateObsoleteAddOns();
      } else if (answer == 0) {
        base_pack->KeepObsoleteAddOns();
      }
    } else if (isolation == "all_isolation") {
      base_pack->IsolateObsoleteAddOns();
    } else if (isolation == "no_isolation") {
      base_pack->KeepObsoleteAddOns();
    }
    if (UpdateWaitsWoken()) return;
  }

  // F.
  SendUpdateStep(11, success ? L"update_success" : L"");
}

// ---- The full installer ----

CWowMainWindow::InstallerHandOver CWowMainWindow::HandOverToInstaller() {
  std::shared_ptr<client::CodeSignatureVerifier> verifier;
  {
    std::lock_guard<std::mutex> lock(update_wait_mutex_);
    verifier = installer_verifier_;
  }
  // The installer is refused, the page is told, and the hand-over the
  // self-update status stood for has ended.
  const auto refuse = [this] {
    CefRefPtr<CWowConfigManager> settings = settings_manager();
    if (settings && !settings->SetUpdateStatus(kUpdateStatusIdle))
      LOG(WARNING) << "cannot clear the self-update status";
    SendNotice("update", "update_installer_refused", nullptr, nullptr);
    return InstallerHandOver::kRefused;
  };
  if (!verifier || !verifier->CanTrustAny()) {
    LOG(WARNING) << "this build cannot run the full installer; it is not downloaded";
    return refuse();
  }
  const std::wstring version = GetRemoteVersion();
  if (version.empty() || !base::IsSafeFileName(version)) {
    LOG(ERROR) << "no usable version for the full installer";
    return InstallerHandOver::kFailed;
  }
  const std::string url = base::GetSetting(base::kDownloadSite) +
                          "/Tamwick-WOW/Download/Tamwick_WOW_" + base::WideToUTF8(version) +
                          ".exe";
  const fs::path installer = base::ProgramFolder() / kInstallerFileName;
  // Through a sibling temporary file: "replace.exe" only ever holds a whole body.
  if (!HttpDownloadFile(CefString(url), CefString(installer.string()))) {
    LOG(ERROR) << "the full installer could not be downloaded: " << url;
    return InstallerHandOver::kFailed;
  }
  if (UpdateWaitsWoken()) return InstallerHandOver::kFailed;

  std::error_code ec;
  if (!verifier->Verify(installer)) {
    LOG(ERROR) << "the full installer's signature is not trusted; it is not started";
    fs::remove(installer, ec);
    return refuse();
  }
  fs::permissions(installer, fs::perms::owner_exec, fs::perm_options::add, ec);
  platform::SpawnRequest request;
  request.program = installer;
  if (ec || !platform::StartProcess(request)) {
    LOG(ERROR) << "the full installer could not be started";
    return InstallerHandOver::kFailed;
  }
  PostToUi([this] { Close(); });
  return InstallerHandOver::kStarted;
}

// ---- Page messages ----

void CWowMainWindow::OnCheckUpdateMessage(CefRefPtr<CefListValue> args) {
  StartUpdateSequence(/*full=*/false);
}

void CWowMainWindow::OnMenuCheckUpdateMessage(CefRefPtr<CefListValue> args) {
  StartUpdateSequence(/*full=*/true);
}

void CWowMainWindow::OnUpdateStartMessage(CefRefPtr<CefListValue> args) {
  page_answer_event_.Set();
}

void CWowMainWindow::OnUpdateCancelMessage(CefRefPtr<CefListValue> args) {
  update_cancelled_.store(true);
  page_answer_event_.Set();
}

void CWowMainWindow::OnObsoleteSetMessage(CefRefPtr<CefListValue> args) {
  obsolete_answer_.store(args ? args->GetInt(0) : 0);
}
