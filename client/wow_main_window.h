// The client's main window: the page window of the main page. It owns every
// settings, add-on and game component of the client, answers the main page's
// messages, runs the two update sequences, receives the self-update's
// progress and is the one object the components report back to (through a
// process-lifetime forwarder, `MainWindowSinkForwarder`).
//
// The work is split over several files, each with its own part of the page
// interface: wow_main_window.cc (life cycle, notices, sink, tray, menus),
// wow_main_window_startup.cc (the start-up data load and the splash exit),
// wow_main_window_update.cc (the update sequences), wow_main_window_messages.cc
// (the message table, the common handler steps, windows, views, settings and
// profile) and wow_main_window_addon_messages.cc (add-ons, game, patch,
// tools, fonts and game configuration).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "addons/failure_reason.h"
#include "addons/iwow_main_window_sink.h"
#include "browser/tamwick_ui_window.h"
#include "client/code_signature_verifier.h"
#include "client/tray_icon.h"
#include "client/update_manager.h"
#include "platform/base/manual_reset_event.h"
#include "platform/cef/cef_values.h"

#include <json/value.h>

class CBaseAddOnManager;
class CBindCharacterWindow;
class CFontManager;
class CGameStart;
class CModelReplace;
class COriginal;
class CPopupWindow;
class CRoleBind;
class CSingleAddOnManager;
class CSplashWindow;
class CWowConfigManager;
class CWowInfoManager;
class CWowThread;
class CWowWTFConfigManager;
class CXunyou;
class CWowMainWindow;

// What the components, the watcher and the settings manager keep as their
// `IWowMainWindowSink*`: it lives for the whole process and hands each call
// to the live main window (holding a counted reference for the call), and
// does nothing once the main window's destructor began (IsUpdateCancelled
// then answers true; GetGamePathOrDefault the fallback).
namespace test_support {
class MainWindowHarness;
}

class MainWindowSinkForwarder final : public IWowMainWindowSink {
 public:
  // The process's one forwarder.
  static MainWindowSinkForwarder* Get();

  // Called by the main window's constructor and destructor.
  void Attach(CWowMainWindow* window);
  void Detach(CWowMainWindow* window);

  void SendJsMessage(const CefString& json) override;
  bool IsUpdateCancelled() override;
  void SetUpdateProgress(int32_t percent) override;
  void SetUpdateNotes(const std::wstring& notes) override;
  void PushProgress(const std::wstring& name, int32_t received, int32_t total,
                    int32_t batch_index, int32_t batch_count) override;
  void NotifyBindRoles(const std::vector<BindCharacterInfo>& roles) override;
  void RescanCharacters() override;
  void CheckNewCharacters() override;
  void ApplyOriginalOnStart() override;
  void WriteAccountName() override;
  void OnGameProcessStarted(int32_t flag) override;
  void ShowBalloon(const std::wstring& tip, const std::wstring& text,
                   const std::wstring& title) override;
  std::wstring GetGamePathOrDefault() override;
  void MinimizeToTray() override;
  void ShowTrayMenu() override;
  void SendPageMessage(const std::string& name, const CefString& text) override;

 private:
  MainWindowSinkForwarder() = default;
  // A counted reference to the live main window, or null.
  CefRefPtr<CWowMainWindow> Live();

  std::mutex mutex_;
  CWowMainWindow* window_ = nullptr;
};

class CWowMainWindow : public CTamwickUIWindow,
                       public UpdateManagerDelegate,
                       public IWowMainWindowSink,
                       public client::ITrayIconOwner {
 public:
  static constexpr int kWidth = 1210;
  static constexpr int kHeight = 732;
  static constexpr int kCaptionHeight = 72;
  // The second-instance marker: a property of the top-level window holding
  // that window's own handle.
  static constexpr const wchar_t* kInstanceMarker = L"{9DC0B53A-6E5A-41BB-8657-57558D40CF0F}";
  // The data code of a second start's bring-up request.
  static constexpr std::uintptr_t kBringUpCode = 0x802;

  CWowMainWindow();
  ~CWowMainWindow() override;

  // The window keeps its own count (in place of the page-window base's), so
  // that the forwarder never takes a reference to a window whose last one
  // went: AddRefIfAlive adds one only while the count is above 0.
  void AddRef() const override;
  bool Release() const override;
  bool HasOneRef() const override;
  bool AddRefIfAlive() const;

  // ---- Life cycle, window messages, tray (wow_main_window.cc) ----
  // Creates the window at 1210 x 732 on the main page, centred on the work
  // area and hidden, as the client starts it; false when it cannot be made.
  bool CreateHidden();
  void OnCreated() override;
  void OnDestroyed() override;
  win::LRESULT OnWindowMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam,
                               bool& handled) override;
  // The one way the client closes itself; runs once. UI thread.
  void Close();
  void OnTrayMouse(win::WPARAM wParam, win::LPARAM lParam);
  void OnTimer(win::UINT_PTR timer_id);
  // True when a second start's request (data code 0x802) brought the window
  // up; false for another code, no data, or while closing.
  bool OnCopyData(win::WPARAM wParam, win::LPARAM lParam);
  bool IsClosing() const { return closing_.load(); }
  // Sets or clears the closing flag alone (the hand-over to the other build).
  void SetClosingFlag(bool closing) { closing_.store(closing); }

  // UpdateManagerDelegate (the self-update's thread).
  void OnUpdateProgress(int32_t done, int32_t total) override;
  void OnUpdateFinished(int32_t status) override;

  // Sends the process message `name` with `arguments` (copied; may be null)
  // to the main browser's render process; dropped without one. Any thread.
  void SendPageMessageArgs(const std::string& name, CefRefPtr<CefListValue> arguments);

  // Notice senders; any thread.
  void SendJsMessage(const CefString& text) override;
  void NotifyExitAlertWindow(bool show);
  void NotifyConfigWindow(bool show);
  void NotifyLoginWindow(bool show);
  void NotifyBaseAddonExit(bool value);
  void SetUpdateProgress(int32_t percent) override;
  void SetUpdateNotes(const std::wstring& notes) override;
  void NotifyChangelogWindow(bool show);
  void NotifyFontWindow(bool show);
  void NotifyFeedbackWindow(bool show);
  void NotifyBindRoles(const std::vector<BindCharacterInfo>& roles) override;
  // Builds the notice {"name", "type"[, value_key: value]} (styled JSON) and
  // sends it. A null `value` sends no value member.
  void SendNotice(const std::string& type, const std::string& name, const char* value_key,
                  const Json::Value* value);
  // Why an operation failed, sent just before the failure itself reaches the
  // page: {"type": type, "name": type + "_fail_reason", "val": the reason's
  // code}.
  void SendFailureReason(const std::string& type, addons::FailureReason reason);
  // An operation's result as the notice {"type", "name", "val": ok}, after
  // the reason when it failed.
  void SendResult(const std::string& type, const std::string& name, bool ok,
                  addons::FailureReason reason);

  // IWowMainWindowSink.
  bool IsUpdateCancelled() override;
  void PushProgress(const std::wstring& name, int32_t received, int32_t total,
                    int32_t batch_index, int32_t batch_count) override;
  void RescanCharacters() override;
  void CheckNewCharacters() override;
  void ApplyOriginalOnStart() override;
  void WriteAccountName() override;
  void OnGameProcessStarted(int32_t flag) override;
  void ShowBalloon(const std::wstring& tip, const std::wstring& text,
                   const std::wstring& title) override;
  std::wstring GetGamePathOrDefault() override;
  void MinimizeToTray() override;
  void ShowTrayMenu() override;
  void SendPageMessage(const std::string& name, const CefString& text) override;

  // client::ITrayIconOwner.
  win::HWND GetTrayTimerWindow() override;

  // Opens the drop-down menu below (x, y + height) of the client area (the
  // one made ahead when there is one). UI thread.
  void ShowDropMenu(int x, int y, int width, int height);
  // Makes the tray icon once: adds it for the main window and gives it the
  // program icon (resource 128) with the product's name as tip and balloon title
  // and no balloon text (the splash exit). UI thread.
  void CreateTrayIcon();

  // Counted copies of the members (null while absent); any thread.
  CefRefPtr<CWowConfigManager> settings_manager() const;
  CefRefPtr<CWowInfoManager> info_manager() const;
  CefRefPtr<CSingleAddOnManager> single_addon_manager() const;
  CefRefPtr<CBaseAddOnManager> base_addon_manager() const;
  CefRefPtr<CSplashWindow> splash_window() const;
  CefRefPtr<CPopupWindow> popup_window() const;
  // The drop-down menu made ahead for the next opening.
  CefRefPtr<CPopupWindow> prepared_drop_menu() const;
  CefRefPtr<CXunyou> xunyou() const;
  CefRefPtr<COriginal> original() const;
  CefRefPtr<CModelReplace> model_replace() const;
  CefRefPtr<CWowWTFConfigManager> wtf_config_manager() const;
  CefRefPtr<CGameStart> game_start() const;
  CefRefPtr<CRoleBind> role_bind() const;
  CefRefPtr<CBindCharacterWindow> bind_window() const;
  CefRefPtr<CWowThread> game_watcher() const;
  CefRefPtr<CFontManager> font_manager() const;
  client::CTrayIcon* tray_icon() const;

  // ---- Start-up (wow_main_window_startup.cc) ----
  // The start-up data load; the file thread.
  void InitBaseData();
  // Closes the splash and shows the main window (or keeps it in the tray). UI thread.
  void ExitSplash();
  void CreateSingleAddOnManager();
  void CreateBaseAddOnManager();
  void CreateOriginal();
  void CreateModelReplace();
  void CreateWTFConfigManager();
  void CreateXunyou();
  void CreateGameStart();
  void CreateRoleBind();
  void CreateFontManager();
  // Whether the last start-up load found this the first start of the day.
  bool IsFirstStartOfDay() const { return first_start_of_day_.load(); }
  // The limit on the news document's transfer (30 s unless a test shortened it).
  static void SetNewsTimeoutForTesting(std::chrono::milliseconds timeout);

  // ---- Update sequences (wow_main_window_update.cc) ----
  static int AddOnUpdateThreadProc(CWowMainWindow* window);
  static int FullUpdateThreadProc(CWowMainWindow* window);
  void AddOnUpdateFlow();
  void FullUpdateFlow();
  // Notice "update" / the step's name with "val" the text; step 0 sets and
  // step 11 clears the update-running flag first.
  void SendUpdateStep(int step, const std::wstring& text);
  static const char* UpdateStatusName(int32_t code);
  // True when the base pack repair may go on without the page's answer:
  // "autoupdate" on, and "autoupdate_once" off or this is the first sequence
  // after the first start of the day.
  static bool IsRepairAnswerSkipped(bool autoupdate, bool autoupdate_once,
                                    bool first_start_of_day, bool first_check);
  // Ends, for good, every wait of the update sequences (page answers and the
  // self-update's staging run, which is told to stop): a sequence so woken
  // ends at once, sends nothing more and calls no component, and no new one
  // starts. Closing and shut-down call it; any thread.
  void WakeUpdateWaits();
  // The check that a downloaded full installer must pass before it starts;
  // by default every file is refused. Any thread.
  void SetInstallerVerifier(std::shared_ptr<client::CodeSignatureVerifier> verifier);

  // ---- Add-on messages' own operations (wow_main_window_addon_messages.cc) ----
  // Flips the override-archive line of the game's Config.wtf; the new flag.
  bool ToggleOverrideArchive();
  // The hiding step of a game start.
  void HideForGameStart();

 protected:
  // ---- The message table and the common handler steps (wow_main_window_messages.cc) ----
  // Registers the 93 page messages; called once by the constructor.
  void RegisterPageMessages();
  // The table: each full name with its handler, in the order of registration.
  using PageMessageHandler = void (CWowMainWindow::*)(CefRefPtr<CefListValue>);
  struct PageMessageEntry {
    const char* name;
    PageMessageHandler handler;
  };
  static const std::vector<PageMessageEntry>& PageMessageTable();

 public:
  // The full names the main window registers, in the table's order (the
  // base adds "qz.action.reg_title_widget_rc").
  static std::vector<std::string> PageMessageNames();

 protected:
  // Reads element `index` of a message's arguments with the list's typed
  // getters: a missing or other-typed element (or no list) reads as "", 0
  // or false.
  static CefString ArgString(CefRefPtr<CefListValue> args, int index);
  static int ArgInt(CefRefPtr<CefListValue> args, int index);
  static bool ArgBool(CefRefPtr<CefListValue> args, int index);
  // The test of a guarded message: `args` holds exactly `types.size()`
  // elements (at least that many when `exact_count` is false), and each of
  // those has exactly its type. A handler whose test fails does nothing and
  // answers nothing.
  static bool ArgsMatch(CefRefPtr<CefListValue> args, std::initializer_list<CefValueType> types,
                        bool exact_count = true);
  // A page message's full name: "qz.action." and `name`.
  static std::string FullName(const char* name);
  // Sends the reply `name` (the request's full name) with `arguments` to the
  // main browser, whichever browser asked. Any thread.
  void Reply(const std::string& name, CefRefPtr<CefListValue> arguments);
  // Posts `task` to the UI (TID_UI) or file (TID_FILE) thread holding a
  // counted reference to this window.
  void PostToUi(std::function<void()> task);
  void PostToFile(std::function<void()> task);

  // Page messages: start-up (wow_main_window_startup.cc).
  void OnInitBaseDataMessage(CefRefPtr<CefListValue> args);
  void OnExitSplashMessage(CefRefPtr<CefListValue> args);
  // Page messages: update control (wow_main_window_update.cc).
  void OnCheckUpdateMessage(CefRefPtr<CefListValue> args);
  void OnMenuCheckUpdateMessage(CefRefPtr<CefListValue> args);
  void OnUpdateStartMessage(CefRefPtr<CefListValue> args);
  void OnUpdateCancelMessage(CefRefPtr<CefListValue> args);
  void OnObsoleteSetMessage(CefRefPtr<CefListValue> args);
  // Page messages: windows, views, settings, login, profile (wow_main_window_messages.cc).
  void OnSwitchShowhideMessage(CefRefPtr<CefListValue> args);
  void OnMinMessage(CefRefPtr<CefListValue> args);
  void OnMinToTrayMessage(CefRefPtr<CefListValue> args);
  void OnShowMainWindowMessage(CefRefPtr<CefListValue> args);
  void OnExitMessage(CefRefPtr<CefListValue> args);
  void OnExitalertShowMessage(CefRefPtr<CefListValue> args);
  void OnExitalertExitMessage(CefRefPtr<CefListValue> args);
  void OnShowDropMenuMessage(CefRefPtr<CefListValue> args);
  void OnGetSelfInfoMessage(CefRefPtr<CefListValue> args);
  void OnGetConfigMessage(CefRefPtr<CefListValue> args);
  void OnSetConfigMessage(CefRefPtr<CefListValue> args);
  void OnGetLoginInfoMessage(CefRefPtr<CefListValue> args);
  void OnSetLoginInfoMessage(CefRefPtr<CefListValue> args);
  void OnGetProfileStringMessage(CefRefPtr<CefListValue> args);
  void OnSetProfileStringMessage(CefRefPtr<CefListValue> args);
  void OnGetProfileIntMessage(CefRefPtr<CefListValue> args);
  void OnSetProfileIntMessage(CefRefPtr<CefListValue> args);
  void OnConfigShowMessage(CefRefPtr<CefListValue> args);
  void OnConfigExitMessage(CefRefPtr<CefListValue> args);
  void OnSwitchConfigOriginalMessage(CefRefPtr<CefListValue> args);
  void OnLoginShowMessage(CefRefPtr<CefListValue> args);
  void OnLoginExitMessage(CefRefPtr<CefListValue> args);
  void OnLoginSuccessMessage(CefRefPtr<CefListValue> args);
  void OnLoginStateChangeMessage(CefRefPtr<CefListValue> args);
  void OnMainToSplashMsgMessage(CefRefPtr<CefListValue> args);
  void OnMainToPopupMsgMessage(CefRefPtr<CefListValue> args);
  void OnExitPopupMessage(CefRefPtr<CefListValue> args);
  void OnStartActivityLoadingMessage(CefRefPtr<CefListValue> args);
  void OnEndActivityLoadingMessage(CefRefPtr<CefListValue> args);
  void OnStartLoadingMessage(CefRefPtr<CefListValue> args);
  void OnEndLoadingMessage(CefRefPtr<CefListValue> args);
  void OnChangelogShowMessage(CefRefPtr<CefListValue> args);
  void OnChangelogExitMessage(CefRefPtr<CefListValue> args);
  void OnFuncStatisticsMessage(CefRefPtr<CefListValue> args);
  void OnFeedBackShowMessage(CefRefPtr<CefListValue> args);
  void OnCloseFeedbackWndMessage(CefRefPtr<CefListValue> args);
  void OnSubmitFeedbackMessage(CefRefPtr<CefListValue> args);
  void OnEnterFeedbackBbsMessage(CefRefPtr<CefListValue> args);
  void OnClickJumpUrlMessage(CefRefPtr<CefListValue> args);
  void OnToClassicMessage(CefRefPtr<CefListValue> args);
  void OnToRetailMessage(CefRefPtr<CefListValue> args);
  // Page messages: add-ons, game, patch, tools, fonts, game configuration (wow_main_window_addon_messages.cc).
  void OnSingleAddonGetAllInstalledInfoMessage(CefRefPtr<CefListValue> args);
  void OnSingleAddonGetInstallStatusMessage(CefRefPtr<CefListValue> args);
  void OnSingleAddonInstallMessage(CefRefPtr<CefListValue> args);
  void OnSingleAddonUpdateMessage(CefRefPtr<CefListValue> args);
  void OnSingleAddonDeleteMessage(CefRefPtr<CefListValue> args);
  void OnSingleAddonSetUsingStatusMessage(CefRefPtr<CefListValue> args);
  void OnSingleAddonCancelMessage(CefRefPtr<CefListValue> args);
  // File thread: begins a batch of `count` single add-ons, cancelled at once
  // when the window is closing.
  void BeginSingleAddOnBatch(const CefRefPtr<CSingleAddOnManager>& manager, int32_t count);
  void OnSingleAddonInstalledUpdateMessage(CefRefPtr<CefListValue> args);
  void OnSingleAddonInstalledDeleteMessage(CefRefPtr<CefListValue> args);
  void OnSingleAddonInstalledSetUsingStatusMessage(CefRefPtr<CefListValue> args);
  void OnSingleAddonReloadPluginsDataMessage(CefRefPtr<CefListValue> args);
  void OnBaseAddonGetBaseAddonsInfoMessage(CefRefPtr<CefListValue> args);
  void OnBaseAddonSetBaseAddonsStateMessage(CefRefPtr<CefListValue> args);
  void OnBaseAddonReloadViewDataMessage(CefRefPtr<CefListValue> args);
  void OnBaseAddonExitMessage(CefRefPtr<CefListValue> args);
  void OnWtfShowMessage(CefRefPtr<CefListValue> args);
  void OnWtfExitMessage(CefRefPtr<CefListValue> args);
  void OnGetWTFAccountFoldersMessage(CefRefPtr<CefListValue> args);
  void OnWTFConfigImportMessage(CefRefPtr<CefListValue> args);
  void OnWTFConfigExportMessage(CefRefPtr<CefListValue> args);
  void OnWTFConfigDownLoadMessage(CefRefPtr<CefListValue> args);
  void OnWTFConfigUpLoadMessage(CefRefPtr<CefListValue> args);
  void OnXunyouMessage(CefRefPtr<CefListValue> args);
  void OnIsInstallOriginalMessage(CefRefPtr<CefListValue> args);
  void OnInstallOriginalMessage(CefRefPtr<CefListValue> args);
  void OnUnInstallOriginalMessage(CefRefPtr<CefListValue> args);
  void OnInstallOriginalCancelMessage(CefRefPtr<CefListValue> args);
  void OnIsInstallModelReplaceMessage(CefRefPtr<CefListValue> args);
  void OnInstallModelReplaceMessage(CefRefPtr<CefListValue> args);
  void OnRoleBindShowBindWndMessage(CefRefPtr<CefListValue> args);
  void OnRoleBindAddIgnoreMessage(CefRefPtr<CefListValue> args);
  void OnRoleBindRemoveAllIgnoreMessage(CefRefPtr<CefListValue> args);
  void OnStartGameMessage(CefRefPtr<CefListValue> args);
  void OnFontShowMessage(CefRefPtr<CefListValue> args);
  void OnFontExitMessage(CefRefPtr<CefListValue> args);
  void OnGetFontsMessage(CefRefPtr<CefListValue> args);
  void OnAddAllFontsMessage(CefRefPtr<CefListValue> args);
  void OnDelAllFontsMessage(CefRefPtr<CefListValue> args);
  void OnAddMainFontMessage(CefRefPtr<CefListValue> args);
  void OnDelMainFontMessage(CefRefPtr<CefListValue> args);
  void OnAddFightFontMessage(CefRefPtr<CefListValue> args);
  void OnDelFightFontMessage(CefRefPtr<CefListValue> args);
  void OnAddChatFontMessage(CefRefPtr<CefListValue> args);
  void OnDelChatFontMessage(CefRefPtr<CefListValue> args);

 private:
  // The client tests' harness puts components in place.
  friend class test_support::MainWindowHarness;

  // Stores `value` in `slot` under the members' lock, releasing the old object.
  template <typename T>
  void Store(CefRefPtr<T>& slot, CefRefPtr<T> value) {
    CefRefPtr<T> old;
    {
      std::lock_guard<std::mutex> lock(members_mutex_);
      old = slot;
      slot = value;
    }
  }
  template <typename T>
  CefRefPtr<T> Load(const CefRefPtr<T>& slot) const {
    std::lock_guard<std::mutex> lock(members_mutex_);
    return slot;
  }

  // Guards the component and window slots below.
  mutable std::mutex members_mutex_;

  std::atomic<bool> closing_{false};
  std::unique_ptr<client::CTrayIcon> tray_icon_;
  win::HICON tray_icon_handle_ = nullptr;
  CefRefPtr<CWowConfigManager> settings_manager_;
  CefRefPtr<CWowInfoManager> info_manager_;
  CefRefPtr<CSingleAddOnManager> single_addon_manager_;
  CefRefPtr<CBaseAddOnManager> base_addon_manager_;
  CefRefPtr<CSplashWindow> splash_window_;
  CefRefPtr<CPopupWindow> popup_window_;
  CefRefPtr<CXunyou> xunyou_;
  CefRefPtr<COriginal> original_;
  CefRefPtr<CModelReplace> model_replace_;
  CefRefPtr<CWowWTFConfigManager> wtf_config_manager_;
  CefRefPtr<CGameStart> game_start_;
  CefRefPtr<CRoleBind> role_bind_;
  CefRefPtr<CBindCharacterWindow> bind_window_;
  CefRefPtr<CWowThread> game_watcher_;
  CefRefPtr<CFontManager> font_manager_;
  std::atomic<bool> update_running_{false};
  std::atomic<bool> single_addons_done_{false};
  std::atomic<bool> base_pack_done_{false};
  base::ManualResetEvent update_finished_event_;
  base::ManualResetEvent page_answer_event_;
  std::atomic<int32_t> obsolete_answer_{-1};
  std::atomic<bool> update_cancelled_{false};
  std::atomic<bool> first_check_{true};
  std::atomic<bool> first_start_of_day_{false};
  bool override_archive_ = false;
  // Close's own run-once guard (the closing flag can be set alone).
  std::atomic<bool> close_started_{false};

  // Members the parts add for themselves go below, each under its file's name.
  // -- wow_main_window.cc --
  // Releases the popup window, makes one on `url` and creates it (once more
  // when its window does not exist afterwards); null when it has none.
  CefRefPtr<CPopupWindow> OpenPopup(const char* url, win::HWND parent);
  // A drop-down menu made ahead, hidden, its page loaded: a browser takes
  // about a second to start, so the next opening takes this one and shows
  // it at once. Made a moment after the splash exit and after each opening
  // (UI thread); given up with the main window.
  void PrepareDropMenuSoon();
  void PrepareDropMenu();
  CefRefPtr<CPopupWindow> TakePreparedDropMenu();
  CefRefPtr<CPopupWindow> prepared_drop_menu_;
  // How a waiting PrepareDropMenuSoon reaches this window without holding it:
  // emptied when the window goes (UI thread).
  std::shared_ptr<CWowMainWindow*> drop_menu_target_ = std::make_shared<CWowMainWindow*>(this);
  mutable std::atomic<int> own_count_{0};
  // -- wow_main_window_startup.cc --
  // A first run found by a load waits here until a load succeeds (file thread).
  std::atomic<bool> first_run_pending_{false};
  // A load succeeded and made the components (file thread).
  std::atomic<bool> components_made_{false};
  // -- wow_main_window_update.cc --
  // Claims the update-running flag and starts a sequence on a thread of its
  // own; UI thread.
  void StartUpdateSequence(bool full);
  // The add-on steps shared by both sequences.
  void RunAddOnSteps(bool first_check);
  // "Reset": the page-answer event and the update-cancelled flag, unless the
  // waits were woken for good.
  void ResetPageAnswer();
  // "Wait": false when the waits were woken for good.
  bool WaitForPageAnswer();
  bool UpdateWaitsWoken() const { return update_waits_woken_.load(); }
  // How a hand-over to the full installer ended.
  enum class InstallerHandOver {
    kStarted,  // it runs; the client closes
    kRefused,  // this build cannot run it, or its check failed: the page was told
    kFailed,   // it could not be fetched or started
  };
  // Downloads, checks and starts the full installer; an installer that no
  // check could ever pass is refused before it is downloaded.
  InstallerHandOver HandOverToInstaller();
  // Guards the resets against WakeUpdateWaits and the two fields below.
  std::mutex update_wait_mutex_;
  std::atomic<bool> update_waits_woken_{false};
  UpdateManager* staging_manager_ = nullptr;
  std::shared_ptr<client::CodeSignatureVerifier> installer_verifier_ =
      std::make_shared<client::RefusingCodeSignatureVerifier>();
  // Sequence threads started and not yet ended.
  std::atomic<int> update_threads_{0};
  // The sequences' tests read these flags and set the first start of the day.
  friend class UpdateSequenceTestAccess;
  // -- wow_main_window_messages.cc --
  // Hands the client over to the other build's program (`windows_name` is
  // its Windows file name): starts it and closes this client when it started.
  void SwitchToOtherBuild(std::string_view windows_name);
  // -- wow_main_window_addon_messages.cc --

  // Counted by own_count_ (AddRef, Release above), not by the page-window base.
};
